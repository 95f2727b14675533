/*
 * Checks that ScoreOutput yields the same bytes whether it spills to a store or keeps everything
 * in memory, and that a failed store write is remembered. StringStore keeps the store's bytes in a
 * string and can be told to refuse writes. whole flushes an output and returns what its store then
 * holds. Each spilling output is compared against one without a store that gets the same calls.
 */
#include "tools/score/score_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A store in memory that fails on request.
class StringStore : public ScoreOutput::Store {
 public:
  bool writeAt(uint64_t offset, const char* data, size_t size) override {
    if (failWrites) return false;
    // Grows the string first, so a write that starts at or past its end still lands at offset.
    if (bytes.size() < offset + size) bytes.resize(offset + size);
    bytes.replace(offset, size, data, size);
    return true;
  }
  bool readAt(uint64_t offset, char* data, size_t size) override {
    // A read past what has been written fails, as a read beyond the end of a file would.
    if (offset + size > bytes.size()) return false;
    bytes.copy(data, size, offset);
    return true;
  }
  std::string bytes;
  bool failWrites = false;
};

std::string whole(ScoreOutput& output, StringStore& store) {
  output.flush();
  return store.bytes;
}

TEST(ScoreOutputTest, SpillsToTheStoreAndReadsBackAcrossTheBoundary) {
  // Limit 1 moves bytes to the store on every push, so each patch, copy and read reaches into it.
  // 64 is more than the loop writes, so that run spills only at the final flush.
  for (size_t limit : {1, 3, 7, 64}) {
    SCOPED_TRACE(limit);
    StringStore store;
    ScoreOutput spilled;
    spilled.attach(store, limit);
    ScoreOutput held;
    // held has no store, keeps every byte in memory and gives the expected result.
    for (ScoreOutput* output : {&spilled, &held}) {
      output->append("MThd\0\0\0\0");
      for (int i = 0; i < 20; ++i) output->push(static_cast<uint8_t>('a' + i));
      output->patch(2, "XYZ");                  // in the store for small limits
      output->patch(output->size() - 2, "!!");  // still in memory
      output->appendCopy(1, 15);                // across the boundary
      output->appendCopy(output->size() - 4, 4);
      char back[6];
      output->read(3, back, 6);
      output->append(std::string_view(back, 6));
    }
    EXPECT_EQ(whole(spilled, store), held.memory());
    EXPECT_FALSE(spilled.failed());
    // After all the calls, the bytes kept in memory still do not exceed the limit.
    EXPECT_LE(spilled.memory().size(), limit);
  }
}

TEST(ScoreOutputTest, RemembersAFailedWrite) {
  StringStore store;
  store.failWrites = true;
  ScoreOutput output;
  // With limit 4, the 8-byte append must reach the store, whose write fails.
  output.attach(store, 4);
  output.append("abcdefgh");
  EXPECT_TRUE(output.failed());
}

}  // namespace

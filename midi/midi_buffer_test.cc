/*
 * Exercises MidiBuffer, which reads a file through a window of limited size and writes one in
 * pieces that later calls may patch. The tests check which ranges are handed out and which are
 * refused, and that pointers already handed out stay valid after later reads. They also cover what
 * is printed and kept on errors, and which failed outputs are deleted. Memory-backed buffers,
 * copies from another buffer, and the same-file check on paths are covered too.
 */
#include "midi/midi_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>  // mkfifo: the FIFO case needs a real one

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "midi/midi_file_io.h"
#include "testing/child_process.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::writeFileBytes;

// Each 256-byte run repeats i * 7 modulo 256, and i / 256 shifts each later run by one more, so a
// read taken from a wrong window lands on different bytes and fails the memcmp; for example, byte
// 1 is 7, and byte 256 is 1793 truncated to 1.
Bytes countingBytes(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// Writes `bytes` through `buffer` at `offset`, in one window access.
bool put(MidiBuffer& buffer, int64_t offset, const Bytes& bytes) {
  // The buffer hands out a pointer to exactly bytes.size() writable bytes, or null when it refuses
  // the range, in which case nothing is copied.
  uint8_t* target = buffer.writableBytesAt(static_cast<uint32_t>(bytes.size()), offset);
  if (target == nullptr) return false;
  std::memcpy(target, bytes.data(), bytes.size());
  return true;
}

class MidiBufferTest : public testing_support::TempFolderTest {};

TEST_F(MidiBufferTest, ReadsWholeRangesInsideTheFileAndTheWindow) {
  Bytes content = countingBytes(3000);
  ASSERT_TRUE(writeFileBytes(path("a.mid"), content));
  MidiBuffer buffer;
  ASSERT_TRUE(buffer.open(path("a.mid")));
  EXPECT_EQ(buffer.fileSize(), 3000);
  // The file is larger than the default window, so ranges near the end need a window other than
  // the first.
  EXPECT_EQ(buffer.windowCapacity(), 1024u);

  // A case is available only when the range lies inside the file and its length fits in one
  // window; {4, 1022} crosses the end of the first window and is still served.
  struct Case {
    uint32_t length;
    int64_t offset;
    bool available;
  } const kCases[] = {
      {10, 2990, true},                      // the last bytes
      {11, 2990, false},                     // one byte past the end
      {1024, 1976, true},                    // a full window ending at the end
      {1025, 0, false},                      // more than a window, anywhere
      {1025, 1500, false}, {4, 1022, true},  // starts inside an earlier window, ends beyond it
      {1, -1, false},      {0, 3000, true},  // nothing, at the very end
      {0, 3001, false},
  };
  // Every case is checked for availability first, then for content against the same range of the
  // source bytes.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.length << " at " << c.offset);
    const uint8_t* bytes = buffer.bytesAt(c.length, c.offset);
    ASSERT_EQ(bytes != nullptr, c.available);
    // A zero-length range has nothing to compare, and its pointer may sit at the very end.
    if (bytes && c.length > 0) {
      EXPECT_EQ(0, std::memcmp(bytes, content.data() + c.offset, c.length));
    }
  }
  // The count is capped by both the file end and the window: 10 bytes remain at 2990, the window
  // caps the count at 1024 from 0, and none are left at or before the ends.
  EXPECT_EQ(buffer.bytesAvailable(2990), 10u);
  EXPECT_EQ(buffer.bytesAvailable(0), 1024u);
  EXPECT_EQ(buffer.bytesAvailable(3000), 0u);
  EXPECT_EQ(buffer.bytesAvailable(-5), 0u);
}

TEST_F(MidiBufferTest, PointersStayValidWhileTheFileIsOpen) {
  // A probe of the start reads only a first piece; later accesses read the
  // rest, and what the probe got must survive that.
  Bytes content = countingBytes(20000);
  ASSERT_TRUE(writeFileBytes(path("a.mid"), content));
  MidiBuffer buffer;
  ASSERT_TRUE(buffer.open(path("a.mid")));
  const uint8_t* start = buffer.bytesAt(16, 0);
  ASSERT_NE(start, nullptr);
  const uint8_t* end = buffer.bytesAt(16, 19984);
  ASSERT_NE(end, nullptr);
  // The start pointer is compared only after the end was read, so memory reused or moved for the
  // later access would show here.
  EXPECT_EQ(0, std::memcmp(start, content.data(), 16));
  EXPECT_EQ(0, std::memcmp(end, content.data() + 19984, 16));
}

// Offsets come from lengths stored in the file; however large, they are
// answered, never overflowed.
TEST_F(MidiBufferTest, OffsetsFarBeyondTheFileAreRefused) {
  ASSERT_TRUE(writeFileBytes(path("a.mid"), countingBytes(100)));
  MidiBuffer buffer;
  ASSERT_TRUE(buffer.open(path("a.mid")));
  // 10 bytes at INT64_MAX - 5 would overflow an int64_t sum, so the refusal must not depend on
  // adding offset and length.
  EXPECT_EQ(buffer.bytesAt(10, INT64_MAX - 5), nullptr);
  // Unlike a zero-length read at the file's end, one far past it is refused.
  EXPECT_EQ(buffer.bytesAt(0, INT64_MAX), nullptr);
  EXPECT_EQ(buffer.bytesAvailable(INT64_MAX), 0u);
}

// In this mode the window is the size of the file, up to 100000 bytes.
TEST_F(MidiBufferTest, LargeWindowHoldsTheFileUpToItsLimit) {
  ASSERT_TRUE(writeFileBytes(path("small.mid"), countingBytes(5000)));
  ASSERT_TRUE(writeFileBytes(path("big.mid"), countingBytes(150000)));
  MidiBuffer buffer;
  ASSERT_TRUE(buffer.open(path("small.mid"), MidiBuffer::Mode::ReadLargeWindow));
  // A file under the cap gets a window of its own size, so the whole file is readable at once.
  EXPECT_EQ(buffer.windowCapacity(), 5000u);
  EXPECT_NE(buffer.bytesAt(5000, 0), nullptr);
  // The same buffer is reopened on another file, whose window then takes the cap.
  ASSERT_TRUE(buffer.open(path("big.mid"), MidiBuffer::Mode::ReadLargeWindow));
  EXPECT_EQ(buffer.windowCapacity(), 100000u);
  // 50000 plus 100000 ends exactly at the end of the 150000-byte file.
  EXPECT_NE(buffer.bytesAt(100000, 50000), nullptr);
  EXPECT_EQ(buffer.bytesAt(100001, 0), nullptr);
}

// Missing paths, folders, pipes, devices and the empty path are all refused, leaving the buffer
// closed.
TEST_F(MidiBufferTest, RefusesWhatIsNotARegularFile) {
  std::string fifo = path("pipe");
  // A real named pipe is needed: opening one for reading would wait for a writer.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string errorText;  // empty: any reason will do
  } const kCases[] = {
      {path("missing.mid"), path("missing.mid") + ": No such file or directory"},
      {folder(), folder() + ": Is a directory"},
      {fifo, ""},  // must not block waiting for a writer
      {"/dev/null", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    MidiBuffer buffer;
    EXPECT_FALSE(buffer.open(c.path));
    EXPECT_FALSE(buffer.isOpen());
    EXPECT_EQ(buffer.bytesAt(1, 0), nullptr);
    // Only the missing file and the folder have one exact text; for every other non-empty path the
    // text must at least start with the path and ": ".
    if (!c.errorText.empty()) {
      EXPECT_EQ(buffer.openErrorText(), c.errorText);
    }
    if (!c.path.empty()) {
      // rfind from position 0 tests a prefix; the empty path is skipped because its prefix would
      // only be ": ".
      EXPECT_EQ(buffer.openErrorText().rfind(c.path + ": ", 0), 0u);
    }
  }
}

// Both kinds of message are printed as "kind: text in path", but only an error is kept as
// lastError.
TEST_F(MidiBufferTest, PrintsMessagesWithThePathAndKeepsOnlyErrors) {
  ASSERT_TRUE(writeFileBytes(path("a.mid"), {1, 2, 3}));
  MidiBuffer buffer;
  ASSERT_TRUE(buffer.open(path("a.mid")));
  testing::internal::CaptureStderr();
  // The %s shows up literally in the output, so the text is not used as a format string.
  buffer.warning("careful 100%s");
  EXPECT_EQ(buffer.lastError(), "");
  buffer.error("broken");
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "warning: careful 100%s in " + path("a.mid") + "\nerror: broken in " +
                         path("a.mid") + "\n");
  EXPECT_EQ(buffer.lastError(), "broken");

  // Reopening starts clean.
  ASSERT_TRUE(buffer.open(path("a.mid")));
  EXPECT_EQ(buffer.lastError(), "");
}

// In Create mode each piece must start at or before the current end of the output.
TEST_F(MidiBufferTest, WritesPiecesAndPatchesEarlierBytes) {
  MidiBuffer buffer;
  ASSERT_TRUE(buffer.open(path("out.mid"), MidiBuffer::Mode::Create));
  EXPECT_TRUE(put(buffer, 0, {'a', 'b', 'c'}));
  EXPECT_TRUE(put(buffer, 3, {'d', 'e', 'f'}));
  EXPECT_TRUE(put(buffer, 6, {'g', 'h', 'i'}));
  // Offset 10 would leave byte 9 unwritten, so the write is refused and the size stays 9.
  EXPECT_FALSE(put(buffer, 10, {'x'}));  // no gaps
  EXPECT_EQ(buffer.fileSize(), 9);
  // A window full of later bytes, then a patch before it, then more at the end.
  Bytes block(MidiBuffer::kWriteWindow - 2, '.');
  // The block ends at kWriteWindow + 7, so the patch at offset 1 lies before the window that holds
  // the latest bytes.
  EXPECT_TRUE(put(buffer, 9, block));
  EXPECT_TRUE(put(buffer, 1, {'B'}));
  // Appending at fileSize() after the patch shows that the end is still tracked.
  EXPECT_TRUE(put(buffer, buffer.fileSize(), {'z', 'z'}));
  // No single access may be longer than a write window, even over bytes already written.
  EXPECT_EQ(buffer.writableBytesAt(MidiBuffer::kWriteWindow + 1, 0), nullptr);
  EXPECT_TRUE(buffer.close());

  // Only the patched 'b' differs from what was first written.
  std::string expected = "aBcdefghi" + std::string(block.begin(), block.end()) + "zz";
  EXPECT_EQ(readFileText(path("out.mid")), expected);
}

TEST_F(MidiBufferTest, FailedOutputIsDeletedOnlyWhenThisBufferCreatedIt) {
  ASSERT_TRUE(writeFileBytes(path("old.mid"), {1, 2, 3}));
  // new.mid does not exist before its buffer creates it; old.mid exists already.
  for (const std::string& name : {std::string("new.mid"), std::string("old.mid")}) {
    SCOPED_TRACE(name);
    MidiBuffer buffer;
    ASSERT_TRUE(buffer.open(path(name), MidiBuffer::Mode::Create));
    EXPECT_TRUE(put(buffer, 0, {'M', 'T'}));
    testing::internal::CaptureStderr();
    buffer.error("bad event");
    // The captured error is dropped so that it does not clutter the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(buffer.close());
    // After the failure the created file is gone, and the file that existed before is still there.
    EXPECT_EQ(pathExists(path(name)), name == "old.mid");
  }
}

TEST_F(MidiBufferTest, WriteErrorIsReportedOnceAndStopsWriting) {
  // A file-size limit in a child process stands in for a full disk.
  const std::string target = path("out.mid");
  // Each failing step returns its own code, so the child's exit status tells which check failed.
  auto write = [&] {
    MidiBuffer buffer;
    if (!buffer.open(target, MidiBuffer::Mode::Create)) return 10;
    if (!put(buffer, 0, countingBytes(3000))) return 11;
    testing::internal::CaptureStderr();
    // The 3000 bytes exceed the child's limit of 1000, so writing them back fails.
    const bool firstBack = buffer.writeBack();
    // Once a write has failed, later pieces are refused.
    const bool secondPut = put(buffer, 3000, {4});
    const bool closed = buffer.close();
    const std::string printed = testing::internal::GetCapturedStderr();
    if (firstBack || !secondPut || closed) return 12;
    // The system's reason follows the text: here the size limit of the child.
    const std::string failure = "write error (maybe disk full): File too large";
    // The failure is printed exactly once, with the system's reason and the path.
    if (printed != "error: " + failure + " in " + target + "\n") return 13;
    if (buffer.lastError() != failure) return 14;
    return 0;
  };
  EXPECT_EQ(testing_support::runInChildProcess(write, 1000), 0);
  // The output that the failed child created is deleted.
  EXPECT_FALSE(pathExists(target));
}

TEST_F(MidiBufferTest, ADeviceGetsTheFileWholeAtTheEnd) {
  // The file waits in the temporary folder, as the writer patches bytes it
  // wrote before; /dev/full refuses it at the end, and the device itself is
  // never deleted.
  MidiBuffer buffer;
  ASSERT_TRUE(buffer.open("/dev/full", MidiBuffer::Mode::Create));
  EXPECT_TRUE(put(buffer, 0, {1, 2, 3}));
  // Writing back succeeds because the bytes go to a temporary file, not yet to the device.
  EXPECT_TRUE(buffer.writeBack());
  testing::internal::CaptureStderr();
  // Close copies the whole file to the device, which refuses it with no space left.
  EXPECT_FALSE(buffer.close());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: write error (maybe disk full): No space left on device in /dev/full\n");
  EXPECT_TRUE(pathExists("/dev/full"));
  // The temporary file is removed after the failure.
  EXPECT_TRUE(std::filesystem::is_empty(path("tmp")));
}

// Create failures are reported only through openErrorText; nothing is printed.
TEST_F(MidiBufferTest, OutputThatCannotBeCreatedFailsQuietly) {
  std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string errorText;
  } const kCases[] = {
      {path("no/such/folder.mid"), path("no/such/folder.mid") + ": No such file or directory"},
      {folder(), folder() + ": Is a directory"},
      {fifo, fifo + ": No such device or address"},  // no reader: fails instead of hanging
  };
  for (const Case& c : kCases) {
    MidiBuffer buffer;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(buffer.open(c.path, MidiBuffer::Mode::Create));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(buffer.openErrorText(), c.errorText);
    // Close after a failed open reports failure.
    EXPECT_FALSE(buffer.close());
  }
  // The pipe that could not be opened is left in place.
  EXPECT_TRUE(pathExists(fifo));
}

TEST(MidiBufferMemoryTest, MemoryReadsLikeAFileOfThatWindow) {
  Bytes content = countingBytes(3000);
  MidiBuffer whole;
  // Without a window size, the window covers the whole block.
  whole.openMemory(std::span<const uint8_t>(content));
  EXPECT_TRUE(whole.isOpen());
  EXPECT_EQ(whole.windowCapacity(), 3000u);
  EXPECT_NE(whole.bytesAt(3000, 0), nullptr);

  MidiBuffer windowed;
  // With a window of kReadWindow, memory refuses 1025 bytes at once but still serves the tail.
  windowed.openMemory(Bytes(content), MidiBuffer::kReadWindow);
  EXPECT_EQ(windowed.bytesAt(1025, 0), nullptr);
  const uint8_t* tail = windowed.bytesAt(10, 2990);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(0, std::memcmp(tail, content.data() + 2990, 10));

  MidiBuffer empty;
  // An empty block has size 0 and a non-zero window; a zero-length read at 0 succeeds and a
  // one-byte read is refused.
  empty.openMemory(std::span<const uint8_t>());
  EXPECT_EQ(empty.fileSize(), 0);
  EXPECT_NE(empty.windowCapacity(), 0u);  // an empty block is no lack of memory
  EXPECT_NE(empty.bytesAt(0, 0), nullptr);
  EXPECT_EQ(empty.bytesAt(1, 0), nullptr);
}

// openBuffer accepts only a source whose window holds its whole content.
TEST(MidiBufferMemoryTest, OpenBufferNeedsTheWholeFileInOneWindow) {
  Bytes content = countingBytes(3000);
  MidiBuffer windowed;
  windowed.openMemory(std::span<const uint8_t>(content), MidiBuffer::kReadWindow);
  MidiBuffer copy;
  // Failing on a windowed source leaves the copy closed.
  EXPECT_FALSE(copy.openBuffer(windowed));
  EXPECT_FALSE(copy.isOpen());

  MidiBuffer whole;
  whole.openMemory(std::span<const uint8_t>(content));
  // A source whose window holds everything can be copied, and its 3000 bytes are readable at once.
  ASSERT_TRUE(copy.openBuffer(whole));
  EXPECT_EQ(copy.fileSize(), 3000);
  const uint8_t* bytes = copy.bytesAt(3000, 0);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(0, std::memcmp(bytes, content.data(), content.size()));
}

class SameFileTest : public testing_support::TempFolderTest {};

// Files are compared by identity, not by spelling: the same path, a path through "./", a hard link
// and a symbolic link all match.
TEST_F(SameFileTest, RecognisesOneFileUnderOtherNames) {
  ASSERT_TRUE(writeFileBytes(path("a.mid"), {1}));
  // b.mid has the same content as a.mid, so a match must not come from comparing content.
  ASSERT_TRUE(writeFileBytes(path("b.mid"), {1}));
  std::filesystem::create_hard_link(path("a.mid"), path("hard.mid"));
  std::filesystem::create_symlink(path("a.mid"), path("soft.mid"));
  EXPECT_TRUE(midi_file_io::isSameFile(path("a.mid"), path("a.mid")));
  EXPECT_TRUE(midi_file_io::isSameFile(path("a.mid"), folder() + "/./a.mid"));
  EXPECT_TRUE(midi_file_io::isSameFile(path("a.mid"), path("hard.mid")));
  EXPECT_TRUE(midi_file_io::isSameFile(path("soft.mid"), path("a.mid")));
  EXPECT_FALSE(midi_file_io::isSameFile(path("a.mid"), path("b.mid")));
  EXPECT_FALSE(midi_file_io::isSameFile(path("a.mid"), path("missing.mid")));
}

}  // namespace

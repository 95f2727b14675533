#include "tools/score/score_clocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/smf_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::varLen;

// "alone N" when track N passes the last millisecond read track by track,
// "together" when the tracks pass it read merged, "" when neither does.
std::string overflowIn(const Bytes& file) {
  ScoreOutput output;
  output.append(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  TrackByTrackClock alone;
  int track = 0;
  for (size_t at = 14; at + 8 <= file.size(); ++track) {
    size_t start = at + 8;
    at = start + (size_t{file[at + 4]} << 24 | size_t{file[at + 5]} << 16 |
                  size_t{file[at + 6]} << 8 | file[at + 7]);
    if (!alone.walkTrack(output, start, at, size_t{file[12]} << 8 | file[13])) {
      return "alone " + std::to_string(track + 1);
    }
  }
  return mergedClockHolds(output) ? "" : "together";
}

// Events of every kind before a tempo: the walk must reach it.
const Bytes kEveryKind = {0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7,        // a message
                          0x00, 0xF7, 0x02, 0x05, 0x06,              // a packet
                          0x00, 0xFF, 0x01, 0x02, 'a',  'b',         // a text
                          0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40,  // running status
                          0x00, 0xC0, 0x05, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF8};

Bytes tempo(uint32_t value, uint8_t length = 3) {
  Bytes meta = {0x00,
                0xFF,
                0x51,
                length,
                static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value)};
  meta.resize(4 + length);
  return meta;
}

Bytes endAfter(uint32_t delta) { return cat({varLen(delta), {0xFF, 0x2F, 0x00}}); }

TEST(ScoreClocksTest, WalksEveryEventToTheTempos) {
  struct Case {
    const char* name;
    Bytes file;
    std::string overflow;
  };
  // At unit 1, 300,000 units last 150,000 ms at the default tempo and
  // 5,033,164 s at 16,777,215 microseconds per quarter note.
  const Case cases[] = {
      {"default tempo",
       SmfBuilder().header(1, 1, 1).track(cat({kEveryKind, endAfter(300000)})).bytes(), ""},
      {"slow tempo",
       SmfBuilder()
           .header(1, 1, 1)
           .track(cat({kEveryKind, tempo(0xFFFFFF), endAfter(300000)}))
           .bytes(),
       "alone 1"},
      {"a longer tempo meta counts",
       SmfBuilder().header(1, 1, 1).track(cat({tempo(0xFFFFFF, 4), endAfter(300000)})).bytes(),
       "alone 1"},
      // The second track starts with the tempo the first ended with.
      {"tempo carried",
       SmfBuilder()
           .header(1, 2, 1)
           .track(cat({varLen(260000), {0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}, endAfter(0)}))
           .track(endAfter(260000))
           .bytes(),
       "alone 2"},
      // Merged, the slow tempo governs track 2 from unit 10 on.
      {"tempo merged",
       SmfBuilder()
           .header(1, 2, 1)
           .track(cat({varLen(10), {0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}, endAfter(0)}))
           .track(cat({tempo(500000), endAfter(260000)}))
           .bytes(),
       "together"},
      {"fast enough merged",
       SmfBuilder()
           .header(1, 2, 1)
           .track(cat({varLen(10),
                       {0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF},
                       varLen(10),
                       {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                       endAfter(0)}))
           .track(cat({tempo(500000), endAfter(260000)}))
           .bytes(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overflowIn(c.file), c.overflow);
  }
}

}  // namespace

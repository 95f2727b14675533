/*
 * Tests MidiTimeTable on small SMF files written to a temporary folder. A two-track file checks
 * that the tempo and time signature changes of all tracks are collected, listed and used to turn
 * units into milliseconds, and how the track limit and a cut file behave. A one-track file checks
 * the table's milliseconds against the reader's own clock.
 */
#include "midi/midi_time_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::varLen;

// The three tempo bytes are big-endian and bits above 24 are dropped, so 0xFFFFFF is the largest
// tempo this can write.
Bytes tempoMeta(uint32_t tempo) {
  return {0xFF,
          0x51,
          0x03,
          static_cast<uint8_t>(tempo >> 16),
          static_cast<uint8_t>(tempo >> 8),
          static_cast<uint8_t>(tempo)};
}

// `power` is the exponent of the denominator (2 gives 4); 0x18 and 0x08 fill the remaining two
// bytes.
Bytes signatureMeta(uint8_t numerator, uint8_t power) {
  return {0xFF, 0x58, 0x04, numerator, power, 0x18, 0x08};
}

const Bytes kEndOfTrack = {0xFF, 0x2F, 0x00};

// Track 1: 500000 and 3/4 at 0, 1000000 at 192, a note and a controller,
// ending at 384. Track 2: 250000 at 192 (after track 1's change there), 2/4
// at 292, a pitch bend, ending at 492.
Bytes twoTrackFile() {
  // Track 1 ends at 0+0+192+96+0+96 = 384 units and track 2 at 192+100+0+200 = 492: the
  // maxTrackUnits values the tests expect.
  return SmfBuilder()
      .header(1, 2, 96)
      .track(cat({varLen(0),
                  tempoMeta(500000),
                  varLen(0),
                  signatureMeta(3, 2),
                  varLen(192),
                  tempoMeta(1000000),
                  varLen(96),
                  {0x90, 0x3C, 0x40},
                  varLen(0),
                  {0xB0, 0x07, 0x64},
                  varLen(96),
                  kEndOfTrack}))
      .track(cat({varLen(192),
                  tempoMeta(250000),
                  varLen(100),
                  signatureMeta(2, 2),
                  varLen(0),
                  {0xE0, 0x00, 0x40},
                  varLen(200),
                  kEndOfTrack}))
      .bytes();
}

std::string printed(void (*print)(const MidiTimeTable&, FILE*), const MidiTimeTable& table) {
  return testing_support::printedText([&](FILE* file) { print(table, file); });
}

class MidiTimeTableTest : public testing_support::TempFolderTest {};

TEST_F(MidiTimeTableTest, CollectsTheChangesOfEveryTrack) {
  std::string path = this->path("two.mid");
  ASSERT_TRUE(SmfBuilder().raw(twoTrackFile()).writeTo(path));
  MidiTimeTable table(path);
  ASSERT_TRUE(table.read());

  EXPECT_EQ(table.division(), 96);
  ASSERT_EQ(table.tempos().size(), 3u);
  EXPECT_EQ(table.tempos()[1].tempo, 1000000u);
  EXPECT_EQ(table.tempos()[2].tempo, 250000u);  // later track, same unit: in force
  ASSERT_EQ(table.bars().size(), 2u);
  EXPECT_EQ(table.bars()[1].unit, 292u);
  EXPECT_EQ(table.bars()[1].denominator, 4);
  EXPECT_EQ(table.maxTrackUnits, 492u);

  uint32_t remainder = 0;
  // At 500000 µs per quarter and division 96, the first 192 units take 1000 ms. The next 96 run at
  // 250000, the later of the two tempos at unit 192, and add 250 ms.
  EXPECT_EQ(table.unitsToMs(288, &remainder), 1000u + 250u);

  EXPECT_EQ(printed([](const MidiTimeTable& t, FILE* f) { t.printTempos(f); }, table),
            "tempo changes of " + path +
                ":\n"
                "U0000   beats/min:120    microsec/beat:500000\n"
                "U0192   beats/min:60    microsec/beat:1000000\n"
                "U0192   beats/min:240    microsec/beat:250000\n");
  EXPECT_EQ(printed([](const MidiTimeTable& t, FILE* f) { t.printBars(f); }, table),
            "tempo changes of " + path +
                ":\n"
                "U0000   tact: 3/4\n"
                "U0292   tact: 2/4\n");
  // At 3/4 a measure is 3 * 96 = 288 units. The 2/4 change at 292 starts a measure of its own, and
  // the following measures start every 192 units, up to 676, beyond maxTrackUnits 492.
  EXPECT_EQ(printed([](const MidiTimeTable& t, FILE* f) { t.printAllMeasures(f); }, table),
            "measures of " + path +
                ":\n"
                "M000    at unit 0   tact 3/4\n"
                "M001    at unit 288   tact 3/4\n"
                "M002    at unit 292   tact 2/4\n"
                "M003    at unit 484   tact 2/4\n"
                "M004    at unit 676   tact 2/4\n");
}

TEST_F(MidiTimeTableTest, ReadsOnlyTheFirstTrackWhenAsked) {
  std::string path = this->path("two.mid");
  ASSERT_TRUE(SmfBuilder().raw(twoTrackFile()).writeTo(path));
  MidiTimeTable table(path);
  table.readAllTracks = false;
  ASSERT_TRUE(table.read());
  // Track 2's tempo and its 2/4 are absent, and its end at 492 is not counted.
  EXPECT_EQ(table.tempos().size(), 2u);
  EXPECT_EQ(table.bars().size(), 1u);
  EXPECT_EQ(table.maxTrackUnits, 384u);

  MidiTimeTable other(path);
  other.readAllTracks = false;
  other.readOtherTracks = true;
  ASSERT_TRUE(other.read());
  EXPECT_EQ(other.tempos().size(), 3u);
}

TEST_F(MidiTimeTableTest, KeepsWhatWasReadBeforeAFailure) {
  Bytes file = twoTrackFile();
  // Removing four bytes cuts the end-of-track meta and the second byte of track 2's last delta.
  file.resize(file.size() - 4);  // track 2 ends early
  std::string path = this->path("cut.mid");
  ASSERT_TRUE(SmfBuilder().raw(file).writeTo(path));
  MidiTimeTable table(path);
  // The read's error message is captured only to keep it off the test output.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(table.read());
  testing::internal::GetCapturedStderr();
  EXPECT_GE(table.tempos().size(), 2u);
  // Track 2 never reaches its end, so only track 1's 384 counts.
  EXPECT_EQ(table.maxTrackUnits, 384u);
}

// The table's milliseconds are the reader clock's, to the millisecond: with
// tempo 0, with units shorter and longer than a millisecond, and across a
// delta just short of a huge pause at 1.25 ms per unit, where dropping the
// fraction of a millisecond per unit would lose hours.
class ClockRecorder : public MidiTimeTable {
 public:
  using MidiTimeTable::MidiTimeTable;
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // unit, ms at each note-on

 protected:
  void onNoteOn(int, int, int) override { seen.emplace_back(currentUnit, currentMs); }
};

TEST_F(MidiTimeTableTest, AgreesWithTheReaderClock) {
  Bytes events;
  // 0x4FFFFFF is one unit short of the 0x5000000 huge pause. At i = 5 it is the delta before a
  // note under tempo 600000, which is 1.25 ms per unit at division 480. That delta lasts about
  // 104857599 ms, of which the quarter millisecond per unit makes up 20971520 ms, nearly six
  // hours.
  const uint32_t kDeltas[] = {1, 7, 0x4FFFFFF, 95, 3, 1000, 17, 480};
  // Includes tempo 0, tempo 1 and the largest three-byte tempo, 0xFFFFFF.
  const uint32_t kTempos[] = {500000, 333333, 1, 0xFFFFFF, 123457, 600000, 0, 499999};
  for (int i = 0; i < 8; ++i) {
    events = cat({events,
                  varLen(kDeltas[i]),
                  tempoMeta(kTempos[i]),
                  varLen(kDeltas[7 - i]),
                  {0x90, 0x3C, 0x40}});
  }
  events = cat({events, varLen(0), kEndOfTrack});
  std::string path = this->path("clock.mid");
  ASSERT_TRUE(SmfBuilder().header(0, 1, 480).track(events).writeTo(path));
  ClockRecorder table(path);
  ASSERT_TRUE(table.read());
  ASSERT_EQ(table.seen.size(), 8u);
  // The reader's millisecond at each note-on must equal the table's conversion of that note's
  // unit.
  for (const auto& [unit, ms] : table.seen) {
    uint32_t remainder = 0;
    EXPECT_EQ(table.unitsToMs(unit, &remainder), ms) << "unit " << unit;
  }
}

}  // namespace

/*
 * Tests the merged-track reader against SMF images built in memory. The Recorder subclass
 * overrides the handlers and the message hooks, and logs each call with the current track, unit
 * and millisecond. Each test compares that log with the expected order. The cases cover the merge
 * order on both sides of the 32-track boundary, a port and device name kept per track, a handler
 * stopping the read, empty tracks and a huge delta, broken chunks, times past 2^31, and a header
 * error on a real file reported once.
 */
#include "midi/midi_serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;
using Log = std::vector<std::string>;

// Logs the handler calls as "track unit ms Name args" and the messages as
// "error: ..." / "warning: ...", in order.
class Recorder : public MidiSerial {
 public:
  using MidiSerial::MidiSerial;

  // Gives openMemory a temporary copy of the image, so no file is touched, then runs the whole
  // read: prepare, the time steps and finish.
  bool readBytesOf(const Bytes& bytes) {
    openMemory(Bytes(bytes), kReadWindow);
    return read();
  }

  // Messages go into the same log as the handler calls, so a test sees where in the sequence an
  // error was raised.
  void error(std::string_view message) override { log.push_back("error: " + std::string(message)); }
  void warning(std::string_view message) override {
    log.push_back("warning: " + std::string(message));
  }
  void onHeader(int format, int tracks, int division) override {
    add("Header " + std::to_string(format) + "," + std::to_string(tracks) + "," +
        std::to_string(division));
  }
  void onTrackStart(int track, uint32_t length, int channel) override {
    add("TrackStart " + std::to_string(track) + "," + std::to_string(length) + "," +
        std::to_string(channel));
  }
  void onTrackEnd(int track) override { add("TrackEnd " + std::to_string(track)); }
  void onHugePause(uint32_t delta) override { add("HugePause " + std::to_string(delta)); }
  void onEndOfFile() override { add("EndOfFile"); }
  void onTempo(uint32_t tempo) override { add("Tempo " + std::to_string(tempo)); }
  // Each note-on shows the port and device name in force for the delivering track; a key equal to
  // stopAtKey sets stopTrack from inside the handler.
  void onNoteOn(int channel, int key, int) override {
    add("NoteOn " + std::to_string(channel) + "," + std::to_string(key) + " port " +
        std::to_string(port) + " name " + (deviceName ? *deviceName : "-"));
    if (stopAtKey == key) stopTrack = true;
  }
  void onNoteOff(int channel, int key, int) override {
    add("NoteOff " + std::to_string(channel) + "," + std::to_string(key));
  }
  // Kept apart from the log; tests check either the last value or the whole list.
  void onProgress(int percent) override { progressSeen.push_back(percent); }

  Log log;
  std::vector<int> progressSeen;
  int stopAtKey = -1;

 private:
  // Prefixes each entry with the reader's current track, unit and millisecond, e.g. "2 48 250
  // NoteOff 0,62" for track 2 at unit 48.
  void add(const std::string& what) {
    log.push_back(std::to_string(currentTrack) + " " + std::to_string(currentUnit) + " " +
                  std::to_string(currentMs) + " " + what);
  }
};

// A format 1 file (division 96: one unit is 500000 / 96000 ms at the
// default tempo) with one track per argument.
Bytes smf(std::initializer_list<Bytes> tracks) {
  // At this division, unit 48 lands at 250 ms and unit 96 at 500 ms, the values the tests expect.
  SmfBuilder builder;
  builder.header(1, static_cast<uint16_t>(tracks.size()), 96);
  for (const Bytes& track : tracks) builder.track(track);
  return builder.bytes();
}

// For a delta below 128 each gives four bytes: one varLen byte and a three-byte channel-0 message
// with velocity 0x40.
Bytes noteOn(uint32_t delta, uint8_t key) { return cat({varLen(delta), {0x90, key, 0x40}}); }
Bytes noteOff(uint32_t delta, uint8_t key) { return cat({varLen(delta), {0x80, key, 0x40}}); }

TEST(MidiSerialTest, MergesTracksInTimeOrderOnOneClock) {
  // Track 1 doubles the tempo at unit 96; track 2's later events follow it.
  Recorder reader;
  EXPECT_TRUE(reader.readBytesOf(smf({
      cat({noteOn(0, 60), {0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, noteOff(0, 60)}),
      cat({noteOn(0, 62), noteOff(48, 62), noteOn(48, 64), noteOff(96, 64)}),
  })));
  // The start and end of both tracks come first, from prepare; 15 and 16 are the byte counts of
  // the events above. After track 1's tempo 250000 (0x03D090) at unit 96, the 96 units up to 192
  // take 250 ms more, so track 2 ends at 750 ms. At unit 96 both of track 1's events come before
  // track 2's.
  EXPECT_EQ(reader.log, (Log{
                            "0 0 0 Header 1,2,96",
                            "1 0 0 TrackStart 1,15,-1",
                            "1 0 0 TrackEnd 1",
                            "2 0 0 TrackStart 2,16,-1",
                            "2 0 0 TrackEnd 2",
                            "1 0 0 NoteOn 0,60 port 0 name -",
                            "2 0 0 NoteOn 0,62 port 0 name -",
                            "2 48 250 NoteOff 0,62",
                            "1 96 500 Tempo 250000",
                            "1 96 500 NoteOff 0,60",
                            "2 96 500 NoteOn 0,64 port 0 name -",
                            "2 192 750 NoteOff 0,64",
                            "2 192 750 EndOfFile",
                        }));
  // finish reports 100 as the last progress value.
  EXPECT_EQ(reader.progressSeen.back(), 100);
}

// Whatever the number of tracks, events come by time, at equal times by
// track, and each track's in file order: files of a few tracks and files of
// many are merged in different ways.
TEST(MidiSerialTest, MergeOrderHoldsForFewAndManyTracks) {
  struct Case {
    int trackCount;
    bool spread;  // many different times, most of them waited for by one track
  };
  // 32 and 33 sit on either side of kScannedTracks, so both the per-track scan and the sets of
  // waiting tracks are exercised.
  for (const Case& test : {Case{3, false}, Case{32, false}, Case{33, false}, Case{40, false},
                           Case{40, true}, Case{1000, false}, Case{1000, true}}) {
    const int trackCount = test.trackCount;
    SmfBuilder builder;
    builder.header(1, static_cast<uint16_t>(trackCount), 96);
    struct Expected {
      uint32_t unit;
      int track;
      std::string line;
    };
    std::vector<Expected> expected;
    for (int track = 1; track <= trackCount; ++track) {
      Bytes events;
      uint32_t unit = 0;
      for (int i = 0; i < 6; ++i) {
        // 0 to 72 units: times shared across tracks, and runs at one time.
        const uint32_t delta =
            test.spread ? static_cast<uint32_t>((track * 7919 + i * 104729) % 4099)
                        : static_cast<uint32_t>((track * 7 + i * 5) % 4 * 24);
        // Without spread the delta is 0, 24, 48 or 72. Track 1 gets 72, then 0 because (7 + 5) % 4
        // = 0, so two of its notes share unit 72. With spread the deltas reach 4098, so most times
        // belong to one track.
        unit += delta;
        events = cat({events, noteOn(delta, static_cast<uint8_t>(i))});
        // The expected ms is unit * 125 / 24, truncated: the default-tempo rate at division 96.
        expected.push_back({unit, track,
                            std::to_string(track) + " " + std::to_string(unit) + " " +
                                std::to_string(unit * 125 / 24) + " NoteOn 0," + std::to_string(i) +
                                " port 0 name -"});
      }
      builder.track(events);
    }
    // Orders by unit and then track; being stable, it keeps a track's notes in file order where a
    // zero delta gives them equal units.
    std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
      return a.unit != b.unit ? a.unit < b.unit : a.track < b.track;
    });
    Log expectedLines;
    for (const Expected& e : expected) expectedLines.push_back(e.line);

    Recorder reader;
    EXPECT_TRUE(reader.readBytesOf(builder.bytes()));
    Log notes;
    // Only note-ons are compared; track starts and ends are left out.
    for (const std::string& line : reader.log) {
      if (line.find("NoteOn") != std::string::npos) notes.push_back(line);
    }
    EXPECT_EQ(notes, expectedLines) << trackCount << " tracks, spread " << test.spread;
  }
}

TEST(MidiSerialTest, PortAndDeviceNameBelongToTheirTrack) {
  Recorder reader;
  EXPECT_TRUE(reader.readBytesOf(smf({
      cat({{0x00, 0xFF, 0x21, 0x01, 0x02},
           {0x00, 0xFF, 0x09, 0x03},
           textBytes("Syn"),
           noteOn(10, 60)}),
      cat({noteOn(5, 61), noteOn(10, 62)}),
  })));
  // Entries 0 to 4 are the header and the two tracks' starts and ends. Track 2 shows port 0 and no
  // name at unit 5, although track 1 set port 2 and name Syn at unit 0. Unit 10 is 52 ms (10 * 125
  // / 24 truncated).
  EXPECT_EQ(reader.log[5], "2 5 26 NoteOn 0,61 port 0 name -");
  EXPECT_EQ(reader.log[6], "1 10 52 NoteOn 0,60 port 2 name Syn");
  EXPECT_EQ(reader.log[7], "2 15 78 NoteOn 0,62 port 0 name -");
  // Outside the events no track's values show.
  EXPECT_EQ(reader.port, 0);
  EXPECT_EQ(reader.channelPrefix, -1);
  EXPECT_EQ(reader.deviceName, nullptr);
}

TEST(MidiSerialTest, AHandlerStoppingEndsTheReadAfterTheCurrentTime) {
  Recorder reader;
  reader.stopAtKey = 60;
  // Key 60 stops the read at unit 10: notes 61 and 71 are not delivered, track 3's note at 20
  // never comes, and read still returns true with EndOfFile. The log is checked from entry 7,
  // after the header and three tracks' starts and ends.
  EXPECT_TRUE(reader.readBytesOf(smf({
      cat({noteOn(10, 60), noteOn(0, 61)}),
      cat({noteOn(10, 70), noteOn(0, 71)}),
      cat({noteOn(20, 80)}),
  })));
  // Each track with an event at the time of the stop delivers that one.
  EXPECT_EQ(Log(reader.log.begin() + 7, reader.log.end()), (Log{
                                                               "1 10 52 NoteOn 0,60 port 0 name -",
                                                               "2 10 52 NoteOn 0,70 port 0 name -",
                                                               "2 10 52 EndOfFile",
                                                           }));
}

TEST(MidiSerialTest, EmptyTracksAndNoTracks) {
  struct Case {
    const char* name;
    Bytes file;
    Log log;
  };
  // With no tracks EndOfFile reports track 0, with empty tracks the last track; either way
  // progress is reported once, at 100.
  const Case kCases[] = {
      {"all tracks empty",
       smf({{}, {}}),
       {"0 0 0 Header 1,2,96", "1 0 0 TrackStart 1,0,-1", "1 0 0 TrackEnd 1",
        "2 0 0 TrackStart 2,0,-1", "2 0 0 TrackEnd 2", "2 0 0 EndOfFile"}},
      {"no tracks", smf({}), {"0 0 0 Header 1,0,96", "0 0 0 EndOfFile"}},
  };
  for (const Case& c : kCases) {
    Recorder reader;
    EXPECT_TRUE(reader.readBytesOf(c.file)) << c.name;
    EXPECT_EQ(reader.log, c.log) << c.name;
    EXPECT_EQ(reader.progressSeen, std::vector<int>{100}) << c.name;
  }
}

TEST(MidiSerialTest, HugeFirstDeltaWarnsAndTheTrackCarriesOn) {
  Recorder reader;
  // 0x5000000 is 83886080 units, the smallest delta reported as huge; its varLen takes four bytes,
  // so track 1's chunk is 7 bytes long.
  EXPECT_TRUE(reader.readBytesOf(smf({
      cat({noteOn(0x5000000, 60)}),
      cat({noteOn(1, 61)}),
  })));
  EXPECT_EQ(reader.log[1], "1 0 0 TrackStart 1,7,-1");
  // The pause comes during prepare, right after track 1's start and end and before track 2's chunk
  // header.
  EXPECT_EQ(reader.log[3], "1 0 0 HugePause 83886080");
  EXPECT_EQ(reader.log[6], "2 1 5 NoteOn 0,61 port 0 name -");
  // 83886080 * 125 / 24 = 436906666.67, truncated to 436906666 ms; track 2's note at unit 1 comes
  // first.
  EXPECT_EQ(reader.log[7], "1 83886080 436906666 NoteOn 0,60 port 0 name -");
}

TEST(MidiSerialTest, BrokenFilesFail) {
  struct Case {
    const char* name;
    Bytes file;
    Log log;
  };
  // In the first case track 1 is set up in prepare, then the missing chunk fails the read before
  // any event. In the second, the note at 0 is delivered before byte F1 fails the read, and track
  // 2's note at 5 never arrives.
  const Case kCases[] = {
      {"second track chunk missing",
       SmfBuilder().header(1, 2, 96).track(noteOn(0, 60)).bytes(),
       {"0 0 0 Header 1,2,96", "1 0 0 TrackStart 1,4,-1", "1 0 0 TrackEnd 1",
        "error: unexpected end of file", "error: missing midi track MTrk"}},
      {"event error ends the read",
       smf({cat({noteOn(0, 60), {0x00, 0xF1}}), noteOn(5, 61)}),
       {"0 0 0 Header 1,2,96", "1 0 0 TrackStart 1,6,-1", "1 0 0 TrackEnd 1",
        "2 0 0 TrackStart 2,4,-1", "2 0 0 TrackEnd 2", "1 0 0 NoteOn 0,60 port 0 name -",
        "error: unexpected command byte F1"}},
  };
  for (const Case& c : kCases) {
    Recorder reader;
    EXPECT_FALSE(reader.readBytesOf(c.file)) << c.name;
    EXPECT_EQ(reader.log, c.log) << c.name;
  }
}

TEST(MidiSerialTest, TimesBeyond31BitsStayInOrder) {
  // Both tracks reach 8 * 0x0FFFFFFF = 2147483640 units. Then track 2 has a
  // note 5 units later, still below 2^31, and track 1 one at 2415919095:
  // track 2's note comes first although track 1's time no longer fits a
  // signed 32-bit number. A tempo of one microsecond per quarter keeps the
  // milliseconds within their 32 bits.
  Bytes far;
  // Each repetition is the largest four-byte delta, 0x0FFFFFFF = 268435455 units, before an empty
  // FF 7F meta.
  for (int i = 0; i < 8; ++i) far = cat({far, varLen(0x0FFFFFFF), {0xFF, 0x7F, 0x00}});
  const Bytes fastTempo = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01};
  Recorder reader;
  EXPECT_TRUE(reader.readBytesOf(
      smf({cat({fastTempo, far, noteOn(0x0FFFFFFF, 60)}), cat({far, noteOn(5, 61)})})));
  Log notes;
  for (const std::string& line : reader.log) {
    if (line.find("NoteOn") != std::string::npos)
      notes.push_back(line.substr(0, line.find(' ', 2)));
  }
  EXPECT_EQ(notes, (Log{"2 2147483645", "1 2415919095"}));
}

class MidiSerialFileTest : public testing_support::TempFolderTest {};

TEST_F(MidiSerialFileTest, MissingHeaderIsReportedOnceAtOpen) {
  testing_support::writeFileText(path("x.mid"), "no header here");
  // The plain MidiSerial is used, so its errors go to standard error; the check shows one line
  // although both the constructor and read meet the bad header.
  testing::internal::CaptureStderr();
  MidiSerial reader(path("x.mid"));
  EXPECT_FALSE(reader.read());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: missing midi header MThd in " + path("x.mid") + "\n");
}

}  // namespace

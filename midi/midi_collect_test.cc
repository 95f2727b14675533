/*
 * Tests of MidiCollect: each test writes a small standard MIDI file with SmfBuilder into a
 * temporary folder, runs read() on a subclass of the collector and checks what it delivered.
 * Receiver turns every delivery into one line of text through describe and counts the onFirstEvent
 * and onFinish calls, so most tests compare whole logs. Tests that check fields the text leaves
 * out use a local Grab subclass that keeps the delivered events themselves. The last test builds
 * random files and compares the log with a plain model of merging and note pairing.
 */
#include "midi/midi_collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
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

// "letter track channel unit/ms" and what the kind adds.
std::string describe(const EventInfo& event) {
  // The times print as unit/millisecond, so that one line shows both the tick position and how the
  // collector converted it under the tempo in force.
  std::string text = std::string(1, event.typeLetter()) + " " + std::to_string(event.track) + " " +
                     std::to_string(event.channel) + " " + std::to_string(event.startUnit) + "/" +
                     std::to_string(event.startMs);
  switch (event.typeLetter()) {
    // A note shows its end after the dash, and "on"/"off" only for the ends actually read: a
    // note-off without a note-on, or a note-on never ended, shows only one of them.
    case 'N': {
      const auto& note = static_cast<const NoteInfo&>(event);
      text += "-" + std::to_string(note.offUnit) + "/" + std::to_string(note.offMs) + " key " +
              std::to_string(note.key) + (note.onSeen ? " on" : "") + (note.offSeen ? " off" : "");
      break;
    }
    case 't': {
      const auto& t = static_cast<const TextInfo&>(event);
      // The text is appended as raw bytes, so an embedded zero byte stays in the line; the lyric
      // case below depends on this.
      text += " type " + std::to_string(t.textType) + " \"" + t.text + "\"";
      break;
    }
    case 'M': {
      const auto& meta = static_cast<const MetaInfo&>(event);
      text += " type " + std::to_string(meta.metaType) + " bytes " +
              std::to_string(meta.data.size()) + " prefix " + std::to_string(meta.channelPrefix);
      break;
    }
    case 'x': {
      const auto& sysex = static_cast<const SysexInfo&>(event);
      text += " bytes " + std::to_string(sysex.data.size()) + " prefix " +
              std::to_string(sysex.channelPrefix);
      break;
    }
    case 'R': {
      const auto& realtime = static_cast<const RealtimeInfo&>(event);
      text +=
          " status " + std::to_string(realtime.status) + " value " + std::to_string(realtime.value);
      break;
    }
    default:
      break;
  }
  // Only events that carry a port print one, so meta and text events show none while channel,
  // sysex and realtime events do; the device name follows the same rule.
  if (event.port >= 0) text += " port " + std::to_string(event.port);
  if (event.deviceName) text += " name " + *event.deviceName;
  return text;
}

// Records every delivery in order and counts the framing calls, so a test can check both what came
// out and that onFirstEvent and onFinish ran exactly once.
class Receiver : public MidiCollect {
 public:
  using MidiCollect::MidiCollect;

  Log log;
  int firstEventCalls = 0;
  int finishCalls = 0;
  std::vector<uint32_t> previousStarts;

 protected:
  void onFirstEvent() override { ++firstEventCalls; }
  void onEvent(EventPtr event) override {
    log.push_back(describe(*event));
    // The collector updates lastStartUnit after onEvent returns, so this records the start of the
    // event delivered before, beginning at 0; AHeldNoteHoldsBackWhatFollowsIt checks the resulting
    // sequence.
    previousStarts.push_back(lastStartUnit);
  }
  void onFinish() override { ++finishCalls; }
};

// Delta 0 followed by the end-of-track meta (FF 2F with length 0), appended to most tracks; tracks
// built without it test the collector's end-of-file path.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

class MidiCollectTest : public testing_support::TempFolderTest {
 protected:
  // Writes a format 1 file (division 96: at the default tempo one unit is
  // 500000 / 96000 ms) with one track per argument and returns its path.
  std::string file(std::initializer_list<Bytes> tracks) {
    // At division 96 and the default tempo one unit is about 5.208 ms, and the collector
    // truncates, so 20 units print as 20/104 and 30 as 30/156.
    SmfBuilder builder;
    builder.header(1, static_cast<uint16_t>(tracks.size()), 96);
    for (const Bytes& track : tracks) builder.track(track);
    builder.writeTo(path("song.mid"));
    return path("song.mid");
  }
};

// Two note-ons of key 60 at units 0 and 10, then two note-offs at 20 and 30: the first note-off
// must end the note from 0 (first in, first out), giving 0-20 and 10-30 rather than nested notes.
TEST_F(MidiCollectTest, OverlappingNotesOfOneKeyPairFirstInFirstOut) {
  Receiver collector(file({cat({{0x00, 0x90, 0x3C, 0x40},
                                {0x0A, 0x90, 0x3C, 0x41},
                                {0x0A, 0x80, 0x3C, 0x00},
                                {0x0A, 0x80, 0x3C, 0x00},
                                kEnd})}));
  EXPECT_TRUE(collector.read());
  EXPECT_EQ(collector.log, (Log{
                               "H 0 0 0/0",
                               "N 1 1 0/0-20/104 key 60 on off port 0",
                               "N 1 1 10/52-30/156 key 60 on off port 0",
                               "E 1 0 30/156",
                           }));
  EXPECT_EQ(collector.firstEventCalls, 1);
  EXPECT_EQ(collector.finishCalls, 1);
}

// A hundred notes of one key open at once: each note-off still ends the
// oldest, however many were ended before it.
TEST_F(MidiCollectTest, ManyOpenNotesOfOneKeyEndInTheOrderTheyBegan) {
  // Moving each EventPtr into the vector keeps the events alive after onEvent returns; otherwise
  // the collector deletes them.
  struct Grab : MidiCollect {
    using MidiCollect::MidiCollect;
    std::vector<EventPtr> events;
    void onEvent(EventPtr event) override { events.push_back(std::move(event)); }
  };
  Bytes track;
  // A hundred note-ons of one key, one unit apart, with velocity 1..100, so that more than
  // kListedNotes are open at once and the track's notes are held in per-key queues.
  for (uint8_t i = 1; i <= 100; ++i) track = cat({track, {0x01, 0x90, 0x3C, i}});
  // The hundred note-offs carry the same velocities, so note n must have on and off velocity n,
  // start at unit n and end at 100 + n, which only oldest-first pairing gives.
  for (uint8_t i = 1; i <= 100; ++i) track = cat({track, {0x01, 0x80, 0x3C, i}});
  Grab collector(file({cat({track, kEnd})}));
  ASSERT_TRUE(collector.read());
  int notes = 0;
  for (const EventPtr& event : collector.events) {
    if (event->typeLetter() != 'N') continue;
    const auto& note = static_cast<const NoteInfo&>(*event);
    ++notes;
    EXPECT_EQ(note.onVelocity, notes);
    EXPECT_EQ(note.offVelocity, notes);
    EXPECT_EQ(note.startUnit, static_cast<uint32_t>(notes));
    EXPECT_EQ(note.offUnit, static_cast<uint32_t>(100 + notes));
  }
  EXPECT_EQ(notes, 100);
}

// Track 1 has a note-off for key 62 with no note-on (it becomes a note of its own at unit 16), and
// two note-ons that never end; track 2 has no end-of-track meta at all.
TEST_F(MidiCollectTest, NotesMissingAnEndAreDeliveredAtOneTime) {
  Receiver collector(file({cat({{0x00, 0x90, 0x3C, 0x40},
                                {0x10, 0x80, 0x3E, 0x00},
                                {0x10, 0x90, 0x40, 0x40},
                                {0x10, 0x90, 0x41, 0x40},
                                kEnd}),
                           cat({{0x00, 0x91, 0x3C, 0x40}})}));
  EXPECT_TRUE(collector.read());
  // Unended notes end at their own start (0-0, 32-32, 48-48) and show only "on"; track 2's note at
  // unit 0 comes right after track 1's, by track number, and track 2 has no E line since its
  // end-of-track meta is absent.
  EXPECT_EQ(collector.log, (Log{
                               "H 0 0 0/0",
                               "N 1 1 0/0-0/0 key 60 on port 0",
                               "N 2 2 0/0-0/0 key 60 on port 0",
                               "N 1 1 16/83-16/83 key 62 off port 0",
                               "N 1 1 32/166-32/166 key 64 on port 0",
                               "N 1 1 48/250-48/250 key 65 on port 0",
                               "E 1 0 48/250",
                           }));
}

TEST_F(MidiCollectTest, WithoutPairingNoteOnAndNoteOffAreNotesOfTheirOwn) {
  // The 0x60 delta is 96 units, 500 ms at the default tempo; neither message waits for the other
  // when pairing is off.
  Receiver collector(file({cat({{0x00, 0x90, 0x3C, 0x40}, {0x60, 0x80, 0x3C, 0x00}})}));
  collector.pairNotes = false;
  EXPECT_TRUE(collector.read());
  EXPECT_EQ(collector.log, (Log{
                               "H 0 0 0/0",
                               "N 1 1 0/0-0/0 key 60 on port 0",
                               "N 1 1 96/500-96/500 key 60 off port 0",
                           }));
}

TEST_F(MidiCollectTest, BuildsEveryKindFromItsMessage) {
  // A sysex of 2000 bytes: 1999 data bytes plus the closing F7, all counted in the length, so it
  // arrives through the large-event path.
  Bytes sysex2000 = cat({{0x00, 0xF0}, varLen(2000), Bytes(1999, 0x01), {0xF7}});
  Receiver collector(file({
      cat({{0x00, 0xFF, 0x21, 0x01, 0x02},  // port 2
           {0x00, 0xFF, 0x09, 0x02},
           textBytes("Sy"),                                   // device name
           {0x00, 0xFF, 0x20, 0x01, 0x03},                    // channel prefix 3
           {0x00, 0xFF, 0x01, 0x00},                          // empty text
           {0x00, 0xFF, 0x05, 0x03, 'a', 0x00, 'b'},          // lyric with a zero byte
           {0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7},              // sysex
           {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // GM on is a sysex event too
           {0x00, 0xFF, 0x7F, 0x01, 0x00},                    // other meta
           {0x00, 0xFF, 0x00, 0x02, 0x00, 0x07},              // sequence number
           {0x00, 0xFF, 0x54, 0x05, 0x61, 0x02, 0x03, 0x04, 0x05},
           {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
           {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},
           {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},
           {0x00, 0xC5, 0x10},
           {0x00, 0xB5, 0x07, 0x64},
           {0x00, 0xE5, 0x00, 0x40},
           {0x00, 0xA5, 0x3C, 0x20},
           {0x00, 0xD5, 0x30},
           {0x00, 0xF2, 0x01, 0x01},
           {0x00, 0xF3, 0x05},
           {0x00, 0xF8},
           sysex2000,  // larger than a window, taken from the file
           kEnd}),
  }));
  EXPECT_TRUE(collector.read());
  // The port meta comes before the channel prefix, so it shows prefix -1; every later event shows
  // prefix 4 (3 + 1), and channel events on status nibble 5 show channel 6.
  EXPECT_EQ(collector.log, (Log{
                               "H 0 0 0/0",
                               "M 1 0 0/0 type 33 bytes 1 prefix -1",
                               "t 1 0 0/0 type 9 \"Sy\"",
                               "M 1 0 0/0 type 32 bytes 1 prefix 4",
                               "t 1 0 0/0 type 1 \"\"",
                               std::string("t 1 0 0/0 type 5 \"a\0b\"", 22),
                               "x 1 0 0/0 bytes 3 prefix 4 port 2 name Sy",
                               "x 1 0 0/0 bytes 5 prefix 4 port 2 name Sy",
                               "M 1 0 0/0 type 127 bytes 1 prefix 4",
                               "M 1 0 0/0 type 0 bytes 2 prefix 4",
                               "M 1 0 0/0 type 84 bytes 5 prefix 4",
                               "T 1 0 0/0",
                               "B 1 0 0/0",
                               "k 1 0 0/0",
                               "P 1 6 0/0 port 2 name Sy",
                               "C 1 6 0/0 port 2 name Sy",
                               "p 1 6 0/0 port 2 name Sy",
                               "A 1 6 0/0 port 2 name Sy",
                               "a 1 6 0/0 port 2 name Sy",
                               "R 1 0 0/0 status 242 value 129 port 2 name Sy",
                               "R 1 0 0/0 status 243 value 5 port 2 name Sy",
                               "R 1 0 0/0 status 248 value -1 port 2 name Sy",
                               "x 1 0 0/0 bytes 2000 prefix 4 port 2 name Sy",
                               "E 1 0 0/0",
                           }));
}

// Notes whose real times equal the values that mark a missing note-on or
// note-off (just below 2^31 units) keep both ends.
TEST_F(MidiCollectTest, NotesAtTheTimesOfTheMissingEndMarksKeepTheirEnds) {
  // One unit is one millisecond: division 1, 1000 microseconds per quarter.
  Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x03, 0xE8};
  // One delta can hold at most 0x0FFFFFFF, so seven empty meta events each push time forward by
  // that much before the last delta reaches the note.
  for (int i = 0; i < 7; ++i) track = cat({track, varLen(0x0FFFFFFF), {0xFF, 0x7F, 0x00}});
  const uint32_t first = NoteInfo::kOffMissing - 10;
  // The rest of the distance, so the first note-on falls exactly on kOffMissing - 10.
  track = cat({track,
               varLen(first - 7 * 0x0FFFFFFF),
               {0x90, 0x3C, 0x40},        // on at kOffMissing - 10
               {0x0A, 0x80, 0x3C, 0x00},  // off at kOffMissing
               {0x01, 0x90, 0x3E, 0x40},  // on at kStartMissing
               {0x01, 0x80, 0x3E, 0x00},
               kEnd});
  SmfBuilder().header(0, 1, 1).track(track).writeTo(path("marks.mid"));
  Receiver collector(path("marks.mid"));
  // Only notes are kept, so the log holds just the two notes whose ends fall on the marker values.
  collector.types = "N";
  testing::internal::CaptureStderr();  // the long pauses are warned about
  EXPECT_TRUE(collector.read());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(collector.log,
            (Log{"N 1 1 2147483444/2147483444-2147483454/2147483454 key 60 on off port 0",
                 "N 1 1 2147483455/2147483455-2147483456/2147483456 key 62 on off port 0"}));
}

// Events larger than the reader's window are made from the file's bytes
// like any other, and change the reader's state as the small ones do.
TEST_F(MidiCollectTest, LargeEventsAreOrdinaryEvents) {
  struct Grab : MidiCollect {
    using MidiCollect::MidiCollect;
    std::vector<EventPtr> events;
    void onEvent(EventPtr event) override { events.push_back(std::move(event)); }
  };
  // Builds a meta of the given type whose data is `head` padded with zeros to `size` bytes, each
  // chosen large enough to go through onLargeMeta.
  auto meta = [](uint8_t type, const Bytes& head, size_t size) {
    Bytes data = head;
    data.resize(size, 0);
    return cat({{0x00, 0xFF, type}, varLen(static_cast<uint32_t>(size)), data});
  };
  Bytes lyric(1500, 'l');
  Grab collector(file({cat({
      meta(0x05, lyric, 1500),
      meta(0x09, textBytes("Big"), 1100),    // a device name, its zeros dropped
      meta(0x51, {0x0F, 0x42, 0x40}, 1030),  // tempo 1000000
      meta(0x7F, {0x01, 0x02}, 1024),        // some other meta
      {0x60, 0xC0, 0x01},                    // 96 units at the new tempo: 1000 ms
      kEnd,
  })}));
  ASSERT_TRUE(collector.read());
  // Header, lyric, device name, tempo, other meta, program and end of track: seven deliveries.
  ASSERT_EQ(collector.events.size(), 7u);
  const auto& text = static_cast<const TextInfo&>(*collector.events[1]);
  EXPECT_EQ(text.textType, 5);
  EXPECT_EQ(text.text, std::string(1500, 'l'));
  const auto& name = static_cast<const TextInfo&>(*collector.events[2]);
  EXPECT_EQ(name.textType, 9);
  // The text event keeps all 1100 bytes, zeros included, while the device name attached to later
  // events is only "Big".
  EXPECT_EQ(name.text.size(), 1100u);
  ASSERT_EQ(collector.events[3]->typeLetter(), 'T');
  EXPECT_EQ(static_cast<const TempoInfo&>(*collector.events[3]).tempo, 1000000u);
  ASSERT_EQ(collector.events[4]->typeLetter(), 'M');
  const auto& other = static_cast<const MetaInfo&>(*collector.events[4]);
  EXPECT_EQ(other.metaType, 0x7F);
  EXPECT_EQ(other.data.size(), 1024u);
  EXPECT_EQ(other.data[1], 0x02);
  const EventInfo& program = *collector.events[5];
  ASSERT_EQ(program.typeLetter(), 'P');
  // The 96 units after the large tempo meta count at 1000000 microseconds per quarter, so the
  // program starts at 1000 ms: the large tempo changed the timing like a small one would.
  EXPECT_EQ(program.startMs, 1000u);
  ASSERT_NE(program.deviceName, nullptr);
  EXPECT_EQ(*program.deviceName, "Big");
}

// The field values of the kinds whose description above leaves them out.
TEST_F(MidiCollectTest, CopiesTheValuesOfEachMessage) {
  struct Grab : MidiCollect {
    using MidiCollect::MidiCollect;
    std::vector<EventPtr> events;
    void onEvent(EventPtr event) override { events.push_back(std::move(event)); }
  };
  // The constructor's type letters keep only these seven kinds; the file has no end-of-track, so
  // no E event comes after them.
  Grab collector(file({cat({{0x00, 0xFF, 0x54, 0x05, 0x61, 0x02, 0x03, 0x04, 0x05},
                            {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},
                            {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},
                            {0x00, 0xC5, 0x10},
                            {0x00, 0xB5, 0x07, 0x64},
                            {0x00, 0xE5, 0x00, 0x40},
                            {0x00, 0xA5, 0x3C, 0x20}})}),
                 "MBkPCpA");
  EXPECT_TRUE(collector.read());
  ASSERT_EQ(collector.events.size(), 7u);
  EXPECT_EQ(static_cast<MetaInfo&>(*collector.events[0]).data,
            (std::vector<uint8_t>{0x61, 0x02, 0x03, 0x04, 0x05}));
  const auto& tact = static_cast<TactInfo&>(*collector.events[1]);
  EXPECT_EQ(tact.numerator, 6);
  // The file stores the denominator as a power of two (3), and the event holds the value itself,
  // 8.
  EXPECT_EQ(tact.denominator, 8);
  EXPECT_EQ(tact.clocksPerClick, 24);
  EXPECT_EQ(tact.notes32PerQuarter, 8);
  const auto& key = static_cast<KeyInfo&>(*collector.events[2]);
  // The key byte 0xFD is read as signed, -3 flats; the pitch bend 00 40 is the centre position (64
  // * 128 = 8192) and is stored as 0, counted from the centre.
  EXPECT_EQ(key.sharpsFlats, -3);
  EXPECT_EQ(key.minor, 1);
  EXPECT_EQ(static_cast<ProgramInfo&>(*collector.events[3]).program, 0x10);
  EXPECT_EQ(static_cast<ControlInfo&>(*collector.events[4]).controller, 7);
  EXPECT_EQ(static_cast<ControlInfo&>(*collector.events[4]).value, 100);
  EXPECT_EQ(static_cast<PitchbendInfo&>(*collector.events[5]).value, 0);
  EXPECT_EQ(static_cast<PolyAftertouchInfo&>(*collector.events[6]).key, 60);
  EXPECT_EQ(static_cast<PolyAftertouchInfo&>(*collector.events[6]).pressure, 32);
}

TEST_F(MidiCollectTest, FiltersByKindTrackAndChannel) {
  struct NoControls : EventFilter {
    bool acceptType(char letter) override { return letter != 'C'; }
  };
  NoControls noControls;
  struct Case {
    const char* name;
    std::optional<std::string> types;
    int trackFilter;
    int channelFilter;
    EventFilter* filter;
    Log log;
  };
  // Each case sets the type letters, track filter, channel filter and filter object on one fresh
  // collector over the same two-track file; unit 5 is 26 ms.
  const Case kCases[] = {
      {"texts only", "t", -1, -1, nullptr, {"t 1 0 0/0 type 1 \"x\"", "t 2 0 5/26 type 1 \"y\""}},
      {"track 2 (the header has none)",
       std::nullopt,
       2,
       -1,
       nullptr,
       {"t 2 0 5/26 type 1 \"y\"", "C 2 2 5/26 port 0", "P 2 3 5/26 port 0", "E 2 0 5/26"}},
      {"channel 2 keeps events without a channel",
       "HtCP",
       -1,
       2,
       nullptr,
       {"H 0 0 0/0", "t 1 0 0/0 type 1 \"x\"", "t 2 0 5/26 type 1 \"y\"", "C 2 2 5/26 port 0"}},
      {"filter object",
       "CPE",
       -1,
       -1,
       &noControls,
       {"P 1 1 0/0 port 0", "E 1 0 0/0", "P 2 3 5/26 port 0", "E 2 0 5/26"}},
  };
  for (const Case& c : kCases) {
    Receiver collector(file({cat({{0x00, 0xFF, 0x01, 0x01, 'x'}, {0x00, 0xC0, 0x01}, kEnd}),
                             cat({{0x05, 0xFF, 0x01, 0x01, 'y'},
                                  {0x00, 0xB1, 0x07, 0x10},
                                  {0x00, 0xC2, 0x01},
                                  kEnd})}),
                       c.types);
    collector.trackFilter = c.trackFilter;
    collector.channelFilter = c.channelFilter;
    collector.filter = c.filter;
    EXPECT_TRUE(collector.read()) << c.name;
    EXPECT_EQ(collector.log, c.log) << c.name;
  }

  // Nothing kept: onFirstEvent is never called.
  Receiver none(file({cat({{0x00, 0xC0, 0x01}, kEnd})}), "x");
  EXPECT_TRUE(none.read());
  EXPECT_EQ(none.firstEventCalls, 0);
  EXPECT_EQ(none.finishCalls, 1);
}

// Track 1's note from 0 to 96 is not complete until unit 96, so the short note at 16 and the
// program at 48 of track 2 wait in the queue and come out together after it, still in start order.
TEST_F(MidiCollectTest, AHeldNoteHoldsBackWhatFollowsIt) {
  // Track 1 holds a note from 0 to 96; track 2 plays short notes meanwhile.
  Receiver collector(file({
      cat({{0x00, 0x90, 0x30, 0x40}, {0x60, 0x80, 0x30, 0x00}, kEnd}),
      cat({{0x10, 0x91, 0x3C, 0x40},
           {0x10, 0x81, 0x3C, 0x00},
           {0x10, 0xC1, 0x05},
           {0x40, 0x91, 0x3E, 0x40},
           {0x01, 0x81, 0x3E, 0x00},
           kEnd}),
  }));
  EXPECT_TRUE(collector.read());
  EXPECT_EQ(collector.log, (Log{
                               "H 0 0 0/0",
                               "N 1 1 0/0-96/500 key 48 on off port 0",
                               "N 2 2 16/83-32/166 key 60 on off port 0",
                               "P 2 2 48/250 port 0",
                               "E 1 0 96/500",
                               "N 2 2 112/583-113/588 key 62 on off port 0",
                               "E 2 0 113/588",
                           }));
  // Each value is the start of the delivery before (see Receiver::onEvent): 0 for the header and
  // the first note, then 0, 16, 48, 96 and 112.
  EXPECT_EQ(collector.previousStarts, (std::vector<uint32_t>{0, 0, 0, 16, 48, 96, 112}));
}

TEST_F(MidiCollectTest, AnEventErrorEndsTheReadWithoutFinishing) {
  // The note-off at 16 completes the first note; the program and the second note-on at 16 then
  // wait, and the undefined status F4 stops the read before anything delivers them.
  Receiver collector(file({cat({{0x00, 0x90, 0x3C, 0x40},
                                {0x10, 0x80, 0x3C, 0x00},
                                {0x00, 0xC0, 0x01},
                                {0x00, 0x90, 0x3E, 0x40},
                                {0x00, 0xF4}})}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(collector.read());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: unexpected command byte F4 in " + path("song.mid") + "\n");
  // A failed read never reaches the end of the file, so onFinish is not called.
  EXPECT_EQ(collector.finishCalls, 0);
  // What went out at the note-off stays delivered; the rest was pending.
  EXPECT_EQ(collector.log, (Log{"H 0 0 0/0", "N 1 1 0/0-16/83 key 60 on off port 0"}));
}

// A track without its end-of-track meta holds its open note, and all that
// follows it, until the end of the file: a receiver that runs out of memory
// there must still fail the read.
TEST_F(MidiCollectTest, RunningOutOfMemoryAtTheEndOfTheFileFailsTheRead) {
  struct NoRoomForNotes : Receiver {
    using Receiver::Receiver;
    // Reports running out of memory for every note but still logs it, so the log shows where
    // delivery stopped.
    void onEvent(EventPtr event) override {
      if (event->typeLetter() == 'N') onOutOfMemory();
      Receiver::onEvent(std::move(event));
    }
  };
  NoRoomForNotes collector(file({cat({{0x00, 0x90, 0x3C, 0x40}, {0x10, 0xC0, 0x01}})}));
  EXPECT_FALSE(collector.read());
  EXPECT_TRUE(collector.abortRead);
  // The unended note is delivered at the end of the file; once it sets abortRead the program at
  // unit 16 behind it is not delivered.
  EXPECT_EQ(collector.log, (Log{"H 0 0 0/0", "N 1 1 0/0-0/0 key 60 on port 0"}));
}

// Delivery must equal what a plain model gives: all events of all tracks
// merged by time, then track, then file order; each note-off closing the
// oldest open note of its track, channel and key; open notes ending at their
// start at the end of their track.
TEST_F(MidiCollectTest, MatchesAPlainMergeAndPairingOnRandomFiles) {
  // A fixed seed, so that a failing round reproduces and can be located by the round number in the
  // message.
  std::mt19937 random(2024);
  for (int round = 0; round < 40; ++round) {
    // Odd rounds open more notes than they end, so that a track comes to
    // hold many open notes at once; every fourth round has many tracks.
    const bool manyOpen = round % 2 == 1;
    struct Planned {
      uint32_t unit;
      int track;
      int order;
      uint8_t status;
      uint8_t key;
    };
    std::vector<Planned> planned;
    SmfBuilder builder;
    // Every fourth round draws up to 40 tracks, the others up to 4.
    const int tracks = 1 + static_cast<int>(random() % (round % 4 == 3 ? 40 : 4));
    builder.header(1, static_cast<uint16_t>(tracks), 96);
    for (int track = 1; track <= tracks; ++track) {
      Bytes bytes;
      uint32_t unit = 0;
      const int count = static_cast<int>(random() % (manyOpen ? 120 : 40));
      for (int i = 0; i < count; ++i) {
        // About a third of the deltas are zero, so that events of different tracks often share a
        // time and the track order is exercised.
        const uint32_t delta = random() % 3 == 0 ? 0 : random() % 50;
        unit += delta;
        const uint8_t channel = static_cast<uint8_t>(random() % 2);
        // Two channels and three keys, so that notes of one track, channel and key often overlap
        // and pairing has to choose the oldest.
        const uint8_t key = static_cast<uint8_t>(60 + random() % 3);
        const uint8_t kinds[] = {0x90, 0x90, 0x80, 0x80, 0xC0};
        const uint8_t manyOpenKinds[] = {0x90, 0x90, 0x90, 0x80, 0xC0};
        const uint8_t status =
            static_cast<uint8_t>((manyOpen ? manyOpenKinds : kinds)[random() % 5] | channel);
        bytes = cat({bytes, varLen(delta), {status, key}});
        // Program change has a single data byte; only the note messages take the third byte.
        if ((status & 0xF0) != 0xC0) bytes.push_back(0x40);
        planned.push_back({unit, track, i, status, key});
      }
      bytes = cat({bytes, kEnd});
      // The end-of-track entry takes the order after the track's last event, so at an equal time
      // it sorts after them.
      planned.push_back({unit, track, count, 0xFF, 0});
      builder.track(bytes);
    }
    builder.writeTo(path("random.mid"));

    // Delivery order in the model: by time, then track, then order within the track.
    std::stable_sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) {
      return std::tie(a.unit, a.track, a.order) < std::tie(b.unit, b.track, b.order);
    });
    // 500000 microseconds per quarter over 96 units is 125/24 ms per unit, truncated as the
    // collector does; e.g. unit 48 gives 250.
    auto ms = [](uint32_t unit) { return std::to_string(uint64_t{unit} * 125 / 24); };
    auto at = [&](uint32_t unit) { return std::to_string(unit) + "/" + ms(unit); };
    Log expected = {"H 0 0 0/0"};
    // For each track, channel and key, the positions in `expected` of note lines still waiting for
    // their end, oldest first.
    std::map<std::tuple<int, int, int>, std::vector<size_t>> open;  // oldest first
    // The start unit of each line in `expected`, at the same index, used to close notes left open
    // at the end of their track.
    std::vector<uint32_t> starts = {0};
    for (const Planned& p : planned) {
      const std::string head =
          std::to_string(p.track) + " " + std::to_string((p.status & 0x0F) + 1);
      const auto slot = std::make_tuple(p.track, p.status & 0x0F, int{p.key});
      switch (p.status & 0xF0) {
        case 0x90:
          // The line is opened at the note's place in start order and finished later, which models
          // delivery at the start with the note complete.
          open[slot].push_back(expected.size());
          expected.push_back("N " + head + " " + at(p.unit) + "-");
          starts.push_back(p.unit);
          break;
        case 0x80:
          if (!open[slot].empty()) {
            const size_t index = open[slot].front();
            open[slot].erase(open[slot].begin());
            expected[index] += at(p.unit) + " key " + std::to_string(p.key) + " on off port 0";
          } else {
            expected.push_back("N " + head + " " + at(p.unit) + "-" + at(p.unit) + " key " +
                               std::to_string(p.key) + " off port 0");
            starts.push_back(p.unit);
          }
          break;
        case 0xC0:
          expected.push_back("P " + head + " " + at(p.unit) + " port 0");
          starts.push_back(p.unit);
          break;
        default:  // end of track: its open notes end where they start
          for (auto& [key, indices] : open) {
            if (std::get<0>(key) != p.track) continue;
            for (size_t index : indices) {
              // An unended note ends at its start and is marked only "on".
              expected[index] +=
                  at(starts[index]) + " key " + std::to_string(std::get<2>(key)) + " on port 0";
            }
            indices.clear();
          }
          expected.push_back("E " + std::to_string(p.track) + " 0 " + at(p.unit));
          starts.push_back(p.unit);
      }
    }

    Receiver collector(path("random.mid"));
    ASSERT_TRUE(collector.read());
    ASSERT_EQ(collector.log, expected) << "round " << round;
  }
}

}  // namespace

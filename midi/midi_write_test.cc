/*
 * Tests of the MIDI writer, mostly through writeEventList. Each case builds an event list with
 * Events, with the header first, writes it to a temporary folder and compares the file byte for
 * byte with one built from SmfBuilder through smf and endOfTrack. Refusals go through
 * expectRefused, which also checks that no file is left behind. Later tests read the written files
 * back with the suite's reader (EventRecorder), with the loader (compared through describe) and
 * with the external midicsv tool. Each of these reads must see what the list held.
 */
#include "midi/midi_write.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "midi/midi_load_events.h"
#include "midi/midi_read.h"
#include "testing/child_process.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// An event list under construction, header first.
class Events {
 public:
  // The header's track count starts at 0. writeEventList replaces it with the highest track number
  // used, as GivesEveryTrackNumberUpToTheHighestAChunk checks.
  explicit Events(int32_t format, int32_t division = 96) {
    list_.add(std::make_unique<HeaderInfo>(format, division, 0));
  }

  // Returns a reference to the event itself. The list takes over the unique_ptr, not the object,
  // so the reference stays usable for setting fields after the add. `channel` is the 1..16
  // numbering the writer checks; the default 0 is for kinds that carry no channel.
  template <class Event>
  Event& add(std::unique_ptr<Event> event, int32_t track, uint32_t unit, uint8_t channel = 0) {
    Event& added = *event;
    added.track = track;
    added.startUnit = unit;
    added.channel = channel;
    list_.add(std::move(event));
    return added;
  }

  // Both ends are marked as seen, so the writer writes the note-on at `on` and queues the note-off
  // for `off`. With the default off velocity 0, the note-off can be written as a note-on with
  // velocity 0 under running status.
  NoteInfo& note(int32_t track, uint8_t channel, uint32_t on, uint32_t off, uint8_t key,
                 uint8_t onVelocity = 0x40, uint8_t offVelocity = 0) {
    auto& note = add(std::make_unique<NoteInfo>(), track, on, channel);
    note.offUnit = off;
    note.key = key;
    note.onVelocity = onVelocity;
    note.offVelocity = offVelocity;
    note.onSeen = note.offSeen = true;
    return note;
  }

  ControlInfo& control(int32_t track, uint8_t channel, uint32_t unit, uint8_t controller,
                       uint8_t value) {
    auto& control = add(std::make_unique<ControlInfo>(), track, unit, channel);
    control.controller = controller;
    control.value = value;
    return control;
  }

  EventInfoList& list() { return list_; }

 private:
  EventInfoList list_;
};

// A track's closing meta after `delta`; endOfTrack(3), for example, gives 03 FF 2F 00.
Bytes endOfTrack(uint32_t delta = 0) { return cat({varLen(delta), {0xFF, 0x2F, 0x00}}); }

// The whole file: header and one chunk per entry of `tracks`.
Bytes smf(uint16_t format, uint16_t division, const std::vector<Bytes>& tracks) {
  // The track count in the header is the number of entries, so an expected file always has exactly
  // one chunk per given track.
  SmfBuilder builder;
  builder.header(format, static_cast<uint16_t>(tracks.size()), division);
  for (const Bytes& track : tracks) builder.track(track);
  return builder.bytes();
}

// The file comes back as text and is turned into bytes, so it can be compared with Bytes built by
// smf.
Bytes readFileBytes(const std::string& path) { return textBytes(readFileText(path)); }

class MidiWriteTest : public testing_support::TempFolderTest {
 protected:
  // Writes `events` and returns the file; fails the test when writing fails.
  Bytes write(Events& events) {
    std::string failure;
    std::string out = path("out.mid");
    // EXPECT rather than ASSERT: the file is still read and returned, so a failure also shows what
    // was written.
    EXPECT_TRUE(writeEventList(out, events.list(), &failure)) << failure;
    return readFileBytes(out);
  }

  // Expects writing `events` to fail with a message containing `message`
  // and to leave no file.
  void expectRefused(Events& events, const std::string& message) {
    std::string failure;
    // A name of its own for every call, so that no case meets the file of
    // another.
    std::string out = path("refused" + std::to_string(++refusedCount_) + ".mid");
    // The failure text only has to contain `message`; the other text in it is not checked.
    EXPECT_FALSE(writeEventList(out, events.list(), &failure));
    EXPECT_NE(failure.find(message), std::string::npos) << failure;
    EXPECT_FALSE(pathExists(out));
  }

 private:
  // Counts expectRefused calls, which gives each refused write its own file name.
  int refusedCount_ = 0;
};

// The note-off at unit 96 becomes delta 0x60 followed by 3C 00. The 90 status is left out because
// it is still the running status.
TEST_F(MidiWriteTest, WritesVelocityZeroNoteOffUnderRunningStatus) {
  Events events(1);
  events.note(1, 1, 0, 96, 0x3C);
  EXPECT_EQ(write(events),
            smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00}, endOfTrack()})}));
}

// The channel 1 note-off at unit 10 comes while 91 (a channel 2 note-on) is the running status. It
// is still written as a note-on with velocity 0, so it needs its own 90 status. The channel 2
// note-off at 20 then needs 91 again.
TEST_F(MidiWriteTest, WritesVelocityZeroNoteOffAsNoteOnUnderAnotherChannelsNoteOn) {
  Events events(1);
  events.note(1, 1, 0, 10, 0x3C);
  events.note(1, 2, 5, 20, 0x3E);
  EXPECT_EQ(write(events), smf(1, 96,
                               {cat({{0x00, 0x90, 0x3C, 0x40},
                                     {0x05, 0x91, 0x3E, 0x40},
                                     {0x05, 0x90, 0x3C, 0x00},
                                     {0x0A, 0x91, 0x3E, 0x00},
                                     endOfTrack()})}));
}

// A nonzero note-off velocity cannot be carried by a note-on, so the 80 status is written and
// running status is broken.
TEST_F(MidiWriteTest, WritesNoteOffStatusForAVelocity) {
  Events events(1);
  events.note(1, 1, 0, 96, 0x3C, 0x40, 0x40);
  EXPECT_EQ(write(events),
            smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}, endOfTrack()})}));
}

// Both chords end at unit 96. The trace: 0A 43 40 at 10, then 28 (40 units) 43 00 at 50, then 2E
// (46 units) 40 00 before 00 3C 00. The note queued later, 0x40, is switched off first.
TEST_F(MidiWriteTest, SwitchesOffTheLaterQueuedNoteFirstAtEqualUnits) {
  Events events(1);
  events.note(1, 1, 0, 96, 0x3C);
  events.note(1, 1, 0, 96, 0x40);
  events.note(1, 1, 10, 50, 0x43);
  EXPECT_EQ(write(events), smf(1, 96,
                               {cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0x40, 0x40, 0x0A, 0x43, 0x40,
                                      0x28, 0x43, 0x00, 0x2E, 0x40, 0x00, 0x00, 0x3C, 0x00},
                                     endOfTrack()})}));
}

// The tempo meta at 10 and the F8 clock at 30 each reset running status, so the notes at 20 and 40
// repeat 90. Tempo 500000 is written as the three bytes 07 A1 20. All three note-offs at 100 share
// one running status after the single delta 0x3C (60 units from 40).
TEST_F(MidiWriteTest, RepeatsStatusAfterMetaAndSystemMessages) {
  Events events(1);
  events.note(1, 1, 0, 100, 0x3C);
  events.add(std::make_unique<TempoInfo>(500000), 1, 10);
  events.note(1, 1, 20, 100, 0x3E);
  auto& clock = events.add(std::make_unique<RealtimeInfo>(), 1, 30);
  clock.status = 0xF8;
  events.note(1, 1, 40, 100, 0x40);
  EXPECT_EQ(write(events), smf(1, 96,
                               {cat({{0x00, 0x90, 0x3C, 0x40},
                                     {0x0A, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                                     {0x0A, 0x90, 0x3E, 0x40},
                                     {0x0A, 0xF8},
                                     {0x0A, 0x90, 0x40, 0x40},
                                     {0x3C, 0x40, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x3C, 0x00},
                                     endOfTrack()})}));
}

// All these events are at unit 0, so they keep the order they were added in. The expected bytes
// below follow that order.
TEST_F(MidiWriteTest, WritesEveryEventKind) {
  Events events(1);
  events.add(std::make_unique<TactInfo>(6, 8, 24, 8), 1, 0);
  events.add(std::make_unique<KeyInfo>(-3, 1), 1, 0);
  events.add(std::make_unique<TextInfo>(3, "Hi"), 1, 0);
  const uint8_t meta[] = {0x01, 0x02};
  events.add(std::make_unique<MetaInfo>(0x7F, meta), 1, 0);
  events.add(std::make_unique<ProgramInfo>(), 1, 0, 2).program = 5;
  events.control(1, 2, 0, 7, 100);
  events.add(std::make_unique<AftertouchInfo>(), 1, 0, 2).pressure = 0x30;
  auto& poly = events.add(std::make_unique<PolyAftertouchInfo>(), 1, 0, 16);
  poly.key = 0xBC;  // masked to seven bits
  poly.pressure = 0x20;
  // Pitch bend values are signed here and are written offset by 8192. -8192 gives 00 00, 8191
  // gives 7F 7F, and 0 gives 0x2000, which is the bytes 00 40 with the low seven bits first.
  events.add(std::make_unique<PitchbendInfo>(), 1, 0, 16).value = -8192;
  events.add(std::make_unique<PitchbendInfo>(), 1, 0, 16).value = 8191;
  events.add(std::make_unique<PitchbendInfo>(), 1, 0, 16).value = 0;
  auto& position = events.add(std::make_unique<RealtimeInfo>(), 1, 0);
  position.status = 0xF2;
  // 0x1234 is written as low seven bits 0x34, then 0x1234 >> 7 = 0x24.
  position.value = 0x1234;
  auto& song = events.add(std::make_unique<RealtimeInfo>(), 1, 0);
  song.status = 0xF3;
  song.value = 7;
  for (int status : {0xF6, 0xFA, 0xFB, 0xFC, 0xFE}) {
    events.add(std::make_unique<RealtimeInfo>(), 1, 0).status = status;
  }
  // A note with only its note-off is switched off where it stands.
  auto& offOnly = events.note(1, 3, 0, 5, 0x30, 0, 0x11);
  offOnly.onSeen = false;
  offOnly.startUnit = NoteInfo::kStartMissing;
  // A note without its note-off gets none.
  events.note(1, 3, 6, 0, 0x31).offSeen = false;
  events.add(std::make_unique<EndTrackInfo>(), 1, 9);

  // The off-only note comes out at its off unit 5, as 82 30 11 with a note-off status because its
  // velocity is nonzero. The note without an off writes only 92 31 40 at unit 6. The EndTrackInfo
  // at 9 leaves a final delta of 3.
  EXPECT_EQ(write(events), smf(1, 96,
                               {cat({{0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},
                                     {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},
                                     {0x00, 0xFF, 0x03, 0x02, 'H', 'i'},
                                     {0x00, 0xFF, 0x7F, 0x02, 0x01, 0x02},
                                     {0x00, 0xC1, 0x05},
                                     {0x00, 0xB1, 0x07, 0x64},
                                     {0x00, 0xD1, 0x30},
                                     {0x00, 0xAF, 0x3C, 0x20},
                                     {0x00, 0xEF, 0x00, 0x00},
                                     {0x00, 0x7F, 0x7F},
                                     {0x00, 0x00, 0x40},
                                     {0x00, 0xF2, 0x34, 0x24},
                                     {0x00, 0xF3, 0x07},
                                     {0x00, 0xF6, 0x00, 0xFA, 0x00, 0xFB},
                                     {0x00, 0xFC, 0x00, 0xFE},
                                     {0x05, 0x82, 0x30, 0x11},
                                     {0x01, 0x92, 0x31, 0x40},
                                     endOfTrack(3)})}));
}

TEST_F(MidiWriteTest, WritesTheDenominatorAsAPowerOfTwo) {
  struct Case {
    int32_t denominator;
    uint8_t written;
  };
  // Powers of two keep their exact power as far as a signed 32-bit
  // denominator goes; any other value is written as a quarter.
  const Case kCases[] = {{1, 0},        {2, 1}, {4, 2}, {8, 3}, {256, 8}, {512, 9},
                         {1 << 30, 30}, {3, 2}, {5, 2}, {6, 2}, {0, 2},   {-4, 2}};
  // Each denominator gets its own list and file. The expected meta is 06-byte-free: numerator 3,
  // the written power, then 24 clocks (0x18) and 8 thirty-seconds.
  for (const Case& c : kCases) {
    Events events(1);
    events.add(std::make_unique<TactInfo>(3, c.denominator, 24, 8), 1, 0);
    EXPECT_EQ(
        write(events),
        smf(1, 96, {cat({{0x00, 0xFF, 0x58, 0x04, 0x03, c.written, 0x18, 0x08}, endOfTrack()})}))
        << "denominator " << c.denominator;
  }
}

TEST_F(MidiWriteTest, WritesSysexWithOneEndMark) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes written;
  };
  // Nine data bytes. Every expected message below has count 0x0A: these nine plus the single
  // closing F7.
  const Bytes roland = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
  const Case kCases[] = {
      {"terminated", cat({roland, {0xF7}}), cat({{0xF0, 0x0A}, roland, {0xF7}})},
      {"end mark appended", roland, cat({{0xF0, 0x0A}, roland, {0xF7}})},
      {"leading F0 skipped", cat({{0xF0}, roland, {0xF7}}), cat({{0xF0, 0x0A}, roland, {0xF7}})},
      {"bytes after the end mark dropped", {0x7E, 0xF7, 0x01, 0x02}, {0xF0, 0x02, 0x7E, 0xF7}},
      // Readers take an F0 event that ends with F7 by its count, F7s inside
      // it included: such a message is written whole.
      {"F7 inside a terminated message",
       {0x41, 0x10, 0xF7, 0x42, 0xF7},
       {0xF0, 0x05, 0x41, 0x10, 0xF7, 0x42, 0xF7}},
      {"empty", {}, {0xF0, 0x01, 0xF7}},
      {"only F0", {0xF0}, {0xF0, 0x01, 0xF7}},
      {"only F7", {0xF7}, {0xF0, 0x01, 0xF7}},
  };
  for (const Case& c : kCases) {
    Events events(1);
    events.add(std::make_unique<SysexInfo>(c.data), 1, 0);
    // The leading {0x00} is the event's delta. A bare SysexInfo from data is taken as a whole
    // message, so writeSysex's rules apply.
    EXPECT_EQ(write(events), smf(1, 96, {cat({{0x00}, c.written, endOfTrack()})})) << c.name;
  }
}

// Packets of a split message and F7 escapes go out exactly as they were
// read: their status, their length, their bytes.
TEST_F(MidiWriteTest, WritesSysexPacketsAsTheyWereRead) {
  struct Case {
    const char* name;
    SysexKind kind;
    Bytes data;
    Bytes written;
  };
  // Unlike whole messages, packets get no F7 appended and keep any F0 at their start. An empty F0
  // packet is written as F0 00.
  const Case kCases[] = {
      {"first packet", SysexKind::F0Packet, {0x43, 0x12, 0x00}, {0xF0, 0x03, 0x43, 0x12, 0x00}},
      {"empty first packet", SysexKind::F0Packet, {}, {0xF0, 0x00}},
      // Read back as a whole message: the same bytes.
      {"first packet ending with F7",
       SysexKind::F0Packet,
       {0x41, 0xF7, 0x42, 0xF7},
       {0xF0, 0x04, 0x41, 0xF7, 0x42, 0xF7}},
      {"escape with status bytes", SysexKind::F7Packet, {0xF3, 0x01}, {0xF7, 0x02, 0xF3, 0x01}},
      {"continuation with an F7 inside",
       SysexKind::F7Packet,
       {0x07, 0xF7, 0x08, 0xF7},
       {0xF7, 0x04, 0x07, 0xF7, 0x08, 0xF7}},
      {"packet beginning with F0", SysexKind::F7Packet, {0xF0, 0x01}, {0xF7, 0x02, 0xF0, 0x01}},
      {"empty escape", SysexKind::F7Packet, {}, {0xF7, 0x00}},
  };
  for (const Case& c : kCases) {
    Events events(1);
    events.add(std::make_unique<SysexInfo>(c.data, c.kind), 1, 0);
    EXPECT_EQ(write(events), smf(1, 96, {cat({{0x00}, c.written, endOfTrack()})})) << c.name;
  }
}

// What the loader reads from a file the writer writes back unchanged, sysex
// messages with status bytes before their closing F7 included: cut at an
// inner F7 or stripped of a leading F0, they would lose bytes.
TEST_F(MidiWriteTest, WritesLoadedSysexBackByteForByte) {
  Bytes track = cat({
      {0x00, 0xF0, 0x05, 0x41, 0xF7, 0x42, 0x43, 0xF7},
      {0x00, 0xF0, 0x03, 0xF0, 0x41, 0xF7},
      {0x00, 0xF0, 0x03, 0x43, 0x12, 0x00},  // a packet and its continuation
      {0x00, 0xF7, 0x02, 0x07, 0xF7},
      {0x00, 0xF7, 0x02, 0xF3, 0x01},  // an escape
      {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
      {0x00, 0xFF, 0x2F, 0x00},
  });
  // A format 0 file with one chunk, as a reader of the writer's files would find it. It holds both
  // split packets and whole messages with F7 or F0 among their data.
  SmfBuilder().header(0, 1, 96).track(track).writeTo(path("in.mid"));
  EventInfoList loaded;
  testing::internal::CaptureStderr();  // "invalid sysex data value used"
  // The loader's list goes to writeEventList without changes. Equal files mean every sysex kept
  // its kind and every byte.
  ASSERT_TRUE(MidiLoadEvents::load(path("in.mid"), loaded));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(writeEventList(path("out.mid"), loaded));
  EXPECT_EQ(readFileText(path("out.mid")), readFileText(path("in.mid")));
}

TEST_F(MidiWriteTest, GivesEveryTrackNumberUpToTheHighestAChunk) {
  // Tracks 3 and 1 are used, and track 2 is not. Track 2 still gets a chunk holding only its end,
  // and the header count becomes 3.
  Events events(1);
  events.control(3, 1, 0, 7, 100);
  events.control(1, 1, 0, 7, 90);
  events.add(std::make_unique<TextInfo>(1, "header track"), 0, 0);  // not written in format 1
  // Track 1's control (value 0x5A = 90) is in the first chunk even though it was added after track
  // 3's, because chunks go by track number.
  EXPECT_EQ(write(events), smf(1, 96,
                               {cat({{0x00, 0xB0, 0x07, 0x5A}, endOfTrack()}), endOfTrack(),
                                cat({{0x00, 0xB0, 0x07, 0x64}, endOfTrack()})}));
  EXPECT_EQ(static_cast<HeaderInfo*>(events.list()[0])->trackCount, 3);
}

TEST_F(MidiWriteTest, MergesAllTracksInTimeOrderInFormatZero) {
  // Format 0 merges tracks 1 to 3 into one chunk sorted by unit. Channels are kept: track 2's
  // control on channel 2 is written with status B1.
  Events events(0);
  events.control(2, 2, 20, 7, 2);
  events.control(1, 1, 10, 7, 1);
  events.note(3, 1, 0, 30, 0x3C);
  events.add(std::make_unique<EndTrackInfo>(), 2, 20);
  events.add(std::make_unique<EndTrackInfo>(), 1, 40);
  // The note-off at 30 follows a B1 control, not a note-on, so it is written with 80. The chunk
  // ends at unit 40, the later of the two EndTrackInfo units, with a delta of 10.
  EXPECT_EQ(write(events), smf(0, 96,
                               {cat({{0x00, 0x90, 0x3C, 0x40},
                                     {0x0A, 0xB0, 0x07, 0x01},
                                     {0x0A, 0xB1, 0x07, 0x02},
                                     {0x0A, 0x80, 0x3C, 0x00},
                                     endOfTrack(10)})}));
}

TEST_F(MidiWriteTest, EndsTheTrackAfterItsLastNoteOff) {
  Events events(1);
  events.note(1, 1, 0, 96, 0x3C);
  // The end at unit 50 comes before the note-off at 96. The end-of-track is written after that
  // note-off with delta 0.
  events.add(std::make_unique<EndTrackInfo>(), 1, 50);
  EXPECT_EQ(write(events),
            smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x40}, {0x60, 0x3C, 0x00}, endOfTrack()})}));
}

TEST_F(MidiWriteTest, WritesDeltasAtTheVariableLengthBoundaries) {
  // Each control is the only event, so its unit is its delta. The values sit on either side of
  // each one-to-four-byte varLen step, and the largest is kMaxVarLen.
  for (uint32_t delta : {0x7Fu, 0x80u, 0x3FFFu, 0x4000u, 0x1FFFFFu, 0x200000u, 0x4FFFFFFu,
                         0x5000000u, 0x0FFFFFFFu}) {
    Events events(1);
    events.control(1, 1, delta, 7, 100);
    testing::internal::CaptureStderr();
    Bytes file = write(events);
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file, smf(1, 96, {cat({varLen(delta), {0xB0, 0x07, 0x64}, endOfTrack()})}))
        << "delta " << delta;
    // Pauses this long are written, but with a warning.
    EXPECT_EQ(warnings, delta >= 0x5000000 ? "warning: generating unrealistic large pause in " +
                                                 path("out.mid") + "\n"
                                           : "")
        << "delta " << delta;
  }
}

// A meta goes out in one piece with its frame where the window has room,
// and in pieces where it has not: the bytes are the same either way.
TEST_F(MidiWriteTest, WritesMetasOfAnyLengthAroundTheWindow) {
  // kWriteWindow is the size of the writer's buffer window. Lengths just below, at and above it,
  // and several windows long, make the meta's frame and data meet its edge in every way.
  const uint32_t window = MidiBuffer::kWriteWindow;
  for (uint32_t length : {6u, 127u, 128u, window - 20, window - 11, window - 10, window - 9,
                          window, window + 1, 3 * window + 5}) {
    Events events(1);
    events.control(1, 1, 0, 7, 100);  // the window holds a few bytes already
    Bytes data(length);
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7);
    // The meta and the text both take the delta of 300, written as two varLen bytes. The first
    // gets it, the second gets delta 0, and the last control gets delta 1.
    events.add(std::make_unique<MetaInfo>(0x7F, data), 1, 300);
    events.add(std::make_unique<TextInfo>(5, std::string(length, 'x')), 1, 300);
    events.control(1, 1, 301, 7, 90);
    const Bytes file = write(events);
    const Bytes expected =
        smf(1, 96,
            {cat({varLen(0), {0xB0, 0x07, 0x64}, varLen(300), {0xFF, 0x7F}, varLen(length), data,
                  varLen(0), {0xFF, 0x05}, varLen(length), Bytes(length, 'x'), varLen(1),
                  {0xB0, 0x07, 0x5A}, endOfTrack()})});
    // EXPECT_TRUE on the comparison: a mismatch reports only the length, not the two long byte
    // vectors.
    EXPECT_TRUE(file == expected) << "length " << length;
  }
}

TEST_F(MidiWriteTest, FlushesNoteOffsBeyondTheSignedRange) {
  Events events(1);
  // Deltas must stay below 0x10000000, so the way to the far note is paved.
  for (uint32_t unit = 0x0F000000; unit < 0x7FFFFFF0; unit += 0x0F000000) {
    // The last control is at 8 * 0x0F000000 = 0x78000000. From there the note-on at 0x7FFFFFF0 is
    // a delta of 0x07FFFFF0, which still fits.
    events.control(1, 1, unit, 7, 100);
  }
  // Both notes start at 0x7FFFFFF0. Their off units lie above 0x7FFFFFFF, the first 0x20 later,
  // the second a further kMaxVarLen (0x0FFFFFFF) later.
  events.note(1, 1, 0x7FFFFFF0, 0x80000010, 0x3C);
  events.note(1, 1, 0x7FFFFFF0, 0x80000010 + 0x0FFFFFFF, 0x3E);
  Bytes file = write(events);
  // The tail starts after the note-on's own delta. The 90 status is written because the running
  // status was the controls' B0. The two note-offs follow with deltas 0x20 and 0x0FFFFFFF.
  Bytes tail = cat({{0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40},
                    {0x20, 0x3C, 0x00},
                    varLen(0x0FFFFFFF),
                    {0x3E, 0x00},
                    endOfTrack()});
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(Bytes(file.end() - static_cast<long>(tail.size()), file.end()), tail);
}

TEST_F(MidiWriteTest, SkipsUnsupportedEventsAndKeepsTheirDelta) {
  // An event kind the writer does not know, reporting the type letter 'Z'.
  class Unknown : public EventInfo {
   public:
    std::unique_ptr<EventInfo> clone() const override { return std::make_unique<Unknown>(*this); }
    char typeLetter() const override { return 'Z'; }
  };
  Events events(1);
  // F1 is not among the statuses isWritableRealtimeStatus accepts, so this event is skipped with a
  // message.
  events.add(std::make_unique<RealtimeInfo>(), 1, 10).status = 0xF1;
  events.add(std::make_unique<Unknown>(), 1, 15);
  events.control(1, 1, 20, 7, 100);
  testing::internal::CaptureStdout();
  Bytes file = write(events);
  // Both skips are reported on standard output, not as errors, and the write still succeeds.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "RealtimeEvent F1 not supported\nZ not supported\n");
  // The skipped events at 10 and 15 take no bytes. The control at 20 is written with delta 0x14,
  // counted from 0.
  EXPECT_EQ(file, smf(1, 96, {cat({{0x14, 0xB0, 0x07, 0x64}, endOfTrack()})}));
}

TEST_F(MidiWriteTest, RefusesWhatCannotBeWritten) {
  struct Case {
    const char* name;
    void (*build)(Events&);
    const char* message;
  };
  // Every case builds a format 1 list that writeEventList must refuse, with a message naming the
  // value. The file created for it must then be gone again.
  const Case kCases[] = {
      {"channel 0", [](Events& e) { e.control(1, 0, 0, 7, 100); }, "channel 0 outside 1..16"},
      {"channel 17", [](Events& e) { e.control(1, 17, 0, 7, 100); }, "channel 17 outside 1..16"},
      {"note channel 0", [](Events& e) { e.note(1, 0, 0, 10, 0x3C); }, "channel 0"},
      {"tempo", [](Events& e) { e.add(std::make_unique<TempoInfo>(0x1000000), 1, 0); },
       "tempo 16777216 too large"},
      {"note ends before it starts", [](Events& e) { e.note(1, 1, 20, 10, 0x3C); },
       "note ends before it starts"},
      {"delta", [](Events& e) { e.control(1, 1, 0x10000000, 7, 100); },
       "number 268435456 too large"},
      // A data byte from 0x80 up would be read as a status byte.
      {"note key", [](Events& e) { e.note(1, 1, 0, 10, 0x80); }, "data byte 128 outside 0..127"},
      {"note-on velocity", [](Events& e) { e.note(1, 1, 0, 10, 0x3C, 0xFF); },
       "data byte 255 outside 0..127"},
      {"note-off velocity", [](Events& e) { e.note(1, 1, 0, 10, 0x3C, 0x40, 0x90); },
       "data byte 144 outside 0..127"},
      {"controller", [](Events& e) { e.control(1, 1, 0, 0x80, 0); }, "data byte 128"},
      {"control value", [](Events& e) { e.control(1, 1, 0, 7, 0xC0); }, "data byte 192"},
      {"both data bytes: the first is named", [](Events& e) { e.control(1, 1, 0, 0x81, 0x90); },
       "data byte 129 outside"},
      {"program", [](Events& e) { e.add(std::make_unique<ProgramInfo>(), 1, 0, 1).program = 0x80; },
       "data byte 128"},
      {"channel pressure",
       [](Events& e) { e.add(std::make_unique<AftertouchInfo>(), 1, 0, 1).pressure = 0xF7; },
       "data byte 247"},
      {"song number",
       [](Events& e) {
         auto& song = e.add(std::make_unique<RealtimeInfo>(), 1, 0);
         song.status = 0xF3;
         song.value = 128;
       },
       "song number 128 outside 0..127"},
      {"pitch bend above the range",
       [](Events& e) { e.add(std::make_unique<PitchbendInfo>(), 1, 0, 1).value = 8192; },
       "pitch bend 8192 outside -8192..8191"},
      {"pitch bend far above the range",
       [](Events& e) { e.add(std::make_unique<PitchbendInfo>(), 1, 0, 1).value = INT32_MAX; },
       "pitch bend 2147483647 outside"},
      {"pitch bend below the range",
       [](Events& e) { e.add(std::make_unique<PitchbendInfo>(), 1, 0, 1).value = INT32_MIN; },
       "pitch bend -2147483648 outside"},
      // Readers end the track at an end-of-track meta: whatever followed it
      // would be lost.
      {"end-of-track meta",
       [](Events& e) {
         e.add(std::make_unique<MetaInfo>(0x2F, std::span<const uint8_t>()), 1, 10);
         e.control(1, 1, 20, 7, 100);
       },
       "end-of-track meta (type 47) inside a track at unit 10"},
      {"end-of-track meta as a text",
       [](Events& e) { e.add(std::make_unique<TextInfo>(0x2F, "x"), 1, 0); },
       "end-of-track meta (type 47)"},
      // A numerator is one byte: 300 would become 44, 256 a numerator of 0.
      // Readers end an F0 event at an F7 among its bytes when its last byte
      // is none: the rest would be read as events.
      {"first packet holding F7",
       [](Events& e) {
         e.add(std::make_unique<SysexInfo>(Bytes{0xF3, 0x01, 0xF7, 0x0F}, SysexKind::F0Packet), 1,
               0);
       },
       "sysex F0 packet holds F7 before its end"},
      {"time signature numerator 256",
       [](Events& e) { e.add(std::make_unique<TactInfo>(256, 4, 24, 8), 1, 0); },
       "time signature numerator 256 outside 0..255"},
      {"time signature numerator 300",
       [](Events& e) { e.add(std::make_unique<TactInfo>(300, 4, 24, 8), 1, 0); },
       "time signature numerator 300 outside 0..255"},
      {"failure in a later track",
       [](Events& e) {
         e.control(1, 1, 0, 7, 100);
         // Track 1 is written without trouble, and only track 2 fails. The already written chunk
         // does not keep the file: it is deleted as well.
         e.control(2, 0, 0, 7, 100);
       },
       "channel 0"},
  };
  // SCOPED_TRACE names the case in any failure, including the checks inside expectRefused.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Events events(1);
    c.build(events);
    expectRefused(events, c.message);
  }
}

TEST_F(MidiWriteTest, RefusesABadHeaderWithoutCreatingTheFile) {
  struct Case {
    int32_t format;
    int32_t division;
    int32_t highestTrack;
    const char* message;
  };
  // 0x10000 has 0 in its low 16 bits, so it is refused like 0. The track count 65536 comes from
  // the highest track used, since the header's own count is replaced.
  const Case kCases[] = {
      {1, 0, 1, "invalid division 0"},          {1, 0x10000, 1, "invalid division 65536"},
      {3, 96, 1, "invalid format 3"},           {-1, 96, 1, "invalid format -1"},
      {1, 96, 65536, "too many tracks: 65536"},
  };
  for (const Case& c : kCases) {
    Events events(c.format, c.division);
    events.control(c.highestTrack, 1, 0, 7, 100);
    expectRefused(events, c.message);
  }
  EventInfoList empty;
  std::string failure;
  // An empty list is refused before any file is made. The whole failure text is exactly the
  // message, with no path.
  EXPECT_FALSE(writeEventList(path("out.mid"), empty, &failure));
  EXPECT_EQ(failure, "no header event");
  Events headerNotFirst(1);
  // The header is no longer first, which is refused in the same way as a list without one.
  headerNotFirst.list().insertFront(std::make_unique<EndTrackInfo>());
  expectRefused(headerNotFirst, "no header event");
}

TEST_F(MidiWriteTest, ReportsAFileThatCannotBeCreated) {
  Events events(1);
  std::string failure;
  // The folder "missing" does not exist in the temporary folder, so the file cannot be created and
  // the open fails.
  EXPECT_FALSE(writeEventList(path("missing/out.mid"), events.list(), &failure));
  EXPECT_NE(failure.find("cannot create file"), std::string::npos) << failure;
}

TEST_F(MidiWriteTest, FinishPatchesTheTrackCount) {
  Events events(1);
  events.control(1, 1, 0, 7, 100);
  std::string out = path("out.mid");
  MidiWrite writer(out);
  ASSERT_TRUE(writer.isOpen());
  // The header is written with track count 0. finish() then patches in the number of chunks
  // actually written.
  writer.writeHeader(96, 1, 0);
  EXPECT_TRUE(writer.writeTrack(events.list(), 1));
  // Track 2 has no events in this list, so its chunk holds only the end-of-track meta. It still
  // counts, which makes the patched count 2.
  EXPECT_TRUE(writer.writeTrack(events.list(), 2));
  EXPECT_TRUE(writer.finish());
  // The second finish() returns the first one's result and does not write again.
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(readFileBytes(out),
            smf(1, 96, {cat({{0x00, 0xB0, 0x07, 0x64}, endOfTrack()}), endOfTrack()}));
}

bool writeNotes(const std::string& out, int noteCount) {
  Events events(1);
  // Each note lasts 5 units and starts 10 after the previous one, so a note-off always comes
  // before the next note-on.
  for (int i = 0; i < noteCount; ++i) events.note(1, 1, i * 10, i * 10 + 5, 0x3C);
  return writeEventList(out, events.list());
}

TEST_F(MidiWriteTest, FailsAndDeletesTheFileWhenTheDiskIsFull) {
  struct Case {
    const char* name;
    int noteCount;
  };
  const Case kCases[] = {
      // Small enough for the writer's window: the failure shows only when
      // the file is finished.
      {"at finish", 100},
      {"while writing", 50000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = path(std::string(c.name) + ".mid");
    // The child's exit code is 0 when writeNotes succeeded and 1 when it failed.
    auto write = [&] { return writeNotes(out, c.noteCount) ? 0 : 1; };
    // The run with the limit must fail. Whether the failure shows during writing or only at
    // finish, the file must be deleted.
    EXPECT_EQ(testing_support::runInChildProcess(write, 200), 1);
    EXPECT_FALSE(pathExists(out));
    // Without the limit the same write succeeds.
    EXPECT_EQ(testing_support::runInChildProcess(write), 0);
    EXPECT_TRUE(pathExists(out));
  }
}

// Reads a file with the suite's own reader and records every event it
// reports, one line each, and every complaint.
class EventRecorder : public MidiRead {
 public:
  // The reader runs with GenericControls and NoSysexRecognition, as set here. Each callback below
  // records its event as a plain line.
  explicit EventRecorder(const std::string& path) : MidiRead(path) {
    flags = MidiReadFlags::GenericControls | MidiReadFlags::NoSysexRecognition;
  }

  std::vector<std::string> lines;
  std::vector<std::string> complaints;

  // Errors and warnings are collected rather than printed, so a test can require that there are
  // none.
  void error(std::string_view message) override { complaints.emplace_back(message); }
  void warning(std::string_view message) override { complaints.emplace_back(message); }

  void onHeader(int format, int tracks, int division) override {
    record("header", {format, tracks, division});
  }
  void onNoteOn(int channel, int key, int velocity) override {
    record("on", {channel, key, velocity});
  }
  void onNoteOff(int channel, int key, int velocity) override {
    record("off", {channel, key, velocity});
  }
  void onControl(int channel, int controller, int value) override {
    record("control", {channel, controller, value});
  }
  void onProgram(int channel, int program) override { record("program", {channel, program}); }
  void onPitchBend(int channel, int value) override { record("bend", {channel, value}); }
  void onAftertouch(int channel, int pressure) override { record("touch", {channel, pressure}); }
  void onPolyAftertouch(int channel, int key, int pressure) override {
    record("polytouch", {channel, key, pressure});
  }
  void onTempo(uint32_t tempo) override { record("tempo", {static_cast<long long>(tempo)}); }
  void onTimeSignature(int numerator, uint32_t denominator, int clocks, int notes32) override {
    record("bar", {numerator, denominator, clocks, notes32});
  }
  void onKeySignature(int sharpsFlats, int minor) override { record("key", {sharpsFlats, minor}); }
  void onText(int type, std::string_view, std::span<const uint8_t> data) override {
    record("text " + std::string(data.begin(), data.end()), {type});
  }
  void onMeta(int type, std::span<const uint8_t> data) override {
    record("meta", {type, static_cast<long long>(data.size())});
  }
  void onSysex(std::span<const uint8_t> data, SysexKind kind) override {
    record(kind == SysexKind::Message ? "sysex" : "sysex packet",
           {static_cast<long long>(data.size())});
  }
  void onSongPosition(int position) override { record("songposition", {position}); }
  void onEndOfTrack() override { record("end", {}); }

 private:
  // Each line is "track unit kind values", with the track and unit the reader is at when it
  // reports the event.
  void record(const std::string& kind, std::initializer_list<long long> values) {
    std::ostringstream line;
    line << currentTrack << " " << currentUnit << " " << kind;
    for (long long value : values) line << " " << value;
    lines.push_back(line.str());
  }
};

TEST_F(MidiWriteTest, WritesFilesTheSuitesReaderReadsBackWithoutComplaint) {
  // Division 480, three tracks of content, and a note on channel 16 that ends at unit 100000. That
  // off unit is far past everything else in the track.
  Events events(1, 480);
  events.add(std::make_unique<TempoInfo>(400000), 1, 0);
  events.add(std::make_unique<TactInfo>(3, 4, 24, 8), 1, 0);
  events.add(std::make_unique<KeyInfo>(-2, 1), 1, 0);
  events.add(std::make_unique<TempoInfo>(600000), 1, 1920);
  events.add(std::make_unique<TextInfo>(1, "intro"), 2, 0);
  events.add(std::make_unique<ProgramInfo>(), 2, 0, 1).program = 19;
  events.note(2, 1, 0, 480, 60);
  events.note(2, 1, 0, 480, 64, 90, 30);
  events.note(2, 1, 240, 720, 67);
  events.add(std::make_unique<PitchbendInfo>(), 2, 300, 1).value = -100;
  events.add(std::make_unique<AftertouchInfo>(), 2, 310, 1).pressure = 50;
  auto& poly = events.add(std::make_unique<PolyAftertouchInfo>(), 2, 320, 1);
  poly.key = 67;
  poly.pressure = 40;
  events.control(2, 1, 480, 7, 80);
  const uint8_t gsData[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  events.add(std::make_unique<SysexInfo>(gsData), 3, 0);
  events.add(std::make_unique<SysexInfo>(std::span<const uint8_t>()), 3, 10);
  const uint8_t sequencerData[] = {0x00, 0x00, 0x41};
  events.add(std::make_unique<MetaInfo>(0x7F, sequencerData), 3, 20);
  auto& songPosition = events.add(std::make_unique<RealtimeInfo>(), 3, 30);
  songPosition.status = 0xF2;
  songPosition.value = 300;
  // The EndTrackInfo at 200000 is later than this note's off at 100000, so track 3 ends there.
  events.note(3, 16, 40, 100000, 36, 127, 0);
  events.add(std::make_unique<EndTrackInfo>(), 3, 200000);
  std::string out = path("out.mid");
  ASSERT_TRUE(writeEventList(out, events.list()));

  EventRecorder reader(out);
  EXPECT_TRUE(reader.read());
  // No complaints: the reader accepts the whole file without an error or warning.
  EXPECT_EQ(reader.complaints, std::vector<std::string>());
  // Channels come back as 0..15, one less than in the list. The bend of -100 comes back as 8092,
  // i.e. 8192 - 100. The empty sysex has size 1 because of its F7. At 480 the note with off
  // velocity 30 is switched off before the one with 0, the later queued note first.
  const std::vector<std::string> expected = {
      "0 0 header 1 3 480",
      "1 0 tempo 400000",
      "1 0 bar 3 4 24 8",
      "1 0 key -2 1",
      "1 1920 tempo 600000",
      "1 1920 end",
      "2 0 text intro 1",
      "2 0 program 0 19",
      "2 0 on 0 60 64",
      "2 0 on 0 64 90",
      "2 240 on 0 67 64",
      "2 300 bend 0 8092",
      "2 310 touch 0 50",
      "2 320 polytouch 0 67 40",
      "2 480 off 0 64 30",
      "2 480 off 0 60 0",
      "2 480 control 0 7 80",
      "2 720 off 0 67 0",
      "2 720 end",
      "3 0 sysex 10",
      "3 10 sysex 1",
      "3 20 meta 127 3",
      "3 30 songposition 300",
      "3 40 on 15 36 127",
      "3 100000 off 15 36 0",
      "3 200000 end",
  };
  EXPECT_EQ(reader.lines, expected);
}

// Every field the writer puts into the file, as one line; times in
// milliseconds, ports and device names come from the reader and are left out.
std::string describe(const EventInfo& event) {
  // Starts each line with the fields every event has: type letter, track, channel and start unit.
  std::ostringstream line;
  line << event.typeLetter() << " track " << event.track << " channel " << int{event.channel}
       << " at " << event.startUnit << ":";
  auto bytes = [&line](std::span<const uint8_t> data) {
    for (uint8_t byte : data) line << ' ' << int{byte};
  };
  // The kind-specific fields are chosen by type letter. Any letter not handled here shows only the
  // common fields.
  switch (event.typeLetter()) {
    case 'H': {
      const auto& header = static_cast<const HeaderInfo&>(event);
      line << ' ' << header.format << ' ' << header.trackCount << ' ' << header.division;
      break;
    }
    case 'N': {
      const auto& note = static_cast<const NoteInfo&>(event);
      line << " key " << int{note.key} << " on " << note.onSeen << ' ' << int{note.onVelocity}
           << " off " << note.offSeen << ' ' << note.offUnit << ' ' << int{note.offVelocity};
      break;
    }
    case 'P':
      line << ' ' << int{static_cast<const ProgramInfo&>(event).program};
      break;
    case 'C': {
      const auto& control = static_cast<const ControlInfo&>(event);
      line << ' ' << int{control.controller} << ' ' << int{control.value};
      break;
    }
    case 'a':
      line << ' ' << int{static_cast<const AftertouchInfo&>(event).pressure};
      break;
    case 'A': {
      const auto& touch = static_cast<const PolyAftertouchInfo&>(event);
      line << ' ' << int{touch.key} << ' ' << int{touch.pressure};
      break;
    }
    case 'p':
      line << ' ' << static_cast<const PitchbendInfo&>(event).value;
      break;
    case 'T':
      line << ' ' << static_cast<const TempoInfo&>(event).tempo;
      break;
    case 'B': {
      const auto& bar = static_cast<const TactInfo&>(event);
      line << ' ' << bar.numerator << '/' << bar.denominator << ' ' << bar.clocksPerClick << ' '
           << bar.notes32PerQuarter;
      break;
    }
    case 'k': {
      const auto& key = static_cast<const KeyInfo&>(event);
      line << ' ' << key.sharpsFlats << ' ' << key.minor;
      break;
    }
    case 't': {
      const auto& text = static_cast<const TextInfo&>(event);
      line << ' ' << text.textType << " \"" << text.text << '"';
      break;
    }
    case 'M': {
      const auto& meta = static_cast<const MetaInfo&>(event);
      line << ' ' << meta.metaType << " prefix " << meta.channelPrefix << ':';
      bytes(meta.data);
      break;
    }
    case 'x': {
      const auto& sysex = static_cast<const SysexInfo&>(event);
      line << " prefix " << sysex.channelPrefix << ':';
      bytes(sysex.data);
      break;
    }
    case 'R': {
      const auto& realtime = static_cast<const RealtimeInfo&>(event);
      line << ' ' << realtime.status << ' ' << realtime.value;
      break;
    }
    default:
      break;
  }
  return line.str();
}

// One line per event in list order, so two lists compare equal only when their order matches too.
std::vector<std::string> describe(const EventInfoList& list) {
  std::vector<std::string> lines;
  for (const auto& event : list) lines.push_back(describe(*event));
  return lines;
}

TEST_F(MidiWriteTest, WritesFilesTheLoaderLoadsBackEventForEvent) {
  Events events(1, 480);
  events.add(std::make_unique<TempoInfo>(400000), 1, 0);
  events.add(std::make_unique<TactInfo>(6, 8, 24, 8), 1, 0);
  events.add(std::make_unique<KeyInfo>(-2, 1), 1, 0);
  const uint8_t sequencerData[] = {0x00, 0x00, 0x41};
  events.add(std::make_unique<MetaInfo>(0x7F, sequencerData), 1, 0);
  events.add(std::make_unique<TempoInfo>(600000), 1, 1920);
  events.add(std::make_unique<EndTrackInfo>(), 1, 1920);
  // A track with nothing but its end.
  events.add(std::make_unique<EndTrackInfo>(), 2, 0);
  events.add(std::make_unique<TextInfo>(5, "la"), 3, 0);
  events.add(std::make_unique<ProgramInfo>(), 3, 0, 1).program = 19;
  events.control(3, 1, 0, 7, 100);
  // A chord whose notes end together, one of them with a note-off velocity.
  events.note(3, 1, 0, 480, 60);
  events.note(3, 1, 0, 480, 64, 90, 30);
  events.note(3, 2, 240, 720, 67, 100, 0);
  events.add(std::make_unique<PitchbendInfo>(), 3, 300, 1).value = -8192;
  events.add(std::make_unique<PitchbendInfo>(), 3, 301, 1).value = 8191;
  events.add(std::make_unique<AftertouchInfo>(), 3, 310, 16).pressure = 50;
  auto& poly = events.add(std::make_unique<PolyAftertouchInfo>(), 3, 320, 1);
  poly.key = 67;
  poly.pressure = 40;
  // A note of which only the note-off is known.
  auto& offOnly = events.note(3, 1, 0, 800, 48, 0, 20);
  offOnly.onSeen = false;
  offOnly.startUnit = NoteInfo::kStartMissing;
  const uint8_t gsData[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  events.add(std::make_unique<SysexInfo>(gsData), 3, 900);
  auto& songPosition = events.add(std::make_unique<RealtimeInfo>(), 3, 910);
  songPosition.status = 0xF2;
  songPosition.value = 300;
  auto& songSelect = events.add(std::make_unique<RealtimeInfo>(), 3, 920);
  songSelect.status = 0xF3;
  songSelect.value = 5;
  events.add(std::make_unique<RealtimeInfo>(), 3, 930).status = 0xF8;
  events.note(3, 10, 940, 1000, 36, 127, 64);
  // An end given at unit 0, before the track's events. writeEventList prepares the list in place,
  // so the comparison below is against the list as written.
  events.add(std::make_unique<EndTrackInfo>(), 3, 0);
  std::string out = path("out.mid");
  ASSERT_TRUE(writeEventList(out, events.list()));

  EventInfoList loaded;
  ASSERT_TRUE(MidiLoadEvents::load(out, loaded));
  // The writer left its list sorted, which is the order the loader delivers.
  EXPECT_EQ(describe(loaded), describe(events.list()));
}

TEST_F(MidiWriteTest, WritesFilesAnIndependentReaderAccepts) {
  Events events(1, 480);
  events.add(std::make_unique<TempoInfo>(400000), 1, 0);
  events.add(std::make_unique<TactInfo>(6, 8, 24, 8), 1, 0);
  events.add(std::make_unique<KeyInfo>(2, 0), 1, 0);
  events.add(std::make_unique<TextInfo>(5, "la"), 2, 0);
  events.note(2, 1, 0, 480, 0x3C);
  events.note(2, 1, 0, 480, 0x40, 0x50, 0x20);
  events.add(std::make_unique<PitchbendInfo>(), 2, 100, 1).value = 100;
  events.add(std::make_unique<SysexInfo>(std::span<const uint8_t>()), 2, 200);
  events.control(3, 10, 960, 7, 100);
  events.add(std::make_unique<EndTrackInfo>(), 3, 1920);
  std::string out = path("out.mid");
  ASSERT_TRUE(writeEventList(out, events.list()));

  std::string csv;
  // Converts the file with midicsv into out.csv, and the command's output comes back in `csv`.
  int status = testing_support::runCommand({"midicsv", out}, path("out.csv"), &csv);
  // The test treats status 127 as the tool being absent and skips rather than fails.
  if (status == 127) GTEST_SKIP() << "midicsv is not installed: independent reader check skipped";
  EXPECT_EQ(status, 0) << csv;
  // midicsv shows the denominator as its power (3 for eighths) and channels as 0..15. The bend of
  // 100 appears as 8292, and the empty sysex as one byte, 247, its F7.
  EXPECT_EQ(csv,
            "0, 0, Header, 1, 3, 480\n"
            "1, 0, Start_track\n"
            "1, 0, Tempo, 400000\n"
            "1, 0, Time_signature, 6, 3, 24, 8\n"
            "1, 0, Key_signature, 2, \"major\"\n"
            "1, 0, End_track\n"
            "2, 0, Start_track\n"
            "2, 0, Lyric_t, \"la\"\n"
            "2, 0, Note_on_c, 0, 60, 64\n"
            "2, 0, Note_on_c, 0, 64, 80\n"
            "2, 100, Pitch_bend_c, 0, 8292\n"
            "2, 200, System_exclusive, 1, 247\n"
            "2, 480, Note_off_c, 0, 64, 32\n"
            "2, 480, Note_off_c, 0, 60, 0\n"
            "2, 480, End_track\n"
            "3, 0, Start_track\n"
            "3, 960, Control_c, 9, 7, 100\n"
            "3, 1920, End_track\n"
            "0, 0, End_of_file\n");
}

}  // namespace

/*
 * Tests writeDump by building event lists in memory with ListBuilder, dumping them to a temporary
 * file through the dump helper, and comparing the text read back with golden files or expected
 * strings. Each case builds its own list, because writeDump sorts the list it is given. The
 * SmallSongs table also sets track and channel selections through NumberSet ranges. The round-trip
 * test parses a dump, writes it as a MIDI file, loads that file and checks that it dumps to the
 * same text. The last tests cover the three ways a dump can fail: an event kind with no keyword, a
 * failed write, and (through the header's options) the byte limit.
 */
#include "tools/dump/dump_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_write.h"
#include "testing/program_runner.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_reader.h"

namespace {

using testing_support::expectMatchesGolden;

// Builds event lists the way the loader delivers them: events in time order,
// notes as one record at their start.
class ListBuilder {
 public:
  // The header record sits at time 0 on track 0 with channel 0, ahead of every track's events.
  ListBuilder& header(int32_t format, int32_t division, int32_t tracks) {
    return add(std::make_unique<HeaderInfo>(format, division, tracks), 0, 0, 0);
  }
  // A complete note, as the loader stores it: one record at its start unit, with both onSeen and
  // offSeen set and the end in offUnit.
  ListBuilder& note(int32_t track, uint8_t channel, uint32_t on, uint32_t off, uint8_t key,
                    uint8_t velocity = 100, uint8_t offVelocity = 0) {
    auto n = std::make_unique<NoteInfo>();
    n->key = key;
    n->onVelocity = velocity;
    n->offVelocity = offVelocity;
    n->onSeen = true;
    n->offSeen = true;
    n->offUnit = off;
    return add(std::move(n), track, channel, on);
  }
  // A note whose off was never seen: offUnit and offMs hold kOffMissing, so it has no length to
  // print.
  ListBuilder& noteOn(int32_t track, uint8_t channel, uint32_t on, uint8_t key, uint8_t velocity) {
    auto n = std::make_unique<NoteInfo>();
    n->key = key;
    n->onVelocity = velocity;
    n->onSeen = true;
    n->offUnit = NoteInfo::kOffMissing;
    n->offMs = NoteInfo::kOffMissing;
    return add(std::move(n), track, channel, on);
  }
  // A lone note-off: the record's start is kStartMissing and only offUnit carries a time.
  ListBuilder& noteOff(int32_t track, uint8_t channel, uint32_t off, uint8_t key,
                       uint8_t offVelocity) {
    auto n = std::make_unique<NoteInfo>();
    n->key = key;
    n->offVelocity = offVelocity;
    n->offSeen = true;
    n->offUnit = off;
    return add(std::move(n), track, channel, NoteInfo::kStartMissing);
  }
  ListBuilder& program(int32_t track, uint8_t channel, uint32_t at, uint8_t number) {
    auto p = std::make_unique<ProgramInfo>();
    p->program = number;
    return add(std::move(p), track, channel, at);
  }
  ListBuilder& control(int32_t track, uint8_t channel, uint32_t at, uint8_t controller,
                       uint8_t value) {
    auto c = std::make_unique<ControlInfo>();
    c->controller = controller;
    c->value = value;
    return add(std::move(c), track, channel, at);
  }
  // Tempo, time signature, text, meta, sysex, key, realtime and end-of-track records are given
  // channel 0, the value that channel selections use for events without a channel.
  ListBuilder& tempo(int32_t track, uint32_t at, uint32_t microseconds) {
    return add(std::make_unique<TempoInfo>(microseconds), track, 0, at);
  }
  ListBuilder& beat(int32_t track, uint32_t at, int32_t numerator, int32_t denominator,
                    int32_t clocks = 24, int32_t notes32 = 8) {
    return add(std::make_unique<TactInfo>(numerator, denominator, clocks, notes32), track, 0, at);
  }
  ListBuilder& text(int32_t track, uint32_t at, int32_t type, const std::string& bytes) {
    return add(std::make_unique<TextInfo>(type, bytes), track, 0, at);
  }
  ListBuilder& meta(int32_t track, uint32_t at, int32_t type, const std::vector<uint8_t>& data) {
    return add(std::make_unique<MetaInfo>(type, data), track, 0, at);
  }
  ListBuilder& sysex(int32_t track, uint32_t at, const std::vector<uint8_t>& data,
                     SysexKind kind = SysexKind::Message) {
    return add(std::make_unique<SysexInfo>(data, kind), track, 0, at);
  }
  ListBuilder& key(int32_t track, uint32_t at, int32_t sharpsFlats, int32_t minor) {
    return add(std::make_unique<KeyInfo>(sharpsFlats, minor), track, 0, at);
  }
  ListBuilder& pitchbend(int32_t track, uint8_t channel, uint32_t at, int32_t value) {
    auto p = std::make_unique<PitchbendInfo>();
    p->value = value;
    return add(std::move(p), track, channel, at);
  }
  ListBuilder& aftertouch(int32_t track, uint8_t channel, uint32_t at, uint8_t pressure) {
    auto a = std::make_unique<AftertouchInfo>();
    a->pressure = pressure;
    return add(std::move(a), track, channel, at);
  }
  ListBuilder& polyAftertouch(int32_t track, uint8_t channel, uint32_t at, uint8_t key,
                              uint8_t pressure) {
    auto a = std::make_unique<PolyAftertouchInfo>();
    a->key = key;
    a->pressure = pressure;
    return add(std::move(a), track, channel, at);
  }
  ListBuilder& realtime(int32_t track, uint32_t at, int32_t status, int32_t value) {
    auto r = std::make_unique<RealtimeInfo>();
    r->status = status;
    r->value = value;
    return add(std::move(r), track, 0, at);
  }
  ListBuilder& endTrack(int32_t track, uint32_t at) {
    return add(std::make_unique<EndTrackInfo>(), track, 0, at);
  }

  EventInfoList& list() { return list_; }

 private:
  // Sets the fields that every event kind shares, appends the event to list_ and returns the
  // builder, so that calls can be chained.
  ListBuilder& add(std::unique_ptr<EventInfo> event, int32_t track, uint8_t channel, uint32_t at) {
    event->track = track;
    event->channel = channel;
    event->startUnit = at;
    list_.add(std::move(event));
    return *this;
  }

  EventInfoList list_;
};

struct DumpResult {
  bool written = false;
  bool outputFailed = false;
  std::string text;
};

// Writes the dump to std::tmpfile and reads all of it back. If no temporary file can be made, the
// test fails and the result stays at its defaults: not written, with empty text.
DumpResult dump(EventInfoList& list, const DumpOptions& options = {}) {
  DumpResult result;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return result;
  }
  result.written = writeDump(list, file, options, &result.outputFailed);
  std::rewind(file);
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    result.text.append(buffer, count);
  std::fclose(file);
  return result;
}

// Pads `head` with letters chosen by position: index i gets 'a' + i % 26. For example text("ab",
// 4) gives "abcd". The result is cut to exactly `length` bytes, so text("plain ", 128) is 128
// bytes that start with "plain ".
std::string text(const std::string& head, size_t length) {
  std::string t = head;
  while (t.size() < length) t += static_cast<char>('a' + t.size() % 26);
  return t.substr(0, length);
}

// A song that touches every line form: division 96, 4/4 changing to 3/4 in
// the middle of measure 2, tempo changes, a note tied over two bar lines,
// one-sided and zero-length notes, named and numbered programs and
// controllers, every channel message, texts and data on both sides of the
// 128-byte limit.
void buildRichSong(ListBuilder& song) {
  // 129 bytes, 0 through 128, one more than the 128-byte limit on ordinary data lines.
  std::vector<uint8_t> meta129(129);
  for (size_t i = 0; i < meta129.size(); ++i) meta129[i] = static_cast<uint8_t>(i);
  // The realtime value -1 on status F8, the tempo of 0 at unit 700 and the control on controller 3
  // cover edge cases of value formatting. The 3/4 signature at unit 672 falls inside measure 2,
  // which runs from 384 to 768 at 384 units per 4/4 measure.
  song.header(1, 96, 3)
      .text(1, 0, 3, "Rich song")
      .tempo(1, 0, 500000)
      .beat(1, 0, 4, 4)
      .key(1, 0, 3, 1)
      .text(1, 0, 1, text("plain ", 128))
      .text(1, 0, 1, text("long ", 129))
      .text(1, 0, 5, " leading blank")
      .text(1, 0, 5, "caf\xE9")
      .text(1, 0, 1, std::string("nul\0inside", 10))
      .meta(1, 0, 0x7F, meta129)
      .meta(1, 0, 0x21, {})
      .sysex(1, 0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
      .realtime(1, 96, 0xF2, 300)
      .realtime(1, 96, 0xF8, -1)
      .tempo(1, 384, 400000)
      .beat(1, 672, 3, 4, 36, 8)
      .tempo(1, 700, 0)
      .endTrack(1, 700)
      .program(2, 1, 0, 0)
      .control(2, 1, 0, 7, 100)
      .control(2, 1, 0, 3, 5)
      .note(2, 1, 100, 100, 64)          // zero length
      .note(2, 1, 288, 700, 60, 90, 40)  // tied over two bar lines
      .pitchbend(2, 1, 300, -8192)
      .noteOn(2, 1, 400, 62, 80)
      .polyAftertouch(2, 1, 410, 62, 30)
      .aftertouch(2, 1, 420, 50)
      .noteOff(2, 1, 500, 67, 64)
      .note(2, 1, 672, 960, 72)  // ends on the next bar line: no tie
      .endTrack(2, 960)
      .program(3, 10, 0, 0)
      .note(3, 10, 0, 48, 36)
      .endTrack(3, 48);
}

// Golden files hold the expected text of the whole dump, so any change to a line form shows up as
// a difference against them.
TEST(DumpWriter, WritesEveryLineFormOfARichSong) {
  ListBuilder song;
  buildRichSong(song);
  DumpResult result = dump(song.list());
  EXPECT_TRUE(result.written);
  expectMatchesGolden(result.text, "tools/dump/testdata/rich_song.txt");
}

TEST(DumpWriter, WritesNumbersForNamesWithValues) {
  ListBuilder song;
  buildRichSong(song);
  DumpOptions options;
  options.values = true;
  DumpResult result = dump(song.list(), options);
  EXPECT_TRUE(result.written);
  expectMatchesGolden(result.text, "tools/dump/testdata/rich_song_values.txt");
}

// `count` times `byte`, separated by blanks, as a data line holds them.
std::string hexRun(size_t count, const std::string& byte) {
  // Puts a blank between items but none at the ends: hexRun(3, "F3") is "F3 F3 F3".
  std::string run;
  for (size_t i = 0; i < count; ++i) run += (i == 0 ? "" : " ") + byte;
  return run;
}

TEST(DumpWriter, SmallSongs) {
  struct Case {
    const char* name;
    void (*build)(ListBuilder&);
    std::vector<NumberSet::Range> tracks;
    std::vector<NumberSet::Range> channels;
    std::string expected;
  };
  // Empty range lists become empty NumberSets, which select every track or channel.
  const Case kCases[] = {
      {"no tracks",
       [](ListBuilder& b) { b.header(1, 96, 0); },
       {},
       {},
       "LEDGEROUT Version:1 Resolution:96 Tracks:0\n"
       "M001\t======= Beat:4/4\n"},
      {"selection matching nothing keeps the measures",
       [](ListBuilder& b) { b.header(0, 96, 1).note(1, 1, 0, 500, 60).endTrack(1, 500); },
       {{2, 2}},
       {},
       "LEDGEROUT Version:0 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M002\t======= Beat:4/4\n"},
      {"channel 0 keeps the events without channel",
       [](ListBuilder& b) {
         // Channel selection {0, 0} keeps the tempo and end-of-track lines, which have no channel,
         // and drops the channel-2 note.
         b.header(0, 96, 1).tempo(1, 0, 600000).note(1, 2, 0, 96, 60).endTrack(1, 96);
       },
       {},
       {{0, 0}},
       "LEDGEROUT Version:0 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01      TEMPO BPM:100 MSPQ:600000\n"
       "M001.2.000 T:01      ENDTRK\n"},
      {"channels 1-16 drop the events without channel",
       [](ListBuilder& b) {
         // The same song as the case before, selected by channels 1-16, keeps only the note.
         b.header(0, 96, 1).tempo(1, 0, 600000).note(1, 2, 0, 96, 60).endTrack(1, 96);
       },
       {},
       {{1, 16}},
       "LEDGEROUT Version:0 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01 C:02 Note:c5 Vel:100 VelOff:0 Len:1.000\n"},
      {"note-off on a bar line opens the next measure",
       [](ListBuilder& b) { b.header(0, 96, 1).note(1, 1, 0, 384, 60).endTrack(1, 0); },
       {},
       {},
       "LEDGEROUT Version:0 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:4.000\n"
       "M002\t======= Beat:4/4\n"
       "M002.1.000 T:01      ENDTRK\n"},
      {"tempo 0",
       [](ListBuilder& b) { b.header(0, 96, 1).tempo(1, 0, 0); },
       {},
       {},
       "LEDGEROUT Version:0 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01      TEMPO BPM:0 MSPQ:0\n"},
      {"list without header",
       [](ListBuilder& b) { b.tempo(1, 0, 500000); },
       {},
       {},
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01      TEMPO BPM:120 MSPQ:500000\n"},
      {"6/8 positions and lengths at division 24",
       [](ListBuilder& b) {
         // Division 24 in 6/8 gives 12 units per eighth-note beat. The start at 13 is beat 2, tick
         // 1 ("M001.2.001"), and the length 62 - 13 = 49 = 4 * 12 + 1 prints as "4.001". Track 12,
         // channel 16, key 127 and velocity 1 sit at the ends of their ranges.
         b.header(1, 24, 12).beat(1, 0, 6, 8).note(12, 16, 13, 62, 127, 1, 127);
       },
       {},
       {},
       "LEDGEROUT Version:1 Resolution:24 Tracks:12\n"
       "M001\t======= Beat:6/8\n"
       "M001.1.000 T:01      BEAT:6/8\n"
       "M001.2.001 T:12 C:16 Note:g10 Vel:1 VelOff:127 Len:4.001\n"},
      {"a BEAT pair only where it differs; sysex data as it stands",
       [](ListBuilder& b) {
         // Clocks of 24 match the builder's default, so no pair is printed for them; 16
         // thirty-seconds per beat differs from 8 and is printed. The empty sysex still gets a
         // line, with nothing after the colon.
         b.header(1, 96, 1).beat(1, 0, 2, 4, 24, 16).sysex(1, 0, {}).sysex(1, 0, {0x41, 0x90});
       },
       {},
       {},
       "LEDGEROUT Version:1 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:2/4\n"
       "M001.1.000 T:01      BEAT:2/4 Notes32perbeat:16\n"
       "M001.1.000 T:01      SYSEX:\n"
       "M001.1.000 T:01      SYSEX:41 90\n"},
      {"packets and escapes marked by their status",
       [](ListBuilder& b) {
         // The 129-byte F7 packet passes the data line limit: its first 128 bytes fill one line
         // inside BEGINHUGEDATA{, and the last byte goes on the next line before }ENDHUGEDATA.
         b.header(1, 96, 1)
             .sysex(1, 0, {0x43, 0x12}, SysexKind::F0Packet)
             .sysex(1, 0, {0x01, 0xF7}, SysexKind::F7Packet)
             .sysex(1, 0, {}, SysexKind::F7Packet)
             .sysex(1, 0, std::vector<uint8_t>(129, 0xF3), SysexKind::F7Packet);
       },
       {},
       {},
       "LEDGEROUT Version:1 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01      SYSEXF0:43 12\n"
       "M001.1.000 T:01      SYSEXF7:01 F7\n"
       "M001.1.000 T:01      SYSEXF7:\n"
       "M001.1.000 T:01      SYSEXF7:BEGINHUGEDATA{\n" +
           hexRun(128, "F3") + "\n" + "F3\n}ENDHUGEDATA\n"},
      {"measures of 0 units at resolution 1 have no end",
       [](ListBuilder& b) { b.header(1, 1, 1).beat(1, 0, 1, 8).endTrack(1, 32); },
       {},
       {},
       "LEDGEROUT Version:1 Resolution:1 Tracks:1\n"
       "M001\t======= Beat:1/8\n"
       "M001.1.000 T:01      BEAT:1/8\n"
       "M001.33.000 T:01      ENDTRK\n"},
      {"a measure of 0 units lasts up to the next time signature",
       [](ListBuilder& b) {
         // With the first measure holding 0 units, M001 runs up to the 2/4 signature at unit 10.
         // After that each 2/4 measure is 2 units at resolution 1: M002 runs from 10 to 12 and
         // M003 from 12 to 14. The note from 5 to 14 is therefore tied through M002 and ends on
         // the bar line at 14 with Len 2.000, and the end-of-track event at 14 opens M004.
         b.header(1, 1, 1).beat(1, 0, 1, 8).beat(1, 10, 2, 4).note(1, 1, 5, 14, 60).endTrack(1, 14);
       },
       {},
       {},
       "LEDGEROUT Version:1 Resolution:1 Tracks:1\n"
       "M001\t======= Beat:1/8 Length:10\n"
       "M001.1.000 T:01      BEAT:1/8\n"
       "M001.6.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE\n"
       "M002\t======= Beat:2/4\n"
       "TIE        T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE\n"
       "M002.1.000 T:01      BEAT:2/4\n"
       "M003\t======= Beat:2/4\n"
       "TIE        T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:2.000\n"
       "M004\t======= Beat:2/4\n"
       "M004.1.000 T:01      ENDTRK\n"},
  };
  // A fresh ListBuilder for each case, since writeDump sorts the list in place.
  for (const Case& c : kCases) {
    ListBuilder song;
    c.build(song);
    DumpOptions options;
    options.tracks = NumberSet(c.tracks);
    options.channels = NumberSet(c.channels);
    DumpResult result = dump(song.list(), options);
    EXPECT_TRUE(result.written) << c.name;
    EXPECT_EQ(result.text, c.expected) << c.name;
  }
}

// What ledgerin makes of a dump loads back into the same dump.
class DumpWriterRoundTrip : public testing_support::TempFolderTest {};

// Each song uses a first measure of 0 units. The second song also changes signature twice while
// one note is sounding, so that ties cross measures of different lengths.
TEST_F(DumpWriterRoundTrip, MeasuresOfZeroUnitsReadBack) {
  void (*const kSongs[])(ListBuilder&) = {
      [](ListBuilder& b) {
        b.header(1, 1, 1).beat(1, 0, 1, 8).note(1, 1, 3, 40, 60).endTrack(1, 40);
      },
      [](ListBuilder& b) {
        b.header(1, 1, 1)
            .beat(1, 0, 1, 8)
            .beat(1, 10, 2, 4)
            .beat(1, 13, 3, 16)
            .note(1, 1, 5, 30, 60)
            .endTrack(1, 30);
      },
  };
  for (auto build : kSongs) {
    ListBuilder song;
    build(song);
    std::string dumped = dump(song.list()).text;
    std::vector<std::string> lines;
    // The dump ends with a line end, so the split ends when `at` reaches the size and adds no
    // empty last line.
    for (size_t at = 0, end; at < dumped.size(); at = end + 1) {
      end = dumped.find('\n', at);
      lines.push_back(dumped.substr(at, end - at));
    }
    EventInfoList read;
    std::string errorText;
    ASSERT_TRUE(parseDumpText(lines, read, errorText)) << errorText << "\n" << dumped;
    ASSERT_TRUE(writeEventList(path("back.mid"), read));
    EventInfoList back;
    ASSERT_TRUE(MidiLoadEvents::load(path("back.mid"), back, true));
    // Equal text shows that the parsed events, written to a file and loaded again, give back the
    // same measures, ties and lengths.
    EXPECT_EQ(dump(back).text, dumped);
  }
}

// Division 4 in 4/4 gives 16 units per measure, so 0 to 16000 covers exactly 1000 measures. M1000
// starts at 15984, so 15996 is beat 4, tick 0. The one-unit note prints as Len:0.001, and the long
// note's off at 16000, on a bar line, opens M1001.
TEST(DumpWriter, LongTiesCostOneLinePerMeasure) {
  // One note that lasts 1000 measures, next to a short one at the end.
  ListBuilder song;
  song.header(1, 4, 1).note(1, 1, 0, 16000, 60).note(1, 2, 15996, 15997, 61);
  DumpResult result = dump(song.list());
  ASSERT_TRUE(result.written);
  // Only the tail is checked; every earlier measure adds one TIE line for the long note.
  std::string tail = result.text.substr(result.text.find("M999\t"));
  EXPECT_EQ(tail,
            "M999\t======= Beat:4/4\n"
            "TIE        T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE\n"
            "M1000\t======= Beat:4/4\n"
            "TIE        T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:4.000\n"
            "M1000.4.000 T:01 C:02 Note:c#5 Vel:100 VelOff:0 Len:0.001\n"
            "M1001\t======= Beat:4/4\n");
}

// Strange overrides typeName, which the failure message prints, but has no keyword in the dump
// format.
TEST(DumpWriter, StopsAtAnEventWithoutKeyword) {
  class Strange : public EventInfo {
   public:
    std::unique_ptr<EventInfo> clone() const override { return std::make_unique<Strange>(); }
    char typeLetter() const override { return 'Z'; }
    std::string_view typeName() const override { return "Strange"; }
  };
  ListBuilder song;
  song.header(1, 96, 1).tempo(1, 0, 500000);
  auto strange = std::make_unique<Strange>();
  strange->track = 1;
  strange->startUnit = 400;
  // At unit 400 the event falls in measure 2 (384 to 767), so the M002 header is written before
  // the dump stops, and the tempo at 500 is never written.
  song.list().add(std::move(strange));
  song.tempo(1, 500, 500000);

  testing::internal::CaptureStderr();
  DumpResult result = dump(song.list());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result.written);
  // The failure comes from the event kind, not from the output, so outputFailed stays false.
  EXPECT_FALSE(result.outputFailed);
  EXPECT_EQ(err, "unknown Midi event Strange");
  EXPECT_EQ(result.text,
            "LEDGEROUT Version:1 Resolution:96 Tracks:1\n"
            "M001\t======= Beat:4/4\n"
            "M001.1.000 T:01      TEMPO BPM:120 MSPQ:500000\n"
            "M002\t======= Beat:4/4\n");
}

TEST(DumpWriter, ReportsAFullDisk) {
  // Writes to /dev/full fail for lack of space. The flush then fails, which sets outputFailed even
  // for a dump this short.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  ListBuilder song;
  song.header(1, 96, 1).tempo(1, 0, 500000);
  bool outputFailed = false;
  EXPECT_FALSE(writeDump(song.list(), full, {}, &outputFailed));
  EXPECT_TRUE(outputFailed);
  std::fclose(full);
}

}  // namespace

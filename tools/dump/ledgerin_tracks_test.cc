// ledgerin gathers a dump's events packed per track and writes the tracks
// one after the other; the file must be the one writeEventList writes for
// the list of the same events, whatever order the dump lists them in.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "testing/heap_peak.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/ledgerin.h"

namespace {

using testing_support::readFileText;
using testing_support::writeFileText;

// A fixture with a temporary folder only; each test compares the file ledgerin writes with the one
// writeEventList writes for the same dump.
class LedgerinTracksTest : public testing_support::TempFolderTest {};

TEST_F(LedgerinTracksTest, WritesTheFileOfTheWholeList) {
  struct Case {
    const char* name;
    const char* dump;
  };
  // Each dump exercises one path of the packed writing: note-offs of TIE lines held beside their
  // track, lines out of time order, several tracks merged into one format 0 chunk, a text reusing
  // the memory of a longer one, a header with no events, and tie endings that come below later
  // lines.
  const Case cases[] = {
      {"tied notes, one-sided notes, tracks 1, 3 and 4, a tied note alone in its track",
       "LEDGEROUT Version:1 Resolution:96 Tracks:2\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01      TEMPO BPM:120 MSPQ:500000\n"
       "M001.1.000 T:01      BEAT:4/4\n"
       "M001.1.000 T:03 C:02 Note:c5 Vel:100 VelOff:0 Len:TIE\n"
       "M001.2.000 T:03 C:02 NoteOn:e5 Vel:90\n"
       "M001.3.000 T:03 C:02 NoteOff:e5 VelOff:64 \n"
       "M001.4.000 T:01      ENDTRK\n"
       "M001.4.010 T:04 C:03 Note:d5 Vel:100 VelOff:0 Len:TIE\n"
       "M002\t======= Beat:3/4 Length:200\n"
       "TIE        T:03 C:02 Note:c5 Vel:100 VelOff:0 Len:1.020\n"
       "TIE        T:04 C:03 Note:d5 Vel:100 VelOff:0 Len:0.050\n"
       "M002.1.000 T:03 C:02 CTRL:hold Value:127\n"
       "M002.2.000 T:03 C:02 Note:g5 Vel:80 VelOff:10 Len:0.010\n"
       "M002.2.000 T:03 C:02 Note:g5 Vel:80 VelOff:20 Len:0.010\n"
       "M002.3.000 T:03      ENDTRK\n"},
      {"lines out of order, an end of track before later events",
       "LEDGEROUT Version:1 Resolution:96 Tracks:2\n"
       "M001\t======= Beat:4/4\n"
       "M001.4.000 T:02 C:01 Note:c5 Vel:100 VelOff:0 Len:0.050\n"
       "M001.1.000 T:02      ENDTRK\n"
       "M001.2.000 T:02 C:01 PROG:5\n"
       "M001.2.000 T:01      METATEXT Type:Lyric Text:la\n"
       "M001.1.000 T:01      SYSEX:7E 7F 09 01 F7\n"
       "M001.2.000 T:02 C:01 PITCHBEND:-8192\n"
       "M001.1.000 T:02 C:01 Note:d5 Vel:1 VelOff:0 Len:2.000\n"},
      {"format 0 with several tracks",
       "LEDGEROUT Version:0 Resolution:480 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:02 C:01 Note:c5 Vel:100 VelOff:0 Len:0.240\n"
       "M001.1.000 T:01      TEMPO BPM:100 MSPQ:600000\n"
       "M001.1.240 T:03 C:10 Note:c3 Vel:100 VelOff:0 Len:0.240\n"
       "M001.1.240 T:01      ENDTRK\n"
       "M001.1.000 T:02 C:01 CTRL:volume Value:100\n"},
      {"texts after longer ones, in blocks and on their lines, an empty one",
       "LEDGEROUT Version:1 Resolution:96 Tracks:2\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01      METATEXT Type:Lyric Text:BEGINHUGEDATA{\n"
       "a longer text that goes on\\x20\n"
       "over two lines\\x21\n"
       "}ENDHUGEDATA\n"
       "M001.1.000 T:02      METATEXT Type:Lyric Text:la\n"
       "M001.2.000 T:01      METATEXT Type:Text Text:\n"
       "M001.3.000 T:02      METATEXT Type:Marker Text:\\x41b\n"},
      {"only the header", "LEDGEROUT Version:1 Resolution:96 Tracks:5\n"},
      {"format 0 of one track: tied notes ending amid, at and after the times of later lines",
       "LEDGEROUT Version:0 Resolution:96 Tracks:1\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:01      TEMPO BPM:120 MSPQ:500000\n"
       "M001.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE\n"
       "M001.2.000 T:01 C:02 Note:d5 Vel:100 VelOff:5 Len:TIE\n"
       "M001.3.000 T:01 C:03 Note:e5 Vel:100 VelOff:0 Len:TIE\n"
       "M001.4.000 T:01 C:04 Note:f5 Vel:100 VelOff:0 Len:TIE\n"
       "M002\t======= Beat:4/4\n"
       "TIE        T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.020\n"
       "TIE        T:01 C:02 Note:d5 Vel:100 VelOff:5 Len:TIE\n"
       "TIE        T:01 C:03 Note:e5 Vel:100 VelOff:0 Len:0.010\n"
       "TIE        T:01 C:04 Note:f5 Vel:100 VelOff:0 Len:0.010\n"
       "M002.1.000 T:01 C:04 PROG:5\n"
       "M002.1.010 T:01 C:04 CTRL:volume Value:100\n"
       "M002.2.019 T:01 C:01 PITCHBEND:100\n"
       "M002.3.000 T:01 C:01 PITCHBEND:200\n"
       "M002.4.000 T:01      ENDTRK\n"
       "M003\t======= Beat:4/4\n"
       "TIE        T:01 C:02 Note:d5 Vel:100 VelOff:5 Len:2.000\n"},
      {"format 1: tied notes in two tracks, a tie's ending line moved below later lines",
       "LEDGEROUT Version:1 Resolution:96 Tracks:3\n"
       "M001\t======= Beat:4/4\n"
       "M001.1.000 T:02 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE\n"
       "M001.1.000 T:03 C:02 Note:c5 Vel:100 VelOff:0 Len:TIE\n"
       "M001.3.000 T:02 C:01 Note:e5 Vel:100 VelOff:0 Len:TIE\n"
       "M002\t======= Beat:4/4\n"
       "TIE        T:02 C:01 Note:c5 Vel:100 VelOff:0 Len:2.000\n"
       "TIE        T:03 C:02 Note:c5 Vel:100 VelOff:0 Len:0.050\n"
       "M002.1.000 T:02 C:01 CTRL:volume Value:100\n"
       "M002.1.000 T:03 C:02 CTRL:volume Value:90\n"
       "M002.2.000 T:02 C:01 CTRL:volume Value:80\n"
       "M002.3.000 T:02 C:01 CTRL:volume Value:70\n"
       "TIE        T:02 C:01 Note:e5 Vel:100 VelOff:0 Len:1.000\n"
       "M002.4.000 T:02      ENDTRK\n"
       "M002.4.000 T:03      ENDTRK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same input and output paths, so nothing from an earlier case is
    // compared.
    ASSERT_TRUE(writeFileText(path("in.txt"), c.dump));
    std::string errorText;
    // convertDumpFile packs the events per track and writes them track by track, while the
    // expected file comes from the whole event list of the same dump; the two must match byte for
    // byte.
    ASSERT_TRUE(convertDumpFile(path("in.txt"), path("tracks.mid"), errorText)) << errorText;
    EventInfoList list;
    ASSERT_TRUE(readDumpFile(path("in.txt"), list, errorText)) << errorText;
    ASSERT_TRUE(writeEventList(path("list.mid"), list));
    const std::string expected = readFileText(path("list.mid"));
    EXPECT_GE(expected.size(), 14u);  // the header chunk at least
    EXPECT_EQ(readFileText(path("tracks.mid")), expected);
  }
}

// A dump of `measures` measures of one track, each with four notes tied
// over its bar line that end three beats into the next measure, and
// controllers on every beat: every note-off of a tie stands above events
// that come before it.
std::string tiedNotesDump(int version, int measures) {
  // The header line's Version field sets the file format.
  std::string dump = "LEDGEROUT Version:" + std::to_string(version) + " Resolution:96 Tracks:1\n";
  // 96 bytes is enough for the longest line formatted here.
  char line[96];
  // Each measure has its bar line, then from measure 2 on the four TIE lines that end the notes
  // tied from before. Each beat then gets a volume controller at tick 0, a pitch bend at tick 48
  // and a note tied over the bar line at tick 50.
  for (int measure = 1; measure <= measures; ++measure) {
    std::snprintf(line, sizeof line, "M%03d\t======= Beat:4/4\n", measure);
    dump += line;
    // The condition skips the TIE lines in measure 1, where no note has been tied yet.
    for (int channel = 1; channel <= 4 && measure > 1; ++channel) {
      std::snprintf(line, sizeof line,
                    "TIE        T:01 C:%02d Note:c%d Vel:90 VelOff:0 Len:3.000\n", channel,
                    channel + 2);
      dump += line;
    }
    for (int beat = 1; beat <= 4; ++beat) {
      std::snprintf(line, sizeof line, "M%03d.%d.000 T:01 C:%02d CTRL:volume Value:%d\n", measure,
                    beat, beat, 60 + beat);
      dump += line;
      std::snprintf(line, sizeof line, "M%03d.%d.048 T:01 C:%02d PITCHBEND:%d\n", measure, beat,
                    beat, beat * 100);
      dump += line;
      // The last measure starts no tie, so every tied note gets its ending line.
      if (measure < measures) {
        std::snprintf(line, sizeof line,
                      "M%03d.%d.050 T:01 C:%02d Note:c%d Vel:90 VelOff:0 Len:TIE\n", measure, beat,
                      beat, beat + 2);
        dump += line;
      }
    }
  }
  return dump;
}

// A track whose tied notes end below later lines is written as the dump
// is read, in format 1 and as the one chunk of format 0: the memory it
// takes beside its packed events does not grow with the track.
TEST_F(LedgerinTracksTest, TiedNotesOfALongTrackTakeNoRecordPerEvent) {
  constexpr int kMeasures = 2000;
  // Each measure holds 16 events: 4 controllers, 4 pitch bends and 4 notes of a note-on and
  // note-off each. So 2000 measures give 32000 events.
  constexpr size_t kEvents = size_t{kMeasures} * 16;
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    // Each TIE line's note-off falls after the controllers read below it, so its note waits beside
    // the track until a later line of the track reaches its time; only the few notes of one
    // measure wait at once.
    ASSERT_TRUE(writeFileText(path("in.txt"), tiedNotesDump(version, kMeasures)));
    std::string errorText;
    bool converted = false;
    // heapPeakOf runs the conversion and reports the heap peak reached during it, or no value when
    // the allocator does not report allocations.
    const std::optional<size_t> peak = testing_support::heapPeakOf(
        [&] { converted = convertDumpFile(path("in.txt"), path("tracks.mid"), errorText); });
    ASSERT_TRUE(converted) << errorText;
    EventInfoList list;
    ASSERT_TRUE(readDumpFile(path("in.txt"), list, errorText)) << errorText;
    ASSERT_TRUE(writeEventList(path("list.mid"), list));
    // The file must equal the one written from the whole list, in both formats, before the memory
    // is looked at.
    EXPECT_EQ(readFileText(path("tracks.mid")), readFileText(path("list.mid")));
    // The skip comes after the equality check, so that check runs on every allocator.
    if (!peak) GTEST_SKIP() << "the allocator does not report allocations";
    // Packed, an event here takes about 10 bytes, and the reader's buffers
    // some 300 KiB; as a record an event would take over 40 more.
    EXPECT_LT(*peak, kEvents * 16 + 512 * 1024) << *peak / kEvents << " bytes an event";
  }
}

}  // namespace

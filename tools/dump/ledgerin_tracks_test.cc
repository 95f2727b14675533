// ledgerin gathers a dump's events packed per track and writes the tracks
// one after the other; the file must be the one writeEventList writes for
// the list of the same events, whatever order the dump lists them in.
#include <gtest/gtest.h>

#include <string>

#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/ledgerin.h"

namespace {

using testing_support::readFileText;
using testing_support::writeFileText;

class LedgerinTracksTest : public testing_support::TempFolderTest {};

TEST_F(LedgerinTracksTest, WritesTheFileOfTheWholeList) {
  struct Case {
    const char* name;
    const char* dump;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileText(path("in.txt"), c.dump));
    std::string errorText;
    ASSERT_TRUE(convertDumpFile(path("in.txt"), path("tracks.mid"), errorText)) << errorText;
    EventInfoList list;
    ASSERT_TRUE(readDumpFile(path("in.txt"), list, errorText)) << errorText;
    ASSERT_TRUE(writeEventList(path("list.mid"), list));
    const std::string expected = readFileText(path("list.mid"));
    EXPECT_GE(expected.size(), 14u);  // the header chunk at least
    EXPECT_EQ(readFileText(path("tracks.mid")), expected);
  }
}

}  // namespace

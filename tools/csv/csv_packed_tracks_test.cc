#include "tools/csv/csv_packed_tracks.h"

#include <gtest/gtest.h>

#include <string>

#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/csv/csv_events.h"

namespace {

using testing_support::readFileText;
using testing_support::writeFileText;

class CsvPackedTracksTest : public testing_support::TempFolderTest {
 protected:
  // The file writeEventList writes for the list of the table's events.
  std::string listFile(const std::string& table) {
    EventInfoList list;
    std::string errorText;
    EXPECT_TRUE(readCsvEventsFromFile(table, list, CsvReadOptions(), stderr, &errorText));
    ensureHeader(list);
    EXPECT_TRUE(writeEventList(path("list.mid"), list));
    return readFileText(path("list.mid"));
  }
  std::string packedFile(const std::string& table) {
    CsvPackedTracks tracks;
    std::string errorText;
    EXPECT_TRUE(readCsvFileInto(table, tracks, CsvReadOptions(), stderr, &errorText));
    EXPECT_TRUE(tracks.write(path("packed.mid")));
    return readFileText(path("packed.mid"));
  }
};

// Every kind of row, tracks out of order, a track end before the track's
// last event, events of one unit in several tracks, notes without start or
// end, a text of every length, and a second Header row: the packed tracks
// give the file the whole list gives, in every format and without a header.
TEST_F(CsvPackedTracksTest, GivesTheFileOfTheWholeList) {
  const std::string columns =
      "Event;Unit;Track;Channel;NoteNumber;NoteUnits;NoteOnVelocity;NoteOffVelocity;"
      "ControllerNr;ControllerValue;TextType;Text;Program;TempoMicroseconds;Pitchbend;"
      "Aftertouch;PolyKey;PolyValue;Sysex;MetaType;MetaData;Key;RealtimeEvent;MeterNom;"
      "Resolution;MIDIVersion\n";
  const std::string rows =
      "Text;0;3;;;;;;;;text3;\"lyric\";\n"
      "Tempo;0;1;;;;;;;;;;;400000\n"
      "NoteOn;0;2;1;60;;100\n"
      "Note;0;3;10;36;48;90;10\n"
      "Endtrack;10;2\n"
      "Controller;5;2;2;;;;;7;99\n"
      "NoteOff;20;2;1;60;;;33\n"
      "NoteOff;25;3;2;61;;;0\n"
      "Program;30;4;16;;;;;;;;;5\n"
      "Pitchbend;30;4;16;;;;;;;;;;;-8192\n"
      "Aftertouch;31;4;16;;;;;;;;;;;;77\n"
      "PolyAftertouch;32;4;16;;;;;;;;;;;;;C#4;3\n"
      "Text;33;4;;;;;;;;text1;\"\"\n"
      "Sysex;34;1;;;;;;;;;;;;;;;;F0 7E 7F 09 01 F7\n"
      "Meta;35;1;;;;;;;;;;;;;;;;;127;01 02\n"
      "Key;36;1;;;;;;;;;;;;;;;;;;;Eb\n"
      "Meter;37;1;;;;;;;;;;;;;;;;;;;;;3\n"
      "Realtime;38;5;;;;;;;;;;;;;;;;;;;;248\n"
      "NoteOn;40;3;1;64;;1\n"
      "NoteOff;45;6;1;64\n"
      "Endtrack;50;3\n";
  auto header = [](const std::string& division, const std::string& format) {
    return "Header" + std::string(24, ';') + division + ";" + format + "\n";
  };
  ASSERT_TRUE(writeFileText(path("table.csv"), columns + rows));
  EXPECT_EQ(packedFile(path("table.csv")), listFile(path("table.csv")));
  for (const char* format : {"0", "1", "2"}) {
    // The later Header row is the one that counts.
    const std::string other = std::string(format) == "0" ? "1" : "0";
    std::string table = columns + header("96", other) + rows + header("240", format);
    ASSERT_TRUE(writeFileText(path("table.csv"), table));
    std::string list = listFile(path("table.csv"));
    EXPECT_EQ(packedFile(path("table.csv")), list) << format;
    // Format, track count (one chunk for format 0, else the highest track)
    // and division of the later header.
    const char trackCount = *format == '0' ? 1 : 6;
    EXPECT_EQ(list.substr(8, 6), std::string({0, static_cast<char>(*format - '0'), 0, trackCount, 0,
                                              static_cast<char>(240)}))
        << format;
  }
}

}  // namespace

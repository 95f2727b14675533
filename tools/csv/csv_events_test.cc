/*
 * Tests the CSV event reader by feeding it tables written as text and comparing the events it
 * builds, the warnings it prints and the reasons it fails. readTable runs readCsvEvents on a table
 * and turns the resulting list into one description line per event, so most tests are arrays of
 * cases checked in a loop. Each case is a header row of column names and one or more rows.
 * Separate tests cover tempoOfCells, parseBpmCell, the middle octave, millisecond times and
 * ensureHeader.
 */
#include "tools/csv/csv_events.h"

#include <gtest/gtest.h>

#include <string>

#include "midi/event_list.h"
#include "testing/program_runner.h"
#include "tools/csv/csv_table_format.h"
#include "tools/dump/dump_test_util.h"

namespace {

using testing_support::printedText;

// Collects everything one read yields so each part can be compared on its own; done is
// readCsvEvents' return value and errorText its reason when that is false.
struct ReadResult {
  bool done = false;
  std::string events;    // one description per line
  std::string messages;  // what was reported on the message stream
  std::string errorText;
};

// A fresh list and fresh options are made for each call, so no case sees events or settings left
// by another. The reader is built inside the printedText callback so that warnings go to the
// captured stream. The list is described after the callback whatever the read returned, so events
// passed on before a failure would also show in events.
ReadResult readTable(const std::string& text, int32_t middleOctave = kMiddleOctave) {
  ReadResult result;
  EventInfoList list;
  CsvReadOptions options;
  options.middleOctave = middleOctave;
  result.messages = printedText([&](FILE* messages) {
    CsvReader reader(text);
    result.done = readCsvEvents(reader, list, options, messages, &result.errorText);
  });
  result.events = dump_test::describeAll(list);
  return result;
}

// A table of the columns a test needs; each row is written after it.
std::string table(const std::string& header, const std::string& rows) {
  // Only one "\n" is added, after the header; the rows carry their own line ends. A rows string
  // that starts with "\n" gives an empty row 2, which moves the row under test to row 3.
  return header + "\n" + rows;
}

// The trailing ';' lets a test append its own column names directly; in every row the first four
// cells are then Event, Unit, Track and Channel. With nothing appended, the header ends in an
// empty fifth name, which the reader accepts without a message.
constexpr char kCommon[] = "Event;Unit;Track;Channel;";

// Each row should give exactly one event with no warning, and any cell it leaves empty should come
// out as its default. For example, "c#5" gives key 61 because the default octave puts c5 at key
// 60, and NoteUnits 96 from unit 10 gives end106. Program cells run 1..128 and are kept one lower,
// so "1", an empty cell and "128" give prog0, prog0 and prog127. A Header row ignores its Unit,
// Track and Channel and always comes out at T0 C0 @0.
TEST(CsvEvents, EachKindFromItsColumnsWithTheirDefaults) {
  struct Case {
    const char* columns;  // after the common ones
    const char* row;
    const char* event;
  };
  // Tempo cases: 0100 bpm gives 60000000 / 100 = 600000, 99.5 gives 603015, and 3 bpm is below 4
  // so it falls back to 500000. A NoteNumber cell makes an unreadable NoteName go unreported,
  // whereas a NoteName alone that does not parse drops the row (see the next test). TextType words
  // are matched without regard to case and blanks: "LyRiC" gives 5 and " CuePoint " gives 7. A
  // one-digit hex cell becomes one byte, so "5" gives 05 and "f" gives 0F.
  const Case kCases[] = {
      {"NoteName;NoteNumber;NoteUnits;NoteOnVelocity;NoteOffVelocity",
       "Note;10;2;3;\"c#5\";0;96;90;40", "N T2 C3 @10 k61 on90 off40 seen:on,off end106"},
      {"NoteName;NoteNumber", "Note;10;2;3;;64", "N T2 C3 @10 k64 on127 off0 seen:on,off end10"},
      {"NoteName;NoteNumber", "Note;10;2;3;xyz;64", "N T2 C3 @10 k64 on127 off0 seen:on,off end10"},
      {"NoteNumber;NoteOnVelocity", "NoteOn;10;;3;64;", "N T1 C3 @10 k64 on127 off0 seen:on end10"},
      {"NoteNumber;NoteOffVelocity", "NoteOff;10;;3;64;",
       "N T1 C3 @10 k64 on0 off0 seen:,off end10"},
      {"Program", "Program;0;1;1;1", "P T1 C1 @0 prog0"},
      {"Program", "program;0;1;1;", "P T1 C1 @0 prog0"},
      {"Program", "PROGRAM;0;1;1;128", "P T1 C1 @0 prog127"},
      {"ControllerNr;ControllerValue", "Controller;5;1;16;7;100", "C T1 C16 @5 ctl7=100"},
      {"ControllerNr;ControllerValue", "Controller;5;1;16", "C T1 C16 @5 ctl0=0"},
      {"Resolution;MIDIVersion", "Header;5;3;2;480;0", "H T0 C0 @0 fmt0 div480 tracks0"},
      {"Resolution;MIDIVersion", "Header", "H T0 C0 @0 fmt1 div96 tracks0"},
      {"TempoBPM;TempoMicroseconds", "Tempo;0;1;5;120;500000", "T T1 C0 @0 tempo500000"},
      {"TempoBPM;TempoMicroseconds", "Tempo;0;1;5;130;462085", "T T1 C0 @0 tempo462085"},
      {"TempoBPM;TempoMicroseconds", "Tempo;0;1;5;0100;", "T T1 C0 @0 tempo600000"},
      {"TempoBPM;TempoMicroseconds", "Tempo;0;1;5;3;", "T T1 C0 @0 tempo500000"},
      {"TempoBPM;TempoMicroseconds", "Tempo;0;1;5;99.5;", "T T1 C0 @0 tempo603015"},
      {"MeterNom;MeterDenom;MeterUnits;MeterNote32", "Meter;0;1;;6;8;;",
       "B T1 C0 @0 6/8 clocks24 n32:8"},
      {"MeterNom;MeterDenom;MeterUnits;MeterNote32", "Meter;0;1;;3;2;12;16",
       "B T1 C0 @0 3/2 clocks12 n32:16"},
      {"MeterNom;MeterDenom", "Meter;0;1;;1;1073741824", "B T1 C0 @0 1/1073741824 clocks24 n32:8"},
      {"MeterNom;MeterDenom", "Meter;0;1;;1;1", "B T1 C0 @0 1/1 clocks24 n32:8"},
      {"TextType;Text", "Text;0;1;;\"lyric\";\"la &#38; &#59;\"", "t T1 C0 @0 type5 \"la & ;\""},
      {"TextType;Text", "Text;0;1;;text12", "t T1 C0 @0 type12 \"\""},
      {"TextType;Text", "Text;0;1;;LyRiC;x", "t T1 C0 @0 type5 \"x\""},
      {"TextType;Text", "Text;0;1;; CuePoint ;x", "t T1 C0 @0 type7 \"x\""},
      {"TextType;Text", "Text;0;1;;Instrument;x", "t T1 C0 @0 type4 \"x\""},
      {"TextType;Text", "Text;0;1;;;hi", "t T1 C0 @0 type1 \"hi\""},
      {"Pitchbend", "Pitchbend;0;1;1;-8192", "p T1 C1 @0 bend-8192"},
      {"Pitchbend", "Pitchbend;0;1;1; 8191 ", "p T1 C1 @0 bend8191"},
      {"Aftertouch", "Aftertouch;0;1;1;64", "a T1 C1 @0 pressure64"},
      {"PolyKey;PolyValue", "Polyaftertouch;0;1;1;\"d5\";5", "A T1 C1 @0 k62 pressure5"},
      {"PolyKey;PolyValue", "Polyaftertouch;0;1;1", "A T1 C1 @0 k0 pressure127"},
      {"Key", "Key;0;1;;\"Bbm\"", "k T1 C0 @0 sf-5 minor1"},
      {"Key", "Key;0;1;;\"8 # \"", "k T1 C0 @0 sf8 minor0"},
      {"Key", "Key;0;1", "k T1 C0 @0 sf0 minor0"},
      {"Sysex", "Sysex;0;1;;7E 7F 09 01 F7 ", "x T1 C0 @0 [7E 7F 09 01 F7]"},
      {"Sysex", "Sysex;0;1;;7e7f", "x T1 C0 @0 [7E 7F]"},
      {"Sysex", "Sysex;0;1", "x T1 C0 @0 []"},
      {"MetaType;MetaData", "META;0;1;;33;00 ", "M T1 C0 @0 type33 [00]"},
      {"MetaType;MetaData", "META;0;1", "M T1 C0 @0 type127 []"},
      // A spreadsheet saves a one-byte cell of decimal digits as a number:
      // "00 " comes back as "0", "05 " as "5"; "10 " stays two digits.
      {"MetaType;MetaData", "META;0;1;;33;0", "M T1 C0 @0 type33 [00]"},
      {"MetaType;MetaData", "META;0;1;;32; 7 ", "M T1 C0 @0 type32 [07]"},
      {"MetaType;MetaData", "META;0;1;;127;10", "M T1 C0 @0 type127 [10]"},
      {"Sysex", "Sysex;0;1;;5", "x T1 C0 @0 [05]"},
      {"Sysex", "Sysex;0;1;;f", "x T1 C0 @0 [0F]"},
      {"RealtimeEvent;RealtimeValue", "REALTIME;0;1;;242;300", "R T1 C0 @0 statusF2 value300"},
      {"RealtimeEvent;RealtimeValue", "REALTIME;0;1;;248;-1", "R T1 C0 @0 statusF8 value-1"},
      {"RealtimeEvent;RealtimeValue", "REALTIME", "R T1 C0 @0 statusFC value0"},
      {"", "Endtrack;7;2;9", "E T2 C0 @7"},
  };
  // Every case must succeed with no messages and exactly one description line, so a row that
  // produced no event or two events would fail here.
  for (const Case& c : kCases) {
    ReadResult result = readTable(table(std::string(kCommon) + c.columns, c.row));
    EXPECT_TRUE(result.done) << c.row;
    EXPECT_EQ(result.messages, "") << c.row;
    EXPECT_EQ(result.events, std::string(c.event) + "\n") << c.row;
  }
}

// Rows of one kind must not inherit cells from the row before them of that kind. Here row 4 (the
// header is row 1) is dropped for its velocity of 0. Row 5 has the same note with its velocity
// cell missing and must still come out with the default on127.
TEST(CsvEvents, RowsOfOneKindAfterEachOtherKeepNothingOfTheRowBefore) {
  // Each row's event is made where the row before of its kind was made:
  // fields and texts a row leaves empty must come out as their defaults,
  // also after a row dropped halfway.
  const std::string columns =
      "NoteNumber;NoteUnits;NoteOnVelocity;NoteOffVelocity;TextType;Text;Sysex;MetaType;MetaData;"
      "RealtimeEvent;RealtimeValue";
  // Each row places its values by counting ';' up to its own columns, and a row that stops early
  // leaves the remaining columns empty. The long lyric is followed by a short one and then by none
  // at all, so a leftover tail or length from the row before would show in the later texts.
  const std::string rows =
      "Note;10;2;3;64;96;90;40\n"
      "NoteOff;20;;4;65\n"
      "NoteOn;30;;5;66;;0\n"
      "NoteOn;30;;5;66\n"
      "Text;0;1;;;;;;lyric;\"a lyric of more than fifteen bytes &#38;\"\n"
      "Text;0;1;;;;;;;short\n"
      "Text;0;1\n"
      "Sysex;0;1;;;;;;;;7E 7F\n"
      "Sysex;0;1\n"
      "META;0;1;;;;;;;;;33;00\n"
      "META;0;1\n"
      "REALTIME;0;1;;;;;;;;;;;242;300\n"
      "REALTIME;0;1\n";
  ReadResult result = readTable(table(std::string(kCommon) + columns, rows));
  EXPECT_TRUE(result.done);
  // Only the dropped row is reported. The NoteOff row before it shows that an empty Track cell
  // gives T1.
  EXPECT_EQ(result.messages, "warning: row 4: NoteOnVelocity 0 is outside 1..127; row dropped\n");
  EXPECT_EQ(result.events,
            "N T2 C3 @10 k64 on90 off40 seen:on,off end106\n"
            "N T1 C4 @20 k65 on0 off0 seen:,off end20\n"
            "N T1 C5 @30 k66 on127 off0 seen:on end30\n"
            "t T1 C0 @0 type5 \"a lyric of more than fifteen bytes &\"\n"
            "t T1 C0 @0 type1 \"short\"\n"
            "t T1 C0 @0 type1 \"\"\n"
            "x T1 C0 @0 [7E 7F]\n"
            "x T1 C0 @0 []\n"
            "M T1 C0 @0 type33 [00]\n"
            "M T1 C0 @0 type127 []\n"
            "R T1 C0 @0 statusF2 value300\n"
            "R T1 C0 @0 statusFC value0\n");
}

// Each case pairs one bad row with the exact reason printed for it. A value that is too large to
// hold is quoted as written ("99999999999", "4294967295"), while a number that is held but outside
// its range is printed bare (-5, 2147483647). TempoBPM 1e9 is reported as tempo 0 because 60000000
// / 1e9 is 0.06, which comes to 0.
TEST(CsvEvents, RowsThatWouldBeWrongAreReportedAndDropped) {
  struct Case {
    const char* columns;  // after the common ones
    const char* row;
    const char* message;
  };
  const Case kCases[] = {
      {"", "Notes;0;1;1", "unknown event \"Notes\""},
      {"", "Control;0;1;1", "unknown event \"Control\""},
      {"Program", "Program;0;1;17;1", "Channel 17 is outside 1..16"},
      {"Program", "Program;0;1;0;1", "Channel 0 is outside 1..16"},
      {"Program", "Program;0;1;;1", "Channel is empty; Program needs a channel 1..16"},
      {"Program", "Program;0;1;x;1", "Channel \"x\" is not a number"},
      {"Program", "Program;0;0;1;1", "Track 0 is outside 1..1000"},
      {"Program", "Program;0;1001;1;1", "Track 1001 is outside 1..1000"},
      {"Program", "Program;abc;1;1;1", "Unit \"abc\" is not a number"},
      {"Program", "Program;-5;1;1;1", "Unit -5 is outside 0..2147483647"},
      {"Program", "Program;99999999999;1;1;1", "Unit \"99999999999\" is outside 0..2147483647"},
      {"Program", "Program;0;1;1;0", "Program 0 is outside 1..128"},
      {"Program", "Program;0;1;1;129", "Program 129 is outside 1..128"},
      {"Program", "Program;0;1;1;1x", "Program \"1x\" is not a number"},
      {"NoteNumber", "Note;0;1;1;128", "NoteNumber 128 is outside 0..127"},
      {"NoteNumber", "Note;0;1;1;abc", "NoteNumber \"abc\" is not a number"},
      {"NoteName", "Note;0;1;1;xyz", "NoteName \"xyz\" is not a note name within the keys 0..127"},
      {"NoteName", "Note;0;1;1;g#10",
       "NoteName \"g#10\" is not a note name within the keys 0..127"},
      {"NoteNumber;NoteOnVelocity", "NoteOn;0;1;1;60;0", "NoteOnVelocity 0 is outside 1..127"},
      {"NoteNumber;NoteOnVelocity", "Note;0;1;1;60;128", "NoteOnVelocity 128 is outside 1..127"},
      {"NoteNumber;NoteOffVelocity", "NoteOff;0;1;1;60;-1", "NoteOffVelocity -1 is outside 0..127"},
      {"NoteNumber;NoteUnits", "Note;0;1;1;60;-1", "NoteUnits -1 is outside 0..2147483647"},
      {"NoteNumber;NoteUnits", "Note;4294967295;1;1;60;1",
       "Unit \"4294967295\" is outside 0..2147483647"},
      {"NoteNumber;NoteDuration", "Note;0;1;1;60;long", "NoteDuration \"long\" is not a number"},
      {"ControllerNr;ControllerValue", "Controller;0;1;1;128;0",
       "ControllerNr 128 is outside 0..127"},
      {"ControllerNr;ControllerValue", "Controller;0;1;1;7;200",
       "ControllerValue 200 is outside 0..127"},
      {"Pitchbend", "Pitchbend;0;1;1;8192", "Pitchbend 8192 is outside -8192..8191"},
      {"Pitchbend", "Pitchbend;0;1;1;-8193", "Pitchbend -8193 is outside -8192..8191"},
      {"Aftertouch", "Aftertouch;0;1;1;128", "Aftertouch 128 is outside 0..127"},
      {"PolyKey;PolyValue", "Polyaftertouch;0;1;1;c5;128", "PolyValue 128 is outside 0..127"},
      {"PolyKey;PolyValue", "Polyaftertouch;0;1;1;q;1",
       "PolyKey \"q\" is not a note name within the keys 0..127"},
      {"Resolution", "Header;0;1;;0", "Resolution 0 is outside 1..65535"},
      {"Resolution", "Header;0;1;;65536", "Resolution 65536 is outside 1..65535"},
      {"MIDIVersion", "Header;0;1;;3", "MIDIVersion 3 is outside 0..2"},
      {"TempoMicroseconds", "Tempo;0;1;;16777216",
       "tempo 16777216 is outside 1..16777215 microseconds per quarter note"},
      {"TempoBPM", "Tempo;0;1;;fast", "TempoBPM \"fast\" is not a number"},
      {"TempoBPM", "Tempo;0;1;;1e9",
       "tempo 0 is outside 1..16777215 microseconds per quarter note"},
      {"MeterNom", "Meter;0;1;;256", "MeterNom 256 is outside 0..255"},
      {"MeterDenom", "Meter;0;1;;0", "MeterDenom 0 is outside 1..1073741824"},
      {"MeterDenom", "Meter;0;1;;2147483647", "MeterDenom 2147483647 is outside 1..1073741824"},
      {"MeterNom;MeterDenom", "Meter;0;1;;4;3", "MeterDenom 3 is not a power of two"},
      {"MeterNom;MeterDenom", "Meter;0;1;;6;12", "MeterDenom 12 is not a power of two"},
      {"MeterUnits", "Meter;0;1;;x", "MeterUnits \"x\" is not a number"},
      {"TextType", "Text;0;1;;text16", "TextType \"text16\" is not a text type (text1..text15)"},
      {"TextType", "Text;0;1;;text0", "TextType \"text0\" is not a text type (text1..text15)"},
      {"TextType", "Text;0;1;;marker", "TextType \"marker\" is not a text type (text1..text15)"},
      {"TextType", "Text;0;1;;lyri", "TextType \"lyri\" is not a text type (text1..text15)"},
      {"TextType", "Text;0;1;;lyric5", "TextType \"lyric5\" is not a text type (text1..text15)"},
      {"Key", "Key;0;1;;X", "Key \"X\" is not a key signature"},
      {"Key", "Key;0;1;;\"Am,\"", "Key \"Am,\" is not a key signature"},
      {"Sysex", "Sysex;0;1;;F0 7G", "Sysex \"F0 7G\" is not a list of hexadecimal bytes"},
      {"Sysex", "Sysex;0;1;;7E 7", "Sysex \"7E 7\" is not a list of hexadecimal bytes"},
      {"Sysex", "Sysex;0;1;;7 E", "Sysex \"7 E\" is not a list of hexadecimal bytes"},
      {"Sysex", "Sysex;0;1;;g", "Sysex \"g\" is not a list of hexadecimal bytes"},
      {"MetaType;MetaData", "META;0;1;;256", "MetaType 256 is outside 0..255"},
      {"MetaType;MetaData", "META;0;1;;1;0x41",
       "MetaData \"0x41\" is not a list of hexadecimal bytes"},
      {"RealtimeEvent", "REALTIME;0;1;;144",
       "RealtimeEvent 144 is none of 242, 243, 246, 248, 250, 251, 252, 254"},
      {"RealtimeEvent;RealtimeValue", "REALTIME;0;1;;242;16384",
       "RealtimeValue 16384 is outside 0..16383"},
      {"RealtimeEvent;RealtimeValue", "REALTIME;0;1;;243;128",
       "RealtimeValue 128 is outside 0..127"},
  };
  // In the table, row 2 is empty and skipped without a message, the bad row is row 3 and
  // "Endtrack;9" is row 4. That last row is the only event expected, with an empty Track giving
  // T1.
  for (const Case& c : kCases) {
    // A good row after the bad one shows that reading goes on.
    ReadResult result = readTable(
        table(std::string(kCommon) + c.columns, std::string("\n") + c.row + "\nEndtrack;9\n"));
    // A dropped row is a warning, not a failure, so readCsvEvents still returns true.
    EXPECT_TRUE(result.done) << c.row;
    EXPECT_EQ(result.messages, std::string("warning: row 3: ") + c.message + "; row dropped\n")
        << c.row;
    EXPECT_EQ(result.events, "E T1 C0 @9\n") << c.row;
  }
}

TEST(CsvEvents, EmptyRowsAndRowsWithoutAnEventAreSkippedSilently) {
  // The rows here are cells without an event word: separators only, an empty first cell, a quoted
  // empty cell and blanks. All of them must be skipped without a warning, unlike an unknown event
  // word, which is reported.
  ReadResult result = readTable(table(kCommon, ";;;\n;5;1;1\n\"\";5\n  ;\nEndtrack;1\n"));
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.messages, "");
  EXPECT_EQ(result.events, "E T1 C0 @1\n");
}

TEST(CsvEvents, ATableWithoutAnEventColumnIsAnError) {
  // An empty text and one of blank lines count as tables without an Event column. So does a header
  // whose near miss "Events" does not match, because column names must match whole.
  for (const char* text : {"", "\n\n", "Unit;Track\n0;1\n", "Events;Unit\nNote;0\n"}) {
    ReadResult result = readTable(text);
    EXPECT_FALSE(result.done) << text;
    EXPECT_EQ(result.errorText, "the first row names no \"Event\" column") << text;
  }
}

TEST(CsvEvents, TablesThatCannotBeReadAsMeantAreErrors) {
  struct Case {
    std::string text;
    const char* errorText;
  };
  // Each case fails the whole read before any row is reported, which the loop checks by expecting
  // no messages.
  const Case kCases[] = {
      // Lines that end in bare CRs would make the whole table one row.
      {"\"Event\";\"Unit\";\"Track\"\r\"Endtrack\";0;1\r\"Endtrack\";5;1\r",
       "lines end with CR only; save the table with LF or CR LF line ends"},
      // The same after a header ended by LF: a bare CR before an event word
      // ends a row, wherever it stands outside quotes (after a cell, after
      // a separator, after a closing quote), also on a line that an LF
      // ends.
      {"\"Event\";\"Unit\";\"Track\"\n\"Endtrack\";0;1\r\"Endtrack\";5;1\r",
       "lines end with CR only; save the table with LF or CR LF line ends"},
      {"Event,Unit,Track\nEndtrack,0,1\r endtrack ,5,1\n",
       "lines end with CR only; save the table with LF or CR LF line ends"},
      {"Event;Unit;Track;TextType;Text\nText;0;1;lyric;\"a\";\r\"Text\";5;1;lyric;\"b\";\r",
       "lines end with CR only; save the table with LF or CR LF line ends"},
      {"Event;Unit;Track;TextType;Text\nText;0;1;lyric;\"a\"\rText;5;1\n",
       "lines end with CR only; save the table with LF or CR LF line ends"},
      {"Event;Unit;Track\nEndtrack;0;1\n" + std::string(100, 'x') + ";0\rMETA;5\r",
       "lines end with CR only; save the table with LF or CR LF line ends"},
      // Cells split by tabs, by the letters gridout writes for "-sep tab",
      // or by a colon.
      {"\"Event\"\t\"Unit\"\t\n\"Endtrack\"\t0\t\n",
       "the header row cannot be split; save the table with ';' or ',' between cells"},
      {"\"Event\"tab\"Unit\"tab\n\"Endtrack\"tab0\n",
       "the header row cannot be split; save the table with ';' or ',' between cells"},
      {"\"Event\":\"Unit\":\n\"Endtrack\":0\n",
       "the header row cannot be split; save the table with ';' or ',' between cells"},
      // A table saved by a spreadsheet that split it at another separator
      // and kept the first cell of each row.
      {"Event\nText\nMeter\nKey\nSysex\n",
       "the header row has one column; the table may have been saved with another separator: "
       "save it with ';' or ',' between cells"},
      {"\"Event\";\n\"Endtrack\";\n",
       "the header row has one column; the table may have been saved with another separator: "
       "save it with ';' or ',' between cells"},
      // A quote that is never closed would take every row after it into
      // one cell; the row where it opened is named.
      {"Event;Unit;Text\nEndtrack;0\n\nText;0;\"oops\nEndtrack;5\nEndtrack;6\n",
       "row 4: quoted text is not closed before the end of the table"},
      {"\"Event;Unit\nEndtrack;0\n",
       "row 1: quoted text is not closed before the end of the table"},
  };
  // Errors about the whole table come back through errorText only, never on the message stream.
  for (const Case& c : kCases) {
    ReadResult result = readTable(c.text);
    EXPECT_FALSE(result.done) << c.text;
    EXPECT_EQ(result.errorText, c.errorText) << c.text;
    EXPECT_EQ(result.messages, "") << c.text;
  }
}

// A bare CR counts as a line end only when an event word follows it. In "b" and "Notes" (an
// unknown word) it is not followed by one, and inside quotes it never ends a row, so in all three
// rows the CR stays in the text, shown as \r.
TEST(CsvEvents, ABareCrBeforeAnythingButAnEventWordStaysInItsCell) {
  ReadResult result = readTable(
      "Event;Unit;Track;TextType;Text\n"
      "Text;0;1;lyric;a\rb\n"
      "Text;0;1;lyric;a\rNotes\n"
      "Text;0;1;lyric;\"x\rNote\"\n");
  EXPECT_TRUE(result.done) << result.errorText;
  EXPECT_EQ(result.messages, "");
  EXPECT_EQ(result.events,
            "t T1 C0 @0 type5 \"a\\rb\"\n"
            "t T1 C0 @0 type5 \"a\\rNotes\"\n"
            "t T1 C0 @0 type5 \"x\\rNote\"\n");
}

// The quote opened before "oops" is closed by the quote that opens "NoteOn", so the text NoteOn
// after it makes rows 2 and 3 one dropped row. Row numbers count table lines: the last line is
// reported as row 5 even though only three records come before it.
TEST(CsvEvents, ARowWithTextAfterAClosingQuoteIsReportedAndDropped) {
  // A stray quote in a lyric: the opening quote of the next row closes it,
  // so that row is taken into the lyric's row.
  ReadResult result = readTable(
      "Event;Unit;Track;Channel;TextType;Text;NoteNumber\n"
      "Text;0;1;;\"lyric\";\"oops\n"
      "\"NoteOn\";0;1;1;;;60\n"
      "Endtrack;5;1\n"
      "\"Text\" \"x\";0;1\n");
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.messages,
            "warning: row 2: text after a closing quote; row dropped\n"
            "warning: row 5: text after a closing quote; row dropped\n");
  EXPECT_EQ(result.events, "E T1 C0 @5\n");
}

// Only whole names match, so "programme" is not the Program column, while "PROGRAM", "channel",
// "event" and "unit" match in any case and order. Program 5 is kept as prog4.
TEST(CsvEvents, ColumnsAreFoundByNameInAnyOrderAndCase) {
  ReadResult result = readTable(
      "programme,PROGRAM,channel,event,unit\n"
      "x,5,2,program,7\n");
  EXPECT_EQ(result.messages, "");
  EXPECT_EQ(result.events, "P T1 C2 @7 prog4\n");
  // Without Unit and Time every event is at unit 0.
  result = readTable("Event;Channel;Program\nProgram;1;1\n");
  EXPECT_EQ(result.events, "P T1 C1 @0 prog0\n");
}

// The Header row stands second in the table but must come out first, with the other rows keeping
// their order after it.
TEST(CsvEvents, AHeaderRowGoesFirstWhereverItStands) {
  ReadResult result = readTable(table(kCommon + std::string("Resolution;MIDIVersion"),
                                      "Endtrack;1;1\nHeader;;;;240;0\nEndtrack;2;2\n"));
  EXPECT_EQ(result.events,
            "H T0 C0 @0 fmt0 div240 tracks0\n"
            "E T1 C0 @1\n"
            "E T2 C0 @2\n");
}

// A bpm within 1 of 60000000 / microseconds keeps the microseconds: 121 and 119 against 120 do,
// and so does 120.4. At 122 the bpm is 2 away, so the tempo becomes 60000000 / 122, which is
// 491803.28 and comes out as 491803. With no bpm, the microseconds are kept as given, so 7 stays 7
// and 0 becomes 500000. A bpm below 4, including 0 and 3.5, gives 500000.
TEST(CsvEvents, TempoRule) {
  struct Case {
    uint32_t microseconds;
    bool haveBpm;
    double bpm;
    uint32_t tempo;
  };
  const Case kCases[] = {
      {500000, true, 120, 500000},
      {500000, true, 121, 500000},
      {500000, true, 119, 500000},
      {500000, true, 122, 491803},
      {500000, false, 0, 500000},
      {0, false, 0, 500000},
      {0, true, 100, 600000},
      {0, true, 2, 500000},
      {0, true, 4, 15000000},
      {600000, true, 10000, 600000},
      {600000, true, 3.5, 500000},
      {0, true, 0, 500000},
      {7, false, 0, 7},
      {500000, true, 120.4, 500000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(tempoOfCells(c.microseconds, c.haveBpm, c.bpm), c.tempo)
        << c.microseconds << " " << c.bpm;
  }
  // Every tempo comes back from the cells gridout writes for it, also where
  // single precision puts the beats per minute more than 1 off (7 gives
  // 8571430).
  for (uint32_t tempo = 1; tempo <= 0xFFFFFF; ++tempo) {
    // All 16777215 tempos are run through the rule, each with the bpm cell written for it, and
    // each must come back unchanged. Tempo 7 is the example of the "as written" case: its exact
    // bpm is 8571428.57, yet the written cell of 8571430 must still give 7.
    uint32_t bpm = bpmCellOfTempo(tempo);
    if (tempoOfCells(tempo, true, bpm) != tempo) {
      ADD_FAILURE() << "tempo " << tempo << " with TempoBPM " << bpm;
    }
  }
}

// The last '.' or ',' is taken as the decimal point, so "1.234,5" drops the '.' and reads 1234.5.
// A sign is not accepted ("-5"), nor is an empty cell.
TEST(CsvEvents, BeatsPerMinuteTakeTheLastPointOrComma) {
  struct Case {
    const char* text;
    bool ok;
    double bpm;
  };
  const Case kCases[] = {
      {"120", true, 120},        {"120.5", true, 120.5},    {"120,5", true, 120.5},
      {"1.234,5", true, 1234.5}, {"1,234.5", true, 1234.5}, {" 99 ", true, 99},
      {"12a", false, 0},         {"-5", false, 0},          {"", false, 0},
  };
  for (const Case& c : kCases) {
    double bpm = 0;
    EXPECT_EQ(parseBpmCell(c.text, bpm), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(bpm, c.bpm) << c.text;
    }
  }
}

// Millisecond times are turned into units with the tempo rows read so far, so the same 1000 ms
// gives different units in different rows. Before any Tempo row, the default 500000 µs per quarter
// note makes 1000 ms two quarters, which at division 96 is unit 192. After the Tempo row of
// 250000, the same time is four quarters, unit 384.
TEST(CsvEvents, MillisecondTimesGoThroughTheTempoRowsReadBeforeThem) {
  ReadResult result = readTable(
      "Event;Unit;Time;Track;Resolution;TempoMicroseconds;NoteNumber;NoteDuration;Channel\n"
      "Header;;;;96\n"
      "Endtrack;;1000;1\n"
      "Tempo;0;;1;;250000\n"
      "Endtrack;;1000;2\n"
      // A note at 1000 ms (unit 384) that lasts 500 ms ends at 1500 ms:
      // unit 400 is at 1041.67 ms, and 458.33 ms at the slower tempo from
      // there are 88 units, so the note ends at unit 488.
      "Tempo;400;;1;;500000\n"
      "Note;;1000;3;;;60;500;1\n");
  EXPECT_EQ(result.messages, "");
  EXPECT_EQ(result.events,
            "H T0 C0 @0 fmt1 div96 tracks0\n"
            "E T1 C0 @192\n"
            "T T1 C0 @0 tempo250000\n"
            "E T2 C0 @384\n"
            "T T1 C0 @400 tempo500000\n"
            "N T3 C1 @384 k60 on127 off0 seen:on,off end488\n");
}

// The default middle octave puts c5 at key 60 and c4 at 48. With middleOctave 4, each name moves
// up an octave: c5 gives 72 and c4 gives 60. NoteOn and the poly key go through the same rule.
TEST(CsvEvents, MiddleOctaveMovesNoteNames) {
  const std::string text = table(std::string(kCommon) + "NoteName;PolyKey;PolyValue",
                                 "NoteOn;0;1;1;c5\nPolyaftertouch;0;1;1;;c4;1\n");
  EXPECT_EQ(readTable(text).events,
            "N T1 C1 @0 k60 on127 off0 seen:on end0\nA T1 C1 @0 k48 pressure1\n");
  EXPECT_EQ(readTable(text, 4).events,
            "N T1 C1 @0 k72 on127 off0 seen:on end0\nA T1 C1 @0 k60 pressure1\n");
}

// The first call finds the list empty and adds the default header. The second call finds a header
// leading the list and adds nothing, so the size stays 1.
TEST(CsvEvents, EnsureHeaderAddsTheDefaultHeaderOnlyWhenNoneLeads) {
  EventInfoList list;
  ensureHeader(list);
  EXPECT_EQ(dump_test::describeAll(list), "H T0 C0 @0 fmt1 div96 tracks0\n");
  ensureHeader(list);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace

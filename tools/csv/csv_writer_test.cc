/*
 * Tests writeCsvRows and findNoteOff by building an EventInfoList in memory, printing it through
 * printedText and comparing the whole table text with what is expected. The helpers set the track,
 * channel and start time each row needs, hand ownership to the list, and return a reference so a
 * test can still change fields afterwards. rowsOf drops the header row so that most tests compare
 * only the data rows. The tests cover quoting, empty cells, note pairing, time cells and the
 * effect of CsvWriteOptions on the cells.
 */
#include "tools/csv/csv_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "testing/program_runner.h"

namespace {

using testing_support::printedText;

// Fills the fields every event kind shares and moves the event into the list. The caller gets back
// a reference of the concrete type, which it can use to adjust kind-specific fields after the add.
template <typename Kind>
Kind& addEvent(EventInfoList& list, std::unique_ptr<Kind> event, int32_t track, uint8_t channel,
               uint32_t unit, uint32_t ms) {
  // The reference has to be taken before the move, because once std::move hands `event` to
  // list.add the pointer no longer owns the object.
  Kind& kept = *event;
  event->track = track;
  event->channel = channel;
  event->startUnit = unit;
  event->startMs = ms;
  list.add(std::unique_ptr<EventInfo>(std::move(event)));
  return kept;
}

// Builds a note that has a note-on, a note-off or both. `on` and `off` pick the velocities (100
// and 64, otherwise 0), and the off time is the same unit and ms as the start. In
// OneRowPerEventKind the test then moves offUnit and offMs to give the note a length.
NoteInfo& addNote(EventInfoList& list, int32_t track, uint8_t channel, uint8_t key, bool on,
                  bool off, uint32_t unit, uint32_t ms) {
  auto note = std::make_unique<NoteInfo>();
  note->key = key;
  note->onSeen = on;
  note->offSeen = off;
  note->onVelocity = on ? 100 : 0;
  note->offVelocity = off ? 64 : 0;
  note->offUnit = off ? unit : NoteInfo::kOffMissing;
  note->offMs = off ? ms : NoteInfo::kOffMissing;
  // A note-off alone skips addEvent, so its startUnit stays kStartMissing instead of being
  // overwritten by `unit`. The NoteOff rows in the later tests show their time cells taken from
  // offUnit and offMs.
  if (!on) {
    note->startUnit = NoteInfo::kStartMissing;
    NoteInfo& kept = *note;
    note->track = track;
    note->channel = channel;
    list.add(std::unique_ptr<EventInfo>(std::move(note)));
    return kept;
  }
  return addEvent(list, std::move(note), track, channel, unit, ms);
}

// Fails the test as well when writeCsvRows reports failure, so a table that comes out right but
// was flagged as a failed write does not pass.
std::string tableOf(const EventInfoList& list, const CsvWriteOptions& options = {}) {
  return printedText([&](FILE* out) { EXPECT_TRUE(writeCsvRows(list, out, options)); });
}

// The table without its header row.
std::string rowsOf(const EventInfoList& list, const CsvWriteOptions& options = {}) {
  std::string table = tableOf(list, options);
  // The header row always ends in '\n', so the result starts at the first data row. With no
  // newline, npos + 1 wraps to 0 and the whole text is returned.
  return table.substr(table.find('\n') + 1);
}

// Every column name is quoted, and the separator follows every cell, the last one included, before
// the line end.
TEST(CsvWriter, HeaderRowNamesTheColumnsWithTheSeparatorAfterEach) {
  EventInfoList empty;
  EXPECT_EQ(tableOf(empty),
            "\"Event\";\"Unit\";\"Time\";\"Track\";\"Channel\";\"NoteName\";\"NoteNumber\";"
            "\"NoteUnits\";\"NoteDuration\";\"NoteOnVelocity\";\"NoteOffVelocity\";"
            "\"ControllerNr\";\"ControllerValue\";\"TextType\";\"Text\";\"Program\";\"TempoBPM\";"
            "\"TempoMicroseconds\";\"Pitchbend\";\"Aftertouch\";\"MeterNom\";\"MeterDenom\";"
            "\"MeterUnits\";\"MeterNote32\";\"Resolution\";\"MIDIVersion\";\"Sysex\";"
            "\"MetaType\";\"MetaData\";\"Key\";\"PolyKey\";\"PolyValue\";\"RealtimeEvent\";"
            "\"RealtimeValue\";\n");
  CsvWriteOptions comma;
  comma.separator = ",";
  std::string semicolonHeader = tableOf(empty);
  std::string commaHeader = tableOf(empty, comma);
  // Swapping ';' for ',' shows that the separator is the only thing that changes. This holds only
  // because no column name contains ';'.
  for (char& c : semicolonHeader) c = c == ';' ? ',' : c;
  EXPECT_EQ(commaHeader, semicolonHeader);
}

// Each row stops after its last filled cell rather than being padded to all columns. The Note row
// shows NoteUnits 96 = 96 - 0 and NoteDuration 500 = 500 - 0, and key 60 becomes "c5" with the
// default middle octave.
TEST(CsvWriter, OneRowPerEventKind) {
  EventInfoList list;
  addEvent(list, std::make_unique<HeaderInfo>(1, 96, 2), 0, 0, 0, 0);
  auto& note = addNote(list, 2, 1, 60, true, true, 0, 0);
  note.offUnit = 96;
  note.offMs = 500;
  note.offVelocity = 0;
  auto program = std::make_unique<ProgramInfo>();
  addEvent(list, std::move(program), 2, 10, 0, 0);
  auto control = std::make_unique<ControlInfo>();
  control->controller = 7;
  control->value = 100;
  addEvent(list, std::move(control), 2, 1, 1, 5);
  // 600000 microseconds per beat prints as 60000000 / 600000 = 100 BPM. The tempo of 0 on the next
  // line prints 0;0 instead of dividing by zero.
  addEvent(list, std::make_unique<TempoInfo>(600000), 1, 0, 2, 10);
  addEvent(list, std::make_unique<TempoInfo>(0), 1, 0, 2, 10);
  // The expected rows show that a 4/4 meter with 24 and 8 leaves the MeterUnits and MeterNote32
  // cells empty, while 6/8 with 36 and 8 prints both.
  addEvent(list, std::make_unique<TactInfo>(4, 4, 24, 8), 1, 0, 3, 15);
  addEvent(list, std::make_unique<TactInfo>(6, 8, 36, 8), 1, 0, 3, 15);
  // Inside quoted text each '"' becomes &doublequote; and ';' is left as it is. Text types 6 and 3
  // appear as "text6" and "trackname".
  addEvent(list, std::make_unique<TextInfo>(6, "A \"x\";y"), 1, 0, 4, 20);
  addEvent(list, std::make_unique<TextInfo>(3, ""), 1, 0, 4, 20);
  auto bend = std::make_unique<PitchbendInfo>();
  bend->value = -8192;
  addEvent(list, std::move(bend), 2, 16, 5, 25);
  auto touch = std::make_unique<AftertouchInfo>();
  touch->pressure = 64;
  addEvent(list, std::move(touch), 2, 1, 6, 30);
  auto poly = std::make_unique<PolyAftertouchInfo>();
  poly->key = 61;
  poly->pressure = 3;
  addEvent(list, std::move(poly), 2, 1, 7, 35);
  addEvent(list, std::make_unique<KeyInfo>(-3, 1), 1, 0, 8, 40);
  // Data bytes print as two-digit uppercase hex, each followed by a space. Empty data leaves the
  // cell empty.
  const uint8_t sysex[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  addEvent(list, std::make_unique<SysexInfo>(sysex), 1, 0, 9, 45);
  addEvent(list, std::make_unique<SysexInfo>(std::span<const uint8_t>()), 1, 0, 9, 45);
  const uint8_t meta[] = {0x00, 0x41};
  addEvent(list, std::make_unique<MetaInfo>(127, meta), 1, 0, 10, 50);
  addEvent(list, std::make_unique<MetaInfo>(33, std::span<const uint8_t>()), 1, 0, 10, 50);
  auto realtime = std::make_unique<RealtimeInfo>();
  realtime->status = 0xF2;
  realtime->value = 300;
  // Status 0xF2 prints as 242 with its value, 300. The clock status 0xF8, whose value is not set
  // here, prints 248 and -1.
  addEvent(list, std::move(realtime), 1, 0, 11, 55);
  auto clock = std::make_unique<RealtimeInfo>();
  clock->status = 0xF8;
  addEvent(list, std::move(clock), 1, 0, 11, 55);
  addEvent(list, std::make_unique<EndTrackInfo>(), 1, 0, 12, 60);
  EXPECT_EQ(rowsOf(list),
            "\"Header\";0;0;;;;;;;;;;;;;;;;;;;;;;96;1\n"
            "\"Note\";0;0;2;1;\"c5\";60;96;500;100;0\n"
            "\"Program\";0;0;2;10;;;;;;;;;;;1\n"
            "\"Controller\";1;5;2;1;;;;;;;7;100\n"
            "\"Tempo\";2;10;1;;;;;;;;;;;;;100;600000\n"
            "\"Tempo\";2;10;1;;;;;;;;;;;;;0;0\n"
            "\"Meter\";3;15;1;;;;;;;;;;;;;;;;;4;4;\n"
            "\"Meter\";3;15;1;;;;;;;;;;;;;;;;;6;8;36;8\n"
            "\"Text\";4;20;1;;;;;;;;;;\"text6\";\"A &doublequote;x&doublequote;;y\";\n"
            "\"Text\";4;20;1;;;;;;;;;;\"trackname\";\"\";\n"
            "\"Pitchbend\";5;25;2;16;;;;;;;;;;;;;;-8192\n"
            "\"Aftertouch\";6;30;2;1;;;;;;;;;;;;;;;64\n"
            "\"Polyaftertouch\";7;35;2;1;;;;;;;;;;;;;;;;;;;;;;;;;;\"c#5\";3\n"
            "\"Key\";8;40;1;;;;;;;;;;;;;;;;;;;;;;;;;;\"Cm\"\n"
            "\"Sysex\";9;45;1;;;;;;;;;;;;;;;;;;;;;;;7E 7F 09 01 F7 \n"
            "\"Sysex\";9;45;1;;;;;;;;;;;;;;;;;;;;;;;\n"
            "\"META\";10;50;1;;;;;;;;;;;;;;;;;;;;;;;;127;00 41 \n"
            "\"META\";10;50;1;;;;;;;;;;;;;;;;;;;;;;;;33;\n"
            "\"REALTIME\";11;55;1;;;;;;;;;;;;;;;;;;;;;;;;;;;;;242;300\n"
            "\"REALTIME\";11;55;1;;;;;;;;;;;;;;;;;;;;;;;;;;;;;248;-1\n"
            "\"Endtrack\";12;60;1;;\n");
}

// Two bytes that read as a number in E notation are quoted, their first
// digit an entity, as a spreadsheet would keep only the number; other cells
// stay bare.
TEST(CsvWriter, DataCellsThatReadAsNumbersKeepTheirFirstDigitInAnEntity) {
  // The cases next to the quoted ones stay bare: "12 34" has no E, "0E" is a single byte and "1E
  // 05 06" has three bytes. &#49; and &#48; are the character references for '1' and '0'.
  EventInfoList list;
  const uint8_t exponent[] = {0x1E, 0x05};
  const uint8_t mantissa[] = {0x00, 0xE5};
  const uint8_t plain[] = {0x12, 0x34};
  const uint8_t one[] = {0x0E};
  const uint8_t three[] = {0x1E, 0x05, 0x06};
  addEvent(list, std::make_unique<SysexInfo>(exponent), 1, 0, 0, 0);
  addEvent(list, std::make_unique<MetaInfo>(127, mantissa), 1, 0, 0, 0);
  addEvent(list, std::make_unique<MetaInfo>(127, plain), 1, 0, 0, 0);
  addEvent(list, std::make_unique<MetaInfo>(127, one), 1, 0, 0, 0);
  addEvent(list, std::make_unique<SysexInfo>(three), 1, 0, 0, 0);
  EXPECT_EQ(rowsOf(list),
            "\"Sysex\";0;0;1;;;;;;;;;;;;;;;;;;;;;;;\"&#49;E 05 \"\n"
            "\"META\";0;0;1;;;;;;;;;;;;;;;;;;;;;;;;127;\"&#48;0 E5 \"\n"
            "\"META\";0;0;1;;;;;;;;;;;;;;;;;;;;;;;;127;12 34 \n"
            "\"META\";0;0;1;;;;;;;;;;;;;;;;;;;;;;;;127;0E \n"
            "\"Sysex\";0;0;1;;;;;;;;;;;;;;;;;;;;;;;1E 05 06 \n");
}

// Worked numbers: the note-on at 0/0 is closed by the note-off at 20/100, giving 20 units and 100
// ms. The one at 10/50 is closed by the note-off at 40/200, giving 30 and 150. The note on channel
// 2 is never closed, so its length cells stay empty.
TEST(CsvWriter, NoteOnRowsAreMeasuredToTheNoteOffThatClosesThemFirstInFirstOut) {
  EventInfoList list;
  // Two overlapping notes of one key and channel on different tracks: the
  // first note-off closes the earlier note-on, whatever its track.
  addNote(list, 1, 1, 60, true, false, 0, 0);
  addNote(list, 2, 1, 60, true, false, 10, 50);
  addNote(list, 3, 2, 60, true, false, 10, 50);  // another channel, never closed
  addNote(list, 2, 1, 60, false, true, 20, 100);
  addNote(list, 1, 1, 60, false, true, 40, 200);
  addNote(list, 1, 1, 62, false, true, 40, 200);  // a note-off without its note-on
  EXPECT_EQ(rowsOf(list),
            "\"NoteOn\";0;0;1;1;\"c5\";60;20;100;100;\n"
            "\"NoteOn\";10;50;2;1;\"c5\";60;30;150;100;\n"
            "\"NoteOn\";10;50;3;2;\"c5\";60;;;100;\n"
            "\"NoteOff\";20;100;2;1;\"c5\";60;;;;64\n"
            "\"NoteOff\";40;200;1;1;\"c5\";60;;;;64\n"
            "\"NoteOff\";40;200;1;1;\"d5\";62;;;;64\n");
  // findNoteOff takes a list position and returns the position of the closing note-off. It returns
  // kNone for a note that is never closed and for a position holding a note-off.
  EXPECT_EQ(findNoteOff(list, 0), 3u);
  EXPECT_EQ(findNoteOff(list, 1), 4u);
  EXPECT_EQ(findNoteOff(list, 2), NoteOffPairing::kNone);
  EXPECT_EQ(findNoteOff(list, 3), NoteOffPairing::kNone);
}

// Rows of one time share their time cells: a row whose unit or
// millisecond alone differs from the row before gets its own.
TEST(CsvWriter, EachRowHasTheTimeCellsOfItsOwnTime) {
  EventInfoList list;
  // Each pair differs from the one before in only the unit, only the ms, or both. The expected
  // rows show every row printing its own two values and never leaving them blank.
  const uint32_t times[][2] = {{10, 50}, {10, 50}, {10, 51}, {11, 51}, {10, 50}, {0, 0}};
  for (const auto& time : times) addNote(list, 1, 1, 60, false, true, time[0], time[1]);
  EXPECT_EQ(rowsOf(list),
            "\"NoteOff\";10;50;1;1;\"c5\";60;;;;64\n"
            "\"NoteOff\";10;50;1;1;\"c5\";60;;;;64\n"
            "\"NoteOff\";10;51;1;1;\"c5\";60;;;;64\n"
            "\"NoteOff\";11;51;1;1;\"c5\";60;;;;64\n"
            "\"NoteOff\";10;50;1;1;\"c5\";60;;;;64\n"
            "\"NoteOff\";0;0;1;1;\"c5\";60;;;;64\n");
}

// The separator text is written exactly as given, so "tab" appears as three letters. With middle
// octave 4, key 60 is "c4" and key 0, five octaves lower, is "c-1".
TEST(CsvWriter, MiddleOctaveAndSeparatorChangeTheCells) {
  EventInfoList list;
  auto& note = addNote(list, 1, 1, 60, true, true, 0, 0);
  note.offUnit = 10;
  note.offMs = 20;
  // An off time of 0 for a note starting at 0 gives NoteUnits 0. Its offMs also stays 0, so its
  // duration is 0 as well.
  addNote(list, 1, 1, 0, true, true, 0, 0).offUnit = 0;
  CsvWriteOptions options;
  options.middleOctave = 4;
  options.separator = "tab";
  EXPECT_EQ(rowsOf(list, options),
            "\"Note\"tab0tab0tab1tab1tab\"c4\"tab60tab10tab20tab100tab64\n"
            "\"Note\"tab0tab0tab1tab1tab\"c-1\"tab0tab0tab0tab100tab64\n");
}

}  // namespace

/*
 * Tests the reader's two layers separately, each through a table of input line and expected text
 * checked in one loop. convert reduces convertNamedLine's outcome to a string, and for a converted
 * line it is the letter line from formatLetterLine, so named lines are tested without building
 * events. parse runs parseLetterLine on a fresh list and prints the one event it adds with the
 * note list printer, so each case shows both the outcome and the stored values. A last test checks
 * that a header lands first in the list whatever order lines arrive in.
 */
#include "tools/notelist/note_list_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/program_runner.h"
#include "tools/notelist/note_list_printer.h"

namespace {

// What convertNamedLine makes of `line`: the letter line, or the outcome in
// parentheses.
std::string convert(const std::string& line) {
  // A fresh `fields` for each call; it is read only for kConverted, the one outcome for which
  // convertNamedLine sets it.
  LetterFields fields;
  switch (convertNamedLine(line, fields)) {
    case NamedLine::kSkip:
      return "(skip)";
    case NamedLine::kLetter:
      return "(letter)";
    case NamedLine::kInvalid:
      return "(invalid)";
    case NamedLine::kNotUsed:
      return "(not used)";
    case NamedLine::kConverted:
      return formatLetterLine(fields);
  }
  // Reached only for a value outside the five named outcomes; "?" matches no expected text, so
  // such a value fails its row instead of passing silently.
  return "?";
}

// One row for convert: the line exactly as it would stand in a file, without its line end, and
// what convert must return.
struct NamedCase {
  const char* line;
  const char* expected;
};

// The expected texts show the conversions at work: c5 becomes key 60, C#4 49, d5 62 and g5 67;
// "120.00bpm" is written back with six decimals; "Cm" becomes -3 sharps and minor 1; "Harp" gives
// program 47 while "Harpsich" gives 7. A Note line without "Vel" is invalid, while "Vel-1" and a
// missing "Offvel" (note-off velocity 0) are accepted.
const NamedCase kNamedCases[] = {
    // What is not a named line.
    {"", "(skip)"},
    {"Cmd\tUnit\tAt\tTrack\tChannel\tParams", "(skip)"},
    {"  cMDx whatever", "(skip)"},
    {"   ", "(letter)"},
    {"N\t0\t0\t1\t1\t96\t250\t60\t80\t0", "(letter)"},
    {"Nonsense 1 2", "(not used)"},
    {"Textual\t0\t0ms\tT1\tC0\tText\tx", "(invalid)"},
    // Header: at unit 0, millisecond 0, track 0, channel 0 only.
    {"Header\t0\t0ms\tT0\tC0\tVer1\t96units\t3tracks", "H\t0\t0\t0\t0 1 96 3"},
    {"  header 0 0ms T0 C0 Ver0 480units 1tracks", "H\t0\t0\t0\t0 0 480 1"},
    {"Header\t5\t0ms\tT0\tC0\tVer1\t96units\t3tracks", "(invalid)"},
    {"Header\t0\tT0\tC0\tVer1\t96units\t3tracks", "(invalid)"},
    // Notes: the note name after the lengths, "Vel" only at a word start.
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tc5\tVel80\tOffvel0", "N\t0\t0\t1\t1 96 250 60 80 0"},
    {"  Note 10 20ms T2 C16 5units 7ms C#4 Vel1 Offvel127", "N\t10\t20\t2\t16 5 7 49 1 127"},
    // A note without "Vel" is an edit gone wrong (tonelog always writes
    // it, -1 for a note-off alone), not a note without its note-on.
    {"Note\t500\t2483ms\tT2\tC1\t0units\t0ms\tg5\tOffvel64", "(invalid)"},
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tc5\tV100\tOffvel0", "(invalid)"},
    {"Note\t500\t2483ms\tT2\tC1\t0units\t0ms\tg5\tVel-1\tOffvel64",
     "N\t500\t2483\t2\t1 0 0 67 -1 64"},
    {"Note\t400\t2066ms\tT2\tC1\t0units\t0ms\td5\tVel80", "N\t400\t2066\t2\t1 0 0 62 80 0"},
    {"Note\t0\t0ms\tT1\tC1\t0units\t0ms\tc5\tVel-1\tOffvel-1", "N\t0\t0\t1\t1 0 0 60 -1 -1"},
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tc5\tVel\tOffvel0", "(invalid)"},
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tc5\tVel80\tOffvel", "(invalid)"},
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tx5\tVel80\tOffvel0", "(invalid)"},
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tg#10\tVel80\tOffvel0", "(invalid)"},
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tc5\tVel128\tOffvel0", "(invalid)"},
    {"Note\t0\t0ms\tT1\tC1\t96units\t250ms\tc5\tVel80\tOffvel-2", "(invalid)"},
    {"Note\t0\tT1\tC1\t96units\tc5\tVel80\tOffvel0", "(invalid)"},
    {"Note\t0\t0ms\tT1\tC1\t250ms\tc5\tVel80\tOffvel0", "(invalid)"},
    // The other kinds.
    {"Tempo\t0\t0ms\tT1\tC0\t120.00bpm\t500000us/b", "T\t0\t0\t1\t0\t120.000000 500000"},
    {"Tempo\t0\t0ms\tT1\tC0\t120.00\t500000us/b", "(invalid)"},
    {"Bar\t672\t3200ms\tT1\tC0\t6/8\t36units\t8notes32", "B\t672\t3200\t1\t0 6 8 36 8"},
    {"Bar\t672\t3200ms\tT1\tC0\t6/8", "(invalid)"},
    {"Key\t0\t0ms\tT1\tC0\tCm", "k\t0\t0\t1\t0 -3 1"},
    {"Key\t0\t0ms\tT1\tC0\t8 # ", "k\t0\t0\t1\t0 8 0"},
    {"Key\t0\t0ms\tT1\tC0\tX", "(invalid)"},
    {"Text\t0\t0ms\tT1\tC0\tLyric\t hi~126", "t\t0\t0\t1\t0\tLyric\t hi~126"},
    {"Text\t0\t0ms\tT1\tC0\tText12\ttwelve", "t\t0\t0\t1\t0\tText12\ttwelve"},
    {"Text\t0\t0ms\tT1\tC0\tLyric\t", "t\t0\t0\t1\t0\tLyric\t"},
    {"Text\t0\t0ms\tT1\tC0\tMarker   cue", "t\t0\t0\t1\t0\tMarker\tcue"},
    {"Text\t0\t0ms\tT1\tC0\tBogus\tx", "(invalid)"},
    {"Program\t0\t0ms\tT2\tC1\tGrandPno", "P\t0\t0\t2\t1 1"},
    {"Program\t0\t0ms\tT2\tC1\tgrandpno   ", "P\t0\t0\t2\t1 1"},
    {"Program\t0\t0ms\tT2\tC1\tHarp", "P\t0\t0\t2\t1 47"},
    {"Program\t0\t0ms\tT2\tC1\tHarpsich", "P\t0\t0\t2\t1 7"},
    {"Program\t0\t0ms\tT2\tC1\t5 ", "P\t0\t0\t2\t1 5"},
    {"Program\t0\t0ms\tT2\tC1\tGrandPnoX", "(invalid)"},
    {"Program\t0\t0ms\tT2\tC1\t5x", "(invalid)"},
    {"Control\t0\t0ms\tT2\tC1\tC7\tV100", "C\t0\t0\t2\t1 7 100"},
    {"Control\t0\t0ms\tT2\tC1\tC7\t100", "(invalid)"},
    {"Pitch\t300\t1562ms\tT2\tC1\t-8192", "p\t300\t1562\t2\t1 -8192"},
    {"Aftertouch\t420\t2150ms\tT2\tC1\t50", "a\t420\t2150\t2\t1 50"},
    {"Aftertouch\t420\t2150ms\tT2\tC1", "(invalid)"},
    {"Polyaftertouch\t410\t2108ms\tT2\tC1\td5 30", "A\t410\t2108\t2\t1 62 30"},
    {"Polyaftertouch\t410\t2108ms\tT2\tC1\td5 128", "(invalid)"},
    {"Polyaftertouch\t410\t2108ms\tT2\tC1\td5", "(invalid)"},
    {"Meta\t0\t0ms\tT1\tC0\tMETA127\t 43 7B 01", "M\t0\t0\t1\t0 META127 67 123 1"},
    {"Meta\t0\t0ms\tT1\tC0\tSequencenumber\t 00 07 zz 12", "M\t0\t0\t1\t0 Sequencenumber 0 7"},
    {"Sysex\t0\t0ms\tT1\tC0\t 7E 7F 09 01 F7", "x\t0\t0\t1\t0 126 127 9 1 247"},
    {"Sysex\t0\t0ms\tT1\tC0", "x\t0\t0\t1\t0"},
    {"Realtime\t96\t500ms\tT1\tC0\tF2\t300", "R\t96\t500\t1\t0 242 300"},
    {"Realtime\t96\t500ms\tT1\tC0\tF8", "R\t96\t500\t1\t0 248"},
    {"Realtime\t96\t500ms\tT1\tC0\t7F", "(invalid)"},
    {"EndTrk\t700\t3316ms\tT1\tC0", "E\t700\t3316\t1\t0"},
    {"EndTrk\t700\t3316ms\tT1", "(invalid)"},
};

// Each failing row is reported with its input line, and the loop goes on, so one run shows every
// row that fails.
TEST(NoteListReaderTest, RewritesNamedLinesIntoLetterLines) {
  for (const NamedCase& c : kNamedCases) {
    EXPECT_EQ(convert(c.line), c.expected) << c.line;
  }
}

// What parseLetterLine makes of `line`: the event as a letter line with the
// unit column only, or the outcome in parentheses.
std::string parse(const std::string& line) {
  // A new list per call, so the size check below shows whether exactly one event was added.
  EventInfoList list;
  std::string badWord;
  switch (parseLetterLine(line, list, badWord)) {
    case LetterLine::kAdded:
      break;
    case LetterLine::kInvalid:
      return "(invalid)";
    case LetterLine::kNotRecognized:
      return "(not recognized)";
    case LetterLine::kBadTextType:
      return "(bad text type " + badWord + ")";
    case LetterLine::kBadMetaType:
      return "(bad meta type " + badWord + ")";
  }
  // Catches a kAdded outcome that left no event or more than one.
  if (list.size() != 1) return "(list of " + std::to_string(list.size()) + ")";
  std::string text = testing_support::printedText([&](std::FILE* out) {
    MidiPrintNotes printer(out);
    // values makes the printer write numbers instead of names ("Lyric" comes out as 5,
    // "Sequencenumber" as 0), and time false drops the milliseconds column: "N 10 99 ..." prints
    // as "N\t10\t1...", without the 99.
    printer.values = true;
    printer.time = false;
    printer.printEvent(*list[0]);
    printer.finish();
  });
  // Drops the printed line's final character, its line end, so the expected texts hold none; an
  // empty print is left as it is.
  if (!text.empty()) text.pop_back();
  // The printed line does not give the note's end unit, so it is appended: "N 10 99 1 1 5 0 60 100
  // 64" has start 10 and length 5, giving " end15".
  if (list[0]->typeLetter() == 'N') {
    const auto& note = static_cast<const NoteInfo&>(*list[0]);
    text += " end" + std::to_string(note.offUnit);
  }
  return text;
}

// One row for parse: a letter line and what parse must return.
struct LetterCase {
  const char* line;
  const char* expected;
};

// Worked values from the table: "T 0 0 1 0 100" gives 60,000,000 / 100 = 600000 microseconds per
// beat; a tempo of 16777215 prints as 60,000,000 / 16,777,215, about 3.58 beats per minute; a note
// at 4294967290 of length 5 ends at 4294967295 = 2^32-1 and is accepted, while length 6 would end
// at 2^32 and is invalid. A header's unit, milliseconds, track and channel are read and dropped
// ("H 5 5 5 5" prints as 0s).
const LetterCase kLetterCases[] = {
    // Every kind.
    {"H 5 5 5 5 1 96 3", "H\t0\t0\t0\t1\t96\t3"},
    {"N 10 99 1 1 5 0 60 100 64", "N\t10\t1\t1\t5\t60\t100\t64 end15"},
    {"N 10 0 1 1 5 0 60 100 -1", "N\t10\t1\t1\t0\t60\t100\t-1 end10"},
    {"N 10 0 1 1 0 0 60 -1 64", "N\t10\t1\t1\t0\t60\t-1\t64 end10"},
    {"P\t0\t0\t1\t1\t1", "P\t0\t1\t1\t1"},
    {"C 0 0 1 1 7 100", "C\t0\t1\t1\t7\t100"},
    {"p 0 0 1 1 -8192", "p\t0\t1\t1\t-8192"},
    {"a 0 0 1 1 50", "a\t0\t1\t1\t50"},
    {"A 0 0 1 1 62 30", "A\t0\t1\t1\t62 30"},
    {"k 0 0 1 0 -7 1", "k\t0\t1\t0\t-7 1"},
    {"t 0 0 1 0 5\t hi~126~009", "t\t0\t1\t0\t5\t hi~126~009"},
    {"t 0 0 1 0 Lyric\t", "t\t0\t1\t0\t5\t"},
    {"t 0 0 1 0 Text12   x", "t\t0\t1\t0\t12\tx"},
    {"x 0 0 1 0 126 127 9 1 247", "x\t0\t1\t0\t 126 127 9 1 247"},
    {"x 0 0 1 0 1 2 end 3", "x\t0\t1\t0\t 1 2"},
    {"M 0 0 1 0 127 67 123 1", "M\t0\t1\t0\t127\t 67 123 1"},
    {"M 0 0 1 0 Sequencenumber 0 7", "M\t0\t1\t0\t0\t 0 7"},
    {"R 96 0 1 0 242 300", "R\t96\t1\t0\t242\t300"},
    {"R 96 0 1 0 248", "R\t96\t1\t0\t248"},
    {"R 96 0 1 0 248 7", "R\t96\t1\t0\t248"},
    {"E 700 0 2 0", "E\t700\t2\t0"},
    {"T 0 0 1 0 120.00 500000", "T\t0\t1\t0\t120.00\t500000"},
    {"T 0 0 1 0 100", "T\t0\t1\t0\t100.00\t600000"},
    {"B 0 0 1 0 6 8 36 8", "B\t0\t1\t0\t6\t8\t36\t8"},
    // Missing numbers: defaults where the format gives them, else invalid.
    {"B 0 0 1 0 3 4", "B\t0\t1\t0\t3\t4\t24\t8"},
    {"B 0 0 1 0 3 4 12", "B\t0\t1\t0\t3\t4\t12\t8"},
    {"B 0 0 1 0 3", "(invalid)"},
    {"N 10 0 1 1 5 0 60 100", "(invalid)"},
    {"C 0 0 1 1 7", "(invalid)"},
    {"P 0 0 1 1", "(invalid)"},
    {"A 0 0 1 1 62", "(invalid)"},
    {"k 0 0 1 0 1", "(invalid)"},
    {"H 0 0 0 0 1 96", "(invalid)"},
    {"N x 0 1 1 5 0 60 100 64", "(invalid)"},
    {"E 0 0 1", "(invalid)"},
    {"T 0 0 1 0", "(invalid)"},
    {"R 96 0 1 0", "(invalid)"},
    {"R 96 0 1 0 242", "(invalid)"},
    // Channels: 1..16 for channel messages; the others keep channel 0.
    {"N 0 0 1 0 5 0 60 100 64", "(invalid)"},
    {"N 0 0 1 17 5 0 60 100 64", "(invalid)"},
    {"N 0 0 1 16 5 0 60 100 64", "N\t0\t1\t16\t5\t60\t100\t64 end5"},
    {"P 0 0 1 0 1", "(invalid)"},
    {"C 0 0 1 17 7 100", "(invalid)"},
    {"p 0 0 1 0 0", "(invalid)"},
    {"a 0 0 1 0 0", "(invalid)"},
    {"A 0 0 1 0 60 0", "(invalid)"},
    {"T 0 0 1 5 120", "T\t0\t1\t0\t120.00\t500000"},
    // Keys, controllers, values and pressures: 0..127.
    {"N 0 0 1 1 5 0 128 100 64", "(invalid)"},
    {"N 0 0 1 1 5 0 -1 100 64", "(invalid)"},
    {"C 0 0 1 1 128 0", "(invalid)"},
    {"C 0 0 1 1 0 128", "(invalid)"},
    {"C 0 0 1 1 127 127", "C\t0\t1\t1\t127\t127"},
    {"a 0 0 1 1 128", "(invalid)"},
    {"A 0 0 1 1 128 0", "(invalid)"},
    {"A 0 0 1 1 0 128", "(invalid)"},
    // Velocities: note-on -1 or 1..127, note-off -1..127.
    {"N 0 0 1 1 5 0 60 0 64", "(invalid)"},
    {"N 0 0 1 1 5 0 60 128 64", "(invalid)"},
    {"N 0 0 1 1 5 0 60 -2 64", "(invalid)"},
    {"N 0 0 1 1 5 0 60 127 0", "N\t0\t1\t1\t5\t60\t127\t0 end5"},
    {"N 0 0 1 1 5 0 60 1 128", "(invalid)"},
    {"N 0 0 1 1 5 0 60 1 -2", "(invalid)"},
    {"N 0 0 1 1 5 0 60 -1 -1", "(invalid)"},
    // Sysex and meta bytes: 0..255.
    {"x 0 0 1 0 255 247", "x\t0\t1\t0\t 255 247"},
    {"x 0 0 1 0 256", "(invalid)"},
    {"x 0 0 1 0 1 -1", "(invalid)"},
    {"M 0 0 1 0 127 256", "(invalid)"},
    {"M 0 0 1 0 255 255", "M\t0\t1\t0\t255\t 255"},
    {"M 0 0 1 0 Endtrack", "(invalid)"},
    {"M 0 0 1 0 47 1", "(invalid)"},
    // Programs: 1..128.
    {"P 0 0 1 1 0", "(invalid)"},
    {"P 0 0 1 1 128", "P\t0\t1\t1\t128"},
    {"P 0 0 1 1 129", "(invalid)"},
    // Pitch: -8192..8191.
    {"p 0 0 1 1 -8193", "(invalid)"},
    {"p 0 0 1 1 8191", "p\t0\t1\t1\t8191"},
    {"p 0 0 1 1 8192", "(invalid)"},
    // Division 1..65535, format 0..2.
    {"H 0 0 0 0 1 0 1", "(invalid)"},
    {"H 0 0 0 0 1 65535 1", "H\t0\t0\t0\t1\t65535\t1"},
    {"H 0 0 0 0 1 65536 1", "(invalid)"},
    {"H 0 0 0 0 -1 96 1", "(invalid)"},
    {"H 0 0 0 0 3 96 1", "(invalid)"},
    {"H 0 0 0 0 2 96 1", "H\t0\t0\t0\t2\t96\t1"},
    // Tempo 1..0xFFFFFF; beats per minute above 0.
    {"T 0 0 1 0 0 0", "(invalid)"},
    {"T 0 0 1 0 0 1", "T\t0\t1\t0\t60000000.00\t1"},
    {"T 0 0 1 0 0 16777215", "T\t0\t1\t0\t3.58\t16777215"},
    {"T 0 0 1 0 0 16777216", "(invalid)"},
    {"T 0 0 1 0 0", "(invalid)"},
    {"T 0 0 1 0 -5", "(invalid)"},
    {"T 0 0 1 0 3.5", "(invalid)"},
    {"T 0 0 1 0 4", "T\t0\t1\t0\t4.00\t15000000"},
    // Lengths from 0; the end must stay within the unit range.
    {"N 0 0 1 1 -1 0 60 100 64", "(invalid)"},
    {"N 0 0 1 1 0 0 60 100 64", "N\t0\t1\t1\t0\t60\t100\t64 end0"},
    {"N 4294967290 0 1 1 5 0 60 100 64", "N\t4294967290\t1\t1\t5\t60\t100\t64 end4294967295"},
    {"N 4294967290 0 1 1 6 0 60 100 64", "(invalid)"},
    {"E -1 0 1 0", "(invalid)"},
    {"E 4294967296 0 1 0", "(invalid)"},
    // Tracks: 1..1000 for events.
    {"E 0 0 0 0", "(invalid)"},
    {"E 0 0 1000 0", "E\t0\t1000\t0"},
    {"E 0 0 1001 0", "(invalid)"},
    {"C 0 0 99999999999999999999 1 7 100", "(invalid)"},
    // Key signatures, bars.
    {"k 0 0 1 0 8 0", "(invalid)"},
    {"k 0 0 1 0 0 2", "(invalid)"},
    {"B 0 0 1 0 256 4", "(invalid)"},
    // Time signature denominators: a power of two from 1 to 2^30.
    {"B 0 0 1 0 3 0", "(invalid)"},
    {"B 0 0 1 0 3 3", "(invalid)"},
    {"B 0 0 1 0 6 12", "(invalid)"},
    {"B 0 0 1 0 3 -4", "(invalid)"},
    {"B 0 0 1 0 3 1", "B\t0\t1\t0\t3\t1\t24\t8"},
    {"B 0 0 1 0 3 1073741824", "B\t0\t1\t0\t3\t1073741824\t24\t8"},
    {"B 0 0 1 0 3 2147483648", "(invalid)"},
    {"B 0 0 1 0 3 4 256", "(invalid)"},
    // Realtime statuses and values.
    {"R 0 0 1 0 242 16383", "R\t0\t1\t0\t242\t16383"},
    {"R 0 0 1 0 242 16384", "(invalid)"},
    {"R 0 0 1 0 243 128", "(invalid)"},
    {"R 0 0 1 0 241 1", "(invalid)"},
    // What is no letter line, and the fatal type words.
    {"Z 0 0 1 0", "(not recognized)"},
    {" N 0 0 1 1 5 0 60 100 64", "(not recognized)"},
    {"   ", "(not recognized)"},
    {"t 0 0 1 0 Text16 x", "(bad text type Text16)"},
    {"t 0 0 1 0", "(bad text type )"},
    {"M 0 0 1 0 META256 1", "(bad meta type META256)"},
};

// Same loop as for the named cases: every row runs, failures carry the input line.
TEST(NoteListReaderTest, BuildsEventsFromLetterLinesWithinTheirRanges) {
  for (const LetterCase& c : kLetterCases) {
    EXPECT_EQ(parse(c.line), c.expected) << c.line;
  }
}

// The header line comes after an event line here, so the only way the test passes is that
// parseLetterLine puts the header in front.
TEST(NoteListReaderTest, PutsTheHeaderBeforeEveryOtherEvent) {
  EventInfoList list;
  std::string badWord;
  // Both lines share one list and one `badWord`, as in a reader loop.
  EXPECT_EQ(parseLetterLine("E 0 0 1 0", list, badWord), LetterLine::kAdded);
  EXPECT_EQ(parseLetterLine("H 0 0 0 0 1 96 1", list, badWord), LetterLine::kAdded);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->typeLetter(), 'H');
}

}  // namespace

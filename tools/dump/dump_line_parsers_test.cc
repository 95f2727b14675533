/*
 * Tests the dump line parsers in four ways. A table of whole event lines runs through the dump
 * reader, and each line must give one exact event description or one exact error message. Direct
 * calls on the value parsers check that every name printed on the writer side reads back as its
 * value. Every short string over a small alphabet must read through parseNoteValue as the name
 * reader plus a digit fallback read it. splitByKeys is checked on its field cuts.
 */
#include "tools/dump/dump_line_parsers.h"

#include <gtest/gtest.h>

#include <array>

#include "midi/event_list.h"
#include "midi/midi_names.h"
#include "tools/dump/dump_format.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/dump_test_util.h"

namespace {

// Reads `line` as the only event line of measure 2 of a 4/4 dump with
// resolution 96 (the measure starts at unit 384, a beat is 96 units) and
// returns the event's description, "(none)" when the line gave no event, or
// the error message.
std::string readEventLine(const std::string& line) {
  // The two measure lines set 4/4 at resolution 96, so measure 2 starts at 4 * 96 = 384. The
  // tested line comes last, so its event, if any, is the last entry of the list.
  std::vector<std::string> lines = {"LEDGEROUT Version:1 Resolution:96 Tracks:1",
                                    "M001\t======= Beat:4/4", "M002\t======= Beat:4/4", line};
  EventInfoList list;
  std::string errorText;
  // The reader's message is returned whole, so the table's expected errors carry their quoted
  // piece of the line exactly as the parsers cut it, blanks included.
  if (!parseDumpText(lines, list, errorText)) return errorText;
  // A list of one entry is taken to mean the tested line added no event. Otherwise the last entry
  // is described in the test util's short form.
  if (list.size() == 1) return "(none)";
  return dump_test::describe(*list[list.size() - 1]);
}

// One table row: the input line and the exact string readEventLine must return for it.
struct LineCase {
  const char* line;
  const char* expected;
};

constexpr LineCase kLineCases[] = {
    // Notes: a whole note, a tied beginning, middle and end, the halves.
    {"M002.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.000",
     "N T1 C1 @384 k60 on100 off0 seen:on,off end480"},
    {"M002.2.048 T:2 C:10 Note:62 Vel:1 VelOff:127 Len:0.048",
     "N T2 C10 @528 k62 on1 off127 seen:on,off end576"},
    {"M002.4.095 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE",
     "missing end of tied note (a TIE line with Len): "
     "M002.4.095 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE"},
    // A TIE line continues a tied note of an earlier measure; here none is
    // open (the dump reader's tests have the whole notes).
    {"TIE       T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE",
     "TIE line continues no tied note of its track, channel and key: "
     "TIE       T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:TIE"},
    {"tie T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.000",
     "TIE line continues no tied note of its track, channel and key: "
     "tie T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.000"},
    {"M002.1.000 T:01 C:01 NoteOn:D5 Vel:100 Len:1.000",
     "N T1 C1 @384 k62 on100 off0 seen:on end384"},
    {"M002.1.010 T:01 C:16 NoteOff:c#5 VelOff:64 ", "N T1 C16 @394 k61 on0 off64 seen:,off end394"},
    {"TIE T:01 C:01 NoteOn:c5 Vel:100", "TIE is not allowed for event type NOTEON"},
    // Keys in any case; a pair the line does not use ends the pairs, and
    // only blanks may follow it.
    {"M002.1.000 T:01 C:01 nOTE:C5 vEL:100 veloff:0 LEN:1.000",
     "N T1 C1 @384 k60 on100 off0 seen:on,off end480"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.000 Foo:1",
     "N T1 C1 @384 k60 on100 off0 seen:on,off end480"},
    {"M002.1.000 T:01 C:01 NoteOn:c5 Vel:100 VelOff:3",
     "N T1 C1 @384 k60 on100 off0 seen:on end384"},
    {"M002.1.000 T:01 C:01 Note:c5 Velo:1 VelOff:0 Len:1.000",
     "invalid Note line: Note:c5 Velo:1 VelOff:0 Len:1.000"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel: 1 VelOff:0 Len:1.000",
     "invalid Note line: Note:c5 Vel: 1 VelOff:0 Len:1.000"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:1 VelOff:0 Len:1.000 Vel:2 Note:d5",
     "N T1 C1 @384 k62 on2 off0 seen:on,off end480"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.000 x",
     "invalid Note line: Note:c5 Vel:100 VelOff:0 Len:1.000 x"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:0 VelOff:0 Len:1.000",
     "invalid Note velocity  value (should be 1-127): Note:c5 Vel:0 VelOff:0 Len:1.000"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:100x VelOff:0 Len:1.000",
     "invalid Note velocity  value (should be 1-127): Note:c5 Vel:100x VelOff:0 Len:1.000"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0",
     "missing Note Len (e.g. Len:TIE or Len:0.120): Note:c5 Vel:100 VelOff:0"},
    {"M002.1.000 T:01 C:01 NoteOff:c5 Vel:1",
     "missing OffVel Value (e.g. OffVel:0): NoteOff:c5 Vel:1"},
    {"M002.1.000 T:01 C:01 Note:x9 Vel:1 VelOff:0 Len:TIE",
     "invalid note (e.g. C5 is middle C): x9"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:1 VelOff:0 Len:1.0x0",
     "invalid Note length (should be TIE or beats.units): x0"},
    {"M002.1.000 T:01 C:01 Note:c5 Vel:1 VelOff:0 Len:2147483647.000",
     "invalid Note length (should be TIE or beats.units): Note:c5 Vel:1 VelOff:0 "
     "Len:2147483647.000"},
    // A channel message needs its channel.
    {"M002.1.000 T:01 Note:c5 Vel:1 VelOff:0 Len:TIE",
     "Invalid channel (should be number 1-16): M002.1.000 T:01 Note:c5 Vel:1 VelOff:0 Len:TIE"},
    {"M002.1.000 T:01 PROG:1", "Invalid channel (should be number 1-16): M002.1.000 T:01 PROG:1"},
    // Controllers and programs, by name (blanks inside) or number.
    {"M002.1.000 T:01 C:03 CTRL:bank MSB Value:5", "C T1 C3 @384 ctl0=5"},
    {"M002.1.000 T:01 C:03 ctrl:BANK msb value:5", "C T1 C3 @384 ctl0=5"},
    {"M002.1.000 T:01 C:03 CTRL:7 Value:128",
     "invalid Ctrl Value (should be 0-127): CTRL:7 Value:128"},
    {"M002.1.000 T:01 C:03 CTRL:nope Value:1", "invalid control name or number: nope"},
    {"M002.1.000 T:01 C:03 CTRL:7", "missing CTRL Value (e.g. Value:127): CTRL:7"},
    {"M002.1.000 T:01 C:10 PROG:GM Drums", "P T1 C10 @384 prog0"},
    {"M002.1.000 T:01 C:01 PROG:GM Drums", "invalid program name or number: GM Drums"},
    {"M002.1.000 T:01 C:01 PROG: el.grand ", "P T1 C1 @384 prog2"},
    {"M002.1.000 T:01 C:01 PROG:128", "P T1 C1 @384 prog127"},
    {"M002.1.000 T:01 C:01 PROG:129", "invalid program name or number: 129"},
    // Time signatures and tempi.
    {"M002.1.000 T:01 BEAT:6/8 Unitsperbeat:36", "B T1 C0 @384 6/8 clocks36 n32:8"},
    {"M002.1.000 T:01 BEAT:3/5",
     "invalid Beat value (should be nominator/denominator e.g. 3/4): 3/5"},
    {"M002.1.000 T:01 tempo bpm:95.5", "T T1 C0 @384 tempo628272"},
    {"M002.1.000 T:01 TEMPO BPM:120 MSPQ:400000", "T T1 C0 @384 tempo400000"},
    {"M002.1.000 T:01 TEMPO BPM:0", "invalid TEMPO BPM value:  BPM:0"},
    {"M002.1.000 T:01 TEMPO BPM:1e-300", "invalid TEMPO BPM value:  BPM:1e-300"},
    {"M002.1.000 T:01 TEMPO BPM:1e400", "invalid TEMPO BPM value:  BPM:1e400"},
    {"M002.1.000 T:01 TEMPO BPM:3 MSPQ:15659533", "T T1 C0 @384 tempo15659533"},
    {"M002.1.000 T:01 TEMPO BPM:3", "invalid TEMPO BPM value:  BPM:3"},
    {"M002.1.000 T:01 TEMPO MSPQ:16777216", "invalid Tempo MSPQ value:  MSPQ:16777216"},
    {"M002.1.000 T:01 TEMPO", "missing Tempo BPM (e.g. BPM:120): "},
    // Values with a sign, key pressure, key signatures.
    {"M002.1.000 T:01 C:02 PITCHBEND:-8192", "p T1 C2 @384 bend-8192"},
    {"M002.1.000 T:01 C:02 PITCHBEND:8192", "invalid Pitchbend  value: PITCHBEND:8192"},
    {"M002.1.000 T:01 C:02 AFTERTOUCH:5 x", "invalid Aftertouch  line:  x"},
    {"M002.1.000 T:01 C:02 POLYAFTERTOUCH Key:A#5 Value:7", "A T1 C2 @384 k70 pressure7"},
    {"M002.1.000 T:01 C:02 POLYAFTERTOUCH Key:A#5 Foo:1",
     "invalid Polyaftertouch line:  Key:A#5 Foo:1"},
    {"M002.1.000 T:01 C:02 POLYAFTERTOUCH Value:7",
     "missing Polyaftertouch Key (e.g. Key:A#5):  Value:7"},
    {"M002.1.000 T:01 KEY:F#m", "k T1 C0 @384 sf3 minor1"},
    {"M002.1.000 T:01 KEY:8#", "invalid Key: KEY:8#"},
    // System messages: only those a MIDI file can hold, hex read whole.
    {"M002.1.000 T:01 REALTIME Event:f3 Param:5", "R T1 C0 @384 statusF3 value5"},
    {"M002.1.000 T:01 REALTIME Event:F2 Param:16384",
     "invalid Realtime Value (should be 0-16383):  Event:F2 Param:16384"},
    {"M002.1.000 T:01 REALTIME Event:F8 Param:1",
     "Realtime event F8 does not support Param:  Event:F8 Param:1"},
    {"M002.1.000 T:01 REALTIME Event:F3", "missing Realtime Value (e.g. Param:127):  Event:F3"},
    {"M002.1.000 T:01 REALTIME Event:1000000F8", "invalid Event:  Event:1000000F8"},
    {"M002.1.000 T:01 REALTIME Event:F1", "invalid Event:  Event:F1"},
    // Meta events, system exclusive, texts.
    {"M002.1.000 T:01 META Type:Prefixport Data:", "M T1 C0 @384 type33 []"},
    {"M002.1.000 T:01 META Data:00 7f Type:127", "M T1 C0 @384 type127 [00 7F]"},
    {"M002.1.000 T:01 META Type:Nothing Data:00", "invalid META type:  Type:Nothing Data:00"},
    // An end-of-track meta would cut the track there; ENDTRK places the end.
    {"M002.1.000 T:01 META Type:Endtrack Data:", "invalid META type:  Type:Endtrack Data:"},
    {"M002.1.000 T:01 META Data: Type:47", "invalid META type:  Data: Type:47"},
    {"M002.1.000 T:01 META Type:meta47 Data:00", "invalid META type:  Type:meta47 Data:00"},
    {"M002.1.000 T:01 META Type:127 Data:1FF 00",
     "invalid META data value (should be hexadecimal 00-ff):  00"},
    {"M002.1.000 T:01 META Type:127",
     "missing META Data (hexadecimal values e.g. Data:00):  Type:127"},
    {"M002.1.000 T:01 SYSEX:41 10 F7 42 F7", "x T1 C0 @384 [41 10 F7 42 F7]"},
    {"M002.1.000 T:01 SYSEX:41F7",
     "invalid Sysex data value (should be hexadecimal 00-7f and end with f7): SYSEX:41F7"},
    {"M002.1.000 T:01 SYSEX:41 10",
     "Sysex data must end with hexadecimal value F7 (e.g. SYSEX:41 10 42 12 40 00 7F 00 41 F7): "
     "SYSEX:41 10"},
    // Packets of split messages and F7 escapes: any bytes, none at all too.
    {"M002.1.000 T:01 SYSEXF0:43 12 00", "x T1 C0 @384 F0[43 12 00]"},
    {"M002.1.000 T:01 sysexf0:", "x T1 C0 @384 F0[]"},
    {"M002.1.000 T:01 SYSEXF7:F3 01 F7 f0", "x T1 C0 @384 F7[F3 01 F7 F0]"},
    {"M002.1.000 T:01 SYSEXF7:F3 1FF",
     "invalid Sysex packet data value (should be hexadecimal 00-ff): SYSEXF7:F3 1FF"},
    {"M002.1.000 T:01 SYSEXF7:F3 x", "invalid Sysex line: SYSEXF7:F3 x"},
    {"M002.1.000 T:01 METATEXT Type:Lyric Text:a\\x7Bb\\tc ", "t T1 C0 @384 type5 \"a{b\\tc \""},
    {"M002.1.000 T:01 METATEXT Type:Bogus Text:x", "invalid METATEXT Type:  Type:Bogus Text:x"},
    // Keys spelled otherwise than the writer spells them.
    {"M002.1.000 T:01 METATEXT type:lyric text:x", "t T1 C0 @384 type5 \"x\""},
    {"M002.1.000 T:01 METATEXT  Type:Lyric \tText:x", "t T1 C0 @384 type5 \"x\""},
    {"M002.1.000 T:01 METATEXT Text:x Type:Lyric", "missing METATEXT Type:  Text:x Type:Lyric"},
    {"M002.1.000 T:01 METATEXT Type: Lyric Text:x", "invalid METATEXT Type:  Type: Lyric Text:x"},
    {"M002.1.000 T:01 METATEXT Type:Lyric Textx:y", "missing METATEXT Text:  Type:Lyric Textx:y"},
    {"M002.1.000 T:01 METATEXT Type:Lyric", "missing METATEXT Text:  Type:Lyric"},
    {"M002.1.000 T:01 METATEXT Type:Lyric Text:", "t T1 C0 @384 type5 \"\""},
    {"M002.1.000 T:01 ENDTRK whatever", "E T1 C0 @384"},
    // Positions, tracks and channels.
    {"M002.1.500 T:01 ENDTRK", "E T1 C0 @884"},
    {"M009.1.000 T:01 ENDTRK", "E T1 C0 @384"},
    {"TIE T:1 ENDTRK", "E T1 C0 @288"},
    {"M002.1.2147483647 T:1 ENDTRK",
     "invalid measure position (should be Mxxx.beat.tick) M002.1.2147483647 T:1 ENDTRK"},
    // Numbers are told by their value, not by their count of digits.
    {"M002.1.0000000000000000000500 T:01 ENDTRK", "E T1 C0 @884"},
    {"M002.1.99999999999999999999 T:1 ENDTRK",
     "invalid measure position (should be Mxxx.beat.tick) M002.1.99999999999999999999 T:1 ENDTRK"},
    {"M2147483648.1.000 T:1 ENDTRK",
     "invalid measure number (should be M001 or higher): M2147483648.1.000 T:1 ENDTRK"},
    {"M002.0.000 T:1 ENDTRK",
     "invalid measure position (should be Mxxx.beat.tick) M002.0.000 T:1 ENDTRK"},
    {"TIEx T:1 ENDTRK", "Measure number missing (e.g. M001): TIEx T:1 ENDTRK"},
    {"M000.1.000 T:1 ENDTRK",
     "invalid measure number (should be M001 or higher): M000.1.000 T:1 ENDTRK"},
    {"M002.1.000 C:01 ENDTRK", "Missing track (e.g. T:3): M002.1.000 C:01 ENDTRK"},
    {"M002.1.000 T:0 ENDTRK",
     "Invalid track (should be a number 1 or higher): M002.1.000 T:0 ENDTRK"},
    {"M002.1.000 T:1001 ENDTRK",
     "Invalid track (should be a number 1-1000): M002.1.000 T:1001 ENDTRK"},
    {"M002.1.000 T:1 C:17 ENDTRK",
     "Invalid channel (should be number 1-16): M002.1.000 T:1 C:17 ENDTRK"},
    {"M002.1.000 T:1 FOO:1", "invalid line: M002.1.000 T:1 FOO:1"},
    // Track and channel keys in any case; a value that is not all digits,
    // or none at all.
    {"M002.1.000 t:2 c:3 ENDTRK", "E T2 C3 @384"},
    {"M002.1.000 T:01C:01 ENDTRK",
     "Invalid track (should be a number 1 or higher): M002.1.000 T:01C:01 ENDTRK"},
    {"M002.1.000 T:+1 ENDTRK",
     "Invalid track (should be a number 1 or higher): M002.1.000 T:+1 ENDTRK"},
    {"M002.1.000 T: 1 ENDTRK", "Missing track (e.g. T:3): M002.1.000 T: 1 ENDTRK"},
    {"M002.1.000 Tx:1 ENDTRK", "Missing track (e.g. T:3): M002.1.000 Tx:1 ENDTRK"},
    {"M002.1.000 T:1 C:2x ENDTRK",
     "Invalid channel (should be number 1-16): M002.1.000 T:1 C:2x ENDTRK"},
    {"M002.1.000 T:1 C: 2 ENDTRK", "invalid line: M002.1.000 T:1 C: 2 ENDTRK"},
    {"M002.1.000 T:1\tC:2\tENDTRK", "E T1 C2 @384"},
};

TEST(DumpLineParsers, EventLinesGiveTheirFieldsOrOneExactMessage) {
  // Every row is checked even after one fails, since EXPECT_EQ does not stop the loop.
  for (const LineCase& c : kLineCases) {
    // The input line is streamed into the failure message so a mismatch names its row.
    EXPECT_EQ(readEventLine(c.line), c.expected) << c.line;
  }
}

// Every name the writer side prints reads back as the value it names.
TEST(DumpLineParsers, NamesReadBackAsTheirValues) {
  // One errorText serves every call. A success leaves it alone, and only success is asserted here,
  // so its stale content never matters.
  std::string errorText;
  for (int key = 0; key < 128; ++key) {
    int32_t read = -1;
    // Each key is printed with the flag off and on, and both texts must read back as the same key.
    for (bool values : {false, true}) {
      ASSERT_TRUE(parseNoteValue(noteOrNumber(static_cast<uint8_t>(key), values), read, errorText));
      EXPECT_EQ(read, key);
    }
  }
  for (int controller = 0; controller < 128; ++controller) {
    int32_t read = -1;
    for (bool values : {false, true}) {
      std::string text = controllerText(static_cast<uint8_t>(controller), values);
      // The text is streamed on failure so the name that did not parse is shown.
      ASSERT_TRUE(parseControllerValue(text, read, errorText)) << text;
      // Two controllers may share a name; the lowest is the one read back.
      EXPECT_EQ(controllerText(static_cast<uint8_t>(read), values), text);
    }
  }
  // Channel 0 has no instrument names per parseProgramValue, 1 and 16 are the ends, and 10 sits
  // with its neighbours. The table shows channel 10 taking "GM Drums" where channel 1 refuses it.
  for (int channel : {0, 1, 9, 10, 11, 16}) {
    for (int program = 0; program < 128; ++program) {
      int32_t read = -1;
      // The program's text on this channel must give the program back.
      std::string text = programText(program, channel);
      ASSERT_TRUE(parseProgramValue(text, channel, read, errorText)) << text;
      EXPECT_EQ(read, program) << text;
      // The decimal form is one-based: "1" reads as program 0 and "128" as 127.
      ASSERT_TRUE(parseProgramValue(toDecimal(program + 1), channel, read, errorText));
      EXPECT_EQ(read, program);
    }
  }
  // -7..7 is the whole range parseKeyLine takes, seven sharps or flats each way, in both modes.
  for (int sharpsFlats = -7; sharpsFlats <= 7; ++sharpsFlats) {
    for (int minor = 0; minor <= 1; ++minor) {
      int32_t readCount = 0;
      int32_t readMinor = 0;
      // The line starts at the keyword, since parseKeyLine is given the text from its keyword.
      std::string line = "KEY:" + keySignatureName(sharpsFlats, minor);
      ASSERT_TRUE(parseKeyLine(line, readCount, readMinor, errorText)) << line;
      EXPECT_EQ(readCount, sharpsFlats);
      EXPECT_EQ(readMinor, minor);
    }
  }
  // Types 1..15 are read in both printed forms. The text starts with a blank because
  // parseMetaTextLine is given the line after its keyword.
  for (int type = 1; type <= 15; ++type) {
    for (bool values : {false, true}) {
      int32_t readType = 0;
      std::string text;
      std::string rest = " Type:" + textTypeOrNumber(type, values) + " Text:x";
      // A fixed text "x" is given, since the "Text:" key is required even though only the type is
      // checked.
      ASSERT_TRUE(parseMetaTextLine(rest, readType, text, errorText)) << rest;
      EXPECT_EQ(readType, type);
    }
  }
  for (int type = 0; type < 256; ++type) {
    // Type 47 would fail here, because parseMetaLine refuses it and ENDTRK lines place a track's
    // end.
    if (type == 0x2F) continue;  // the end of track has a keyword of its own
    for (bool values : {false, true}) {
      int32_t readType = 0;
      std::vector<uint8_t> data;
      // Non-empty data is given so each type is read with a usable Data field, although empty data
      // is also allowed.
      std::string rest = " Type:" + metaTypeOrNumber(type, values) + " Data:01";
      ASSERT_TRUE(parseMetaLine(rest, readType, data, errorText)) << rest;
      EXPECT_EQ(readType, type);
    }
  }
}

// The short names told without the general name reader ("c5", "a#4") and
// every near miss of them read as the note names and key numbers do.
TEST(DumpLineParsers, ShortNotesReadAsTheNameReaderReadsThem) {
  // A 14-byte alphabet of note letters in both cases, accidentals, digits, a sign and a blank.
  // Lengths 1 to 3 give 14 + 196 + 2744 = 2954 strings, which covers every short name and its near
  // misses.
  const std::string_view bytes = "aBcHhxX#bs-09 ";
  std::string errorText;
  std::string text;
  for (size_t length = 1; length <= 3; ++length) {
    size_t combinations = 1;
    // combinations is 14 to the power of length, so n walks every string of that length once.
    for (size_t i = 0; i < length; ++i) combinations *= bytes.size();
    for (size_t n = 0; n < combinations; ++n) {
      text.clear();
      // n is read as base-14 digits, lowest first, one byte per digit. For example, n = 15 gives
      // indices 1 and 1, the text "BB".
      for (size_t i = 0, rest = n; i < length; ++i, rest /= bytes.size()) {
        text += bytes[rest % bytes.size()];
      }
      // parseNoteName decides first, and only a result inside 0..127 counts as a name.
      int32_t expected = parseNoteName(text);
      if (expected < 0 || expected > 127) {
        int32_t number = 0;
        size_t end = 0;
        // end starts at 0, so a leading blank or sign is not a number. After the digits only
        // blanks may follow, so "9 " counts and "9x" does not.
        const bool digitsOnly = scanWholeNumber(text, end, number) &&
                                text.find_first_not_of(' ', end) == std::string::npos;
        // Leading zeros count by value as in scanWholeNumber, so "09" expects 9 whenever the name
        // reader refuses it, and "128" or more expects failure.
        expected = digitsOnly && number <= 127 ? number : -1;
      }
      int32_t key = -1;
      // A failed parse is mapped to -1 so success and failure compare as one integer. The quoted
      // text shows blanks in a failing case.
      EXPECT_EQ(parseNoteValue(text, key, errorText) ? key : -1, expected) << '"' << text << '"';
    }
  }
}

TEST(DumpLineParsers, SplitByKeysCutsAtTheNextKeyAndSkipsEmptyTailFields) {
  // Two keys, so both arrays must hold two entries, as splitByKeys requires.
  const std::array<std::string_view, 2> keys = {"CTRL:", "Value:"};
  std::array<std::string_view, 2> fields;
  std::array<bool, 2> found;
  ASSERT_TRUE(splitByKeys("CTRL:data entry Value:3", keys, fields, found));
  // The field keeps its trailing blank, because it runs from the end of "CTRL:" up to where
  // "Value:" begins.
  EXPECT_EQ(fields[0], "data entry ");
  EXPECT_EQ(fields[1], "3");
  // Keys match without case and in any order. "ctrl:" at the very end has nothing after it, so it
  // gives no field, while "3 " runs to the end of the text.
  ASSERT_TRUE(splitByKeys("value:3 ctrl:", keys, fields, found));
  EXPECT_FALSE(found[0]);
  EXPECT_EQ(fields[1], "3 ");
  // Without the colon neither key occurs, so the split reports that no key was found.
  EXPECT_FALSE(splitByKeys("CTRL 7", keys, fields, found));
}

}  // namespace

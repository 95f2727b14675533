/*
 * Checks the CSV table format's lookups and text coding against fixed cases, and quoting against
 * random texts. The column, event-word, text-type and separator tests check case-blind lookups and
 * their fallbacks. The data-cell test also counts matches over all 65536 two-byte cells. The last
 * two tests check that decoding undoes each entity exactly once and that decoding gives back every
 * quoted text. No test shares state with another.
 */
#include "tools/csv/csv_table_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Numbers count from 1 in table order, so "notename" is the sixth column, and an unknown name such
// as "Velocity" gives 0.
TEST(CsvTableFormat, ColumnsAreNumberedInTableOrderWithoutCase) {
  EXPECT_EQ(columnNumber("Event"), 1);
  EXPECT_EQ(columnNumber("notename"), 6);
  EXPECT_EQ(columnNumber("MIDIVERSION"), 26);
  EXPECT_EQ(columnNumber("RealtimeValue"), 34);
  EXPECT_EQ(columnNumber("Velocity"), 0);
  EXPECT_EQ(columnName(CsvColumn::kTempoBpm), "TempoBPM");
}

// Only whole words match, so near words like "Notes" and "Control" give 0.
TEST(CsvTableFormat, EventWordsGiveTheirLettersWithoutCase) {
  struct Case {
    const char* word;
    char letter;
  };
  const Case kCases[] = {
      {"Note", 'N'},
      {"noteon", 'N'},
      {"NOTEOFF", 'N'},
      {"Program", 'P'},
      {"controller", 'C'},
      {"Header", 'H'},
      {"Tempo", 'T'},
      {"meter", 'B'},
      {"Text", 't'},
      {"Pitchbend", 'p'},
      {"Aftertouch", 'a'},
      {"polyaftertouch", 'A'},
      {"Key", 'k'},
      {"Sysex", 'x'},
      {"meta", 'M'},
      {"Realtime", 'R'},
      {"Endtrack", 'E'},
      {"Notes", 0},
      {"", 0},
      {"Control", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(eventLetterOfWord(c.word), c.letter) << c.word;
  // The lookup stops at the first entry with the letter, so 'N' gives "Note" rather than "NoteOn"
  // or "NoteOff".
  EXPECT_EQ(eventWord('N'), "Note");
  EXPECT_EQ(eventWord('M'), "META");
  EXPECT_EQ(eventWord('R'), "REALTIME");
}

// "text16" fails once the running number passes 15, "text0" ends below 1, "text 5" fails on the
// blank, which is not a digit, and "5" is too short to carry the "text" prefix.
TEST(CsvTableFormat, TextTypeWordsStayWithinTextTypes) {
  struct Case {
    const char* word;
    int32_t type;
  };
  const Case kCases[] = {
      {"text", 1},    {"Copyright", 2}, {"TRACKNAME", 3}, {"instrument", 4}, {"lyric", 5},
      {"text6", 6},   {"cuepoint", 7},  {"Text12", 12},   {"text15", 15},    {"text16", -1},
      {"text0", -1},  {"text47", -1},   {"text255", -1},  {"marker", -1},    {"", -1},
      {"text 5", -1}, {"5", -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(textTypeOfWord(c.word), c.type) << c.word;
  // Each accepted type must come back: the six named ones through their words, the rest through
  // "text" and the number.
  for (int32_t type = 1; type <= 15; ++type) {
    EXPECT_EQ(textTypeOfWord(textTypeWord(type)), type) << textTypeWord(type);
  }
  EXPECT_EQ(textTypeWord(6), "text6");
  EXPECT_EQ(textTypeWord(10), "text10");
}

// An empty word gives ";", and an unknown word such as "tab" or "::" comes back as it stands.
TEST(CsvTableFormat, SeparatorWords) {
  struct Case {
    const char* word;
    const char* separator;
  };
  const Case kCases[] = {
      {"comma", ","}, {"SEMICOLON", ";"}, {"colon", ":"}, {"slash", "/"}, {"verticalbar", "|"},
      {"vbar", "|"},  {"Bar", "|"},       {"", ";"},      {"tab", "tab"}, {"::", "::"},
  };
  for (const Case& c : kCases) EXPECT_EQ(separatorOfWord(c.word), c.separator) << c.word;
}

// Only the first byte is tested against the guard, so "a=b-c+d@e" stays plain. "$-5" is guarded
// because its run of '$' and '-' reaches a digit, while "$ - x" and "(..)" reach none. "&#59;" has
// its '&' written as "&#38;", so decoding gives back the literal text and not ';'.
TEST(CsvTableFormat, QuotedTextUsesEntitiesAndGuardsFormulasAndValues) {
  struct Case {
    std::string bytes;
    const char* cell;
  };
  const Case kCases[] = {
      {"", "\"\""},
      {"Demo; song, 1", "\"Demo; song, 1\""},
      {"say \"hi\"", "\"say &doublequote;hi&doublequote;\""},
      {"R&B", "\"R&#38;B\""},
      {"&#59;", "\"&#38;#59;\""},
      {"line\r\nend", "\"line&#13;&#10;end\""},
      {std::string("\x85\xFF\x7F", 3), "\"&#133;&#255;&#127;\""},
      {std::string("a\0b", 3), "\"a&#0;b\""},
      {"=SUM(A1)", "\"&#61;SUM(A1)\""},
      {"+49 30", "\"&#43;49 30\""},
      {"-5", "\"&#45;5\""},
      {"@home", "\"&#64;home\""},
      {"a=b-c+d@e", "\"a=b-c+d@e\""},
      // A first blank would be lost where a spreadsheet saves the cell
      // without quotes; blanks further on stay.
      {" la la ", "\"&#32;la la \""},
      {"  ", "\"&#32; \""},
      // A text that a spreadsheet could read as a number, date, time,
      // percentage or amount, and one whose first apostrophe it would take
      // as a mark, keep their first byte in an entity; ordinary words and
      // a sign without a digit after it stay.
      {"1. ", "\"&#49;. \""},
      {"0123", "\"&#48;123\""},
      {"3:45", "\"&#51;:45\""},
      {".5", "\"&#46;5\""},
      {",5", "\"&#44;5\""},
      {"$100", "\"&#36;100\""},
      {"(5)", "\"&#40;5)\""},
      // An amount may open with more than one of them.
      {"$.5", "\"&#36;.5\""},
      {"($5)", "\"&#40;$5)\""},
      {"(.5)", "\"&#40;.5)\""},
      {"(..)", "\"(..)\""},
      // Signs and blanks among them: each of these both spreadsheets read
      // as a number or an amount ("$-5" as -5 and -$5.00, "($ 5)" as -5
      // and -$5.00).
      {"$-5", "\"&#36;-5\""},
      {"$+5", "\"&#36;+5\""},
      {"$-.5", "\"&#36;-.5\""},
      {"$+.5", "\"&#36;+.5\""},
      {"$-0", "\"&#36;-0\""},
      {"$-5.00", "\"&#36;-5.00\""},
      {"$-1,000", "\"&#36;-1,000\""},
      {"$ 5", "\"&#36; 5\""},
      {"$  5", "\"&#36;  5\""},
      {"$ .5", "\"&#36; .5\""},
      {"$ -5", "\"&#36; -5\""},
      {"$- 5", "\"&#36;- 5\""},
      {"($ 5)", "\"&#40;$ 5)\""},
      {"( 5)", "\"&#40; 5)\""},
      {"( $5)", "\"&#40; $5)\""},
      {"$( 5)", "\"&#36;( 5)\""},
      {"$ - x", "\"$ - x\""},
      {"( c) 5", "\"( c) 5\""},
      {"'Cos ", "\"&#39;Cos \""},
      {"'", "\"&#39;\""},
      {"true", "\"true\""},
      {"$x", "\"$x\""},
      {"(c) 2024", "\"(c) 2024\""},
      {"...", "\"...\""},
      {"$", "\"$\""},
      {"Rock 'n' roll 2", "\"Rock 'n' roll 2\""},
  };
  for (const Case& c : kCases) {
    std::string out;
    appendQuotedText(out, c.bytes);
    EXPECT_EQ(out, c.cell);
  }
}

TEST(CsvTableFormat, DataCellsThatReadAsNumbersAreTwoBytesInENotation) {
  struct Case {
    std::vector<uint8_t> data;
    bool number;
  };
  // {0x1E, 0x0A} fails because the nibble A is no decimal digit, and {0xAE, 0x05} fails the same
  // way in the mantissa. Cells of one byte or three bytes never count.
  const Case kCases[] = {
      {{0x1E, 0x05}, true},  // "1E 05 ", saved as 1.00E+05
      {{0x0E, 0x00}, true},  // "0E 00 ", saved as 0.00E+00
      {{0x7E, 0x79}, true},  {{0x9E, 0x99}, true},        {{0x00, 0xE5}, true},  // "00 E5 "
      {{0x99, 0xE9}, true},  {{0x1E, 0x0A}, false},                              // no exponent
      {{0xAE, 0x05}, false},                                                     // no mantissa
      {{0x1E, 0xE5}, false}, {{0x0A, 0xE5}, false},       {{0x12, 0x34}, false},
      {{0x1E}, false},       {{0x1E, 0x05, 0x06}, false}, {{0x00, 0xE5, 0x00}, false},
      {{}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(dataCellReadsAsNumber(c.data), c.number) << testing::PrintToString(c.data);
  }
  // Of all two-byte cells, a decimal byte and a digit with an E, in either
  // order: 2 x 100 x 10.
  int count = 0;
  // Worked count: E after the first byte needs a digit high nibble and a decimal second byte, 10 x
  // 100 = 1000. E in the second byte needs a decimal first byte and a digit low nibble, another
  // 1000. No cell meets both, since one nibble would have to be E and a digit at once.
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const uint8_t data[] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
      count += dataCellReadsAsNumber(data) ? 1 : 0;
    }
  }
  EXPECT_EQ(count, 2000);
}

// "&#2560;" stays because the value reaches 256 before the ';'. "&#65" stays because it has no
// ';'. In "&&#35;59;" the first '&' stands for itself and "&#35;" becomes '#', and the "&#59;"
// this makes is not decoded again.
TEST(CsvTableFormat, EntitiesAreDecodedExactlyOnce) {
  struct Case {
    const char* field;
    std::string text;
  };
  const Case kCases[] = {
      {"&#38;#59;", "&#59;"},
      {"&#59;", ";"},
      {"&doublequote;x&doublequote;", "\"x\""},
      {"&#38;doublequote;", "&doublequote;"},
      {"&#0065;&#97;", "Aa"},
      {"&#0;", std::string(1, '\0')},
      {"&#255;", "\xFF"},
      {"&#256;", "&#256;"},
      {"&#2560;", "&#2560;"},
      {"&#;", "&#;"},
      {"&#65", "&#65"},
      {"&amp;", "&amp;"},
      {"a & b", "a & b"},
      {"&&#35;59;", "&#59;"},
      {"&", "&"},
  };
  for (const Case& c : kCases) EXPECT_EQ(decodeEntities(c.field), c.text) << c.field;
}

TEST(CsvTableFormat, AnyTextComesBackThroughQuotingAndDecoding) {
  // The fixed seed repeats the same texts on each run, so a failure can be traced.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11. Since one byte in three is drawn from all 256 values, nulls and
    // bytes above 0x7E are covered too.
    std::string text(random() % 12, '\0');
    for (char& c : text) {
      // Mostly the bytes that matter: '&', '#', ';', digits, quotes, formula starts.
      static constexpr char kInteresting[] = "&#;0123456789\"=+-@ a";
      // Subtracting 1 from sizeof leaves out the string's terminating null.
      c = random() % 3 == 0 ? static_cast<char>(random() % 256)
                            : kInteresting[random() % (sizeof kInteresting - 1)];
    }
    std::string cell;
    appendQuotedText(cell, text);
    ASSERT_GE(cell.size(), 2u);
    // The outer quotes are cut off first, because decodeEntities reads only the field between
    // them.
    EXPECT_EQ(decodeEntities(std::string_view(cell).substr(1, cell.size() - 2)), text);
  }
}

}  // namespace

/*
 * Checks the rules the dump writer and reader share against literal expectations: keyword lookup,
 * the written value forms, the plain-text test, how text and data values go onto a line or into a
 * huge data block, brace escaping, the framing-word search, the scanners and the line classifiers.
 * The table-driven tests label each failure with its case, texts through escapeText so that
 * control bytes show. The block tests also feed what was written back through findHugeDataBegin,
 * holdsHugeDataEnd and unescapeText, so that writing and reading are checked against each other.
 */
#include "tools/dump/dump_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/strings.h"

namespace {

// Lookup compares whole words without case: "EndTrk" finds EndTrack, while "Notes", one byte
// longer than a keyword, and the empty word find nothing.
TEST(DumpFormat, KeywordsMatchWithoutCaseAndKnowTheirValueForm) {
  EXPECT_EQ(findDumpKeyword("noteoff"), DumpKeyword::NoteOff);
  EXPECT_EQ(findDumpKeyword("Tempo"), DumpKeyword::Tempo);
  EXPECT_EQ(findDumpKeyword("EndTrk"), DumpKeyword::EndTrack);
  EXPECT_FALSE(findDumpKeyword("Notes").has_value());
  EXPECT_FALSE(findDumpKeyword("").has_value());
  EXPECT_EQ(dumpKeywordText(DumpKeyword::PolyAftertouch), "POLYAFTERTOUCH");
  EXPECT_TRUE(keywordTakesGluedValue(DumpKeyword::Sysex));
  EXPECT_FALSE(keywordTakesGluedValue(DumpKeyword::Meta));
}

TEST(DumpFormat, ValueFormsGiveNamesOrNumbers) {
  EXPECT_EQ(measureLabel(7), "M007\t");
  // The padding only sets a minimum width: measure 1234 keeps all four digits.
  EXPECT_EQ(measureLabel(1234), "M1234\t");
  EXPECT_EQ(noteOrNumber(60, false), "c5");
  EXPECT_EQ(noteOrNumber(60, true), "60");
  EXPECT_EQ(textTypeOrNumber(5, false), "Lyric");
  EXPECT_EQ(textTypeOrNumber(12, false), "Text12");
  EXPECT_EQ(metaTypeOrNumber(127, false), "META127");
  EXPECT_EQ(metaTypeOrNumber(33, true), "33");
  EXPECT_EQ(controllerText(7, false), "volume");
  EXPECT_EQ(controllerText(7, true), "7");
  EXPECT_EQ(controllerText(3, false), "3");  // a controller without a name
}

TEST(DumpFormat, ProgramsAreNamedExceptOnDrumsAndWithoutChannel) {
  // Channels 1 and 16 name program 0, and name it alike; on drum channel 10 and on channel 0 the
  // number is written plus one, so 0 gives "1" and 127 gives "128".
  EXPECT_NE(programText(0, 1), "1");
  EXPECT_EQ(programText(0, 1), programText(0, 16));
  EXPECT_EQ(programText(0, 10), "1");
  EXPECT_EQ(programText(127, 10), "128");
  EXPECT_EQ(programText(5, 0), "6");
}

TEST(DumpFormat, PlainTextTest) {
  struct Case {
    std::string text;
    bool plain;
  };
  // The NUL case is built with an explicit length of 10, since a std::string made from the literal
  // alone would stop at the NUL; the case ending in "\xE9" fails on a byte above 0x7F, not on a
  // control byte.
  const Case kCases[] = {
      {"", true},
      {"Hello, world", true},
      {"a\tb", true},
      {" leading", false},
      {"trailing ", false},
      {"\ttab first", false},
      {"two\nlines", false},
      {"caf\xE9", false},
      {std::string("nul\0inside", 10), false},
  };
  for (const Case& c : kCases) EXPECT_EQ(isPlainText(c.text), c.plain) << escapeText(c.text);
}

TEST(DumpFormat, TextValuesStayOnTheLineUpTo128PlainBytes) {
  std::string out;
  // 128 bytes is the most that stays on the line; the quotes of the second case are escaped even
  // there, and 129 bytes give one full piece of 128 and a piece of one.
  EXPECT_FALSE(appendTextValue(out, std::string(128, 'a')));
  EXPECT_EQ(out, std::string(128, 'a'));

  out.clear();
  EXPECT_FALSE(appendTextValue(out, "say \"hi\""));
  EXPECT_EQ(out, "say \\\"hi\\\"");

  out.clear();
  EXPECT_TRUE(appendTextValue(out, std::string(129, 'b')));
  EXPECT_EQ(out, "BEGINHUGEDATA{\n" + std::string(128, 'b') + "\nb\n}ENDHUGEDATA\n");
}

TEST(DumpFormat, NonPlainTextsGoIntoABlockEscapedWhole) {
  std::string out;
  // The NUL sends a text of only three bytes into a block, where it is written as \0.
  EXPECT_TRUE(appendTextValue(out, std::string("a\0b", 3)));
  EXPECT_EQ(out, "BEGINHUGEDATA{\na\\0b\n}ENDHUGEDATA\n");

  // Every piece covers 128 source bytes, so no escape crosses a line.
  out.clear();
  // The line feed is source byte 128, so its two-byte escape ends the first block line, which is
  // then 129 bytes long, and y starts the next one.
  std::string text = std::string(127, 'x') + "\n" + "y";
  appendTextValue(out, text);
  EXPECT_EQ(out, "BEGINHUGEDATA{\n" + std::string(127, 'x') + "\\n\ny\n}ENDHUGEDATA\n");
}

// Editors strip blanks at the ends of lines: a blank that ends a piece of a
// text is escaped, and only that one; a text without one is written as ever.
TEST(DumpFormat, NoBlockLineEndsInABlankOfItsText) {
  struct Case {
    std::string text;
    std::string lines;  // between the framing lines
  };
  // Only a blank at the very end of a piece is escaped: "  " keeps its first blank, \v and \f
  // count as blanks, and in the last case the piece ends after the first of two blanks, so the
  // second one opens the next line unescaped.
  const Case kCases[] = {
      {"If ", "If\\x20"},
      {" ", "\\x20"},
      {"  ", " \\x20"},
      {"a\v", "a\\x0B"},
      {"a\f", "a\\x0C"},
      {" a", " a"},
      {std::string(127, 'w') + " next", std::string(127, 'w') + "\\x20\nnext"},
      {std::string(127, 'w') + "  x", std::string(127, 'w') + "\\x20\n x"},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_TRUE(appendTextValue(out, c.text));
    EXPECT_EQ(out, "BEGINHUGEDATA{\n" + c.lines + "\n}ENDHUGEDATA\n") << escapeText(c.text);
  }
}

TEST(DumpFormat, TextsHoldingFramingWordsHaveTheirBracesEscaped) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Braces are escaped only in a text that holds a framing word, and then every brace of it;
  // "{plain braces}" is written as it is.
  const Case kCases[] = {
      {"a BeginHugeData{ b", "a BeginHugeData\\x7B b"},
      {"}endhugedata {x}", "\\x7Dendhugedata \\x7Bx\\x7D"},
      {"{plain braces}", "{plain braces}"},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_FALSE(appendTextValue(out, c.text));
    EXPECT_EQ(out, c.written);
    EXPECT_EQ(findHugeDataBegin(out), std::string::npos);
    EXPECT_FALSE(holdsHugeDataEnd(out));
    EXPECT_EQ(unescapeText(out), c.text);
  }
}

TEST(DumpFormat, FindsTheFirstOpeningWordInAnyCase) {
  // Each case goes through both findHugeDataBegin and the general findNoCaseIn, which must agree;
  // of two openings the first (at 3) is found, and a missing first letter, a blank before the
  // brace or a missing brace is no match.
  const std::pair<std::string_view, size_t> kCases[] = {
      {"BEGINHUGEDATA{", 0},
      {"Text:beginHugeData{x", 5},
      {"{ {BeginHugeData{BEGINHUGEDATA{", 3},
      {"EGINHUGEDATA{", std::string_view::npos},
      {"BEGINHUGEDATA {", std::string_view::npos},
      {"BEGINHUGEDATA", std::string_view::npos},
      {"", std::string_view::npos},
  };
  for (const auto& [line, at] : kCases) {
    EXPECT_EQ(findHugeDataBegin(line), at) << line;
    EXPECT_EQ(findNoCaseIn(line, kHugeDataBegin), at) << line;
  }
}

// The hex digits of an escape may spell the start of the opening word with
// the text that follows ("\x1B" and "EGINHUGEDATA{"): the braces of such a
// text are escaped too, so that no block line holds the word.
TEST(DumpFormat, EscapesNeverSpellAFramingWordWithTheTextAfterThem) {
  for (const std::string& text :
       {std::string("\x1B") + "EGINHUGEDATA{", std::string("\xBE") + "GINHUGEDATA{ x"}) {
    std::string out;
    ASSERT_TRUE(appendTextValue(out, text));
    // Skipping the opening word leaves only the block lines, which must not hold it.
    const std::string inside = out.substr(kHugeDataBegin.size());
    EXPECT_EQ(findHugeDataBegin(inside), std::string::npos) << out;
    // From 1, past the line feed, to the next line feed is the first block line; the text is under
    // 128 bytes, so that one line reads back as the whole text.
    EXPECT_EQ(unescapeText(inside.substr(1, inside.find('\n', 1) - 1)), text);
  }
}

TEST(DumpFormat, DataValuesAreHexWithABlockBeyond128Bytes) {
  std::string out;
  // No bytes give an empty value and no block; 129 bytes give one row of 128 hex pairs joined by
  // blanks and a row of one.
  EXPECT_FALSE(appendDataValue(out, std::vector<uint8_t>{}));
  EXPECT_EQ(out, "");

  out.clear();
  EXPECT_FALSE(appendDataValue(out, std::vector<uint8_t>{0x41, 0x10, 0xF7}));
  EXPECT_EQ(out, "41 10 F7");

  out.clear();
  std::vector<uint8_t> data(129, 0xAB);
  EXPECT_TRUE(appendDataValue(out, data));
  std::string row = "AB";
  for (int i = 1; i < 128; ++i) row += " AB";
  EXPECT_EQ(out, "BEGINHUGEDATA{\n" + row + "\nAB\n}ENDHUGEDATA\n");
}

TEST(DumpFormat, KeysAndPairValuesFollowTheScanningRules) {
  // One line drives every scan: pos moves over each pair in turn, so the pairs must be read in
  // this order.
  std::string line = "  vel:100 Len:1.048 Key:c#5 BPM:95.5 Bad :1 X:";
  size_t pos = 0;
  DumpKey key;
  std::string_view value;
  ASSERT_TRUE(scanPair(line, pos, key, value));
  EXPECT_EQ(key.word, "vel");
  EXPECT_TRUE(key == "VEL");
  EXPECT_EQ(value, "100");
  ASSERT_TRUE(scanPair(line, pos, key, value));
  EXPECT_EQ(value, "1.048");
  ASSERT_TRUE(scanPair(line, pos, key, value));
  EXPECT_EQ(value, "c#5");
  ASSERT_TRUE(scanPair(line, pos, key, value));
  EXPECT_EQ(value, "95.5");
  // No blank may stand between a key and its colon.
  size_t before = pos;
  EXPECT_FALSE(scanKey(line, pos, key));
  EXPECT_EQ(pos, before);
  // A key without a value is no pair.
  pos = line.find("X:");
  EXPECT_FALSE(scanPair(line, pos, key, value));
  EXPECT_EQ(pos, line.find("X:"));
  // High bytes end a word.
  pos = 0;
  EXPECT_EQ(scanWord("ab\xC3\xA9", pos), "ab");
}

TEST(DumpFormat, WholeValuesMustFillTheirValue) {
  struct Case {
    std::string value;
    bool ok;
    int32_t number;
  };
  // "2147483648" has ten digits, takes the 64-bit path and fails there; a sign or an exponent is
  // no digit and fails either path.
  const Case kCases[] = {
      {"100", true, 100},       {"0", true, 0},     {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"100x", false, 0}, {"-1", false, 0},
      {"", false, 0},           {"1e3", false, 0},
  };
  for (const Case& c : kCases) {
    int32_t number = 0;
    EXPECT_EQ(readWholeValue(c.value, number), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(number, c.number);
    }
  }
}

TEST(DumpFormat, EventLinesAreToldFromMeasureHeaders) {
  struct Case {
    std::string line;
    bool event;
    bool measureHeader;
  };
  // A measure header needs the rule of seven '=' and Beat: or Length:, and must not be an event
  // line; "M2" lacks the '.', "TIES" has no blank after TIE and "M." has no digits, so none of
  // them starts with an event position.
  const Case kCases[] = {
      {"M012\t======= Beat:6/8", false, true},
      {"  M2 = length:300", false, false},  // no rule of seven '='
      {"M3 ======= BEAT:3/4 Length:200", false, true},
      {"M001.1.000 T:01 C:01 Note:c5 Vel:1 VelOff:0 Len:1.000", true, false},
      {"TIE        T:01 C:01 Note:c5", true, false},
      {"tie T:01 Note:c5", true, false},
      // A text that looks like a measure header stays an event line.
      {"M001.1.000 T:01      METATEXT Type:Text Text:======= Beat:3/4", true, false},
      {"TIES T:01", false, false},
      {"M.1.000 T:01", false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(isEventLine(c.line), c.event) << c.line;
    EXPECT_EQ(isMeasureHeaderLine(c.line), c.measureHeader) << c.line;
  }
}

}  // namespace

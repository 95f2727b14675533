/*
 * Checks the LRC time formatter and parser, the writer, the word tag stripper, the line reader and
 * the file reader through tables of cases. Elements are compared as time and text pairs, so
 * expected lists are written directly and indexes are checked in one test only. Reader cases start
 * from a list and error text that already hold old values, to show both are replaced. File cases
 * use real files in a temporary folder.
 */
#include "tools/lyrics/lrc_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/lyrics/lyric_element.h"

namespace {

// A comparable copy of an element's time and text; the index is left out so that cases need not
// spell it.
struct Element {
  int32_t time;
  std::string text;
  bool operator==(const Element&) const = default;
};

// Lets gtest print an Element in failure messages, with the text escaped by PrintToString.
void PrintTo(const Element& e, std::ostream* os) {
  *os << "{" << e.time << ", \"" << testing::PrintToString(e.text) << "\"}";
}

// Replaces the list's contents; each element's index is its position, as the reader numbers them.
void fill(LyricElementList& list, const std::vector<Element>& elements) {
  list.clear();
  for (const Element& e : elements)
    list.add(std::make_unique<LyricElement>(e.time, e.text, static_cast<int32_t>(list.size())));
}

std::vector<Element> contents(const LyricElementList& list) {
  std::vector<Element> out;
  for (size_t i = 0; i < list.size(); ++i) out.push_back({list[i].time, list[i].text});
  return out;
}

TEST(LrcTimeTest, FormatsRoundedHundredthsWithCarry) {
  struct Case {
    uint32_t ms;
    const char* text;
  };
  // Traced: 59995 ms is 59 s with 995 left, and (995 + 5) / 10 gives 100 hundredths, which carry
  // to 60 s and then to 1 min. The largest uint32 gives 71582 min, 47 s and (295 + 5) / 10 = 30
  // hundredths.
  const Case kCases[] = {
      {0, "00:00.00"},        {4, "00:00.00"},
      {5, "00:00.01"},        {995, "00:01.00"},
      {59995, "01:00.00"},    {3599999, "60:00.00"},
      {6000000, "100:00.00"}, {4294967295u, "71582:47.30"},
  };
  for (const Case& c : kCases) EXPECT_EQ(formatLrcTime(c.ms), c.text) << c.ms;
}

TEST(LrcTimeTest, ParsesFieldsAndScalesTheFractionByItsDigits) {
  struct Case {
    const char* text;
    bool ok;
    int32_t ms;
    size_t end;  // position after the time
  };
  // `end` is where parsing stopped, before any ']' or '>'. In "1.2.3" the last field follows a
  // '.', so it is the fraction (300 ms) after 2 s and 1 min, giving 62300. "35791:23.648" is
  // 2147483648 ms, one past the int32 limit.
  const Case kCases[] = {
      {"01:02.03]", true, 62030, 8},
      {"12]", true, 12000, 2},
      {"1.5", true, 1500, 3},
      {"7.345", true, 7345, 5},
      {"00:12.5", true, 12500, 7},
      {"00:12.50", true, 12500, 8},
      {"00:12.500", true, 12500, 9},
      {"00:12.345", true, 12345, 9},
      {"00:12.34567>", true, 12345, 11},
      {"12.]", true, 12000, 3},  // a last '.' without digits: no fraction
      {"1.2.]", true, 1200, 4},
      {"1:02:03]x", true, 62000, 4},  // a second ':' ends the time
      {"1.2.3", true, 62300, 5},      // minutes, seconds, fraction
      {"123:04.50", true, 7384500, 9},
      {"35791:23.647", true, 2147483647, 12},
      {"35791:23.648", false, 0, 0},             // beyond int32 milliseconds
      {"99999999999999999999:00", false, 0, 0},  // digit runs saturate
      {"x", false, 0, 0},
      {"", false, 0, 0},
      {":12", false, 0, 0},
      {"\xB1", false, 0, 0},
  };
  for (const Case& c : kCases) {
    size_t position = 0;
    int32_t ms = -7;
    EXPECT_EQ(parseLrcTime(c.text, position, ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
      EXPECT_EQ(position, c.end) << c.text;
    } else {
      EXPECT_EQ(position, 0u) << c.text;
    }
  }
}

TEST(LrcWriterTest, WritesLineAndWordTags) {
  struct Case {
    const char* name;
    std::vector<Element> elements;
    std::string text;
    std::string linesOnly;
  };
  // Each case is written twice, with and without word tags. For "bare break at a new time", the
  // "\n" element has no characters but a new tag, so a word tag comes before the break. For "empty
  // element inside a line", the empty element writes nothing mid-line but still becomes the
  // previous tag, so the "\n" at 4000 gets none.
  const Case kCases[] = {
      {"empty list", {}, "\n", "\n"},
      {"two lines",
       {{1000, "Hello\n"}, {2500, "World"}},
       "[00:01.00]Hello\n[00:02.50]World\n",
       "[00:01.00]Hello\n[00:02.50]World\n"},
      {"syllables",
       {{1000, "Hel"}, {1500, "lo\r"}},
       "[00:01.00]Hel<00:01.50>lo\n\n",
       "[00:01.00]Hello\n\n"},
      {"bare break at a new time",
       {{1500, "a"}, {2000, "\n"}},
       "[00:01.50]a<00:02.00>\n\n",
       "[00:01.50]a\n\n"},
      {"bare break at the same time",
       {{1500, "a"}, {1500, "\n"}},
       "[00:01.50]a\n\n",
       "[00:01.50]a\n\n"},
      {"paragraph",
       {{3000, "\n\n"}, {3500, "x"}},
       "[00:03.00]\n[00:03.00]\n[00:03.50]x\n",
       "[00:03.00]\n[00:03.00]\n[00:03.50]x\n"},
      {"CR CR LF is one break",
       {{0, "a\r\r\nb"}},
       "[00:00.00]a\n[00:00.00]b\n",
       "[00:00.00]a\n[00:00.00]b\n"},
      {"LF CR is two",
       {{0, "a\n\rb"}},
       "[00:00.00]a\n[00:00.00]\n[00:00.00]b\n",
       "[00:00.00]a\n[00:00.00]\n[00:00.00]b\n"},
      {"untimed", {{-1, "x"}, {-1, "y"}, {1000, "z"}}, "xy<00:01.00>z\n", "xyz\n"},
      {"timed then untimed", {{1000, "a"}, {-1, "b\n"}}, "[00:01.00]ab\n\n", "[00:01.00]ab\n\n"},
      {"empty element at a line start", {{4000, ""}}, "[00:04.00]\n\n", "[00:04.00]\n\n"},
      {"empty element inside a line",
       {{1000, "a"}, {4000, ""}, {4000, "\n"}},
       "[00:01.00]a\n\n",
       "[00:01.00]a\n\n"},
      {"untimed empty element", {{-1, ""}}, "\n", "\n"},
      {"text ends at NUL", {{0, std::string("ab\0cd", 5)}}, "[00:00.00]ab\n", "[00:00.00]ab\n"},
  };
  for (const Case& c : kCases) {
    LyricElementList list;
    fill(list, c.elements);
    EXPECT_EQ(writeLrcText(list, false), c.text) << c.name;
    EXPECT_EQ(writeLrcText(list, true), c.linesOnly) << c.name << " (lines only)";
  }
}

TEST(LrcReaderTest, StripsWordTagsOnly) {
  struct Case {
    const char* line;
    const char* stripped;
  };
  // Stripping follows the number reader: spaced numbers and "1e3" are expected to count as tags.
  // "<a>", an unclosed "<1", "<1:" without a second number and "<-1>" stay text.
  const Case kCases[] = {
      {"[00:01.00]<00:01.00>Hel<00:01.50>lo", "[00:01.00]Hello"},
      {"a< 1: 2. 3>b<1e3>c", "abc"},
      {"<a> <1 <1:> <-1>", "<a> <1 <1:> <-1>"},
      {"[00:02.00]", "[00:02.00]"},
  };
  for (const Case& c : kCases) EXPECT_EQ(stripWordTags(c.line), c.stripped) << c.line;
}

TEST(LrcReaderTest, TurnsLinesIntoElements) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Element> elements;
  };
  // Traced: an offset of -500 moves 200 ms to -300, which is clamped to 0. An offset tag without a
  // number leaves the offset at 300, so "[00:01]" gives 1300. Without a ']' on the line,
  // "[offset:300" is no header and becomes an untimed element. In "line time only grows", the
  // earlier word tag cannot lower the 5000 of "a".
  const Case kCases[] = {
      {"negative offset stops at 0", {"[offset:-500]", "[00:00.20]x"}, {{0, "x"}}},
      {"positive offset is later", {"[offset:+250]", "[00:01.00]x"}, {{1250, "x"}}},
      {"word tags are not offset",
       {"[offset:-1000]", "[00:02.00]a<00:01.50>b"},
       {{1000, "a"}, {1500, "b"}}},
      {"offset without a number keeps the last",
       {"[offset:300]", "[offset:]", "[00:01]x"},
       {{1300, "x"}}},
      {"offset moves no time beyond int32",
       {"[offset:2000]", "[35791:23.647]x"},
       {{2147483647, "x"}}},
      {"unclosed offset is text",
       {"[offset:300", "[00:01]x"},
       {{-1, "[offset:300\n"}, {1000, "x"}}},
      {"header tag", {"[ar:Someone]"}, {}},
      {"header tag without bracket", {"[ar:Someone"}, {{-1, "[ar:Someone"}}},
      {"a line tag ends the line before",
       {"[00:01.00]a", "[00:02.00]b"},
       {{1000, "a\n"}, {2000, "b"}}},
      {"two line tags on one line", {"[00:01.00]a[00:02.00]b"}, {{1000, "a\n"}, {2000, "b"}}},
      {"a second colon makes text", {"[1:02:03]x"}, {{-1, "[1:02:03]x"}}},
      {"leading tags give an empty line",
       {"[00:12.00][00:15.00]Chorus"},
       {{12000, "\n"}, {15000, "Chorus"}}},
      {"untimed lines stay lines", {"x", "y"}, {{-1, "x\n"}, {-1, "y"}}},
      {"empty lines are passed over", {"[00:01.00]a", "", "b"}, {{1000, "a\n"}, {-1, "b"}}},
      {"a tag alone", {"[00:01.00]"}, {{1000, ""}}},
      {"a CR inside a line ends an element", {"a\rb"}, {{-1, "a\r"}, {-1, "b"}}},
      {"a high byte after [ is text", {"[\xC3\xA9]x"}, {{-1, "[\xC3\xA9]x"}}},
      {"invalid tag is text", {"[00:0x]y"}, {{-1, "[00:0x]y"}}},
      {"line time only grows", {"[00:05.00]<00:01.00>a"}, {{5000, ""}, {5000, "a"}}},
  };
  for (const Case& c : kCases) {
    LyricElementList list;
    fill(list, {{7, "old"}});
    std::string errorText = "old";
    EXPECT_TRUE(parseLrcLines(c.lines, list, errorText)) << c.name;
    EXPECT_EQ(errorText, "");
    EXPECT_EQ(contents(list), c.elements) << c.name;
  }
}

// Indexes continue across lines, 0 to 2, instead of restarting with each line.
TEST(LrcReaderTest, IndexesRunAcrossLines) {
  LyricElementList list;
  std::string errorText;
  parseLrcLines({"[00:01]a<00:02>b", "c"}, list, errorText);
  ASSERT_EQ(list.size(), 3u);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].index, static_cast<int32_t>(i));
}

// Only one trailing break is replaced: "a\r\n" loses its LF and gets a new one, so it is
// unchanged.
TEST(LrcElementTest, EndLineReplacesOneTrailingBreak) {
  struct Case {
    const char* text;
    const char* ended;
  };
  const Case kCases[] = {
      {"", "\n"}, {"a", "a\n"}, {"a\r", "a\n"}, {"a\n", "a\n"}, {"a\r\n", "a\r\n"}};
  for (const Case& c : kCases) {
    LyricElement element(0, c.text, 0);
    element.endLine();
    EXPECT_EQ(element.text, c.ended) << testing::PrintToString(std::string(c.text));
  }
  LyricElementList list;
  // A null element is ignored, yet add still reports success.
  EXPECT_TRUE(list.add(nullptr));
  EXPECT_TRUE(list.empty());
}

class LrcFileTest : public testing_support::TempFolderTest {};

TEST_F(LrcFileTest, ReadsLineTimingOfAFileWithBomAndCrLf) {
  const std::string file = path("song.lrc");
  testing_support::writeFileText(
      file, "\xEF\xBB\xBF[00:01.00]<00:01.00>Hel<00:01.50>lo\r\n[00:02.00]b\n");
  LyricElementList list;
  std::string errorText;
  ASSERT_TRUE(readLrcFile(file, list, errorText));
  EXPECT_EQ(contents(list), (std::vector<Element>{{1000, "Hello\n"}, {2000, "b"}}));
}

TEST_F(LrcFileTest, MissingFileLeavesTheListAsItWas) {
  LyricElementList list;
  fill(list, {{1, "kept"}});
  std::string errorText;
  EXPECT_FALSE(readLrcFile(path("none.lrc"), list, errorText));
  EXPECT_EQ(errorText, "error reading file: " + path("none.lrc") + ": No such file or directory");
  EXPECT_EQ(contents(list), (std::vector<Element>{{1, "kept"}}));
}

}  // namespace

/*
 * Table tests for searchText and its std::string overload, covering plain words, each wildcard
 * kind, case folding and matches at the edges of the text. They also cover the NUL cut-off of the
 * wildcard path and the hit reported by findSubstring.
 */
#include "kit/text_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In "lov?" the text's '*' is just a byte that '?' accepts. In "Track #1", '#' makes the whole
// search a pattern, and that '#' also matches the text's '#' as itself.
TEST(SearchTextTest, FindsWordsAndPatternsAnywhereInTheText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } const kCases[] = {
      {"", "", false},
      {"", "abc", false},
      {"piano", "Grand Piano 1", true},
      {"pi?no", "Grand Piano 1", true},
      {"#", "Grand Piano 1", true},
      {"#", "Grand Piano", false},
      {"[xyz]", "lazy", true},
      {"[xyz]", "piano", false},
      {"a*c", "xxabbcxx", true},
      {"a*c", "xxcbbaxx", false},
      {"Gra", "Grand", true},    // at the start
      {"and", "Grand", true},    // at the very end
      {"grand", "Gran", false},  // longer than the text
      {"\xE4", "\xC4", false},   // only ASCII letters fold
      {"lov?", "I love*you", true},
      {"Track #1", "My Track #1", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(searchText(c.pattern, c.text), c.found)
        << "pattern '" << c.pattern << "' text '" << c.text << "'";
    EXPECT_EQ(searchTextStr(c.pattern, c.text), c.found);
  }
}

TEST(SearchTextTest, PatternsSeeTheTextOnlyUpToItsFirstNul) {
  const std::string text("abc\0def", 7);
  EXPECT_TRUE(searchText("def", text));   // a plain word searches every byte
  // "d?f" fails because the pattern sees only "abc". "b?" still matches the "bc" before the NUL.
  EXPECT_FALSE(searchText("d?f", text));  // a pattern stops at the NUL
  EXPECT_TRUE(searchText("b?", text));
}

TEST(FindSubstringTest, ReportsTheFirstOccurrence) {
  SubstringHit hit;
  // The 'A' in "xAbc" matches without case, so the first hit is at 1 rather than at 4.
  ASSERT_TRUE(findSubstring("xAbcabc", "abc", hit));
  EXPECT_EQ(hit.position, 1);
  EXPECT_EQ(hit.length, 3u);
  EXPECT_FALSE(findSubstring("xAbcabc", "abd", hit));
  EXPECT_EQ(hit.position, -1);
  EXPECT_EQ(hit.length, 0u);
}

}  // namespace

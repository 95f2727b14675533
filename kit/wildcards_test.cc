/*
 * Checks wildcardMatch and matchFileMask against fixed tables of inputs and expected results, with
 * the case flag switched, with embedded NUL bytes, with many stars on a long text, and against a
 * backtracking reference search over 100000 random pattern and text pairs. The global
 * caseSensitiveMatch is shared by all tests; the two that set it to true leave it false again,
 * which the reference search, always ignoring case, needs.
 */
#include "kit/wildcards.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

namespace {

// One row of a table; for matchFileMask rows, text holds the path and pattern the mask.
struct MatchCase {
  const char* text;
  const char* pattern;
  bool matches;
};

TEST(WildcardMatchTest, MatchesWholeTextAgainstPattern) {
  const MatchCase kCases[] = {
      // Empty sides.
      {"", "", true},
      {"", "*", true},
      {"", "**", true},
      {"a", "", false},
      {"", "?", false},
      // Single-character wildcards.
      {"7", "#", true},
      {"x", "#", false},
      {"abc", "a?c", true},
      {"aXc", "a?c", true},
      {"ac", "a?c", false},
      // Stars.
      {"abcbd", "a*b*d", true},
      {"abcbe", "a*b*d", false},
      {"song.mid", "*.mid", true},
      {"abc", "*c", true},
      {"abc", "a*", true},
      // Sets and ranges.
      {"B", "[abc]", true},
      {"Bx", "[a-c]x", true},
      {"dx", "[a-c]x", false},
      {"y", "[a-cx-z]", true},
      {"m", "[a-cx-z]", false},
      {"a", "[a", true},
      {"a", "[]", false},
      {"!", "[!a]", true},  // no negation: '!' is a member
      {"b", "[!a]", false},
      {"-", "[a-]", true},  // '-' before ']' is a member
      {"b", "[a-]", false},
      // A special pattern character also matches itself in the text, beside
      // its wildcard meaning.
      {"ab", "a[", false},
      {"a[", "a[", true},
      {"a*b", "a*", true},
      {"*ax", "*x", true},
      {"*intro.mid", "*.mid", true},
      {"#", "#", true},
      {"?", "?", true},
      {"[ab]", "[ab]", true},
      {"song[live].mid", "song[live].mid", true},
      {"track#1.mid", "track#1.mid", true},
      // Case: ASCII letters only.
      {"SONG.mid", "song.MID", true},
      {"\xE4", "\xC4", false},
      {"\xE4", "\xE4", true},
  };
  for (const MatchCase& c : kCases) {
    EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.matches)
        << "text '" << c.text << "' pattern '" << c.pattern << "'";
  }
}

TEST(WildcardMatchTest, ComparesCaseWhenAskedTo) {
  caseSensitiveMatch = true;
  EXPECT_FALSE(wildcardMatch("A", "a"));
  EXPECT_FALSE(wildcardMatch("B", "[a-c]"));
  EXPECT_TRUE(wildcardMatch("b", "[a-c]"));
  // Cleared again because every later test, and the reference search, expects case to be ignored.
  caseSensitiveMatch = false;
  EXPECT_TRUE(wildcardMatch("B", "[a-c]"));
}

TEST(WildcardMatchTest, TextsWithEmbeddedNulsKeepTheirLength) {
  // The lengths are given so the views keep the NUL; '?' matches a zero byte like any other.
  EXPECT_TRUE(wildcardMatch(std::string_view("a\0b", 3), std::string_view("a?b", 3)));
  // Matching must use all three bytes of the text, not stop at the NUL as a C string would.
  EXPECT_FALSE(wildcardMatch(std::string_view("a\0b", 3), "a"));
}

TEST(WildcardMatchTest, ManyStarsOnALongTextEndQuickly) {
  // A backtracking matcher would run for hours on this.
  std::string text(10000, 'a');
  // No 'b' ends the text, so every placement of the stars fails; the matcher still gives up within
  // a bound of the two lengths' product.
  EXPECT_FALSE(wildcardMatch(text, "*a*a*a*a*a*a*b"));
  text.back() = 'b';
  EXPECT_TRUE(wildcardMatch(text, "*a*a*a*a*a*a*b"));
}

// The matcher's definition, written as the direct backtracking search: a
// pattern character that equals the text character may consume it as
// itself, and its wildcard meaning is tried as well; every split of the
// text after a '*'.
bool referenceMatch(const char* t, size_t tn, const char* p, size_t pn) {
  // Goes through unsigned char so bytes from 0x80 up reach toupper as valid values; it ignores
  // caseSensitiveMatch.
  auto up = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
  if (pn == 0) return tn == 0;
  // A character equal to the text's, ignoring case, may consume it as itself; only if that fails
  // does the switch try the wildcard meaning.
  if (tn > 0 && up(*p) == up(*t) && referenceMatch(t + 1, tn - 1, p + 1, pn - 1)) return true;
  switch (*p) {
    case '*':
      // The star takes from none up to all tn remaining characters.
      for (size_t skip = 0; skip <= tn; ++skip) {
        if (referenceMatch(t + skip, tn - skip, p + 1, pn - 1)) return true;
      }
      return false;
    case '#':
      return tn > 0 && *t >= '0' && *t <= '9' && referenceMatch(t + 1, tn - 1, p + 1, pn - 1);
    case '?':
      return tn > 0 && referenceMatch(t + 1, tn - 1, p + 1, pn - 1);
    case '[': {
      if (tn == 0) return false;
      const int c = up(*t);
      size_t k = 1;
      bool hit = false;
      while (k < pn && p[k] != ']') {
        // A range needs a third character other than ']': in "[a-]" p[3] is ']', so 'a' and '-'
        // are members on their own.
        if (k + 2 < pn && p[k + 1] == '-' && p[k + 2] != ']') {
          hit = hit || (c >= up(p[k]) && c <= up(p[k + 2]));
          k += 3;
        } else {
          hit = hit || c == up(p[k]);
          ++k;
        }
      }
      // Steps past the closing ']'; an unclosed set has used up the whole pattern.
      if (k < pn) ++k;
      // For "[]" the loop ends at once with hit false, so it never matches.
      return hit && referenceMatch(t + 1, tn - 1, p + k, pn - k);
    }
    default:
      return false;
  }
}

TEST(WildcardMatchTest, AgreesWithTheBacktrackingDefinition) {
  const std::string patternChars = "ab*?#[]-1A";
  const std::string textChars = "abAB1*[]-";
  // A fixed seed makes a failing case repeat on every run.
  std::mt19937 random(20261213);
  auto randomText = [&](const std::string& alphabet, size_t maxLength) {
    std::string s(random() % (maxLength + 1), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  // Half of the texts are grown from their pattern, so that many match.
  auto textLike = [&](const std::string& pattern) {
    std::string text;
    for (char p : pattern) {
      if (p == '*') {
        text += randomText(textChars, 2);
      } else if (p == '?' || p == '#') {
        // '#' then matches only when '1' is drawn.
        text += "1a"[random() % 2];
      } else if (random() % 8 != 0) {
        text += random() % 2 ? p : static_cast<char>(std::toupper(static_cast<unsigned char>(p)));
      }
    }
    return text;
  };
  int matches = 0;
  for (int round = 0; round < 100000; ++round) {
    const std::string pattern = randomText(patternChars, 8);
    const std::string text = round % 2 ? textLike(pattern) : randomText(textChars, 10);
    const bool expected = referenceMatch(text.data(), text.size(), pattern.data(), pattern.size());
    ASSERT_EQ(wildcardMatch(text, pattern), expected)
        << "text '" << text << "' pattern '" << pattern << "'";
    matches += expected;
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(matches, 10000);
  EXPECT_LT(matches, 90000);
}

TEST(MatchFileMaskTest, MatchesFileNamesLikeACommandPrompt) {
  const MatchCase kCases[] = {
      {"/m/Song.Mid", "*.mid", true},
      {"/m/readme", "*.", true},
      {"/m/readme.txt", "*.", false},
      {"/m/a.mid", "a", false},
      {"/m/song", "song", true},
      {"/m/a.mid", "*", true},
      {"/m/noext", "*", true},
      {"/m/a.mid", "*.*", true},
      {"/m/noext", "*.*", true},
      {"/m/b.MID", "[a-c]*.mid", true},
      {"/m/D.mid", "[a-c]*.mid", false},
      {"relative.kar", "*.kar", true},
      {"/m.d/x", "*.d", false},  // only the file name counts
      // Names holding wildcard characters.
      {"/m/*intro.mid", "*", true},
      {"/m/*intro.mid", "*.*", true},
      {"/m/*intro.mid", "*.mid", true},
      {"/m/song[live].mid", "song[live].mid", true},
      {"/m/track#1.mid", "track#1.mid", true},
  };
  for (const MatchCase& c : kCases) {
    EXPECT_EQ(matchFileMask(c.text, c.pattern), c.matches)
        << "path '" << c.text << "' mask '" << c.pattern << "'";
  }
}

TEST(MatchFileMaskTest, AlwaysIgnoresCase) {
  caseSensitiveMatch = true;
  // matchFileMask clears the flag before it matches, so the name with other case still matches.
  EXPECT_TRUE(matchFileMask("/m/SONG.MID", "*.mid"));
  EXPECT_FALSE(caseSensitiveMatch);
}

}  // namespace

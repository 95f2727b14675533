#include "kit/wildcards.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <memory>
#include <vector>

#include "kit/paths.h"
#include "kit/strings.h"

bool caseSensitiveMatch = false;

namespace {

bool sameChar(char a, char b) {
  return caseSensitiveMatch ? a == b : asciiUpper(a) == asciiUpper(b);
}

unsigned char foldForRange(char c) {
  return static_cast<unsigned char>(caseSensitiveMatch ? c : asciiUpper(c));
}

// The bytes one bracketed set accepts, and the pattern position after it.
struct CharSet {
  std::bitset<256> accepts;
  size_t end = 0;
};

// Reads the set whose '[' is at `open`: members up to ']' or the end of the
// pattern; "lo-hi" is a range when '-' follows a single character and is
// followed by a character other than ']'. Any other '-' is a plain member.
CharSet readCharSet(std::string_view pattern, size_t open) {
  CharSet set;
  size_t k = open + 1;
  while (k < pattern.size() && pattern[k] != ']') {
    char lo = pattern[k];
    if (k + 2 < pattern.size() && pattern[k + 1] == '-' && pattern[k + 2] != ']') {
      unsigned char from = foldForRange(lo);
      unsigned char to = foldForRange(pattern[k + 2]);
      for (int b = 0; b < 256; ++b) {
        unsigned char folded = foldForRange(static_cast<char>(b));
        if (folded >= from && folded <= to) set.accepts.set(b);
      }
      k += 3;
    } else {
      for (int b = 0; b < 256; ++b) {
        if (sameChar(static_cast<char>(b), lo)) set.accepts.set(b);
      }
      k += 1;
    }
  }
  set.end = k < pattern.size() ? k + 1 : pattern.size();
  return set;
}

}  // namespace

// The matcher follows every way the pattern can consume the text at once
// instead of backtracking: at each text position it keeps the set of pattern
// positions still alive. A '*' that does not face a literal '*' enters a
// "skipping" state, which may stop at any later position and go on with the
// rest of the pattern there; that is the same choice the backtracking search
// tries one by one, so the results are the same, in time proportional to
// text length times pattern length.
bool wildcardMatch(std::string_view text, std::string_view pattern) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  // Pattern positions 0..m; position m means the pattern is used up.
  std::vector<char> alive(m + 1, 0), skipping(m + 1, 0);
  std::vector<char> nextAlive(m + 1, 0), nextSkipping(m + 1, 0);
  std::vector<std::unique_ptr<CharSet>> sets(m);
  alive[0] = 1;

  for (size_t i = 0;; ++i) {
    const bool atEnd = i == n;
    bool anyNext = false;
    // Ascending order matters: the moves that consume no text only ever go
    // to a higher pattern position, which the loop reaches later.
    for (size_t j = 0; j <= m; ++j) {
      if (alive[j] && j < m) {
        const char p = pattern[j];
        if (atEnd) {
          if (p == '*') alive[j + 1] = 1;
        } else {
          const char c = text[i];
          size_t to = m + 1;  // m + 1: this way ends here
          if (sameChar(p, c)) {
            to = j + 1;
          } else if (p == '*') {
            skipping[j] = 1;
          } else if (p == '#') {
            if (c >= '0' && c <= '9') to = j + 1;
          } else if (p == '?') {
            to = j + 1;
          } else if (p == '[') {
            if (!sets[j]) sets[j] = std::make_unique<CharSet>(readCharSet(pattern, j));
            if (sets[j]->accepts.test(static_cast<unsigned char>(c))) to = sets[j]->end;
          }
          if (to <= m) {
            nextAlive[to] = 1;
            anyNext = true;
          }
        }
      }
      if (skipping[j]) {
        // A skipping star that is the last pattern character takes the rest.
        if (j + 1 == m) return true;
        alive[j + 1] = 1;
        if (!atEnd) {
          nextSkipping[j] = 1;
          anyNext = true;
        }
      }
    }
    if (atEnd) return alive[m] != 0;
    if (!anyNext) return false;
    alive.swap(nextAlive);
    skipping.swap(nextSkipping);
    std::fill(nextAlive.begin(), nextAlive.end(), 0);
    std::fill(nextSkipping.begin(), nextSkipping.end(), 0);
  }
}

bool matchFileMask(const std::string& path, const std::string& mask) {
  std::string name = fileNamePart(path);
  if (name.find('.') == std::string::npos) name += '.';
  std::string fullMask = mask;
  if (mask.find('.') == std::string::npos) fullMask += mask == "*" ? ".*" : ".";
  caseSensitiveMatch = false;
  return wildcardMatch(name, fullMask);
}

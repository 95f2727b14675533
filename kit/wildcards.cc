#include "kit/wildcards.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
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
// positions still alive. A '*' enters a "skipping" state, which may stop at any later position and
// go on with the rest of the pattern there; that is the same choice the backtracking search tries
// one by one, so the results are the same, in time proportional to text length times pattern
// length.
bool wildcardMatch(std::string_view text, std::string_view pattern) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  // One byte per pattern position 0..m (m: the pattern is used up), for this
  // text position and the next.
  constexpr uint8_t kAlive = 1, kSkipping = 2;
  std::vector<uint8_t> states(m + 1, 0), nextStates(m + 1, 0);
  std::vector<std::unique_ptr<CharSet>> sets(m);
  states[0] = kAlive;
  // Every move goes to the same or a higher pattern position, so the live
  // positions only ever move up: [low, high] bounds them.
  size_t low = 0, high = 0;

  for (size_t i = 0;; ++i) {
    const bool atEnd = i == n;
    size_t nextLow = m + 1, nextHigh = 0;
    auto reachNext = [&](size_t to, uint8_t state) {
      nextStates[to] |= state;
      nextLow = std::min(nextLow, to);
      nextHigh = std::max(nextHigh, to);
    };
    // Ascending order matters: the moves that consume no text only ever go
    // to a higher pattern position, which the loop reaches later.
    for (size_t j = low; j <= high; ++j) {
      const uint8_t state = states[j];
      if (state == 0) continue;
      states[j] = 0;
      bool skipping = (state & kSkipping) != 0;
      if ((state & kAlive) != 0 && j < m) {
        const char p = pattern[j];
        if (atEnd) {
          if (p == '*') {
            states[j + 1] |= kAlive;
            high = std::max(high, j + 1);
          }
        } else {
          const char c = text[i];
          // A pattern character equal to the text character matches it as
          // itself; its wildcard meaning is a second way to go on.
          if (sameChar(p, c)) reachNext(j + 1, kAlive);
          if (p == '*') {
            skipping = true;
          } else if (p == '#') {
            if (c >= '0' && c <= '9') reachNext(j + 1, kAlive);
          } else if (p == '?') {
            reachNext(j + 1, kAlive);
          } else if (p == '[') {
            if (!sets[j]) sets[j] = std::make_unique<CharSet>(readCharSet(pattern, j));
            if (sets[j]->accepts.test(static_cast<unsigned char>(c))) {
              reachNext(sets[j]->end, kAlive);
            }
          }
        }
      }
      if (skipping) {
        // A skipping star that is the last pattern character takes the rest.
        if (j + 1 == m) return true;
        states[j + 1] |= kAlive;
        high = std::max(high, j + 1);
        if (!atEnd) reachNext(j, kSkipping);
      }
      if (atEnd && j == m) return true;
    }
    if (atEnd || nextLow > nextHigh) return false;
    states.swap(nextStates);
    low = nextLow;
    high = nextHigh;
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

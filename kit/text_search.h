// Whether a search word or wildcard pattern occurs anywhere in a text: a plain
// word is searched as a substring, a pattern with wildcard characters is
// matched by the wildcard matcher with a '*' on either side. ASCII letters
// compare without case.
#ifndef KIT_TEXT_SEARCH_H_
#define KIT_TEXT_SEARCH_H_

#include <cstddef>
#include <string>
#include <string_view>

// Returns whether `pattern` occurs in `text`. False for an empty pattern. A
// pattern that holds one of "*?[#" (hasWildcard) must match the text, taken up
// to its first NUL byte, as "*" + pattern + "*" (wildcardMatch); any other
// pattern must occur in the text as a substring, ASCII letters without case.
// So "piano" and "pi?no" find "Grand Piano 1", "#" finds any text with a
// digit.
bool searchText(std::string_view pattern, std::string_view text);
bool searchTextStr(const std::string& pattern, const std::string& text);

// Returns whether one of '*', '?', '[', '#' occurs in `text`.
bool hasWildcard(std::string_view text);

// Where a pattern was found: `position` -1 and `length` 0 when it was not.
struct SubstringHit {
  ptrdiff_t position = -1;
  size_t length = 0;
};

// Returns whether `pattern` occurs in `text`, ASCII letters without case, and
// the first occurrence in `hit`. An empty pattern occurs at 0; a pattern
// longer than the text never occurs.
bool findSubstring(std::string_view text, std::string_view pattern, SubstringHit& hit);

// Returns whether the first `n` bytes of `a` and `b` are equal, ASCII letters
// without case. REQUIRES: both hold at least `n` bytes.
bool charsEqual(const char* a, const char* b, size_t n);

#endif  // KIT_TEXT_SEARCH_H_

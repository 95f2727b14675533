/*
 * Implements text search on two paths. searchText sends a pattern with no wildcard to
 * findSubstring, which runs std::search with a comparer that matches ASCII letters without case. A
 * pattern with a wildcard goes instead to wildcardMatch, wrapped in '*' and against the text cut
 * at its first NUL.
 */
#include "kit/text_search.h"

#include <algorithm>

#include "kit/strings.h"
#include "kit/wildcards.h"

namespace {

bool sameIgnoringCase(char a, char b) { return asciiUpper(a) == asciiUpper(b); }

}  // namespace

bool searchText(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return false;
  if (!hasWildcard(pattern)) {
    SubstringHit hit;
    return findSubstring(text, pattern, hit);
  }
  // Only the wildcard path stops at a NUL. The substring path searches every byte.
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string wrapped;
  wrapped.reserve(pattern.size() + 2);
  wrapped += '*';
  wrapped += pattern;
  wrapped += '*';
  return wildcardMatch(text, wrapped);
}

bool searchTextStr(const std::string& pattern, const std::string& text) {
  return searchText(pattern, text);
}

bool hasWildcard(std::string_view text) {
  return text.find_first_of("*?[#") != std::string_view::npos;
}

bool findSubstring(std::string_view text, std::string_view pattern, SubstringHit& hit) {
  // The hit is reset first, so every false return leaves position -1 and length 0.
  hit = SubstringHit();
  if (pattern.size() > text.size()) return false;
  const auto found =
      std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), sameIgnoringCase);
  // std::search returns the start for an empty pattern. This guard keeps an empty pattern on an
  // empty text from counting as a miss, so it is found at 0.
  if (found == text.end() && !pattern.empty()) return false;
  hit.position = found - text.begin();
  hit.length = pattern.size();
  return true;
}

bool charsEqual(const char* a, const char* b, size_t n) {
  return std::equal(a, a + n, b, sameIgnoringCase);
}

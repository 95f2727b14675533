// Wildcard matching and text search on arbitrary patterns and texts: the
// first byte tells how many of the following bytes are the pattern, the
// rest is the text. Beside the sanitizers and the time limit (the work is
// bounded by the product of the lengths), the documented rules must hold:
// a pattern matches itself and "*" matches anything; a search finds exactly
// what the wildcard match of "*pattern*" or the substring search finds; a
// found substring is the pattern up to ASCII case; a pattern that stands in
// the text as it is is found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/text_search.h"
#include "kit/wildcards.h"

namespace {

using fuzz_support::finding;

bool lowerEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && charsEqual(a.data(), b.data(), a.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view pattern = bytes.substr(0, std::min<size_t>(data[0], bytes.size()));
  const std::string_view text = bytes.substr(pattern.size());

  if (!wildcardMatch(pattern, pattern)) finding("a pattern does not match itself");
  if (!wildcardMatch(text, "*")) finding("\"*\" does not match a text");
  const bool matched = wildcardMatch(text, pattern);
  if (pattern == "*" && !matched) finding("\"*\" does not match a text");

  const bool found = searchText(pattern, text);
  const std::string_view beforeNul = text.substr(0, text.find('\0'));
  if (pattern.empty()) {
    if (found) finding("an empty pattern is found");
  } else if (hasWildcard(pattern)) {
    const std::string wrapped = "*" + std::string(pattern) + "*";
    if (found != wildcardMatch(beforeNul, wrapped)) finding("search differs from *pattern*");
    if (beforeNul.find(pattern) != std::string_view::npos && !found) {
      finding("a pattern standing in the text is not found");
    }
  } else {
    SubstringHit hit;
    const bool inText = findSubstring(text, pattern, hit);
    if (found != inText) finding("search differs from the substring search");
    if (inText != (hit.position >= 0)) finding("a hit's position disagrees with its result");
    if (inText) {
      if (hit.length != pattern.size() || static_cast<size_t>(hit.position) > text.size() ||
          !lowerEqual(text.substr(static_cast<size_t>(hit.position), hit.length), pattern)) {
        finding("a hit is not the pattern");
      }
    }
    if (text.find(pattern) != std::string_view::npos && !found) {
      finding("a word standing in the text is not found");
    }
  }

  // File masks: a name is matched by itself and by "*" and "*.*".
  const std::string name(beforeNul.substr(0, beforeNul.find('/')));
  const std::string path = "folder/" + name;
  if (!matchFileMask(path, "*") || !matchFileMask(path, "*.*")) {
    finding("\"*\" or \"*.*\" does not match a file name");
  }
  if (!name.empty() && !matchFileMask(path, name)) finding("a file name does not match itself");
  return 0;
}

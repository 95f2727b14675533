// Reads arbitrary bytes as the lines of an LRC file, writes the elements
// back as LRC text in both modes, and runs the word-tag remover and the
// chord recogniser over every line, so that the sanitizers see every path of
// the LRC reader and writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lyrics/chord_recogniser.h"
#include "tools/lyrics/lrc_text.h"
#include "tools/lyrics/lyric_element.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::string& line : lines) {
    std::string inside;
    if (splitAnnotation(line, inside)) isChordName(inside);
    isChordName(line);
    line = stripWordTags(line);
  }
  LyricElementList list;
  std::string errorText;
  parseLrcLines(lines, list, errorText);
  writeLrcText(list, false);
  writeLrcText(list, true);
  return 0;
}

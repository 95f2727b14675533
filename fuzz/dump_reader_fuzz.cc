// Reads arbitrary bytes as a dump text, split into lines as the dump file
// reader splits them, and sorts what was read, so that the sanitizers see
// any read outside a line and any unit that overflows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "midi/event_list.h"
#include "tools/dump/dump_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  EventInfoList list;
  std::string errorText;
  if (parseDumpText(lines, list, errorText)) list.sort();
  return 0;
}

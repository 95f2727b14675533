// shelfseek on arbitrary bytes saved as a MIDI file: its texts loaded as
// shelfseek loads them, joined into lines and searched with a word and with
// a wildcard pattern, trivial lines passed over or not. Every line comes
// trimmed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "midi/event_list.h"
#include "tools/collection/midi_file_load.h"
#include "tools/collection/shelfseek_text.h"

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;
  EventInfoList list;
  if (loadMidiFile(input, list, true, std::string("t")) == FileLoad::Loaded) {
    for (const std::string& line : assembleTextLines(list)) {
      if (!line.empty() && (isBlank(line.front()) || isBlank(line.back()))) {
        fuzz_support::finding("a line is not trimmed");
      }
      isTrivialLine(line);
    }
  }
  for (const char* pattern : {"la", "*o?e*"}) {
    ShelfseekText seek;
    seek.pattern = pattern;
    seek.trivial = pattern[0] == '*';
    seek.searchFile(input);
  }
  return 0;
}

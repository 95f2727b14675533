// Reads arbitrary bytes as a note list, line by line through both layers of
// the reader (named lines rewritten, letter lines parsed). Every event the
// reader accepts must be one the MIDI writer can write: a list with a header
// whose times fit a MIDI file is written to /dev/null and must succeed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "tools/notelist/note_list_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  EventInfoList list;
  LetterFields fields;
  std::string badWord;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    // A named line goes through its letter line, as the reader's layers
    // hand it on.
    const NamedLine named = convertNamedLine(line, fields);
    if (named != NamedLine::kConverted && named != NamedLine::kLetter) continue;
    const std::string letterLine = named == NamedLine::kConverted ? formatLetterLine(fields) : "";
    if (named == NamedLine::kConverted) line = letterLine;
    const LetterLine parsed = parseLetterLine(line, list, badWord);
    if (parsed == LetterLine::kBadTextType || parsed == LetterLine::kBadMetaType) return 0;
  }
  if (list.empty() || list[0]->typeLetter() != 'H' || list.maxEndUnit() > MidiWrite::kMaxVarLen) {
    return 0;
  }
  if (!writeEventList("/dev/null", list)) std::abort();
  return 0;
}

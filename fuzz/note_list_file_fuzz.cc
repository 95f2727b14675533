// tonebake's own way through a note list: arbitrary bytes saved as a file
// and read by readNoteList in pieces of a few bytes, so that its line source
// joins lines, and CR LF ends, across pieces everywhere. The events must be
// those the lines give one by one in memory (a named line through the letter
// line it stands for), and a list with a header whose times fit a MIDI file
// must be one the writer takes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "tools/notelist/note_list_printer.h"
#include "tools/notelist/note_list_reader.h"

namespace {

using fuzz_support::finding;

// Reads `text` line by line in memory. Returns false where readNoteList
// stops: at a type word that names no type.
bool readLines(std::string_view text, EventInfoList& list) {
  LetterFields fields;
  std::string badWord;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A byte order mark before the first line is no part of it.
    if (start == 0 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    start = end + 1;
    const NamedLine named = convertNamedLine(line, fields);
    if (named != NamedLine::kConverted && named != NamedLine::kLetter) continue;
    const std::string letterLine = named == NamedLine::kConverted ? formatLetterLine(fields) : "";
    const LetterLine parsed =
        parseLetterLine(named == NamedLine::kConverted ? letterLine : line, list, badWord);
    if (parsed == LetterLine::kBadTextType || parsed == LetterLine::kBadMetaType) return false;
  }
  return true;
}

// Every event of `list` in list order, as letter lines.
std::string eventLines(const EventInfoList& list) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  if (out == nullptr) std::abort();
  MidiPrintNotes printer(out);
  printer.values = true;
  printer.header = false;
  for (const auto& event : list) {
    if (event != nullptr) printer.printEvent(*event);
  }
  printer.finish();
  std::fclose(out);
  std::string lines(data, size);
  std::free(data);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::scratchPath("notes.txt");
  if (!fuzz_support::writeBytes(path, data, size)) return 0;
  // Pieces of 1 to 13 bytes, different from one input to the next.
  const size_t piece = 1 + size % 13;
  EventInfoList fromFile;
  const bool fileRead = readNoteList(path, fromFile, piece);
  std::remove(path.c_str());

  EventInfoList fromLines;
  const bool linesRead =
      readLines(std::string_view(reinterpret_cast<const char*>(data), size), fromLines);
  if (fileRead != linesRead) finding("the file and its lines differ in success");
  if (!fileRead) return 0;
  if (eventLines(fromFile) != eventLines(fromLines)) finding("the file and its lines differ");

  if (fromFile.empty() || fromFile[0]->typeLetter() != 'H' ||
      fromFile.maxEndUnit() > MidiWrite::kMaxVarLen) {
    return 0;
  }
  if (!writeEventList("/dev/null", fromFile)) finding("the writer refused what the reader took");
  return 0;
}

// gridout's ways through arbitrary bytes saved as a MIDI file: the table
// written while the file is read (two reads with notes joined or not, and
// one read holding rows back, with room for many held rows and for almost
// none) must be the one writeCsvRows writes for the list the loader gives,
// or fail where loading fails.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "tools/table/csv_writer.h"

namespace {

using fuzz_support::finding;
using fuzz_support::MemoryStream;

// The table of the loaded list, or nothing (with `loaded` false).
std::string listTable(const std::string& path, bool pairNotes, const CsvWriteOptions& options,
                      bool& loaded) {
  EventInfoList list;
  loaded = MidiLoadEvents::load(path, list, pairNotes);
  if (!loaded) return "";
  MemoryStream out;
  if (!writeCsvRows(list, out.file(), options)) finding("writeCsvRows failed on memory");
  return out.take();
}

void compare(const std::string& expected, bool loaded, CsvFileTable& table, bool prepared,
             const CsvWriteOptions& options, const char* way) {
  if (!prepared) {
    if (loaded) finding(std::string(way) + ": prepare failed where loading did not");
    return;
  }
  MemoryStream out;
  bool outputFailed = false;
  const bool written = table.write(out.file(), options, &outputFailed);
  if (outputFailed) finding(std::string(way) + ": a write to memory failed");
  if (written != loaded) finding(std::string(way) + ": differs from loading in success");
  if (written && out.take() != expected) finding(std::string(way) + ": differs from the list");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;
  CsvWriteOptions options;
  if (size & 1) options.separator = ",";
  if (size & 2) options.middleOctave = 3;

  for (const bool pairNotes : {false, true}) {
    bool loaded = false;
    const std::string expected = listTable(input, pairNotes, options, loaded);
    CsvFileTable table;
    const bool prepared = table.prepare(input, pairNotes);
    compare(expected, loaded, table, prepared, options, pairNotes ? "paired" : "two reads");
  }
  bool loaded = false;
  const std::string expected = listTable(input, false, options, loaded);
  for (const size_t holdBytes : {size_t{4} << 20, size_t{64}}) {
    CsvFileTable table;
    table.holdBytes = holdBytes;
    table.prepareOneRead(input);
    compare(expected, loaded, table, true, options, "one read");
  }
  return 0;
}

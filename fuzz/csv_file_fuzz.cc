// gridin's own way through a CSV event table: arbitrary bytes saved as a
// file and read in small pieces (so that refills, fields carried into the
// next piece and the whole-line reader meet every boundary), the events
// kept packed per track and written by CsvPackedTracks::write. The rows must
// be those the table gives in memory, and the file written must be the one
// writeEventList writes for the list of the same table's events.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "tools/csv/csv_events.h"
#include "tools/csv/csv_packed_tracks.h"
#include "tools/csv/csv_reader.h"

namespace {

using fuzz_support::finding;

std::string rowsOf(CsvReader& reader) {
  CsvRow row;
  std::string out;
  while (reader.readRow(row)) {
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string* field = row.fieldText(i);
      out += field == nullptr ? "-" : "[" + *field + "]";
    }
    out += "\n";
  }
  return out;
}

std::FILE* messages() {
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string table = fuzz_support::scratchPath("table.csv");
  const std::string packedMidi = fuzz_support::scratchPath("packed.mid");
  const std::string listMidi = fuzz_support::scratchPath("list.mid");
  if (!fuzz_support::writeBytes(table, text)) return 0;
  // Pieces of 1 to 13 bytes, different from one input to the next.
  const size_t piece = 1 + size % 13;

  std::string fileRows;
  if (std::FILE* file = std::fopen(table.c_str(), "rb")) {
    CsvReader reader(file, piece);
    fileRows = rowsOf(reader);
    std::fclose(file);
  }
  CsvReader memory(text);
  if (fileRows != rowsOf(memory)) finding("the rows of the file differ from those in memory");

  CsvPackedTracks tracks;
  std::string packedError;
  bool packedRead = false;
  if (std::FILE* file = std::fopen(table.c_str(), "rb")) {
    CsvReader reader(file, piece);
    packedRead = readCsvEventsInto(reader, tracks, CsvReadOptions(), messages(), &packedError);
    std::fclose(file);
  }
  EventInfoList list;
  std::string listError;
  CsvReader listReader(text);
  const bool listRead = readCsvEvents(listReader, list, CsvReadOptions(), messages(), &listError);
  if (packedRead != listRead) finding("packed and listed reads differ in success");
  if (listRead) {
    ensureHeader(list);
    const bool listWritten = writeEventList(listMidi, list);
    const bool packedWritten = tracks.write(packedMidi);
    if (listWritten != packedWritten) finding("packed and listed files differ in success");
    if (listWritten && fuzz_support::readBytes(listMidi) != fuzz_support::readBytes(packedMidi)) {
      finding("packed and listed files differ");
    }
  }
  for (const std::string* path : {&table, &packedMidi, &listMidi}) std::remove(path->c_str());
  return 0;
}

// gridout's ways through arbitrary bytes saved as a MIDI file: the table
// written while the file is read (two reads with notes joined or not, or one
// read holding rows back, with room for many held rows or for almost none)
// must be the one writeCsvRows writes for the list the loader gives, or fail
// where loading fails. Each input takes one of the ways, by a hash of its
// bytes, so that a run tries many inputs. The table is written row by row,
// within 256 bytes for each byte of the file (and its header row); the table
// of a file that loads without a warning must build, through gridin, a file
// of the same events, in any order within a tick, less the README's listed
// losses: the shape of the tracks, system-exclusive messages cut at their
// first F7 or given one, damaged values, a tempo of 0 as 500000.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/round_trip.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "tools/csv/csv_writer.h"
#include "tools/csv/gridin.h"

namespace {

using fuzz_support::finding;

constexpr size_t kKeptTable = size_t{1} << 20;

enum class Way { TwoReads, Paired, OneRead, OneReadHoldingLittle };

void compare(const round_trip::BoundedStream& expected, bool loaded, CsvFileTable& table,
             bool prepared, const CsvWriteOptions& options, uint64_t bound) {
  if (!prepared) {
    if (loaded) finding("prepare failed where loading did not");
    return;
  }
  round_trip::BoundedStream out(bound, kKeptTable, "the streamed table");
  bool outputFailed = false;
  const bool written = table.write(out.file(), options, &outputFailed);
  out.close();
  if (outputFailed) finding("a write to memory failed");
  if (written != loaded) finding("the streamed table differs from loading in success");
  if (written && (out.count() != expected.count() || out.text() != expected.text())) {
    finding("the streamed table differs from the list's");
  }
}

void checkRoundTrip(const std::string& input, const std::string& table,
                    const CsvWriteOptions& options) {
  EventInfoList original;
  if (!round_trip::loadsCleanly(input, original)) return;
  const std::string csv = fuzz_support::scratchPath("table.csv");
  const std::string back = fuzz_support::scratchPath("back.mid");
  if (!fuzz_support::writeBytes(csv, table)) return;
  CsvReadOptions readOptions;
  readOptions.middleOctave = options.middleOctave;
  if (!convertCsvToMidi(csv, back, readOptions)) finding("gridin refuses the table");
  round_trip::checkSameEvents(original, back,
                              round_trip::tableLosses(round_trip::Losses::TempoZero::Default),
                              "gridout and gridin");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;
  // FNV-1a: the way and the options follow every byte.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  CsvWriteOptions options;
  if (hash & 1) options.separator = ",";
  if (hash & 2) options.middleOctave = 3;
  const Way way = static_cast<Way>((hash >> 2) & 3);
  const bool pairNotes = way == Way::Paired;
  const uint64_t bound = uint64_t{256} * size + 4096;

  EventInfoList list;
  const bool loaded = MidiLoadEvents::load(input, list, pairNotes);
  round_trip::BoundedStream expected(bound, kKeptTable, "the table");
  if (loaded && !writeCsvRows(list, expected.file(), options)) finding("writeCsvRows failed");
  expected.close();

  CsvFileTable table;
  bool prepared = true;
  if (way == Way::TwoReads || way == Way::Paired) {
    prepared = table.prepare(input, pairNotes);
  } else {
    table.holdBytes = way == Way::OneRead ? size_t{4} << 20 : 64;
    table.prepareOneRead(input);
  }
  compare(expected, loaded, table, prepared, options, bound);
  if (loaded && expected.whole()) checkRoundTrip(input, expected.text(), options);
  return 0;
}

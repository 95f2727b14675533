// tonelog on arbitrary bytes saved as a MIDI file: both line forms, the unit
// and millisecond columns alone and together, a kind filter and both first
// program numbers, so that the sanitizers see every line the note list
// printer makes of a broken file. The list is written per event, so it stays
// within 256 bytes for each byte of the file (and a header line). The lists
// that carry a file back (both columns, every kind, programs counted from 1)
// of a file that loads without a warning must build, through the note list
// reader and the MIDI writer, a file of the same events, in any order within
// a tick, less the README's listed losses: the shape of the tracks,
// system-exclusive messages cut at their first F7 or given one, damaged
// values and tempos of 0.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/round_trip.h"
#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "tools/notelist/note_list_printer.h"
#include "tools/notelist/note_list_reader.h"
#include "tools/notelist/tonelog.h"

namespace {

using fuzz_support::finding;

constexpr size_t kKeptList = size_t{1} << 20;

struct Run {
  TonelogOptions options;
  std::optional<std::string> types;
  bool carriesBack;
};

// Lists `input` into `out`; true when the whole file was read.
bool printList(const std::string& input, const Run& run, std::FILE* out) {
  MidiPrintNotes printer(out);
  printer.units = run.options.units;
  printer.time = run.options.time;
  printer.header = run.options.header;
  printer.values = run.options.values;
  printer.programBase = run.options.programBase;
  Tonelogs collector(input, run.types);
  if (!collector.isOpen()) return false;
  collector.printer = &printer;
  const bool read = collector.read();
  if (!printer.finish()) finding("a list could not be written to memory");
  return read;
}

void checkRoundTrip(const EventInfoList& original, const std::string& text) {
  const std::string list = fuzz_support::scratchPath("list.txt");
  const std::string back = fuzz_support::scratchPath("back.mid");
  if (!fuzz_support::writeBytes(list, text)) return;
  EventInfoList read;
  if (!readNoteList(list, read)) finding("the note list is refused");
  std::string failure;
  if (!writeEventList(back, read, &failure)) finding("the list's file is refused: " + failure);
  round_trip::checkSameEvents(original, back,
                              round_trip::tableLosses(round_trip::Losses::TempoZero::Dropped),
                              "tonelog and tonebake");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  fuzz_support::isolateSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;
  const Run kRuns[] = {
      {{}, std::nullopt, true},
      {{.values = true, .programBase = 0}, std::nullopt, false},
      {{.time = false, .header = false}, std::nullopt, false},
      {{.units = false}, std::nullopt, false},
      {{.header = false, .values = true}, std::nullopt, true},
      {{.units = false, .values = true}, "NPtxMEB", false},
  };
  EventInfoList original;
  const bool clean = round_trip::loadsCleanly(input, original);
  for (const Run& run : kRuns) {
    round_trip::BoundedStream list(uint64_t{256} * size + 4096, kKeptList, "the note list");
    const bool read = printList(input, run, list.file());
    list.close();
    if (clean && run.carriesBack && read && list.whole()) checkRoundTrip(original, list.text());
  }
  return 0;
}

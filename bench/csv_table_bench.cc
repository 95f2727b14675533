// gridout and gridin on a generated 16-track song of 2 million MIDI events:
// the whole conversion from the MIDI file to the table and back, and the
// table writer alone on events already in memory. Items are MIDI events (a
// note counts as its note-on and its note-off).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_write.h"
#include "tools/csv/csv_writer.h"
#include "tools/csv/gridin.h"
#include "tools/csv/gridout.h"

namespace {

constexpr int kTracks = 16;
constexpr int kNotesPerTrack = 62500;  // 2 MIDI events each
constexpr uint32_t kStep = 24;         // units from note to note at division 96

EventInfoList generatedSong() {
  EventInfoList list;
  list.add(std::make_unique<HeaderInfo>(1, 96, kTracks));
  for (int i = 0; i < kNotesPerTrack; ++i) {
    for (int track = 1; track <= kTracks; ++track) {
      auto note = std::make_unique<NoteInfo>();
      note->track = track;
      note->channel = static_cast<uint8_t>(track);
      note->startUnit = static_cast<uint32_t>(i) * kStep;
      note->offUnit = note->startUnit + kStep / 2;
      note->key = static_cast<uint8_t>(36 + (i + track) % 60);
      note->onVelocity = 100;
      note->onSeen = true;
      note->offSeen = true;
      list.add(std::move(note));
    }
  }
  return list;
}

std::string benchPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("csv_table_bench_" + name)).string();
}

// The generated song as a MIDI file and as its table, made once.
const std::string& songFile() {
  static const std::string path = [] {
    std::string midi = benchPath("song.mid");
    EventInfoList list = generatedSong();
    if (!writeEventList(midi, list)) std::fputs("cannot write the song\n", stderr);
    return midi;
  }();
  return path;
}

const std::string& songTable() {
  static const std::string path = [] {
    std::string table = benchPath("song.csv");
    if (!convertToCsv(songFile(), table, false, CsvWriteOptions())) {
      std::fputs("cannot write the table\n", stderr);
    }
    return table;
  }();
  return path;
}

constexpr int64_t kMidiEvents = int64_t{kTracks} * kNotesPerTrack * 2;

void BM_GridoutWhole(benchmark::State& state) {
  const std::string output = benchPath("out.csv");
  for (auto _ : state) {
    if (!convertToCsv(songFile(), output, false, CsvWriteOptions())) state.SkipWithError("failed");
  }
  state.SetItemsProcessed(state.iterations() * kMidiEvents);
  std::filesystem::remove(output);
}
BENCHMARK(BM_GridoutWhole)->Unit(benchmark::kMillisecond);

void BM_CsvRowsOnly(benchmark::State& state) {
  EventInfoList list;
  MidiLoadEvents::load(songFile(), list, false);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    if (!writeCsvRows(list, sink, CsvWriteOptions())) state.SkipWithError("failed");
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * kMidiEvents);
}
BENCHMARK(BM_CsvRowsOnly)->Unit(benchmark::kMillisecond);

void BM_GridinWhole(benchmark::State& state) {
  const std::string output = benchPath("back.mid");
  for (auto _ : state) {
    if (!convertCsvToMidi(songTable(), output, CsvReadOptions())) state.SkipWithError("failed");
  }
  state.SetItemsProcessed(state.iterations() * kMidiEvents);
  std::filesystem::remove(output);
}
BENCHMARK(BM_GridinWhole)->Unit(benchmark::kMillisecond);

void BM_CsvEventsOnly(benchmark::State& state) {
  for (auto _ : state) {
    EventInfoList list;
    std::string errorText;
    if (!readCsvEventsFromFile(songTable(), list, CsvReadOptions(), stderr, &errorText)) {
      state.SkipWithError("failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kMidiEvents);
}
BENCHMARK(BM_CsvEventsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

// Writing event lists as MIDI files: one track of many overlapping notes,
// which keeps the note-off queue busy, and many tracks in one list, which a
// writer that walks the whole list per track would pay for quadratically.
// Each size is run twice over, so that the time per event shows whether it
// stays flat.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "midi/event_list.h"
#include "midi/midi_write.h"

namespace {

std::string outputPath() {
  return (std::filesystem::temp_directory_path() / "midi_write_bench.mid").string();
}

EventInfoList overlappingNotes(int noteCount) {
  EventInfoList list;
  list.add(std::make_unique<HeaderInfo>(1, 480, 1));
  for (int i = 0; i < noteCount; ++i) {
    auto note = std::make_unique<NoteInfo>();
    note->track = 1;
    note->channel = static_cast<uint8_t>(1 + i % 16);
    note->startUnit = static_cast<uint32_t>(i) * 10;
    // About a hundred notes sound at any time.
    note->offUnit = note->startUnit + 1000 + static_cast<uint32_t>(i % 7);
    note->key = static_cast<uint8_t>(36 + i % 60);
    note->onVelocity = 100;
    note->onSeen = note->offSeen = true;
    list.add(std::move(note));
  }
  return list;
}

EventInfoList manyTracks(int trackCount, int eventsPerTrack) {
  EventInfoList list;
  list.add(std::make_unique<HeaderInfo>(1, 480, trackCount));
  for (int track = 1; track <= trackCount; ++track) {
    for (int i = 0; i < eventsPerTrack; ++i) {
      auto control = std::make_unique<ControlInfo>();
      control->track = track;
      control->channel = static_cast<uint8_t>(1 + track % 16);
      control->startUnit = static_cast<uint32_t>(i) * 12;
      control->controller = 7;
      control->value = static_cast<uint8_t>(i % 128);
      list.add(std::move(control));
    }
  }
  return list;
}

void writeList(benchmark::State& state, EventInfoList& list) {
  const std::string path = outputPath();
  for (auto _ : state) {
    if (!writeEventList(path, list)) state.SkipWithError("writing failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
  std::filesystem::remove(path);
}

void BM_OverlappingNotes(benchmark::State& state) {
  EventInfoList list = overlappingNotes(static_cast<int>(state.range(0)));
  writeList(state, list);
}
BENCHMARK(BM_OverlappingNotes)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_ManyTracks(benchmark::State& state) {
  EventInfoList list = manyTracks(64, static_cast<int>(state.range(0)));
  writeList(state, list);
}
BENCHMARK(BM_ManyTracks)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

// Dump text of a generated 16-track song of 2 million MIDI events: the dump
// writer on events already in memory. Items are MIDI events (a note counts
// as its note-on and its note-off).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "tools/dump/dump_writer.h"

namespace {

constexpr int kTracks = 16;
constexpr int kNotesPerTrack = 62500;  // 2 MIDI events each
constexpr uint32_t kStep = 24;         // units from note to note at division 96

// The events as the loader delivers them: in time order, at equal times by
// track, notes paired.
EventInfoList generatedSong() {
  EventInfoList list;
  list.add(std::make_unique<HeaderInfo>(1, 96, kTracks));
  for (int i = 0; i < kNotesPerTrack; ++i) {
    for (int track = 1; track <= kTracks; ++track) {
      auto note = std::make_unique<NoteInfo>();
      note->track = track;
      note->channel = static_cast<uint8_t>(track);
      note->startUnit = static_cast<uint32_t>(i) * kStep;
      note->offUnit = note->startUnit + (i % 9 == 0 ? 400 : kStep / 2);  // some tie over bars
      note->key = static_cast<uint8_t>(36 + (i + track) % 60);
      note->onVelocity = 100;
      note->onSeen = true;
      note->offSeen = true;
      list.add(std::move(note));
    }
  }
  return list;
}

void BM_DumpWriter(benchmark::State& state) {
  EventInfoList list = generatedSong();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    if (!writeDump(list, sink, {})) state.SkipWithError("write failed");
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * int64_t{kTracks} * kNotesPerTrack * 2);
}
BENCHMARK(BM_DumpWriter)->Unit(benchmark::kMillisecond);

}  // namespace

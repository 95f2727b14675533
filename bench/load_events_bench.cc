// Loading speed of whole files into an event list: a generated 16-track file
// of busy tracks, plain and with one note held from the first tick to the
// last (which keeps every later event waiting in the collector's queue), at
// two sizes, in events per second. Both must scale linearly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"

namespace {

void appendTrack(std::vector<uint8_t>& file, const std::vector<uint8_t>& events) {
  const uint32_t length = static_cast<uint32_t>(events.size());
  file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(length >> 24),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)});
  file.insert(file.end(), events.begin(), events.end());
}

// Notes, controllers and pitch bends on 16 tracks; with `holdNote` track 1
// also holds one note across the whole file. Returns the path of the file
// and its number of events in `*eventCount` (a paired note counts once).
std::string writeFile(int64_t totalEvents, bool holdNote, int64_t* eventCount) {
  const int tracks = 16;
  const int64_t perTrack = totalEvents / tracks;
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, tracks, 0x01, 0xE0};
  *eventCount = 1;  // the header
  for (int t = 0; t < tracks; ++t) {
    std::vector<uint8_t> events = {0x00, 0xFF, 0x03, 0x04, 'b', 'e', 'n', 'c'};
    int64_t count = 1;
    if (holdNote && t == 0) {
      events.insert(events.end(), {0x00, 0x9F, 0x01, 0x40});
      ++count;
    }
    const uint8_t channel = static_cast<uint8_t>(t & 0x0F);
    for (int i = 0; count < perTrack - 2; ++i) {
      const uint8_t key = static_cast<uint8_t>(36 + i % 48);
      events.insert(events.end(), {0x00, static_cast<uint8_t>(0x90 | channel), key, 0x64});
      events.insert(events.end(), {0x78, key, 0x00});  // running status note-off
      events.insert(events.end(), {0x00, static_cast<uint8_t>(0xB0 | channel), 0x07,
                                   static_cast<uint8_t>(i & 0x7F)});
      events.insert(events.end(), {0x81, 0x00, static_cast<uint8_t>(0xE0 | channel), 0x00, 0x40});
      count += 3;
    }
    if (holdNote && t == 0) events.insert(events.end(), {0x01, 0x8F, 0x01, 0x00});
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    *eventCount += count + 1;
    appendTrack(file, events);
  }
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("load_events_bench_" + std::to_string(totalEvents) + (holdNote ? "_held" : "") + ".mid"))
          .string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// Arguments: total events, whether one note is held throughout.
void BM_LoadEvents(benchmark::State& state) {
  int64_t eventCount = 0;
  const std::string path = writeFile(state.range(0), state.range(1) != 0, &eventCount);
  for (auto _ : state) {
    EventInfoList list;
    const bool ok = MidiLoadEvents::load(path, list);
    if (!ok || static_cast<int64_t>(list.size()) != eventCount) {
      state.SkipWithError("the file did not load whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * eventCount);
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadEvents)
    ->Args({2000000, 0})
    ->Args({8000000, 0})
    ->Args({2000000, 1})
    ->Args({8000000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

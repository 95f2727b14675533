// Loading files whose system-exclusive messages make the reader look for
// their F7: 2 tracks of messages interleaved in time, so that the merged
// reader goes from one track to the other at every message. The searches
// must stay linear: the 4x file takes 4x the time.
//   - "no length": every stored length is four bytes with the top bit set,
//     which decode to nothing, so each message ends at the next F7;
//   - "packets": F0 01 41, first packets without F7 (the shape that used to
//     rescan the rest of its chunk for every message).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"

namespace {

enum Shape { kNoLength = 0, kPackets = 1 };

// Writes a format 1 file of 2 tracks with `perTrack` messages each and
// returns its path.
std::string writeFile(int64_t perTrack, Shape shape) {
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  for (int track = 0; track < 2; ++track) {
    std::vector<uint8_t> events;
    for (int64_t i = 0; i < perTrack; ++i) {
      if (shape == kNoLength) {
        events.insert(events.end(), {0x01, 0xF0, 0x81, 0x81, 0x81, 0x81});
        events.insert(events.end(), 24, 0x41);
        events.push_back(0xF7);
      } else {
        events.insert(events.end(), {0x01, 0xF0, 0x01, 0x41});
      }
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    const uint32_t length = static_cast<uint32_t>(events.size());
    file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(length >> 24),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)});
    file.insert(file.end(), events.begin(), events.end());
  }
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("sysex_search_bench_" + std::to_string(perTrack) + "_" + std::to_string(shape) + ".mid"))
          .string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// Arguments: messages per track, shape. The warnings of every message
// ("end of sysex not found", "invalid sysex data value used") go to
// /dev/null, so that the terminal's speed is not measured.
void BM_LoadSysexSearches(benchmark::State& state) {
  if (std::freopen("/dev/null", "w", stderr) == nullptr) {
    state.SkipWithError("cannot silence standard error");
    return;
  }
  const int64_t perTrack = state.range(0);
  const std::string path = writeFile(perTrack, static_cast<Shape>(state.range(1)));
  // The header, every message and the two ends of track.
  const int64_t eventCount = 1 + 2 * perTrack + 2;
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
BENCHMARK(BM_LoadSysexSearches)
    ->Args({100000, kNoLength})
    ->Args({400000, kNoLength})
    ->Args({100000, kPackets})
    ->Args({400000, kPackets})
    ->Unit(benchmark::kMillisecond);

}  // namespace

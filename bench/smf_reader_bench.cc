// Reading speed of the SMF reader: a generated 16-track file of about two
// million events read with the default handlers, in events per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi/midi_read.h"

namespace {

void appendTrack(std::vector<uint8_t>& file, const std::vector<uint8_t>& events) {
  const uint32_t length = static_cast<uint32_t>(events.size());
  file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(length >> 24),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)});
  file.insert(file.end(), events.begin(), events.end());
}

// Notes, controllers, pitch bends and a few metas per track, as in a busy
// song; returns the file and counts its events in `*eventCount`.
std::vector<uint8_t> makeFile(int tracks, int eventsPerTrack, int64_t* eventCount) {
  std::vector<uint8_t> file = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<uint8_t>(tracks), 0x01, 0xE0};
  *eventCount = 0;
  for (int t = 0; t < tracks; ++t) {
    std::vector<uint8_t> events = {0x00, 0xFF, 0x03, 0x04, 'b',  'e',  'n', 'c',
                                   0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    uint8_t channel = static_cast<uint8_t>(t & 0x0F);
    int count = 2;
    for (int i = 0; count < eventsPerTrack - 1; ++i) {
      uint8_t key = static_cast<uint8_t>(36 + i % 48);
      events.insert(events.end(), {0x00, static_cast<uint8_t>(0x90 | channel), key, 0x64});
      events.insert(events.end(), {0x78, key, 0x00});  // running status note-off
      events.insert(events.end(), {0x00, static_cast<uint8_t>(0xB0 | channel), 0x07,
                                   static_cast<uint8_t>(i & 0x7F)});
      events.insert(events.end(), {0x81, 0x00, static_cast<uint8_t>(0xE0 | channel), 0x00, 0x40});
      count += 4;
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    *eventCount += count + 1;
    appendTrack(file, events);
  }
  return file;
}

void BM_ReadWithDefaultHandlers(benchmark::State& state) {
  int64_t eventCount = 0;
  const std::vector<uint8_t> file = makeFile(16, 125000, &eventCount);
  for (auto _ : state) {
    MidiRead reader;
    reader.openMemory(std::span<const uint8_t>(file), MidiBuffer::kReadWindow);
    bool ok = reader.read();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * eventCount);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ReadWithDefaultHandlers)->Unit(benchmark::kMillisecond);

}  // namespace

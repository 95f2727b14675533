// Dump text of a generated 16-track song of 2 million MIDI events: the whole
// of ledgerout from the MIDI file to the text, and the dump writer alone on
// events already in memory (with the sort that writeDump does first, here of
// a list already in order). Items are MIDI events (a note counts as its
// note-on and its note-off).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "tools/dump/dump_writer.h"
#include "tools/dump/ledgerout.h"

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

void appendVarLen(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[5];
  int count = 0;
  do {
    bytes[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(bytes[--count] | 0x80);
  out.push_back(bytes[0]);
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  while (bytes-- > 0) out.push_back(static_cast<uint8_t>(value >> (8 * bytes)));
}

// The same song as a format 1 file: per track a note every kStep units on
// the track's own channel, without running status.
std::string writeGeneratedFile() {
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
  appendBigEndian(file, 6, 4);
  appendBigEndian(file, 1, 2);
  appendBigEndian(file, kTracks, 2);
  appendBigEndian(file, 96, 2);
  for (int track = 1; track <= kTracks; ++track) {
    std::vector<uint8_t> events;
    uint8_t channel = static_cast<uint8_t>(track - 1);
    for (int i = 0; i < kNotesPerTrack; ++i) {
      uint8_t key = static_cast<uint8_t>(36 + (i + track) % 60);
      appendVarLen(events, i == 0 ? 0 : kStep / 2);
      events.insert(events.end(), {static_cast<uint8_t>(0x90 | channel), key, 100});
      appendVarLen(events, kStep / 2);
      events.insert(events.end(), {static_cast<uint8_t>(0x80 | channel), key, 0});
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    appendBigEndian(file, static_cast<uint32_t>(events.size()), 4);
    file.insert(file.end(), events.begin(), events.end());
  }
  std::string path = (std::filesystem::temp_directory_path() / "ledgerout_bench.mid").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

void BM_Ledgerout(benchmark::State& state) {
  std::string input = writeGeneratedFile();
  for (auto _ : state) {
    if (!dumpToFile(input, "/dev/null", {})) state.SkipWithError("ledgerout failed");
  }
  std::filesystem::remove(input);
  state.SetItemsProcessed(state.iterations() * int64_t{kTracks} * kNotesPerTrack * 2);
}
BENCHMARK(BM_Ledgerout)->Unit(benchmark::kMillisecond);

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

// byteout's listing of a generated 10 MB MIDI file, read from disk and
// written to /dev/null: bytes of MIDI file listed per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "midi/midi_read.h"
#include "tools/dump/hex_dump_writer.h"

namespace {

// Appends the low byteCount bytes of value, most significant first: value 480 with byteCount 2
// gives 0x01 (shift 8), then 0xE0 (shift 0).
void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int byteCount) {
  for (int shift = (byteCount - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// A format 1 file of 16 tracks of about 640 KB each: notes under running
// status, controllers, program changes, lyrics, tempo changes and now and
// then a system exclusive message.
std::vector<uint8_t> makeFile(size_t targetSize) {
  const int kTracks = 16;
  // Header chunk: the tag, a length of 6 as four bytes and format 1 as two; the track count and a
  // division of 480 follow as two bytes each.
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  appendBigEndian(file, kTracks, 2);
  appendBigEndian(file, 480, 2);
  for (int track = 0; track < kTracks; ++track) {
    std::vector<uint8_t> events;
    uint8_t channel = static_cast<uint8_t>(track);
    // Stops once the track's events reach targetSize / kTracks bytes, 625000 for 10 MB, so each
    // track overshoots by at most one pass of the body.
    for (uint32_t i = 0; events.size() < targetSize / kTracks; ++i) {
      uint8_t key = static_cast<uint8_t>(36 + i % 48);
      events.insert(events.end(), {0x00, static_cast<uint8_t>(0x90 | channel), key, 0x50});
      // Delta 0x83 0x60 is a variable-length 480, a quarter note at division 480; with no status
      // byte, this note-on of velocity 0 runs under the status of the line before.
      events.insert(events.end(), {0x83, 0x60, key, 0x00});
      if (i % 16 == 0)
        events.insert(events.end(), {0x00, static_cast<uint8_t>(0xB0 | channel), 0x07, 0x64});
      if (i % 64 == 0)
        events.insert(events.end(), {0x00, static_cast<uint8_t>(0xC0 | channel), 0x05});
      if (i % 8 == 0) events.insert(events.end(), {0x00, 0xFF, 0x05, 0x04, 'l', 'a', ' ', '/'});
      if (i % 128 == 0) events.insert(events.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
      if (i % 256 == 0)
        events.insert(events.end(), {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    }
    // Each track closes with an end-of-track meta; only then is the chunk length, the byte count
    // of events, written.
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    appendBigEndian(file, static_cast<uint32_t>(events.size()), 4);
    file.insert(file.end(), events.begin(), events.end());
  }
  return file;
}

void BM_ListFile(benchmark::State& state) {
  // The file is built and written once, outside the timed loop; each pass then opens, reads and
  // lists it anew through a fresh reader and writer.
  std::vector<uint8_t> bytes = makeFile(10 * 1000 * 1000);
  std::string path = std::string(P_tmpdir) + "/byteout_bench.mid";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    state.SkipWithError("cannot write the generated file");
    return;
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    MidiRead reader(path);
    HexDumpWriter writer(reader, sink, path);
    bool complete = writer.dumpMidiFile();
    // flush runs first and on every pass, even when the listing stopped short; a pass fails if
    // either call reports failure.
    if (!writer.flush() || !complete) state.SkipWithError("listing failed");
  }
  std::fclose(sink);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ListFile)->Unit(benchmark::kMillisecond);

}  // namespace

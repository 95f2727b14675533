// ledgerin's conversion of a dump text of 2 million event lines of 16 tracks
// into a MIDI file: reading the dump, sorting the events and writing the
// file. Once in measure order, as ledgerout writes it, and once reordered
// track by track, so that the sort has to merge the tracks. Reading alone is
// measured too, so that the reader's share shows. Items are event lines.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/files.h"
#include "kit/strings.h"
#include "kit/temp_files.h"
#include "midi/event_list.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/ledgerin.h"

namespace {

constexpr int kTracks = 16;
constexpr int kLinesPerTrack = 125000;
constexpr int kUnitsPerLine = 24;  // at resolution 96 in 4/4: 16 lines per measure

std::string tickText(int tick) { return zeroPad(toDecimal(tick), 3); }

// One event line of `track` at line `index` of that track, with `position`
// in front: mostly notes, every fourth a controller.
void appendEventLine(std::string& out, const std::string& position, int track, int index) {
  out += padRightTo10(position);
  out += " T:" + zeroPad(toDecimal(track), 2) + " C:" + zeroPad(toDecimal(track), 2) + " ";
  if (index % 4 == 3) {
    out += "CTRL:volume Value:" + toDecimal(index % 128);
  } else {
    out += "Note:c" + toDecimal(3 + index % 4) + " Vel:100 VelOff:0 Len:0.012";
  }
  out += kLineEnd;
}

std::string measureOrderDump() {
  std::string out = "LEDGEROUT Version:1 Resolution:96 Tracks:16\n";
  const int linesPerMeasure = 384 / kUnitsPerLine;
  for (int index = 0; index < kLinesPerTrack; ++index) {
    int unit = (index % linesPerMeasure) * kUnitsPerLine;
    int measure = index / linesPerMeasure + 1;
    if (index % linesPerMeasure == 0) {
      out += 'M';
      out += zeroPad(toDecimal(measure), 3);
      out += "\t======= Beat:4/4\n";
    }
    std::string position = std::string(1, 'M');
    position += zeroPad(toDecimal(measure), 3);
    position += '.';
    position += toDecimal(unit / 96 + 1);
    position += '.';
    position += tickText(unit % 96);
    for (int track = 1; track <= kTracks; ++track) appendEventLine(out, position, track, index);
  }
  return out;
}

// Every track in turn from the start; positions are ticks into one long
// first measure, which the reader allows.
std::string trackOrderDump() {
  std::string out = "LEDGEROUT Version:1 Resolution:96 Tracks:16\nM001\t======= Beat:4/4\n";
  for (int track = 1; track <= kTracks; ++track) {
    for (int index = 0; index < kLinesPerTrack; ++index) {
      appendEventLine(out, "M001.1." + tickText(index * kUnitsPerLine), track, index);
    }
  }
  return out;
}

void convert(benchmark::State& state, const std::string& dump) {
  std::string dumpPath = uniqueNewFileName(tempFolder(), ".dmp");
  std::string midiPath = uniqueTempMidiFile();
  if (dumpPath.empty() || midiPath.empty() || !writeTextFile(dump, dumpPath)) {
    state.SkipWithError("cannot write the dump file");
    return;
  }
  std::string errorText;
  // One conversion before timing, so that the heap has grown to its size.
  if (!convertDumpFile(dumpPath, midiPath, errorText)) state.SkipWithError(errorText.c_str());
  for (auto _ : state) {
    if (!convertDumpFile(dumpPath, midiPath, errorText)) state.SkipWithError(errorText.c_str());
  }
  deleteFileIfPresentStr(dumpPath);
  deleteFileIfPresentStr(midiPath);
  state.SetItemsProcessed(state.iterations() * int64_t{kTracks} * kLinesPerTrack);
}

// Reads the dump into an event list and nothing more.
void read(benchmark::State& state, const std::string& dump) {
  std::string dumpPath = uniqueNewFileName(tempFolder(), ".dmp");
  if (dumpPath.empty() || !writeTextFile(dump, dumpPath)) {
    state.SkipWithError("cannot write the dump file");
    return;
  }
  std::string errorText;
  EventInfoList list;
  if (!readDumpFile(dumpPath, list, errorText)) state.SkipWithError(errorText.c_str());
  for (auto _ : state) {
    if (!readDumpFile(dumpPath, list, errorText)) state.SkipWithError(errorText.c_str());
  }
  deleteFileIfPresentStr(dumpPath);
  state.SetItemsProcessed(state.iterations() * int64_t{kTracks} * kLinesPerTrack);
}

void BM_ReadDumpMeasureOrder(benchmark::State& state) { read(state, measureOrderDump()); }
BENCHMARK(BM_ReadDumpMeasureOrder)->Unit(benchmark::kMillisecond);

void BM_LedgerinMeasureOrder(benchmark::State& state) { convert(state, measureOrderDump()); }
BENCHMARK(BM_LedgerinMeasureOrder)->Unit(benchmark::kMillisecond);

void BM_LedgerinTrackOrder(benchmark::State& state) { convert(state, trackOrderDump()); }
BENCHMARK(BM_LedgerinTrackOrder)->Unit(benchmark::kMillisecond);

}  // namespace

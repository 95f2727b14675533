// Reading a text file as lines: a dump-sized file of short lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/files.h"
#include "kit/temp_files.h"

namespace {

// Writes 200,000 copies of one 34-byte CRLF line, 6,800,000 bytes in all, before the loop, so only
// readTextLines is timed; the bytes processed per iteration are that whole text.
void BM_ReadTextLines(benchmark::State& state) {
  const std::string path = uniqueTempMidiFile();
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "  1:1:000  On   ch=1  n=c5 v=100\r\n";
  if (!writeTextFile(text, path)) state.SkipWithError("cannot write the input file");
  std::vector<std::string> lines;
  std::string error;
  // `lines` and `error` are reused by every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(readTextLines(lines, path, error));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadTextLines)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs a command that writes 100 MB to its standard output through
// batchmill's command runner: the output is read and dropped piece by piece,
// so the peak memory of this process must not grow with it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

#include "tools/collection/command_runner.h"

namespace {

// Peak resident memory of this process so far, in KiB.
int64_t peakMemoryKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_DrainCommandOutput(benchmark::State& state) {
  const int64_t bytes = state.range(0);
  const std::string script = "head -c " + std::to_string(bytes) + " /dev/zero";
  CommandRunner runner;
  const int64_t peakBefore = peakMemoryKiB();
  for (auto _ : state) {
    CommandEnd end;
    if (!runner.run(script, {}, end) || end.exitStatus != 0 || end.signal != 0 ||
        runner.bytesDrained() != static_cast<uint64_t>(bytes)) {
      state.SkipWithError("the command did not run as expected");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["peak_growth_KiB"] = static_cast<double>(peakMemoryKiB() - peakBefore);
}
BENCHMARK(BM_DrainCommandOutput)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

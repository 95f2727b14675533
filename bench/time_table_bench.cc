// Lookups in a long tempo and measure map: units to milliseconds, to
// measure.beat.tick, and milliseconds back to units.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "midi/time_table.h"

namespace {

constexpr int kChanges = 10000;
constexpr int kQueries = 1000000;

// 10,000 tempo changes and 10,000 signature changes (some of them cutting
// measures short) spread over about 40 million units at division 480.
struct LongMap {
  TimeTable table;
  std::vector<uint32_t> units;
  std::vector<uint32_t> times;

  LongMap() {
    // A fixed seed, so every run builds the same map and asks the same queries.
    std::mt19937 random(7);
    table.setDivision(480);
    uint32_t unit = 0;
    for (int i = 0; i < kChanges; ++i) {
      // Steps of 1 to 8000 units, about 4000 on average, put 10,000 changes near 40 million units.
      unit += 1 + random() % 8000;
      table.addTempo(unit, 300000 + random() % 700000);
      // Each signature lands up to 1999 units after its tempo change, with 1 to 7 beats and a
      // denominator of 1, 2, 4, 8 or 16.
      table.addBar(unit + random() % 2000, 1 + random() % 7, 1 << (random() % 5));
    }
    // Queries reach 100,000 units past the last change, so the stretch after it is also looked up.
    uint32_t last = unit + 100000;
    uint32_t lastMs = 0;
    uint32_t remainder = 0;
    lastMs = table.unitsToMs(last, &remainder);
    for (int i = 0; i < kQueries; ++i) {
      units.push_back(random() % last);
      // Millisecond queries are drawn below the time of `last`, the same span as the unit queries.
      times.push_back(random() % lastMs);
    }
    uint32_t warm = 0;  // build the caches outside the timing
    table.unitsToMs(0, &warm);
    table.measureUnit(1);
  }
};

// Built once on first use and shared by the three benchmarks, so its setup stays outside their
// timing.
const LongMap& longMap() {
  static const LongMap map;
  return map;
}

void BM_UnitsToMs(benchmark::State& state) {
  const LongMap& map = longMap();
  for (auto _ : state) {
    // The results are summed and passed to DoNotOptimize, so the lookups cannot be dropped.
    uint32_t sum = 0;
    for (uint32_t unit : map.units) {
      uint32_t remainder = 0;
      sum += map.table.unitsToMs(unit, &remainder);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_UnitsToMs)->Unit(benchmark::kMillisecond);

void BM_MeasureBeatTick(benchmark::State& state) {
  const LongMap& map = longMap();
  for (auto _ : state) {
    int32_t sum = 0;
    for (uint32_t unit : map.units) {
      int32_t measure = 0;
      int32_t beat = 0;
      int32_t tick = 0;
      map.table.measureBeatTick(unit, &measure, &beat, &tick);
      sum += measure + beat + tick;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_MeasureBeatTick)->Unit(benchmark::kMillisecond);

void BM_MsToUnits(benchmark::State& state) {
  const LongMap& map = longMap();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t ms : map.times) sum += map.table.msToUnits(ms);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_MsToUnits)->Unit(benchmark::kMillisecond);

}  // namespace

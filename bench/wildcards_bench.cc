// Wildcard matching and text search: a typical file mask, a search word in a
// line, and a pattern with many stars against a long text, which a
// backtracking matcher could not finish.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/text_search.h"
#include "kit/wildcards.h"

namespace {

void BM_FileMask(benchmark::State& state) {
  const std::string path = "/home/me/music/collection/Some Song Title (Remix).mid";
  for (auto _ : state) benchmark::DoNotOptimize(matchFileMask(path, "*.mid"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(path.size()));
}
BENCHMARK(BM_FileMask);

void BM_SearchLine(benchmark::State& state) {
  const std::string line = "Copyright (c) 1997 by somebody, all rights reserved; Grand Piano 1";
  const std::string pattern = state.range(0) ? "gr?nd*pi#no" : "piano";
  for (auto _ : state) benchmark::DoNotOptimize(searchText(pattern, line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_SearchLine)->Arg(0)->Arg(1);

void BM_ManyStarsOnLongText(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(wildcardMatch(text, "*a*a*a*a*a*a*b"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ManyStarsOnLongText)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

// prosein's compiler on a generated score of about 2 million events: eight
// tracks of note statements (a note-on and its note-off each) with a few
// controllers, pauses and a loop. Scanning alone is measured too, so that the
// scanner's share shows. Items are events written; bytes are score text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "tools/score/score_compiler.h"
#include "tools/score/score_scanner.h"

namespace {

constexpr int kTracks = 8;
constexpr int kNotesPerTrack = 125000;

const std::string& bigScore() {
  static const std::string* text = [] {
    auto* out = new std::string("mthd version 1 unit 192 end mthd\n");
    *out += "mtrk tempo 500000 tact 4/4 24 8 end mtrk\n";
    const char* names[] = {"c", "d", "e", "f", "g", "a", "b"};
    char line[64];
    for (int track = 1; track <= kTracks; ++track) {
      *out += "mtrk(" + std::to_string(track) + ")\n";
      for (int note = 0; note < kNotesPerTrack; ++note) {
        std::snprintf(line, sizeof line, "%s%d %d %d;%s", names[note % 7], 3 + note % 4,
                      48 << (note % 3), 1 + note % 127, note % 8 == 7 ? "\n" : " ");
        *out += line;
        if (note % 1000 == 999) *out += "volume 100 1/8;\n";
      }
      *out += "end mtrk\n";
    }
    return out;
  }();
  return *text;
}

class NullReporter : public ScoreErrorReporter {
 public:
  void reportScoreError(std::string_view) override { ++errors; }
  long errors = 0;
};

void BM_CompileScore(benchmark::State& state) {
  const std::string& text = bigScore();
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    ScoreCompiler compiler(sink, sink);
    compiler.compile("big.txt", text);
    if (compiler.errorCount() != 0) state.SkipWithError("the score has errors");
    benchmark::DoNotOptimize(compiler.output().memory().data());
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * (2 * kTracks * kNotesPerTrack));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CompileScore)->Unit(benchmark::kMillisecond);

void BM_ScanScore(benchmark::State& state) {
  const std::string& text = bigScore();
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    NullReporter reporter;
    ScoreScanner scanner(reporter, sink, sink);
    scanner.start("big.txt", text);
    long tokens = 0;
    while (scanner.next() != ScoreTokenKind::kEnd) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  std::fclose(sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanScore)->Unit(benchmark::kMillisecond);

// Lines of errors: a line of quotes that start no string (each escaped for
// the quote before it) and a line of include directives without an end.
// Each is read once, not once per quote or directive: the time grows with
// the length of the line, not with its square.
void BM_ScanBadLines(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  std::string text;
  while (text.size() < length) text += "\"\\";
  text += "\n";
  while (text.size() < 2 * length) text += "#include <";
  text += "\n";
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    NullReporter reporter;
    ScoreScanner scanner(reporter, sink, sink);
    scanner.start("bad.txt", text);
    while (scanner.next() != ScoreTokenKind::kEnd) {
    }
    benchmark::DoNotOptimize(reporter.errors);
  }
  std::fclose(sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanBadLines)->Arg(1 << 16)->Arg(1 << 18)->Unit(benchmark::kMillisecond);

}  // namespace

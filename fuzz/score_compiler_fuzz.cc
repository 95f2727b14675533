// Compiles arbitrary bytes as a score text into a temporary MIDI file, with
// the output capped low so that loops and copies stay small: no crash, no
// hang, and never more output than the cap.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/score/score_compiler.h"
#include "tools/score/score_files.h"

namespace {

constexpr size_t kCap = 1 << 20;

const std::string& outputPath() {
  static const std::string path = [] {
    char folder[] = "/tmp/score-compiler-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    return std::string(folder) + "/out.mid";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return 0;
  {
    ScoreCompiler compiler(sink, sink);
    compiler.setOutputCap(kCap);
    compiler.compile("fuzz.txt", std::string(reinterpret_cast<const char*>(data), size));
    if (compiler.output().size() > kCap) std::abort();
    if (compiler.errorCount() == 0) {
      score_files::ReplacingOutput output;
      if (output.open(outputPath())) {
        output.write(compiler.output().data(), compiler.output().size());
        output.commit();
      }
    }
  }
  std::fclose(sink);
  return 0;
}

// Compiles arbitrary bytes as a score text into a temporary MIDI file, with
// the output capped low so that loops and copies stay small: no crash, no
// hang, and never more output than the cap.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/score/score_compiler.h"
#include "tools/score/score_files.h"

namespace {

constexpr size_t kCap = 1 << 20;

const std::string& outputPath() {
  static const std::string path = fuzz_support::scratchPath("out.mid");
  return path;
}

// The compiler's output goes through the output file as prosein's does,
// with little held in memory, so that copies read back from the file.
class FileStore : public ScoreOutput::Store {
 public:
  explicit FileStore(score_files::ReplacingOutput& file) : file_(file) {}
  bool writeAt(uint64_t offset, const char* data, size_t size) override {
    return file_.writeAt(offset, data, size);
  }
  bool readAt(uint64_t offset, char* data, size_t size) override {
    return file_.readAt(offset, data, size);
  }

 private:
  score_files::ReplacingOutput& file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return 0;
  {
    score_files::ReplacingOutput file;
    if (!file.open(outputPath())) std::abort();
    FileStore store(file);
    ScoreCompiler compiler(sink, sink);
    compiler.setOutputCap(kCap);
    compiler.output().attach(store, 4096);
    compiler.compile("fuzz.txt", std::string(reinterpret_cast<const char*>(data), size));
    if (compiler.output().size() > kCap) std::abort();
    compiler.output().flush();
    if (compiler.errorCount() == 0 && !compiler.output().failed()) {
      file.commit();
    } else {
      file.discard();
    }
  }
  std::fclose(sink);
  return 0;
}

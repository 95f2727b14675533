// Scans arbitrary bytes as a score text in which "<@>" names a temporary
// file holding the same bytes, so that includes, include cycles and modes
// left open across files are exercised too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/score/score_scanner.h"

namespace {

class CountingReporter : public ScoreErrorReporter {
 public:
  void reportScoreError(std::string_view message) override {
    // Read what a real reporter reads.
    size_ += message.size() + scanner->tokenText().size() + 1;
    if (scanner->lineNumber() < 1) std::abort();
  }
  const ScoreScanner* scanner = nullptr;
  size_t size_ = 0;
};

const std::string& includePath() {
  static const std::string path = fuzz_support::scratchPath("include.txt");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = text.find("<@>"); at != std::string::npos; at = text.find("<@>", at + 1)) {
    text.replace(at, 3, "<" + includePath() + ">");
  }
  if (std::FILE* file = std::fopen(includePath().c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return 0;
  {
    CountingReporter reporter;
    ScoreScanner scanner(reporter, sink, sink);
    reporter.scanner = &scanner;
    scanner.start("fuzz.txt", text);
    while (scanner.next() != ScoreTokenKind::kEnd) {
      if (scanner.mainPosition() > scanner.mainSize()) std::abort();
    }
  }
  std::fclose(sink);
  return 0;
}

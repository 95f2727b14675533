#include "tools/score/prosein.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "tools/score/score_compiler.h"
#include "tools/score/score_files.h"
#include "tools/score/score_messages.h"

namespace {

constexpr char kVersionLine[] = "prosein v1.16 (Mar 24 2025)\n";
constexpr char kUsage[] = "usage: prosein [-version] [-programs] textfile.txt midifile.mid\n";

// Keeps the compiler's output in the output file, so that memory does not
// grow with the output.
class FileStore : public ScoreOutput::Store {
 public:
  explicit FileStore(score_files::ReplacingOutput& file) : file_(file) {}
  bool writeAt(uint64_t offset, const char* data, size_t size) override {
    return file_.writeAt(offset, data, size);
  }
  bool readAt(uint64_t offset, char* data, size_t size) override {
    return file_.readAt(offset, data, size);
  }
  std::string errorText() const override { return file_.errorText(); }

 private:
  score_files::ReplacingOutput& file_;
};

// The newest bytes of the output held in memory.
constexpr size_t kOutputMemory = size_t{1} << 20;

}  // namespace

int proseinEntry(int argc, char** argv) {
  if (argc <= 1) std::fputs(kVersionLine, stdout);
  return proseinMain(argc, argv);
}

int proseinMain(int argc, char** argv) {
  int next = 1;
  while (next < argc && argv[next][0] == '-') {
    const char* option = argv[next];
    if (std::strncmp(option, "-v", 2) == 0) {
      std::fputs(kVersionLine, stderr);
      if (next == argc - 1) return 0;
    } else if (std::strncmp(option, "-p", 2) == 0) {
      printProgramNameList(stdout);
    } else {
      std::fprintf(stderr, "invalid option %s\n",
                   score_messages::escapeControlBytes(option).c_str());
    }
    ++next;
  }
  if (argc - next < 2) {
    std::fputs(kVersionLine, stdout);
    std::fputs(kUsage, stdout);
    return 1;
  }
  const std::string input = argv[next];
  const std::string output = argv[next + 1];

  std::string text;
  score_files::FileIdentity identity;
  std::string errorText;
  if (!score_files::readScoreInput(input, text, identity, errorText)) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }
  // The same file under two names counts as the same name.
  if (input == output || score_files::isSameFile(input, output)) {
    std::fputs("input and output files are identical!\n", stderr);
    return 1;
  }
  // Only a MIDI file is overwritten. A name of an inherited descriptor is
  // never reopened: what is written through it goes after what the file
  // behind it holds, so only an empty file, a pipe or a device takes it.
  bool refused = false;
  if (const std::optional<int> descriptor = score_files::inheritedDescriptor(output)) {
    refused = score_files::holdsBytes(*descriptor);
  } else {
    char head[4];
    long headLength = score_files::readFileHead(output, head, sizeof head);
    refused = headLength >= 0 && (headLength < 4 || std::memcmp(head, "MThd", 4) != 0);
  }
  if (refused) {
    std::fprintf(stderr, "cannot overwrite existing file %s\n",
                 score_messages::escapeControlBytes(output).c_str());
    return 1;
  }
  score_files::ReplacingOutput file;
  if (!file.open(output)) {
    std::fprintf(stderr, "%s\n", file.errorText().c_str());
    return 1;
  }

  ScoreCompiler compiler(stdout, stderr);
  FileStore store(file);
  // A device or FIFO cannot be read back: the output waits in memory.
  bool stored = file.canReadBack();
  if (stored) compiler.output().attach(store, kOutputMemory);
  bool wholeText = compiler.compile(input, std::move(text), identity);
  if (wholeText && compiler.lastPercent() < 100) std::fprintf(stderr, "%d\r", 100);
  if (compiler.errorCount() > 0) {
    file.discard();
    return 1;
  }
  ScoreOutput& bytes = compiler.output();
  bytes.flush();
  bool written =
      stored ? !bytes.failed() : file.write(bytes.memory().data(), bytes.memory().size());
  if (!written || !file.commit()) {
    // The progress line is ended first; the error text names the file.
    if (compiler.lastPercent() > 0) std::fputc('\n', stderr);
    std::fprintf(stderr, "cannot write midi file: %s\n", file.errorText().c_str());
    file.discard();
    return 1;
  }
  return 0;
}

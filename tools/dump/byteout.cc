/*
 * Lists a MIDI file as hexadecimal text. run parses the options, opens the input with MidiRead,
 * refuses an output that is the input, opens the optional output through OutputFile, and hands
 * both to HexDumpWriter. After the dump it flushes, then commits the output, discards it, or
 * reports the write error. The status is 0 only when the listing was complete and written.
 * byteoutMain turns an allocation failure into status 1.
 */
#include "tools/dump/byteout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "midi/message_text.h"
#include "midi/midi_file_io.h"
#include "midi/midi_read.h"
#include "midi/output_file.h"
#include "tools/dump/hex_dump_writer.h"

namespace {

constexpr char kVersionLine[] = "byteout v1.3 (Mar 24 2025)\n";
constexpr char kUsage[] = "usage: byteout file.mid [file.txt]\n";

void printSystemError(const char* name, int error) {
  std::fprintf(stderr, "%s: %s\n", message_text::escapeControlBytes(name).c_str(),
               std::strerror(error));
}

int run(int argc, char** argv) {
  int next = 1;
  // Options are the leading arguments that start with '-'. Each one starting with "-v" prints the
  // version line, so "-v -version in.mid" prints it twice.
  for (; next < argc && argv[next][0] == '-'; ++next) {
    std::string_view option = argv[next];
    if (option.starts_with("-v")) {
      std::fputs(kVersionLine, stdout);
      continue;
    }
    std::printf("invalid option %s\n", message_text::escapeControlBytes(argv[next]).c_str());
    std::fputs(kUsage, stdout);
    return 1;
  }
  if (next == argc) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  const char* inputName = argv[next];
  const char* outputName = next + 1 < argc ? argv[next + 1] : nullptr;

  MidiRead reader(inputName);
  if (!reader.isOpen()) {
    // The buffer opens nothing for an empty name, and so has no reason.
    if (reader.openErrorText().empty()) {
      // An empty reason is reported as ENOENT, so an empty name prints ": No such file or
      // directory".
      printSystemError(inputName, ENOENT);
    } else {
      std::fprintf(stderr, "%s\n", reader.openErrorText().c_str());
    }
    return 1;
  }
  // Opening the output empties it, so it must not be the input.
  if (outputName != nullptr && midi_file_io::isSameFile(inputName, outputName)) {
    std::fputs("input and output files are identical!\n", stderr);
    return 1;
  }
  std::FILE* out = stdout;
  OutputFile outputFile;
  if (outputName != nullptr) {
    out = outputFile.open(outputName) ? outputFile.stream() : nullptr;
    if (out == nullptr) {
      std::fprintf(stderr, "%s\n", outputFile.errorText().c_str());
      return 1;
    }
  }

  HexDumpWriter writer(reader, out, inputName);
  bool complete = writer.dumpMidiFile();
  bool written = writer.flush();
  // errno is read right after the flush, before the stdout checks can change it.
  int writeError = errno;
  if (out == stdout) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      // errno is taken from the stdout failure only if the writer had succeeded; otherwise the
      // writer's own error stays.
      if (written) writeError = errno;
      written = false;
    }
  } else if (!written) {
    // The output keeps the reason of its failed write: "<path>: <reason>".
    const bool named = !outputFile.reason().empty();
    if (named) std::fprintf(stderr, "%s\n", outputFile.errorText().c_str());
    outputFile.discard();
    if (named) return 1;
  } else if (!outputFile.commit()) {
    // The listing is in place only when all of it was written; the old file
    // stays otherwise.
    std::fprintf(stderr, "%s\n", outputFile.errorText().c_str());
    return 1;
  }
  if (!written) {
    printSystemError(outputName != nullptr ? outputName : "standard output", writeError);
  }
  // A damaged input gives 1 even when every byte of its listing was written.
  return complete && written ? 0 : 1;
}

}  // namespace

int byteoutEntry(int argc, char** argv) {
  if (argc <= 1) std::fputs(kVersionLine, stdout);
  return byteoutMain(argc, argv);
}

int byteoutMain(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stdout);
    return 1;
  }
}

/*
 * Parses proseout's options into Options, opens the MIDI input with MidiPrint, picks the named
 * output or standard output, copies the options onto the printer and reads the file through it,
 * then works out the exit status. The order matters: the input is opened and compared with the
 * output name before the output is opened, and the listing is flushed before limit and write
 * errors are judged. A named output is committed only when nothing failed, and is otherwise
 * discarded so the old file stays. Reading errors go into the listing and, when the output is
 * named, are repeated on standard error.
 */
#include "tools/score/proseout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/strings.h"
#include "midi/midi_file_io.h"
#include "midi/output_file.h"
#include "tools/score/score_printer.h"

namespace {

constexpr char kVersionLine[] = "proseout v1.15 (Mar 24 2025)\n";

constexpr char kUsage[] =
    "usage: proseout [-error][-chunk][-short][-info][-lyric][-tact][-units][-bar][-ms][-dec]"
    "[-channel] file.mid [file.txt]\n"
    "options:\n"
    "-error\tchecks file only. Produces only error report\n"
    "-chunk\tprints structure of midi file (header, tracks)\n"
    "-short\tprints short info about text, tracknames, programs\n"
    "-info\tprints info about text, tracknames, programs, controls\n"
    "-lyric\tprints lyrics only\n"
    "-tact\tmarks end of tact bars with .\n"
    "-units\tprints position of all events in midi units.\n"
    "-bar\tprints bar position of all events in MMM.b.ttt.\n"
    "-ms\tprints position of all events in milliseconds.\n"
    "-dec\tprint decimal values instead of notes, channels, programs,pauses...\n"
    "-channel\tprint channel before every event\n";

// hasInput and hasOutput are kept apart from the names so that an empty argument still counts as
// given.
struct Options {
  ListingMode mode = ListingMode::Full;
  bool decimal = false;
  bool channelAlways = false;
  bool barMarks = false;
  bool showUnits = false;
  bool showBar = false;
  bool showMs = false;
  std::string input;
  std::string output;
  bool hasInput = false;
  bool hasOutput = false;
};

// Reads the leading options, then the input and output names. Returns -1
// when the run goes on, else the exit status.
int parseArguments(int argc, char** argv, Options& options) {
  int next = 1;
  // Options end at the first argument that does not start with '-'; the next two are the input and
  // output, and any further ones are ignored.
  for (; next < argc && argv[next][0] == '-'; ++next) {
    const std::string_view arg = argv[next];
    // Matching is by prefix, so "-verbose" counts as "-v" and "-chunks" as "-chu".
    const auto starts = [&](std::string_view prefix) {
      return arg.substr(0, prefix.size()) == prefix;
    };
    if (starts("-v")) {
      std::fputs(kVersionLine, stdout);
      // "-v" as the last argument ends the run with 0; otherwise parsing goes on.
      if (next + 1 >= argc) return 0;
    } else if (starts("-e")) {
      options.mode = ListingMode::ErrorsOnly;
    } else if (starts("-d")) {
      options.decimal = true;
    } else if (starts("-chu")) {
      options.mode = ListingMode::Chunks;
    } else if (starts("-cha")) {
      options.channelAlways = true;
    } else if (starts("-s")) {
      options.mode = ListingMode::Short;
    } else if (starts("-i")) {
      options.mode = ListingMode::Info;
    } else if (starts("-l")) {
      options.mode = ListingMode::Lyrics;
    } else if (starts("-t")) {
      options.barMarks = true;
    } else if (starts("-m")) {
      options.showMs = true;
    } else if (starts("-u")) {
      options.showUnits = true;
    } else if (starts("-b")) {
      options.showBar = true;
    } else {
      // The error and the usage go to standard output, not to standard error.
      std::printf("invalid option %s\n", escapeControlBytes(argv[next]).c_str());
      std::fputs(kUsage, stdout);
      return 1;
    }
  }
  if (next < argc) {
    options.input = argv[next++];
    options.hasInput = true;
  }
  if (next < argc) {
    options.output = argv[next];
    options.hasOutput = true;
  }
  // Usage with status 1 also covers a run that gave only options.
  if (!options.hasInput) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  return -1;
}

int run(int argc, char** argv) {
  Options options;
  // -1 means parsing succeeded and the run continues; any other value is the exit status.
  if (int status = parseArguments(argc, argv, options); status >= 0) return status;

  MidiPrint printer(options.input);
  if (!printer.isOpen()) {
    const std::string& reason = printer.openErrorText();
    std::fprintf(
        stderr, "%s\n",
        escapeControlBytes(reason.empty() ? options.input + ": " + std::strerror(ENOENT) : reason)
            .c_str());
    return 1;
  }
  OutputFile outputFile;
  std::FILE* out = stdout;
  if (options.hasOutput) {
    // Checked before the output is opened, so the input file is never opened as an output.
    if (midi_file_io::isSameFile(options.input, options.output)) {
      std::fprintf(stderr, "error: output file %s is the input file\n",
                   escapeControlBytes(options.output).c_str());
      return 1;
    }
    out = outputFile.open(options.output) ? outputFile.stream() : nullptr;
    if (out == nullptr) {
      std::fprintf(stderr, "%s\n", outputFile.errorText().c_str());
      return 1;
    }
  }
  // The input name always goes to standard error, even when the listing goes to standard output.
  std::fprintf(stderr, "%s\n", escapeControlBytes(options.input).c_str());

  printer.output = out;
  printer.listingMode = options.mode;
  printer.decimal = options.decimal;
  printer.channelAlways = options.channelAlways;
  printer.barMarks = options.barMarks;
  printer.showUnits = options.showUnits;
  printer.showBar = options.showBar;
  printer.showMs = options.showMs;
  if (options.mode == ListingMode::Chunks) {
    // The chunk listing reads only the structure, so no track events are listed.
    printer.flags = MidiReadFlags::SkipTrackData;
  } else {
    // Resets are recognised by the printer itself; a huge pause is listed
    // and the track read on, so that nothing after it is lost.
    printer.flags = MidiReadFlags::NoSysexRecognition | MidiReadFlags::ReadOnAfterHugePause |
                    MidiReadFlags::PlaceValueWarnings;
  }

  bool failed = false;
  // A listing stopped at its bound ended the read itself: that is no error
  // of the file.
  if (!printer.read() && !printer.passedLimit()) {
    // For a file with no MIDI header, eventStart is 0 and the line reads "midi error at 0x00".
    const std::string line = "\n" + options.input + ": midi error at 0x" +
                             toHex(static_cast<int32_t>(printer.eventStart)) + "\n";
    printer.write(line);
    // A named listing is not kept after a failure, so the reason must be
    // seen elsewhere too.
    if (options.hasOutput) {
      if (!printer.lastErrorMessage().empty()) {
        std::fprintf(stderr, "error: %s in %s\n",
                     escapeControlBytes(printer.lastErrorMessage()).c_str(),
                     escapeControlBytes(options.input).c_str());
      }
      // substr(1, size - 2) drops the leading and trailing newlines of line.
      std::fprintf(stderr, "\n%s\n", escapeControlBytes(line.substr(1, line.size() - 2)).c_str());
    }
    failed = true;
  }
  bool written = printer.flushOutput();
  // errno is saved right after the flush, before later calls can change it.
  int writeError = errno;
  // Passing the byte limit stops the read without a reading error, but still fails the run.
  if (printer.passedLimit()) {
    std::fprintf(stderr, "error: %s: the score would pass %llu bytes; stopped\n",
                 escapeControlBytes(options.input).c_str(),
                 static_cast<unsigned long long>(printer.byteLimit));
    failed = true;
  }
  if (!options.hasOutput) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      // An errno from a failed flushOutput is kept in preference to the one from this flush.
      if (written) writeError = errno;
      written = false;
    }
  }
  // Commit only when everything was written and nothing failed; otherwise the old file is left
  // alone.
  if (written && options.hasOutput && !failed) {
    if (!outputFile.commit()) {
      written = false;
      writeError = errno;
    }
  }
  if (!written) {
    const std::string target = options.hasOutput ? options.output : "standard output";
    // The output keeps the reason of its own failed write; a write to
    // standard output leaves it in errno.
    const std::string reason = options.hasOutput && !outputFile.reason().empty()
                                   ? outputFile.reason()
                                   : std::strerror(writeError != 0 ? writeError : EIO);
    std::fprintf(stderr, "\n%s: midi writing file %s failed: (error %s)\n",
                 escapeControlBytes(options.input).c_str(), escapeControlBytes(target).c_str(),
                 reason.c_str());
    failed = true;
  }
  // Discarding leaves any old file as it was and no new file behind.
  if (failed && options.hasOutput) outputFile.discard();
  return failed ? 1 : 0;
}

}  // namespace

int proseoutEntry(int argc, char** argv) {
  if (argc <= 1) std::fputs(kVersionLine, stdout);
  return proseoutMain(argc, argv);
}

int proseoutMain(int argc, char** argv) { return run(argc, argv); }

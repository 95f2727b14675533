#include "tools/dump/ledgerout.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "kit/arg_parser.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "midi/event_list.h"
#include "midi/midi_file_io.h"
#include "midi/midi_load_events.h"
#include "midi/midi_read.h"
#include "midi/output_bound.h"
#include "midi/output_file.h"
#include "tools/dump/streamed_dump.h"

namespace {

constexpr char kVersionLine[] = "ledgerout v2.0 (Mar 24 2025)\n";
constexpr char kTrackListError[] = "error: option -track contains invalid range list";
constexpr char kChannelListError[] =
    "error: option -channels should contain numbers 1-16 or 0 for commands that have no channel";

// Returns the size of `path` when it can be read as a MIDI file, else -1.
// An input that cannot be opened or is no MIDI file is named on standard
// error, so that a script running ledgerout can tell why it failed.
int64_t probeInput(const std::string& path) {
  MidiRead probe(path);
  if (!probe.isOpen()) {
    const std::string& reason = probe.openErrorText();
    std::fprintf(
        stderr, "error: cannot open %s\n",
        escapeControlBytes(reason.empty() ? path + ": No such file or directory" : reason).c_str());
    return -1;
  }
  if (probe.findHeader() < 0) {
    std::fprintf(stderr, "error: %s is not a MIDI file\n", escapeControlBytes(path).c_str());
    return -1;
  }
  return probe.fileSize();
}

// Writes the dump of the MIDI file `path` through `writeTo`, which hands
// its dump function the output stream, a flag set when a write failed and
// one set when what was written must not stand: the load failed after lines
// were written, or the dump passed its byte limit (see textByteLimit), which
// is named on standard error. The dump is written while the file loads when
// it can be (see StreamedDump), else after loading it whole, every kind of
// event, notes paired; the reader names its own errors. Returns false after
// a load that failed or when the dump failed.
template <typename Output>
bool dumpInput(const std::string& path, const DumpOptions& options, Output writeTo) {
  const int64_t inputSize = probeInput(path);
  if (inputSize < 0) return false;
  DumpOptions limited = options;
  limited.byteLimit = textByteLimit(inputSize);
  limited.inputName = path;
  auto noteLimit = [&](bool passed, bool* abandoned) {
    if (!passed) return;
    std::fprintf(stderr, "error: %s: the dump would pass %llu bytes; stopped\n",
                 escapeControlBytes(path).c_str(),
                 static_cast<unsigned long long>(limited.byteLimit));
    *abandoned = true;
  };
  StreamedDump streamed;
  if (streamed.prepare(path)) {
    return writeTo([&](std::FILE* out, bool* outputFailed, bool* abandoned) {
      bool written = streamed.write(out, limited, outputFailed, abandoned);
      noteLimit(streamed.passedLimit(), abandoned);
      return written;
    });
  }
  EventInfoList list;
  // The reader's warnings about values that ledgerin refuses say where
  // they stand, so that the lines can be found and mended.
  if (!MidiLoadEvents::load(path, list, true, std::nullopt, MidiReadFlags::PlaceValueWarnings)) {
    return false;
  }
  return writeTo([&](std::FILE* out, bool* outputFailed, bool* abandoned) {
    DumpTextWriter writer(out, limited);
    bool written = writer.writeDump(list);
    *outputFailed = writer.outputFailed();
    *abandoned = false;
    noteLimit(writer.passedLimit(), abandoned);
    return written;
  });
}

// Writes a dump into the named file `output` through `dump` (see
// dumpInput).
template <typename Dump>
bool writeDumpFile(const std::string& output, Dump dump) {
  OutputFile file;
  std::FILE* stream = file.open(output) ? file.stream() : nullptr;
  if (stream == nullptr) {
    std::fprintf(stderr, "error: cannot create output file %s: %s\n",
                 escapeControlBytes(output).c_str(), file.reason().c_str());
    return false;
  }
  // The dump hands the stream whole blocks of lines: a buffer of the
  // stream's own would only split each block into two writes.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  bool outputFailed = false;
  bool abandoned = false;
  bool written = dump(stream, &outputFailed, &abandoned);
  // A dump that must not stand, like one that failed to write, leaves the
  // old output file as it was.
  if (abandoned) {
    file.discard();
    return false;
  }
  if (outputFailed || !file.commit()) {
    std::fprintf(stderr, "error: cannot write output file %s: %s\n",
                 escapeControlBytes(output).c_str(), file.reason().c_str());
    return false;
  }
  return written;
}

// Reads a track or channel list: empty (or blanks only) selects everything;
// otherwise the whole text must be a number list within lowest..highest.
bool readSelection(std::string text, int32_t lowest, int32_t highest, NumberSet& numbers) {
  trim(text);
  numbers.clear();
  if (text.empty()) return true;
  return parseNumberListWhole(text, numbers) && !hasValueOutside(numbers, lowest, highest);
}

}  // namespace

bool hasValueOutside(const NumberSet& numbers, int32_t lowest, int32_t highest) {
  return !numbers.empty() && (numbers.min() < lowest || numbers.max() > highest);
}

bool dumpToFile(const std::string& input, const std::string& output, const DumpOptions& options) {
  if (midi_file_io::isSameFile(input, output)) {
    std::fprintf(stderr, "error: output file %s is the input file\n",
                 escapeControlBytes(output).c_str());
    return false;
  }
  return dumpInput(input, options,
                   [&](auto dump) { return writeDumpFile(output, std::move(dump)); });
}

bool dumpToStdout(const std::string& input, const DumpOptions& options) {
  return dumpInput(input, options, [](auto dump) {
    bool outputFailed = false;
    bool abandoned = false;  // what was written stays: it has gone
    bool written = dump(stdout, &outputFailed, &abandoned);
    if (outputFailed || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "error: cannot write standard output\n");
      return false;
    }
    return written;
  });
}

void printLedgeroutUsage() {
  std::fputs(
      "usage: ledgerout [options] file.mid [output.txt]\n"
      "options:\n"
      "-help  or -?      show this usage\n"
      "-tracks=#[-#]     only dump track with given numbers (1..., default all tracks)\n"
      "-channels=#[-#]   only dump channels in given list or range (default: 0-16)\n"
      "     specify number 0 for matching events that have no channel\n"
      "     e.g. sysex, text, tempo, beat\n"
      "-values           print values instead of program names etc.\n"
      "dumps midi file events of all bars to file output.txt or standard output\n",
      stdout);
}

int ledgeroutMain(int argc, char** argv) {
  ArgParser parser;
  parser.addOption("track*s", ArgKind::Text, true);
  parser.addOption("channel*s", ArgKind::Text, true);
  parser.addOption("v*alues", ArgKind::Boolean);
  parser.addOption("?", ArgKind::Boolean);
  parser.addOption("h*elp", ArgKind::Boolean);
  parser.positionalPrefix = "FILES";
  parser.minPositionals = 0;
  parser.maxPositionals = 2;
  std::string settingsPath = combinePath(getDocumentsPath(""), "ledgerout.ini");

  std::string errorText;
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }
  if (parser.positionals.empty() || parser.getBool("?") || parser.getBool("help")) {
    printLedgeroutUsage();
    return 0;
  }

  DumpOptions options;
  options.values = parser.getBool("values");
  if (!readSelection(parser.getValue("tracks", ""), 1, 10000, options.tracks)) {
    errorText = kTrackListError;
    std::printf("%s\n", errorText.c_str());
    return 1;
  }
  if (!readSelection(parser.getValue("channels", ""), 0, 16, options.channels)) {
    errorText = kChannelListError;
    std::printf("%s\n", errorText.c_str());
    return 1;
  }

  const std::string& input = parser.positionals[0];
  bool done = parser.positionals.size() >= 2 ? dumpToFile(input, parser.positionals[1], options)
                                             : dumpToStdout(input, options);
  return done ? 0 : 1;
}

int ledgeroutEntry(int argc, char** argv) {
  if (argc <= 1) std::fputs(kVersionLine, stdout);
  return ledgeroutMain(argc, argv);
}

/*
 * Runs the versout command: options come from the arguments and from "versout.ini" in the
 * Documents folder, the input's lyrics become LRC text, and that text goes to standard output or a
 * named file. convertToLrc checks that the input exists and starts with a MIDI header, loads the
 * candidate items, chooses a kind, builds elements and formats them with writeLrcText. A named
 * output is written through OutputFile, which is committed only after a full write and discarded
 * otherwise. Errors go to standard error with control bytes escaped, and every failure gives
 * status 1.
 */
#include "tools/lyrics/versout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/arg_parser.h"
#include "kit/files.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "midi/midi_file_io.h"
#include "midi/midi_read.h"
#include "midi/output_file.h"
#include "tools/lyrics/lrc_text.h"
#include "tools/lyrics/lyric_element.h"
#include "tools/lyrics/lyric_sources.h"

namespace {

constexpr char kVersionLine[] = "versout v1.0 (Mar 24 2025)\n";

// Separates "not MIDI" from "cannot open", so each gets its own message.
enum class HeaderProbe { kMidi, kNotMidi, kCannotOpen };

// Whether `path` starts like a MIDI file; kCannotOpen stores the reader's
// "<path>: <reason>" in `openErrorText`.
HeaderProbe probeMidiHeader(const std::string& path, std::string& openErrorText) {
  MidiRead reader(path);
  if (!reader.isOpen()) {
    openErrorText = reader.openErrorText();
    return HeaderProbe::kCannotOpen;
  }
  // A negative findHeader result means no MIDI header was found.
  return reader.findHeader() >= 0 ? HeaderProbe::kMidi : HeaderProbe::kNotMidi;
}

// Writes `text` to the named output as a whole, or leaves what was there
// and returns false with "<path>: <reason>" in `errorText`.
bool writeLrcFile(const std::string& text, const std::string& path, std::string& errorText) {
  // Writes through OutputFile and commits only after the full text is written;
  // WritesTheNamedOutputWhole shows a longer old file fully replaced.
  OutputFile output;
  if (!output.open(path)) {
    errorText = output.errorText();
    return false;
  }
  std::FILE* stream = output.stream();
  if (stream == nullptr || std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    // errno is saved before discard(), which may overwrite it.
    const int failure = errno;
    output.discard();
    // Falls back to EIO when the stream is null or fwrite failed without setting errno, so the
    // message always names a reason.
    errorText = escapeControlBytes(path) + ": " + std::strerror(failure != 0 ? failure : EIO);
    return false;
  }
  if (output.commit()) return true;
  errorText = output.errorText();
  return false;
}

bool writeStandardOutput(const std::string& text) {
  // The flush makes late failures, such as a full device, show up here instead of at exit.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

bool convertToLrc(const std::string& input, std::string& lrcText, std::string& errorText,
                  bool linesOnly) {
  lrcText.clear();
  // fileExists is false for a folder, so a folder input gets "file not found" as well.
  if (input.empty() || !fileExists(input)) {
    errorText = "file not found: " + input;
    return false;
  }
  std::string openErrorText;
  switch (probeMidiHeader(input, openErrorText)) {
    case HeaderProbe::kMidi:
      break;
    case HeaderProbe::kNotMidi:
      errorText = "file is not a MIDI file: " + input;
      return false;
    case HeaderProbe::kCannotOpen:
      // A file that is there but may not be read is no file without lyrics.
      errorText = "error: cannot open " + escapeControlBytes(openErrorText);
      return false;
  }
  // Cleared so that on a failed load the caller prints nothing more; the loader has already
  // reported.
  errorText.clear();
  LyricItemList items;
  // Nothing is no failure: with no lyrics, chooseLyricKind gives None, the element list stays
  // empty and the text written is "\n".
  if (loadLyricItems(input, items) == LyricLoadResult::LoadFailed) return false;
  LyricElementList elements;
  buildLyricElements(items, elements, chooseLyricKind(items));
  lrcText = writeLrcText(elements, linesOnly);
  return true;
}

void printVersoutUsage() {
  std::fputs(
      "usage: versout [-help] [-lines] input.mid [output.lrc]\n"
      "-lines      get only time stamps for lines\n",
      stdout);
}

int versoutMain(int argc, char** argv) {
  ArgParser parser;
  parser.addOption("?", ArgKind::Boolean);
  parser.addOption("h*elp", ArgKind::Boolean);
  parser.addOption("lines", ArgKind::Boolean);
  parser.positionalPrefix = "FILES";
  parser.minPositionals = 0;
  // A third positional is rejected by the parser ("invalid argument: …").
  parser.maxPositionals = 2;
  const std::string settingsPath = combinePath(getDocumentsPath(""), "versout.ini");

  std::string errorText;
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    std::fprintf(stderr, "%s\n", escapeControlBytes(errorText).c_str());
    return 1;
  }
  const bool linesOnly = parser.getBool("lines");
  // With no input file, or with -?, -h or -help, the usage text is printed and the status is 0.
  if (parser.positionals.empty() || parser.getBool("?") || parser.getBool("help")) {
    printVersoutUsage();
    return 0;
  }

  const std::string& input = parser.positionals[0];
  const bool toFile = parser.positionals.size() >= 2;
  const std::string output = toFile ? parser.positionals[1] : std::string();
  // Compares the files themselves, so "./song.mid" is caught as the input "song.mid".
  if (toFile && midi_file_io::isSameFile(input, output)) {
    std::fprintf(stderr, "error: output file %s is the input file\n",
                 escapeControlBytes(output).c_str());
    return 1;
  }

  std::string lrcText;
  if (!convertToLrc(input, lrcText, errorText, linesOnly)) {
    if (!errorText.empty()) std::fprintf(stderr, "%s\n", escapeControlBytes(errorText).c_str());
    return 1;
  }
  if (!toFile) {
    if (!writeStandardOutput(lrcText)) {
      std::fputs("error writing to standard output\n", stderr);
      return 1;
    }
    return 0;
  }
  if (!writeLrcFile(lrcText, output, errorText)) {
    // The error text names the file first.
    std::fprintf(stderr, "error writing to file %s\n", escapeControlBytes(errorText).c_str());
    return 1;
  }
  return 0;
}

int versoutEntry(int argc, char** argv) {
  // The version line is printed only when no argument is given, and the usage text then follows
  // it.
  if (argc <= 1) std::fputs(kVersionLine, stdout);
  return versoutMain(argc, argv);
}

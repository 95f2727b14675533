/*
 * Command-line front end that writes a MIDI file as a CSV table. gridoutMain matches option
 * prefixes without case, turns the separator word into options.separator and calls convertToCsv.
 * That function refuses an output that is the input, lets prepareInput check and load the MIDI
 * file, then has writeCsvFile print the table. writeCsvFile writes either to standard output or
 * through an OutputFile that is committed only after a complete write and discarded otherwise.
 * Every failure prints on standard error and gives exit status 1.
 */
#include "tools/csv/gridout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/strings.h"
#include "midi/midi_file_io.h"
#include "midi/midi_read.h"
#include "midi/output_file.h"
#include "tools/csv/csv_table_format.h"

namespace {

constexpr char kVersionLine[] = "gridout v1.6 (Mar 24 2025)";

void printUsage(int32_t middleOctave) {
  std::printf("%s\n", kVersionLine);
  std::fputs(
      "usage: gridout [-combinenoteonoff] [-separator sepcharacter] [-middleoctave #] input.mid "
      "[output.csv]\n"
      "-combine\tfinds corresponding note on/off commands and merges them in an output line\n"
      "-separator\tthe separator used in spreadsheet (usually semicolon ; or comma ,\n",
      stdout);
  std::printf("-middleoctave #\tthe octave number of the middle C note (default: %d)\n",
              static_cast<int>(middleOctave));
}

// Whether `arg` begins with the first `count` characters of `option`,
// without ASCII case.
bool matchesOption(std::string_view arg, std::string_view option, size_t count) {
  // For example, "-COMB" matches "-combine" with count 4, while "-co" does not because it is
  // shorter than 4. With count 2, any argument starting with "-m" matches "-middleoctave".
  return arg.size() >= count && equalsNoCase(arg.substr(0, count), option.substr(0, count));
}

// Reads `input` for its table, saying on standard error why when it
// cannot: the reader prints its own messages for a broken file. A table
// written to a file that is replaced whole, and so dropped when reading
// fails, reads the file once without joined notes.
bool prepareInput(const std::string& input, CsvFileTable& table, bool pairNotes, bool toFile) {
  {
    // The probe lives only inside these braces, so it is destroyed before the table reads the same
    // file again.
    MidiRead probe(input);
    if (!probe.isOpen()) {
      const std::string& reason = probe.openErrorText();
      // When the reader gives no reason, a "No such file or directory" text built from the input
      // path is printed instead.
      std::fprintf(
          stderr, "error: cannot open %s\n",
          escapeControlBytes(reason.empty() ? input + ": No such file or directory" : reason)
              .c_str());
      return false;
    }
    // A negative result means no MIDI header was found, and the file is rejected before any table
    // work starts.
    if (probe.findHeader() < 0) {
      std::fprintf(stderr, "error: %s is not a MIDI file\n", escapeControlBytes(input).c_str());
      return false;
    }
  }
  if (toFile && !pairNotes) {
    table.prepareOneRead(input);
    return true;
  }
  return table.prepare(input, pairNotes);
}

}  // namespace

bool writeCsvFile(const std::string& output, CsvFileTable& table, const CsvWriteOptions& options) {
  bool outputFailed = false;
  // An empty output name means standard output, which cannot be replaced whole, so rows go out as
  // they are written.
  if (output.empty()) {
    // errno is cleared so that a nonzero value afterwards comes from this write. EIO is reported
    // when no errno was set.
    errno = 0;
    bool written = table.write(stdout, options, &outputFailed);
    // fflush pushes out rows still held in the stdout buffer, so a failure there is also caught
    // and reported.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) outputFailed = true;
    if (outputFailed) {
      std::fprintf(stderr, "writing csv file to standard output failed: (error %s)\n",
                   std::strerror(errno != 0 ? errno : EIO));
    }
    return written && !outputFailed;
  }
  OutputFile file;
  if (!file.open(output)) {
    std::fprintf(stderr, "%s\n", file.errorText().c_str());
    return false;
  }
  // The rows come in blocks of many kilobytes: the stream passes each on
  // at once rather than copying its edges through a small buffer.
  std::FILE* stream = file.stream();
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  errno = 0;
  if (!table.write(stream, options, &outputFailed)) {
    if (outputFailed) {
      std::fprintf(stderr, "writing csv file %s failed: (error %s)\n",
                   escapeControlBytes(output).c_str(), std::strerror(errno != 0 ? errno : EIO));
    }
    // On a failed write the partial file is discarded, so the existing target stays as it was.
    file.discard();
    return false;
  }
  // Only commit puts the new table in place of the target. If it fails, its own reason is printed.
  if (!file.commit()) {
    std::fprintf(stderr, "writing csv file %s failed: (error %s)\n",
                 escapeControlBytes(output).c_str(), file.reason().c_str());
    return false;
  }
  return true;
}

bool convertToCsv(const std::string& input, const std::string& output, bool pairNotes,
                  const CsvWriteOptions& options) {
  // Standard output cannot be the input, so the same-file check runs only for a named output.
  if (!output.empty() && midi_file_io::isSameFile(input, output)) {
    std::fprintf(stderr, "error: output file %s is the input file\n",
                 escapeControlBytes(output).c_str());
    return false;
  }
  CsvFileTable table;
  // `toFile` is true only for a named output that isReplacedWhole confirms. That choice is what
  // lets prepareInput defer reading until the write.
  if (!prepareInput(input, table, pairNotes,
                    !output.empty() && midi_file_io::isReplacedWhole(output))) {
    return false;
  }
  return writeCsvFile(output, table, options);
}

int gridoutMain(int argc, char** argv) {
  CsvWriteOptions options;
  bool pairNotes = false;
  std::string separatorText;
  if (argc <= 1) {
    printUsage(options.middleOctave);
    return 1;
  }
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    std::string_view arg = argv[at];
    // The order of checks matters: "-com" and "-sep" need four characters, and "-m" is tried last
    // with only two.
    if (matchesOption(arg, "-combine", 4)) {
      pairNotes = true;
    } else if (matchesOption(arg, "-separator", 4)) {
      if (at + 1 >= argc) {
        std::fputs("error: missing separator parameter\n", stderr);
        return 1;
      }
      // The next argument is always taken as the separator, even when it is empty or starts with
      // '-'.
      separatorText = argv[++at];
    } else if (matchesOption(arg, "-middleoctave", 2)) {
      if (!readMiddleOctaveArgument(argc, argv, at, options.middleOctave)) return 1;
    } else {
      std::fprintf(stderr, "error: invalid argument %s\n", escapeControlBytes(argv[at]).c_str());
      printUsage(options.middleOctave);
      return 1;
    }
  }
  if (at >= argc) {
    std::fputs("error: no input file given\n", stderr);
    return 1;
  }
  // The tests show an empty word giving ';', "comma" giving ',' and "vbar" giving '|', while "tab"
  // stays the literal text.
  options.separator = separatorOfWord(separatorText);
  std::string input = argv[at];
  // Without a second path the table goes to standard output, and any arguments after the output
  // path are ignored.
  std::string output = at + 1 < argc ? argv[at + 1] : "";
  return convertToCsv(input, output, pairNotes, options) ? 0 : 1;
}

int gridoutEntry(int argc, char** argv) {
  if (argc <= 1) std::printf("%s\n", kVersionLine);
  return gridoutMain(argc, argv);
}

/*
 * Command-line front end that turns a CSV event table into a MIDI file. gridinMain reads the
 * leading dash options, of which only the middle octave is known, then takes the input and output
 * paths and calls convertCsvToMidi. That function refuses an output that is the input, reads the
 * table into CsvPackedTracks and lets the tracks write the file. Every failure prints on standard
 * error and ends with exit status 1.
 */
#include "tools/csv/gridin.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "kit/strings.h"
#include "midi/midi_file_io.h"
#include "tools/csv/csv_packed_tracks.h"
#include "tools/csv/csv_table_format.h"

namespace {

constexpr char kVersionLine[] = "gridin v1.6 (Mar 24 2025)";

// The version line is printed first here, so an argument-less start through gridinEntry shows it
// twice.
void printUsage(int32_t middleOctave) {
  std::printf("%s\n", kVersionLine);
  std::fputs("usage: gridin [-middleoctave #] input.csv output.mid\n", stdout);
  std::printf("-middleoctave #\toctave number of middle C note (default: %d)\n",
              static_cast<int>(middleOctave));
}

}  // namespace

bool convertCsvToMidi(const std::string& input, const std::string& output,
                      const CsvReadOptions& options) {
  // This check comes before any reading, so the table can never be overwritten by its own
  // conversion. The tests confirm the table is left unchanged.
  if (midi_file_io::isSameFile(input, output)) {
    std::fprintf(stderr, "error: output file %s is the input file\n",
                 escapeControlBytes(output).c_str());
    return false;
  }
  CsvPackedTracks tracks;
  std::string errorText;
  // Warnings about dropped rows go straight to stderr and do not stop the conversion. Only a fatal
  // reason comes back through errorText.
  if (!readCsvFileInto(input, tracks, options, stderr, &errorText)) {
    std::fprintf(stderr, "error: %s\n", escapeControlBytes(errorText).c_str());
    return false;
  }
  // The writer prints its reason, with the path, on standard error.
  return tracks.write(output);
}

int gridinMain(int argc, char** argv) {
  CsvReadOptions options;
  if (argc <= 1) {
    printUsage(options.middleOctave);
    return 1;
  }
  int at = 1;
  // Options end at the first argument that does not start with '-'. The next argument is the input
  // and the one after it is the output.
  for (; at < argc && argv[at][0] == '-'; ++at) {
    std::string_view arg = argv[at];
    // Any argument starting with "-m", in any case, is taken as the middle octave option, for
    // example "-M" or "-middleoctave". The tests show readMiddleOctaveArgument moving `at` past
    // the value, so "-m 4" leaves no input path.
    if (arg.size() >= 2 && equalsNoCase(arg.substr(0, 2), "-m")) {
      if (!readMiddleOctaveArgument(argc, argv, at, options.middleOctave)) return 1;
    } else {
      std::fprintf(stderr, "error: invalid argument %s\n", escapeControlBytes(argv[at]).c_str());
      printUsage(options.middleOctave);
      return 1;
    }
  }
  if (at >= argc) {
    std::fputs("error: no input table given\n", stderr);
    return 1;
  }
  if (at + 1 >= argc) {
    std::fputs("error: no output file given\n", stderr);
    return 1;
  }
  // Arguments after the output path are never read.
  return convertCsvToMidi(argv[at], argv[at + 1], options) ? 0 : 1;
}

int gridinEntry(int argc, char** argv) {
  if (argc <= 1) std::printf("%s\n", kVersionLine);
  return gridinMain(argc, argv);
}

/*
 * Implements tonelog. tonelogMain reads options and their defaults from tonelog.ini through
 * ArgParser, fills TonelogOptions and calls tonelogRun. tonelogRun checks the input, sets up
 * standard output or an OutputFile, and lets printList drive a Tonelogs collector. The collector
 * passes the header, the first event and every later event to a MidiPrintNotes printer. A named
 * output file is committed only after the read and the printer's finish both succeed.
 */
#include "tools/notelist/tonelog.h"

#include <cstdio>
#include <memory>
#include <new>

#include "kit/arg_parser.h"
#include "kit/paths.h"
#include "kit/platform.h"
#include "kit/strings.h"
#include "midi/event_arena.h"
#include "midi/midi_file_io.h"
#include "midi/output_file.h"
#include "midi/time_code_division.h"

namespace {

constexpr char kVersionLine[] = "tonelog v6.8 (Mar 24 2025)";

// Reads the whole file through `printer`; false when the file cannot be
// opened (said on standard error) or the read failed.
bool printList(const std::string& input, const std::optional<std::string>& types,
               MidiPrintNotes& printer) {
  // Events are printed and dropped in about the order they are made: a pool
  // gives them memory that is used again, without a heap call each. A small
  // file's few events take less fresh memory on the heap.
  constexpr int64_t kPooledFile = 256 * 1024;
  // The pool is declared before the collector, so it is destroyed after the collector and any
  // events made in it.
  EventPool pool;
  std::unique_ptr<Tonelogs> collector;
  // The constructor opens the file and may allocate, so an allocation failure here is reported and
  // turned into a failed read.
  try {
    collector = std::make_unique<Tonelogs>(input, types);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return false;
  }
  if (!collector->isOpen()) {
    std::fprintf(stderr, "error: cannot open %s\n",
                 escapeControlBytes(collector->openErrorText()).c_str());
    return false;
  }
  // The printer must be set before read(), because every callback dereferences it.
  collector->printer = &printer;
  // Files of 262144 bytes or more have their events made in the pool; smaller ones use the heap.
  if (collector->fileSize() >= kPooledFile) collector->makeEventsIn(&pool);
  return collector->read();
}

void applyOptions(MidiPrintNotes& printer, const TonelogOptions& options) {
  printer.units = options.units;
  printer.time = options.time;
  printer.header = options.header;
  printer.values = options.values;
  printer.programBase = options.programBase;
}

}  // namespace

Tonelogs::Tonelogs(const std::string& path, std::optional<std::string> types)
    : MidiCollect(path, std::move(types)) {}

void Tonelogs::onHeader(int format, int trackCount, int division) {
  // The base class records the header first; the warning is added only when the millisecond column
  // is printed.
  MidiCollect::onHeader(format, trackCount, division);
  if (printer->time && isTimeCodeDivision(division)) warnTimeCodeDivision(path());
}

void Tonelogs::onFirstEvent() { printer->printHeaderLine(); }

void Tonelogs::onEvent(EventPtr event) {
  // Unsorted input is only warned about, and the event is printed anyway.
  if (event->startUnit < lastStartUnit) {
    std::fputs("warning: tonelogs are not sorted by start time!\n", stderr);
  }
  printer->printEvent(*event);
}

void Tonelogs::onOutOfMemory() {
  std::fputs("out of memory\n", stderr);
  // Setting abortRead ends the read instead of going on with events that could not be made.
  abortRead = true;
}

bool tonelogRun(const std::string& input, const std::optional<std::string>& types,
                const std::string& output, const TonelogOptions& options) {
  if (input.empty()) {
    std::fputs("no input filename found\n", stderr);
    return false;
  }
  // Anything other than a regular file, a folder for example, is reported as not found.
  if (!platform::isRegularFile(input)) {
    std::fprintf(stderr, "file %s not found\n", escapeControlBytes(input).c_str());
    return false;
  }
  if (output.empty()) {
    MidiPrintNotes printer(stdout);
    applyOptions(printer, options);
    const bool read = printList(input, types, printer);
    // The printer is finished even after a failed read, so the lines printed so far reach standard
    // output and a write error is still reported. The read result then decides the status.
    if (!printer.finish() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fputs("error: cannot write standard output\n", stderr);
      return false;
    }
    return read;
  }
  if (midi_file_io::isSameFile(input, output)) {
    std::fprintf(stderr, "error: output file %s is the input file\n",
                 escapeControlBytes(output).c_str());
    return false;
  }
  OutputFile file;
  if (!file.open(output) || file.stream() == nullptr) {
    std::fprintf(stderr, "%s\n", file.errorText().c_str());
    return false;
  }
  // The printer hands the stream whole blocks of lines: a buffer of the
  // stream's own would only split each block into two writes.
  std::setvbuf(file.stream(), nullptr, _IONBF, 0);
  MidiPrintNotes printer(file.stream());
  applyOptions(printer, options);
  const bool read = printList(input, types, printer);
  // Only a complete list replaces an older file of that name.
  if (!read) return false;
  // commit replaces the named file only after finish has written the last lines. On failure the
  // older file stays as it was.
  if (!printer.finish() || !file.commit()) {
    std::fprintf(stderr, "error: cannot write output file %s: %s\n",
                 escapeControlBytes(output).c_str(), file.reason().c_str());
    return false;
  }
  return true;
}

void printTonelogUsage() {
  std::fputs(
      "usage: tonelog [-nohead] [-val] [-ev ...][-units][-time] input.mid [output.txt]\n"
      "-noheader\tdon't print header that explains the columns\n"
      "-values\t\tprint cryptical values for easier import into programs\n"
      "-eventlist ...\tprint only events of kind listed in argument ...\n"
      "-units\tprint column with units\n"
      "-time\tprint column with milliseconds\n"
      "input.mid\tget notes sorted by start time from this midi file\n"
      "output.txt\twrite output into a text file (default: standard output)\n"
      "by default units and time columns are shown\n",
      stdout);
}

int tonelogMain(int argc, char** argv) {
  ArgParser parser;
  parser.addOption("version", ArgKind::Boolean);
  parser.addOption("n*oheader", ArgKind::Boolean);
  parser.addOption("u*nits", ArgKind::Boolean);
  parser.addOption("t*ime", ArgKind::Boolean);
  parser.addOption("v*alues", ArgKind::Boolean);
  parser.addOption("e*ventlist", ArgKind::Text, true);
  parser.addOption("firstprog*ramnumber", ArgKind::Number, true);
  parser.positionalPrefix = "params";
  parser.minPositionals = 0;
  parser.maxPositionals = 2;
  const std::string settingsPath = combinePath(getDocumentsPath(""), "tonelog.ini");

  std::string errorText;
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    std::printf("%s\n", errorText.c_str());
    printTonelogUsage();
    return 1;
  }
  if (parser.getBool("version")) std::printf("%s\n", kVersionLine);

  TonelogOptions options;
  options.units = parser.getBool("units");
  options.time = parser.getBool("time");
  options.header = !parser.getBool("noheader");
  options.values = parser.getBool("values");
  // An empty event list means no filter, so every kind of event is kept.
  std::optional<std::string> types = parser.getValue("eventlist", "");
  if (types->empty()) types.reset();

  const int32_t firstProgram = parser.getInt("firstprogramnumber");
  // Values of 2 or more are refused. 0 or 1 set the base, and a negative value keeps the default
  // of 1.
  if (firstProgram >= 2) {
    std::fputs("invalid firstprogramnumber: expected 0 or 1\n", stdout);
    return 1;
  }
  if (firstProgram >= 0) options.programBase = firstProgram;
  // Asking for neither column means both, as the usage text says.
  if (!options.units && !options.time) options.units = options.time = true;

  if (parser.positionals.empty()) {
    printTonelogUsage();
    return 1;
  }
  const std::string& input = parser.positionals[0];
  std::string output = parser.positionals.size() >= 2 ? parser.positionals[1] : "";
  // An output of "-" means standard output, just like no output at all.
  if (output == "-") output.clear();
  return tonelogRun(input, types, output, options) ? 0 : 1;
}

int tonelogEntry(int argc, char** argv) {
  if (argc <= 1) std::printf("%s\n", kVersionLine);
  return tonelogMain(argc, argv);
}

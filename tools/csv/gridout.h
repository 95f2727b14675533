// gridout: writes a MIDI file as a CSV event table for spreadsheets, into a
// file or onto standard output. It scans its arguments itself ("-com",
// "-sep", "-m") and has no settings file.
#ifndef TOOLS_CSV_GRIDOUT_H_
#define TOOLS_CSV_GRIDOUT_H_

#include <string>

#include "tools/csv/csv_writer.h"

// The program entry: prints the version line when started without any
// argument, then runs gridoutMain.
int gridoutEntry(int argc, char** argv);

// The whole program; returns the exit status, 0 when the table was written,
// else 1. It keeps no state from one call to the next.
int gridoutMain(int argc, char** argv);

// Loads the MIDI file `input` (note-on and note-off joined into notes when
// `pairNotes`) and writes its table to `output`, or to standard output when
// `output` is empty. Returns false after printing one line on standard error
// that says why: an input that cannot be opened or is no MIDI file, the
// reader's message for a broken file, an output that is the input, cannot be
// created or cannot be written. No output is created when loading fails.
bool convertToCsv(const std::string& input, const std::string& output, bool pairNotes,
                  const CsvWriteOptions& options);

// Writes the table of `table` (prepared) to `output` (standard output when
// empty). A named output replaces its target whole or not at all: after any
// failure the old file is as it was. Returns false after printing why on
// standard error: "path: reason" when the output cannot be created,
// "writing csv file <path> failed: (error <reason>)" when a write fails.
bool writeCsvFile(const std::string& output, CsvFileTable& table, const CsvWriteOptions& options);

#endif  // TOOLS_CSV_GRIDOUT_H_

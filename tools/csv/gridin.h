// gridin: builds a Standard MIDI File from a CSV event table, as gridout
// writes it or as a spreadsheet has saved it again. It scans its arguments
// itself ("-m") and has no settings file.
#ifndef TOOLS_CSV_GRIDIN_H_
#define TOOLS_CSV_GRIDIN_H_

#include <string>

#include "tools/csv/csv_events.h"

// The program entry: prints the version line when started without any
// argument, then runs gridinMain.
int gridinEntry(int argc, char** argv);

// The whole program; returns the exit status, 0 when the MIDI file was
// written (also when rows were reported and dropped), else 1. It keeps no
// state from one call to the next.
int gridinMain(int argc, char** argv);

// Reads the table `input` and writes its events as the MIDI file `output`,
// which replaces its target whole or not at all. Dropped rows are reported
// on standard error. Returns false after printing one line on standard error
// that says why: a table that cannot be read or has no Event column, an
// output that is the input, or the writer's refusal (the writer prints its
// own message).
bool convertCsvToMidi(const std::string& input, const std::string& output,
                      const CsvReadOptions& options);

#endif  // TOOLS_CSV_GRIDIN_H_

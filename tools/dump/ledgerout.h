// ledgerout: dumps a MIDI file as dump text, measure by measure, into a file
// or onto standard output, with optional track and channel selections and
// numbers in place of names. Option defaults come from "ledgerout.ini" in the
// user's Documents folder, section "Settings".
#ifndef TOOLS_DUMP_LEDGEROUT_H_
#define TOOLS_DUMP_LEDGEROUT_H_

#include <string>

#include "kit/numbers.h"
#include "tools/dump/dump_writer.h"

class EventInfoList;

// The program entry: prints the version line when started without any
// argument, then runs ledgeroutMain.
int ledgeroutEntry(int argc, char** argv);

// The whole program; returns the exit status, 0 or 1. It keeps no state from
// one call to the next.
int ledgeroutMain(int argc, char** argv);

// Prints the usage text on standard output.
void printLedgeroutUsage();

// Loads the MIDI file `input` (an empty path fails) and writes its dump to
// the file `output`, which replaces an old file there only after the input
// has loaded (a large file is dumped while it loads; a load that fails then
// leaves the old file as it was). Returns false after printing why on standard error: "error:
// cannot open <path>: <reason>" for an input that cannot be opened, "error:
// <path> is not a MIDI file" for one without a MIDI header, the reader's own
// message for a MIDI reading error; an output that cannot be created, or a write
// to it that fails, with "error: cannot create output file" or "error: cannot
// write output file" and the path; a dump that would pass its bound (64 MiB,
// or 256 bytes for each byte of the input when that is more) with "error:
// <input>: the dump would pass <N> bytes; stopped", the old file as it was.
bool dumpToFile(const std::string& input, const std::string& output, const DumpOptions& options);

// As dumpToFile, onto standard output ("error: cannot write standard output"
// when a write fails); a dump stopped at its bound keeps what it wrote.
bool dumpToStdout(const std::string& input, const DumpOptions& options);

// Returns whether some member of `numbers` lies below `lowest` or above
// `highest`.
bool hasValueOutside(const NumberSet& numbers, int32_t lowest, int32_t highest);

#endif  // TOOLS_DUMP_LEDGEROUT_H_

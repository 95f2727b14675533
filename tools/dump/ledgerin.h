// ledgerin: compiles a dump text back into a MIDI file, checks a dump text
// when no output file is named, and prints the name lists that dump texts
// may use for programs, controllers, text types, meta types and notes.
#ifndef TOOLS_DUMP_LEDGERIN_H_
#define TOOLS_DUMP_LEDGERIN_H_

#include <string>

// The program entry: prints the version line when started without any
// argument, then runs ledgerinMain.
int ledgerinEntry(int argc, char** argv);

// Runs ledgerin with its command line and returns the exit status: 0 after a
// conversion, a name list or the usage line; 1 after any failure and after a
// check of a dump without output file, even a valid one.
int ledgerinMain(int argc, char** argv);

// Reads the dump file `dumpPath` and writes its events as the MIDI file
// `midiPath`. Returns false with a message in `errorText` when the dump
// cannot be read (nothing is written then) or the MIDI file cannot be
// written ("cannot write output file " and the path, after the writer's own
// message on standard error; no partial file is left).
bool convertDumpFile(const std::string& dumpPath, const std::string& midiPath,
                     std::string& errorText);

#endif  // TOOLS_DUMP_LEDGERIN_H_

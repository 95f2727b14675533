// versout: writes the lyrics of a MIDI or karaoke file as LRC text, into a
// file or onto standard output, with line tags and word tags ("-lines":
// line tags only). The lyric source is chosen from the file's lyric, text,
// marker and system-exclusive texts, or its companion LRC file. Option
// defaults come from "versout.ini" in the user's Documents folder, section
// "Settings".
#ifndef TOOLS_LYRICS_VERSOUT_H_
#define TOOLS_LYRICS_VERSOUT_H_

#include <string>

// The program entry: prints the version line when started without any
// argument, then runs versoutMain.
int versoutEntry(int argc, char** argv);

// The whole program; returns the exit status, 0 or 1. It keeps no state from
// one call to the next.
int versoutMain(int argc, char** argv);

// Prints the usage text on standard output.
void printVersoutUsage();

// Converts the MIDI file `input` into `lrcText` (emptied first); a file
// without lyrics gives "\n". Returns false when the input is missing or no
// regular file ("file not found: <input>" in `errorText`), cannot be opened
// ("error: cannot open <input>: <reason>"), holds no MIDI header ("file is
// not a MIDI file: <input>"), or fails to load; then the
// loader has printed its own message on standard error and `errorText` is
// empty.
bool convertToLrc(const std::string& input, std::string& lrcText, std::string& errorText,
                  bool linesOnly);

#endif  // TOOLS_LYRICS_VERSOUT_H_

// tonebake: builds a MIDI file from a note list as tonelog writes it, in the
// named or the letter form or both mixed. It reads its arguments itself and
// has no settings file.
#ifndef TOOLS_NOTELIST_TONEBAKE_H_
#define TOOLS_NOTELIST_TONEBAKE_H_

#include <string>

// Returns the output name tonebake takes when none is given: `input` with
// the extension of its file name replaced by "mid" ("song.txt" gives
// "song.mid", "notes.old.txt" "notes.old.mid"); a file name without an
// extension gets ".mid" appended ("dir.v2/notes" gives "dir.v2/notes.mid",
// ".notes" gives ".notes.mid").
std::string defaultMidiName(const std::string& input);

// Reads the note list `input` and writes its events as the MIDI file
// `output`, which is replaced only by a complete file. Returns 0 when the
// file was written, else 1 after printing why: the reader's messages, "error:
// output file <path> is the input file", "error: no header event in
// <input>" for a list without a header line, or the writer's.
int parseLetterLines(const std::string& input, const std::string& output);

// The whole program; returns the exit status, 0 or 1. No state survives a
// call.
int tonebakeMain(int argc, char** argv);

// The program entry: prints the version line when started without any
// argument, then runs tonebakeMain.
int tonebakeEntry(int argc, char** argv);

#endif  // TOOLS_NOTELIST_TONEBAKE_H_

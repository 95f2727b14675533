// proseout: lists a MIDI file as score text that prosein compiles back, or,
// in its smaller modes, only its errors, its lyrics or its structure. The
// listing goes to a named text file or to standard output.
#ifndef TOOLS_SCORE_PROSEOUT_H_
#define TOOLS_SCORE_PROSEOUT_H_

// The program entry: prints the version line when started without any
// argument, then runs proseoutMain.
int proseoutEntry(int argc, char** argv);

// The whole program; returns the exit status: 0, or 1 after an option error,
// an input or output that cannot be opened, a reading error that stops the
// listing or a failed write. A named output replaces an existing file only
// when the whole listing was written; after a failure the old file stays,
// and standard error repeats the reading error that the dropped listing held.
// Errors the reader reports and reads on after are listed as "// error:"
// lines and do not change the status. It keeps no state between calls.
int proseoutMain(int argc, char** argv);

#endif  // TOOLS_SCORE_PROSEOUT_H_

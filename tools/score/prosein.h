// prosein: compiles one score text into one Standard MIDI File. After any
// error the old output file is left as it was and no new file is left behind.
#ifndef TOOLS_SCORE_PROSEIN_H_
#define TOOLS_SCORE_PROSEIN_H_

// The program entry: prints the version line when started without any
// argument, then runs proseinMain.
int proseinEntry(int argc, char** argv);

// The whole program: options "-v..." (version on standard error; alone, it
// ends the run with 0) and "-p..." (the program name list on standard
// output), then the score text and the MIDI file. Returns the exit status,
// 0 or 1. It keeps no state from one call to the next.
int proseinMain(int argc, char** argv);

#endif  // TOOLS_SCORE_PROSEIN_H_

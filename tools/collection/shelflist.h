// shelflist: lists the MIDI files of folder trees, one line per file (plain
// or CSV) with title, size, format, tracks, reset modes, kind of lyrics and
// optionally the playing time, and totals on standard error. Option defaults
// come from "shelflist.ini" in the user's Documents folder, section
// "Settings".
#ifndef TOOLS_COLLECTION_SHELFLIST_H_
#define TOOLS_COLLECTION_SHELFLIST_H_

// The program entry: prints the version line when started without any
// argument, then runs shelflistMain.
int shelflistEntry(int argc, char** argv);

// The whole program; returns the exit status: 0 after every listing, also
// when nothing was found; 1 after an option error or when standard output
// cannot be written. It keeps no state between calls.
int shelflistMain(int argc, char** argv);

// Prints the usage text on standard output.
void shelflistUsage();

#endif  // TOOLS_COLLECTION_SHELFLIST_H_

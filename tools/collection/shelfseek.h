// shelfseek: searches the texts inside the MIDI files of folder trees (track
// names, lyrics, karaoke texts, markers...) for a word or wildcard pattern
// and prints each matching line as "[path] line". Option defaults come from
// "shelfseek.ini" in the user's Documents folder, section "Settings".
#ifndef TOOLS_COLLECTION_SHELFSEEK_H_
#define TOOLS_COLLECTION_SHELFSEEK_H_

// The program entry: prints the version line when started without any
// argument, then runs shelfseekMain.
int shelfseekEntry(int argc, char** argv);

// The whole program; returns the exit status: 0 after every search, found
// or not; 1 after an option error or when standard output cannot be
// written. It keeps no state between calls.
int shelfseekMain(int argc, char** argv);

#endif  // TOOLS_COLLECTION_SHELFSEEK_H_

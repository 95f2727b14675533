// The byteout program: lists every byte of a MIDI file as annotated
// hexadecimal text, on standard output or into a named file.
#ifndef TOOLS_DUMP_BYTEOUT_H_
#define TOOLS_DUMP_BYTEOUT_H_

// The program's entry: started without any argument it prints the version
// line first. Returns the exit status of byteoutMain.
int byteoutEntry(int argc, char** argv);

// Runs byteout on argv[1..argc-1]: "[-v...]... file.mid [file.txt]".
// Returns 0 when the whole file was listed and written, 1 on any failure
// (usage, an input that cannot be opened, a damaged file, a failed write).
int byteoutMain(int argc, char** argv);

#endif  // TOOLS_DUMP_BYTEOUT_H_

// batchmill: runs one command line, built from a template, for every
// matching file of an input folder tree, mirroring the tree into an output
// folder:
//
//   batchmill [options] INPUTFOLDER OUTPUTFOLDER command ...
//
// Options ("batchmill.ini" in the user's Documents folder, section
// "Settings", keeps defaults): -simulate (show the command lines on standard
// output, run nothing), -logfile=file (log of the commands and errors; "no"
// or empty: none), -inputext=list (extensions that must match), -outputext=ext
// (extension of the output files; it may not hold '/' nor be "." or "..", so
// that an output path never leaves the output folder).
//
// Each command line goes to standard error (and the log) before it runs; its
// own standard output is read and dropped, its exit status is not looked at.
// When the template names {OUTPUT.PATH}, a command counts as successful only
// when that file is new or changed afterwards; otherwise "warning: expected
// output file has not been created: " and the path, and it counts as an
// error. A file whose output path names the file itself is skipped with
// "warning: output file is the input file, skipped: " and counted as an
// error. The summary goes to standard output.
//
// Exit status 0 only when some file matched, no error was counted and every
// log line was written. A template with a leftover placeholder, or SIGINT,
// SIGTERM or SIGHUP (after the running command has ended), stops the run
// with status 1 and no summary.
#ifndef TOOLS_COLLECTION_BATCHMILL_H_
#define TOOLS_COLLECTION_BATCHMILL_H_

// The program entry: the usage text and status 0 without arguments, else
// batchmillMain. It keeps no state from one call to the next: the abort
// handlers are put back and the log file is unset when it returns.
int batchmillEntry(int argc, char** argv);

// The whole program; returns the exit status, 0 or 1.
int batchmillMain(int argc, char** argv);

// Prints the usage text on standard output.
void batchmillUsage();

#endif  // TOOLS_COLLECTION_BATCHMILL_H_

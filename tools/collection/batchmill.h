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
// own standard output is read and dropped. Its exit status is read only
// where it plainly tells of a failure, which counts as an error:
//   "error: command killed by signal SIGSEGV: " and the input file, when a
//     signal ended the shell;
//   "error: command killed by signal SIGSEGV (shell status 139): " and the
//     input file, for the status by which the shell reports that SIGSEGV,
//     SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGKILL, SIGTERM, SIGXFSZ, SIGXCPU,
//     SIGQUIT, SIGSYS, SIGTRAP or SIGHUP ended its command (SIGINT and
//     SIGPIPE are not read: they end commands in the ordinary course);
//   "error: command not found (shell status 127): " and the command line;
//   "error: command cannot be executed (shell status 126): " and the line.
// Any other status is the command's own business: some converters end with
// 1 by design. When the template names {OUTPUT.PATH}, a command counts as
// successful only when that file is new or changed afterwards; otherwise
// "warning: expected output file has not been created: " and the path, and
// it counts as an error. A file whose output path names the file itself is
// skipped with "warning: output file is the input file, skipped: " and the
// path, and so is a file whose output path was already given to an earlier
// file of this run ("warning: output file O is already the output of I,
// skipped: " and the file), and so is a file whose output path is the log
// file ("error: output file O is the log file, skipped: " and the file);
// each counts as an error. A path the command
// composes from other placeholders, such as
// {OUTPUT.FOLDER}{OUTPUT.FILENAME}.txt, is the command's own and is not
// checked. A folder that cannot be listed gives "warning: cannot read folder
// F: " and the reason, and counts as an error. A file counts as one error at
// most. Under -simulate the warnings show and nothing counts as an error.
// The summary goes to standard output.
//
// The log file is deleted at start, once the command line has been found
// good, and only when it is a regular file or a symbolic link to a regular
// file or to nothing (the link, not what it names); anything else under that
// name, a link to a device or FIFO included, is refused with
// "error: cannot use log file F: not a regular file" before anything runs.
// The log is created anew at its first line and kept open to the end, so
// that nothing put at its name meanwhile gets the lines. A name of a
// descriptor batchmill inherited (/dev/stdout, /dev/fd/N, a link to one) is
// written through it, after standard output, and never deleted; one open
// only for reading is refused ("...: open only for reading"). A log name
// that the walk would take as an input (inside the input folder, outside an
// output folder there, and passed by -inputext) is refused ("...: it lies
// in the input folder and would be taken as an input"), also under
// -simulate.
//
// Exit status 0 only when some file matched, no error was counted and every
// log line was written. A template with a leftover placeholder, or SIGINT,
// SIGTERM or SIGHUP (after the running command has ended), stops the run
// with status 1 and no summary; a signal ignored when batchmill started
// (nohup, a shell's background command) stays ignored.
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

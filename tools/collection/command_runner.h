// Runs one command line through /bin/sh and waits for it, and the abort
// signals of a batch run. This is the one file of batchmill that talks to
// the system about processes and signals.
#ifndef TOOLS_COLLECTION_COMMAND_RUNNER_H_
#define TOOLS_COLLECTION_COMMAND_RUNNER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/collection/command_template.h"

// How the shell of a command ended.
struct CommandEnd {
  int exitStatus = 0;  // the shell's exit status, when it exited
  int signal = 0;      // the number of the signal that ended the shell, else 0
};

class CommandRunner {
 public:
  // `shell` is the command processor, run as `shell -c script`.
  explicit CommandRunner(std::string shell = "/bin/sh") : shell_(std::move(shell)) {}

  // Runs `script` with the shell. The child gets this process's environment
  // with `environment` added (replacing variables of the same names), this
  // process's standard input and standard error, and a pipe as its standard
  // output, which is read to its end and dropped piece by piece, so that a
  // command may write any amount without memory growing. Then waits for the
  // child. Reads and the wait are resumed when a signal interrupts them, so
  // the pipe is never closed under a command that still writes. A SIGCHLD
  // left ignored by the parent is set to its default during the run, so that
  // the command can be waited for.
  //
  // Returns false, with the reason in errorText(), when the command could not
  // be started. Otherwise `end` tells how the shell ended: its exit status,
  // or the signal that ended it.
  bool run(const std::string& script, const std::vector<EnvironmentEntry>& environment,
           CommandEnd& end);

  const std::string& errorText() const { return errorText_; }

  // Bytes read from the command's standard output by the last run.
  uint64_t bytesDrained() const { return bytesDrained_; }

 private:
  std::string shell_;
  std::string errorText_;
  uint64_t bytesDrained_ = 0;
};

// While an AbortSignals object lives, SIGINT, SIGTERM and SIGHUP do not end
// the process: each sets the abort flag and writes "aborted" and a line end
// on standard error. A command that is running gets the signal from the
// terminal itself (it is in the same process group) and is waited for. A
// signal that was ignored when the object was made stays ignored, as nohup
// and a shell's background commands expect (and the commands inherit that).
// The object clears the flag when it is made and puts the earlier handlers
// back when it is destroyed. One object at a time.
class AbortSignals {
 public:
  AbortSignals();
  ~AbortSignals();
  AbortSignals(const AbortSignals&) = delete;
  AbortSignals& operator=(const AbortSignals&) = delete;
};

// Returns whether an abort signal arrived since the AbortSignals object was
// made.
bool abortRequested();

// Returns the signal that a shell's exit status of 128 plus its number
// reports as the end of the command it ran, when that signal is one by which
// a program crashes or is killed, stopped or cut off from outside: SIGSEGV,
// SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGKILL, SIGTERM, SIGXFSZ (a file-size
// limit), SIGXCPU, SIGQUIT, SIGSYS, SIGTRAP or SIGHUP. Returns 0 for every
// other status: a command may end with any number by design, and SIGINT and
// SIGPIPE end commands in the ordinary course (Ctrl+C, a reader that had
// enough).
int fatalSignalOfShellStatus(int status);

// Returns the name of the signal `number`, such as "SIGSEGV", or "signal "
// and the number for a signal without a name here.
std::string signalName(int number);

#endif  // TOOLS_COLLECTION_COMMAND_RUNNER_H_

/*
 * Runs a script as `shell -c script` through posix_spawn, with this process's environment merged
 * with the given entries, then reads the child's standard output from a pipe, counting and
 * discarding it, and waits for the child to decode its exit status or ending signal.
 * ChildrenKeptForWait lives across each run so that waitpid can still collect the child.
 * AbortSignals installs onAbortSignal for SIGINT, SIGTERM and SIGHUP, and that handler sets the
 * file-wide flag that abortRequested reads. Two lookup helpers turn a shell status above 128 into
 * a fatal signal and a signal number into its name.
 */
#include "tools/collection/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

extern char** environ;

namespace {

// The only state shared with the signal handler, so it is touched only by atomic store and load,
// which may happen at any point in the program.
std::atomic<bool> abortFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr std::array<int, 3> kAbortSignals = {SIGINT, SIGTERM, SIGHUP};
// Index-parallel with kAbortSignals: entry i holds the action found before installing, and
// handlerInstalled[i] says whether the destructor must put it back.
struct sigaction savedActions[kAbortSignals.size()];
bool handlerInstalled[kAbortSignals.size()];

extern "C" void onAbortSignal(int) {
  // write may change errno, and the interrupted code reads errno right after an EINTR (drain, the
  // waitpid loop), so it is restored on the way out.
  const int savedErrno = errno;
  abortFlag.store(true);
  static constexpr char kMessage[] = "aborted\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  errno = savedErrno;
}

// While it lives, SIGCHLD is not ignored. A parent may leave it ignored (or
// marked SA_NOCLDWAIT), and exec keeps that: the system would then reap the
// command itself and the wait for it would fail although it ran.
class ChildrenKeptForWait {
 public:
  ChildrenKeptForWait() {
    // If the query fails, changed_ stays false and the destructor restores nothing.
    if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
    if (saved_.sa_handler != SIG_IGN && (saved_.sa_flags & SA_NOCLDWAIT) == 0) return;
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    changed_ = ::sigaction(SIGCHLD, &byDefault, nullptr) == 0;
  }
  ~ChildrenKeptForWait() {
    if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
  }
  ChildrenKeptForWait(const ChildrenKeptForWait&) = delete;
  ChildrenKeptForWait& operator=(const ChildrenKeptForWait&) = delete;

 private:
  struct sigaction saved_ = {};
  bool changed_ = false;
};

// The child's environment: this process's, without the variables that
// `environment` sets, then those.
std::vector<std::string> childEnvironment(const std::vector<EnvironmentEntry>& environment) {
  // std::less<> lets contains take the string_view prefix below without building a std::string.
  std::set<std::string, std::less<>> names;
  for (const EnvironmentEntry& entry : environment) names.insert(entry.first);
  std::vector<std::string> entries;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const size_t equals = text.find('=');
    // For example, "HOME=/x" is dropped when HOME is in `environment` and is added back with the
    // new value below. An entry without '=' is always kept.
    if (equals != std::string_view::npos && names.contains(text.substr(0, equals))) continue;
    entries.emplace_back(text);
  }
  for (const EnvironmentEntry& entry : environment) {
    entries.push_back(entry.first + "=" + entry.second);
  }
  return entries;
}

// Reads `fd` to its end and drops what it reads. Returns the byte count.
uint64_t drain(int fd) {
  std::array<char, 65536> buffer;
  uint64_t total = 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      total += static_cast<uint64_t>(count);
    } else if (count == 0 || errno != EINTR) {
      return total;
    }
  }
}

}  // namespace

bool CommandRunner::run(const std::string& script, const std::vector<EnvironmentEntry>& environment,
                        CommandEnd& end) {
  // Cleared first, so that a failed run never reports results left over from an earlier one.
  end = CommandEnd();
  errorText_.clear();
  bytesDrained_ = 0;

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    errorText_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  const int readEnd = pipeEnds[0];
  const int writeEnd = pipeEnds[1];
  // Built before the spawn and destroyed on every return path, so SIGCHLD is restored even when
  // spawning or waiting fails.
  const ChildrenKeptForWait keptForWait;

  std::vector<std::string> environmentText = childEnvironment(environment);
  std::vector<char*> envp;
  // envp and argv point into these local strings, which must stay alive until posix_spawn returns.
  // Copies are made because argv needs non-const char*.
  for (std::string& entry : environmentText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = shell_;
  std::string option = "-c";
  std::string command = script;
  char* argv[] = {shell.data(), option.data(), command.data(), nullptr};

  // The child's standard output is the pipe; dup2 leaves the copy open
  // across exec while both original ends close.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
  pid_t child = 0;
  // posix_spawn returns its error number rather than setting errno, so spawnError feeds strerror.
  const int spawnError = ::posix_spawn(&child, shell.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(writeEnd);
  // writeEnd is already closed on both paths. If the parent kept it open, read would never return
  // 0 and drain would block forever.
  if (spawnError != 0) {
    ::close(readEnd);
    errorText_ = shell_ + ": " + std::strerror(spawnError);
    return false;
  }

  // Returns only once every holder of the write end, including any process the script started, has
  // closed it.
  bytesDrained_ = drain(readEnd);
  ::close(readEnd);

  int waitStatus = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &waitStatus, 0);
  } while (waited < 0 && errno == EINTR);
  // Reached only when waitpid returned -1 with an error other than EINTR.
  if (waited != child) {
    errorText_ = std::string("cannot wait for the command: ") + std::strerror(errno);
    return false;
  }
  // For example, "exit 143" gives exitStatus 143 and signal 0, while a shell killed by SIGTERM
  // gives signal SIGTERM and exitStatus 0. Any other status leaves both fields at 0.
  if (WIFEXITED(waitStatus)) {
    end.exitStatus = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    end.signal = WTERMSIG(waitStatus);
  }
  return true;
}

AbortSignals::AbortSignals() {
  // Cleared before the handlers go in, so an abort seen under an earlier object does not count.
  abortFlag.store(false);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onAbortSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the reads and the wait resume themselves
  // handlerInstalled[i] ends up false when the query fails, the signal was ignored, or installing
  // fails.
  for (size_t i = 0; i < kAbortSignals.size(); ++i) {
    // A signal ignored at start stays ignored: the one who started us asked
    // for it (nohup, a shell's background command).
    handlerInstalled[i] = ::sigaction(kAbortSignals[i], nullptr, &savedActions[i]) == 0 &&
                          savedActions[i].sa_handler != SIG_IGN &&
                          ::sigaction(kAbortSignals[i], &action, nullptr) == 0;
  }
}

AbortSignals::~AbortSignals() {
  for (size_t i = 0; i < kAbortSignals.size(); ++i) {
    if (handlerInstalled[i]) ::sigaction(kAbortSignals[i], &savedActions[i], nullptr);
  }
}

bool abortRequested() { return abortFlag.load(); }

int fatalSignalOfShellStatus(int status) {
  // For example, 128 + SIGSEGV gives SIGSEGV. A status of 128 or less gives 0 or a negative
  // number, which matches no entry.
  const int signal = status - 128;
  for (const int fatal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGKILL, SIGTERM, SIGXFSZ,
                          SIGXCPU, SIGQUIT, SIGSYS, SIGTRAP, SIGHUP}) {
    if (signal == fatal) return fatal;
  }
  return 0;
}

std::string signalName(int number) {
  struct Name {
    int number;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
      {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
  };
  for (const Name& name : kNames) {
    if (name.number == number) return name.name;
  }
  // For example, 200 gives "signal 200".
  return "signal " + std::to_string(number);
}

/*
 * Runs code in forked child processes and collects exit codes through waitForChild, which maps any
 * abnormal end to -1. One helper runs a callable, optionally under a file-size limit; another
 * drops root to "nobody" first; a third runs a program entry as that user and sends back its
 * status, stdout and stderr through a pipe as a status followed by length-prefixed texts; the last
 * runs an external command with both outputs written to a file. Exit codes 124–127 mark failures
 * inside the child before or around the real work.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/smf_builder.h"

namespace testing_support {

namespace {

// Retries on EINTR; returns the exit code 0..255 for a normal exit and -1 for a failed fork
// (negative pid), a failed wait or death by a signal.
int waitForChild(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives up root for the user "nobody" (see runAsUnprivilegedUser); the ids
// are looked up by the parent. Returns false when that fails.
bool dropRoot(uid_t user, gid_t group) {
  // Without root there is nothing to drop.
  if (geteuid() != 0) return true;
  // Groups are cleared and set before setuid, which removes the right to change them; the final
  // check requires that the effective id is no longer 0.
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0 && geteuid() != 0;
}

// Writes all of `bytes` to `fd`; false when that fails.
bool writeAll(int fd, const void* bytes, size_t length) {
  const char* at = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t done = write(fd, at, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    at += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

// A text sent through the pipe: its length, then its bytes.
bool writeText(int fd, const std::string& text) {
  // The length goes out as raw host-order bytes, which readText reads back with memcpy.
  const uint64_t length = text.size();
  return writeAll(fd, &length, sizeof length) && writeAll(fd, text.data(), text.size());
}

// Reads one length-prefixed text at `at` and advances past it; fails without reading when the
// prefix or the body is incomplete. `at` must not exceed the stream size, or the unsigned
// subtraction wraps.
bool readText(const std::string& stream, size_t& at, std::string& text) {
  uint64_t length = 0;
  if (stream.size() - at < sizeof length) return false;
  std::memcpy(&length, stream.data() + at, sizeof length);
  at += sizeof length;
  if (stream.size() - at < length) return false;
  text.assign(stream, at, length);
  at += length;
  return true;
}

}  // namespace

int runAsUnprivilegedUser(const std::function<int()>& body) {
  // Looked up before forking; 65534 stands in when there is no such entry.
  const passwd* nobody = getpwnam("nobody");
  const uid_t user = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t group = nobody != nullptr ? nobody->pw_gid : 65534;
  // The body runs only once root is gone; otherwise -1 becomes exit code 255.
  return runInChildProcess([&]() { return dropRoot(user, group) ? body() : -1; });
}

ProgramResult runProgramAsUnprivilegedUser(ProgramEntry entry, const std::vector<std::string>& args,
                                           const std::string& input) {
  ProgramResult result;
  int channel[2];
  if (pipe(channel) != 0) {
    result.err = "no pipe to the child";
    return result;
  }
  const passwd* nobody = getpwnam("nobody");
  const uid_t user = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t group = nobody != nullptr ? nobody->pw_gid : 65534;
  // The child writes a 32-bit status, then out and err, and exits 0; it exits 125 when it cannot
  // drop root and 124 when sending fails.
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (!dropRoot(user, group)) _exit(125);
    const ProgramResult ran = runProgram(entry, args, input);
    const int32_t status = ran.status;
    const bool sent = writeAll(channel[1], &status, sizeof status) &&
                      writeText(channel[1], ran.out) && writeText(channel[1], ran.err);
    _exit(sent ? 0 : 124);
  }
  // The parent must close its write end, or read would never see end of file.
  close(channel[1]);
  std::string stream;
  char buffer[65536];
  // The whole stream is read before waiting, so a child blocked on a full pipe cannot stall the
  // wait.
  for (;;) {
    const ssize_t got = read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    stream.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  const int childStatus = waitForChild(child);
  int32_t status = -1;
  // Texts start after the status field; size >= sizeof status is checked first, which readText
  // needs.
  size_t at = sizeof status;
  const bool complete = childStatus == 0 && stream.size() >= sizeof status &&
                        readText(stream, at, result.out) && readText(stream, at, result.err);
  // Any failure discards partial output and reports it only in err.
  if (!complete) {
    result.out.clear();
    result.err = childStatus == 125 ? "the child could not give up root"
                                    : "the child ended without a result";
    return result;
  }
  std::memcpy(&status, stream.data(), sizeof status);
  result.status = status;
  return result;
}

int runInChildProcess(const std::function<int()>& body, uint64_t fileSizeLimit) {
  pid_t child = fork();
  if (child == 0) {
    if (fileSizeLimit != 0) {
      // Ignoring SIGXFSZ makes writes beyond the limit fail with an error instead of killing the
      // child; 0 means no limit.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // _exit: the child must not run the test framework's exit handlers.
    _exit(body() & 0xFF);
  }
  return waitForChild(child);
}

int runCommand(const std::vector<std::string>& argv, const std::string& outputPath,
               std::string* output) {
  std::vector<char*> args;
  // The pointers stay valid because argv outlives the exec; execvp needs a null-terminated array.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // Both stdout and stderr go to one truncated file; 126 means the file could not be opened, 127
    // that the exec failed.
    int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = waitForChild(child);
  *output = readFileText(outputPath);
  return status;
}

}  // namespace testing_support

// Runs code or commands in a child process, for tests that need a process of
// their own: a file-size limit that stands in for a full disk, or an outside
// program that checks the files the suite writes.
#ifndef TESTING_CHILD_PROCESS_H_
#define TESTING_CHILD_PROCESS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/program_runner.h"

namespace testing_support {

// Runs `body` in a forked child and returns its result as the child's exit
// status (0..255), or -1 when the child did not exit normally. With a
// non-zero `fileSizeLimit` no file of the child may grow beyond that many
// bytes: a write past it fails as on a full disk (SIGXFSZ is ignored).
int runInChildProcess(const std::function<int()>& body, uint64_t fileSizeLimit = 0);

// Runs `body` in a forked child as runInChildProcess does, but never as
// root: a child of root first gives up its supplementary groups and takes
// the group and user of "nobody", so that what the test made unreadable is
// unreadable to the body, as it is to any user (tests run as root in CI).
// A child of any other user keeps that user. The files and folders the body
// uses must be reachable by "nobody" (a test folder is 0700 until the test
// opens it). Returns -1 when the child could not drop root.
int runAsUnprivilegedUser(const std::function<int()>& body);

// Runs runProgram(entry, args, input) in such a child and returns its result:
// the program sees the files as an unprivileged user does. A child that
// could not drop root, or died, gives status -1 and says so in `err`.
ProgramResult runProgramAsUnprivilegedUser(ProgramEntry entry, const std::vector<std::string>& args,
                                           const std::string& input = "");

// Runs the program `argv[0]` (found through PATH) with `argv`, standard
// output and error both going to `outputPath`, whose content is then stored
// in `*output`. Returns the exit status; 127 when the program could not be
// started (not installed), -1 when it did not exit normally.
int runCommand(const std::vector<std::string>& argv, const std::string& outputPath,
               std::string* output);

}  // namespace testing_support

#endif  // TESTING_CHILD_PROCESS_H_

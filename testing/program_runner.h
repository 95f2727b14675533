// Runs a program's entry function in process with its own argv and captures
// what it writes to standard output and standard error, and compares texts
// with golden files.
#ifndef TESTING_PROGRAM_RUNNER_H_
#define TESTING_PROGRAM_RUNNER_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The entry of a program: the same arguments as main.
using ProgramEntry = int (*)(int argc, char** argv);

struct ProgramResult {
  int status = -1;
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Calls `entry` with `args` as argv (args[0] is the program name) while file
// descriptors 0, 1 and 2 are redirected: standard input reads `input`,
// standard output and standard error go to capture files. The C streams are
// flushed before and after, so output written through stdio or iostreams is
// captured completely.
ProgramResult runProgram(ProgramEntry entry, const std::vector<std::string>& args,
                         const std::string& input = "");

// Returns what `print` writes to the stream it is given (a temporary file),
// or "tmpfile failed" when no temporary file can be had.
std::string printedText(const std::function<void(FILE*)>& print);

// Returns the absolute path of `relative`, a path inside the source tree
// (for example "tools/dump/testdata/demo.txt").
std::string sourcePath(const std::string& relative);

// Compares `actual` with the golden file at `relative` (inside the source
// tree) and fails the current test with a line diff when they differ. With
// the environment variable UPDATE_GOLDEN=1 the golden file is rewritten
// instead.
void expectMatchesGolden(const std::string& actual, const std::string& relative);

// Returns a readable line diff of two texts ("-" expected, "+" actual), or an
// empty string when they are equal.
std::string lineDiff(const std::string& expected, const std::string& actual);

}  // namespace testing_support

#endif  // TESTING_PROGRAM_RUNNER_H_

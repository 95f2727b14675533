/*
 * Checks that runProgram captures output, errors, input and status, and what lineDiff prints for
 * equal and changed texts.
 */
#include "testing/program_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace testing_support {
namespace {

int echoEntry(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
  char line[64];
  // Reads the line passed as input, so standard error proves the input reached the program.
  if (std::fgets(line, sizeof line, stdin) != nullptr) std::fprintf(stderr, "in:%s", line);
  return argc - 1;
}

TEST(ProgramRunner, CapturesOutputErrorsAndStatus) {
  ProgramResult result = runProgram(echoEntry, {"echo", "a", "b c"}, "typed\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "a\nb c\n");
  EXPECT_EQ(result.err, "in:typed\n");
}

TEST(ProgramRunner, DiffShowsChangedLines) {
  EXPECT_EQ(lineDiff("a\nb\nc\n", "a\nb\nc\n"), "");
  // With head and tail trimmed, the single changed line shows as '+' before '-'.
  EXPECT_EQ(lineDiff("a\nb\nc\n", "a\nx\nc\n"), "@@ line 2 @@\n+x\n-b\n");
}

}  // namespace
}  // namespace testing_support

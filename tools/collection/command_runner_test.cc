#include "tools/collection/command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::readFileText;

class CommandRunnerTest : public testing_support::TempFolderTest {};

TEST_F(CommandRunnerTest, ReportsTheExitStatusAndDropsTheOutput) {
  struct Case {
    std::string script;
    int status;
    uint64_t drained;
  };
  const Case kCases[] = {
      {"exit 0", 0, 0},
      {"echo hello; exit 3", 3, 6},
      {"head -c 1000000 /dev/zero", 0, 1000000},
      {"kill -TERM $$", 128 + 15, 0},
  };
  for (const Case& c : kCases) {
    CommandRunner runner;
    int status = -1;
    ASSERT_TRUE(runner.run(c.script, {}, status)) << c.script;
    EXPECT_EQ(status, c.status) << c.script;
    EXPECT_EQ(runner.bytesDrained(), c.drained) << c.script;
  }
}

TEST_F(CommandRunnerTest, TheChildGetsTheEnvironmentWithTheValuesAdded) {
  setEnv("SUITE_KEPT", "kept");
  setEnv("SUITE_REPLACED", "old");
  CommandRunner runner;
  int status = -1;
  const std::string script =
      "printf '%s|%s|%s' \"$SUITE_KEPT\" \"$SUITE_REPLACED\" \"$SUITE_NEW\" > \"$OUT\"";
  ASSERT_TRUE(runner.run(
      script, {{"SUITE_REPLACED", "new"}, {"SUITE_NEW", "a b;$(x)\n"}, {"OUT", path("env.txt")}},
      status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFileText(path("env.txt")), "kept|new|a b;$(x)\n");
}

// A parent may leave SIGCHLD ignored, and that is inherited: the system then
// reaps the children itself. The command still ran and must be waited for.
TEST_F(CommandRunnerTest, WaitsForTheCommandWhenSigchldWasIgnored) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
  CommandRunner runner;
  int status = -1;
  const bool ran = runner.run("exit 3", {}, status);
  struct sigaction after;
  ::sigaction(SIGCHLD, &saved, &after);
  EXPECT_TRUE(ran) << runner.errorText();
  EXPECT_EQ(status, 3);
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // put back as it was
}

TEST_F(CommandRunnerTest, ACommandThatCannotStartIsReported) {
  CommandRunner runner(path("no-such-shell"));
  int status = -1;
  EXPECT_FALSE(runner.run("exit 0", {}, status));
  EXPECT_EQ(runner.errorText(), path("no-such-shell") + ": No such file or directory");
}

}  // namespace

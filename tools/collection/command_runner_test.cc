#include "tools/collection/command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::readFileText;

class CommandRunnerTest : public testing_support::TempFolderTest {};

TEST_F(CommandRunnerTest, ReportsTheExitStatusOrTheSignalAndDropsTheOutput) {
  struct Case {
    std::string script;
    int exitStatus;
    int signal;
    uint64_t drained;
  };
  const Case kCases[] = {
      {"exit 0", 0, 0, 0},
      {"echo hello; exit 3", 3, 0, 6},
      {"head -c 1000000 /dev/zero", 0, 0, 1000000},
      {"kill -TERM $$", 0, SIGTERM, 0},
      {"exit 143", 143, 0, 0},  // the same number, told apart
  };
  for (const Case& c : kCases) {
    CommandRunner runner;
    CommandEnd end;
    ASSERT_TRUE(runner.run(c.script, {}, end)) << c.script;
    EXPECT_EQ(end.exitStatus, c.exitStatus) << c.script;
    EXPECT_EQ(end.signal, c.signal) << c.script;
    EXPECT_EQ(runner.bytesDrained(), c.drained) << c.script;
  }
}

// The shell reports a command that a signal ended as 128 plus the signal's
// number; only the signals of a crash or of a kill, stop or limit from
// outside are read so.
TEST(FatalSignalTest, ReadsOnlyTheStatusesOfACrashOrAKill) {
  struct Case {
    int status;
    int signal;
  };
  const Case kCases[] = {
      {128 + SIGSEGV, SIGSEGV},
      {128 + SIGBUS, SIGBUS},
      {128 + SIGABRT, SIGABRT},
      {128 + SIGFPE, SIGFPE},
      {128 + SIGILL, SIGILL},
      {128 + SIGKILL, SIGKILL},
      {128 + SIGTERM, SIGTERM},
      {128 + SIGXFSZ, SIGXFSZ},
      {128 + SIGXCPU, SIGXCPU},
      {128 + SIGQUIT, SIGQUIT},
      {128 + SIGSYS, SIGSYS},
      {128 + SIGTRAP, SIGTRAP},
      {128 + SIGHUP, SIGHUP},
      {128 + SIGINT, 0},
      {128 + SIGPIPE, 0},
      {128 + SIGUSR1, 0},
      {0, 0},
      {1, 0},
      {127, 0},
      {128, 0},
      {SIGSEGV, 0},
      {255, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fatalSignalOfShellStatus(c.status), c.signal) << c.status;
  }
  EXPECT_EQ(signalName(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(signalName(SIGKILL), "SIGKILL");
  EXPECT_EQ(signalName(200), "signal 200");
}

TEST_F(CommandRunnerTest, TheChildGetsTheEnvironmentWithTheValuesAdded) {
  setEnv("SUITE_KEPT", "kept");
  setEnv("SUITE_REPLACED", "old");
  CommandRunner runner;
  CommandEnd end;
  const std::string script =
      "printf '%s|%s|%s' \"$SUITE_KEPT\" \"$SUITE_REPLACED\" \"$SUITE_NEW\" > \"$OUT\"";
  ASSERT_TRUE(runner.run(
      script, {{"SUITE_REPLACED", "new"}, {"SUITE_NEW", "a b;$(x)\n"}, {"OUT", path("env.txt")}},
      end));
  EXPECT_EQ(end.exitStatus, 0);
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
  CommandEnd end;
  const bool ran = runner.run("exit 3", {}, end);
  struct sigaction after;
  ::sigaction(SIGCHLD, &saved, &after);
  EXPECT_TRUE(ran) << runner.errorText();
  EXPECT_EQ(end.exitStatus, 3);
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // put back as it was
}

TEST_F(CommandRunnerTest, ACommandThatCannotStartIsReported) {
  CommandRunner runner(path("no-such-shell"));
  CommandEnd end;
  EXPECT_FALSE(runner.run("exit 0", {}, end));
  EXPECT_EQ(runner.errorText(), path("no-such-shell") + ": No such file or directory");
}

}  // namespace

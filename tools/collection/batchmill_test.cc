#include "tools/collection/batchmill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/collection/batch_job.h"

namespace {

namespace fs = std::filesystem;
using testing_support::pathExists;
using testing_support::ProgramResult;
using testing_support::readFileText;
using testing_support::writeFileText;

// Puts the current folder back when the test leaves its scope.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

class BatchmillTest : public testing_support::TempFolderTest {
 protected:
  ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "batchmill");
    return testing_support::runProgram(batchmillEntry, args);
  }

  // Creates the file `name` (with its folders) inside the test folder.
  void makeFile(const std::string& name, const std::string& text = "x") {
    fs::create_directories(fs::path(path(name)).parent_path());
    writeFileText(path(name), text);
  }

  // Writes a shell script and returns its path.
  std::string makeScript(const std::string& name, const std::string& text) {
    makeFile(name, text);
    return path(name);
  }

  static std::string usageText() {
    return testing_support::runProgram(batchmillEntry, {"batchmill"}).out;
  }
};

TEST_F(BatchmillTest, WithoutArgumentsPrintsTheUsage) {
  const ProgramResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  testing_support::expectMatchesGolden(result.out, "tools/collection/testdata/batchmill_usage.txt");
}

TEST_F(BatchmillTest, RefusesBadCommandLinesBeforeTouchingAFile) {
  makeFile("in/a.mid");
  const std::string in = path("in");
  const std::string out = path("out");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{in, out}, "error: batchmill requires INPUTFOLDER and OUTPUTFOLDER parameters\n"},
      {{path("missing"), out, "cat", "{INPUT.PATH}"},
       "error: input folder not found: " + path("missing") + "\n"},
      {{in, out, ""}, "error: batchmill requires a command line template\n"},
      {{in, out, "cp", "{OUTPUT.PATH}", "x"},
       "error: batchmill command line must contain an input file placeholder e.g. "
       "{INPUT.PATH}\n"},
      {{in, out, "cp", "{input.path}", "{OUTPUT.PATH}"},
       "error: batchmill command line must contain an input file placeholder e.g. "
       "{INPUT.PATH}\n"},
      {{"-outputext=../x", in, out, "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       "error: output file extension must not contain '/': ../x\n"},
      // With a name such as "..mid" or ".mid" these would name the output
      // folder itself or its parent.
      {{"-outputext=.", in, out, "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       "error: output file extension must not be '.' or '..': .\n"},
      {{"-outputext", "..", in, out, "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       "error: output file extension must not be '.' or '..': ..\n"},
      {{"-bogus", in, out, "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"}, "invalid option: -bogus"},
      {{"-logfile"}, "option needs a value parameter: -logfile"},
  };
  const std::string usage = usageText();
  for (const Case& c : kCases) {
    const ProgramResult result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.out, usage) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_FALSE(pathExists(out));
}

// Every name here would run "touch PWNED" if it reached the shell's parser.
TEST_F(BatchmillTest, HostileNamesRunNothingAndArriveAsTheirBytes) {
  const std::vector<std::string> kNames = {
      "a;touch PWNED.mid",
      "$(touch PWNED).mid",
      "`touch PWNED`.mid",
      "it's \"$(touch PWNED)\".mid",
      "back\\slash\\\";touch PWNED;\\\".mid",
      "new\nline;touch PWNED\n.mid",
      "-rf.mid",
      "{INPUT.FOLDER}x.mid",
      "sub $(touch PWNED)/'; touch PWNED; '.mid",
  };
  for (const std::string& name : kNames) makeFile("in/" + name);
  fs::create_directories(path("work"));
  // Writes its arguments after the first, each ended by a NUL, to the first.
  const std::string recorder =
      makeScript("rec.sh", "out=$1; shift\nfor a do printf '%s\\000' \"$a\"; done > \"$out\"\n");
  const std::vector<std::string> kContextWords = {
      "{INPUT.PATH}",
      "{QUOTE}{INPUT.PATH}{QUOTE}",
      "'{INPUT.PATH}'",
      "\"{INPUT.PATH}\"",
      "at {INPUT.PATH}",
      "{QUOTE}x'{INPUT.PATH}'{QUOTE}",
      "{INPUT.FILENAMEWITHEXT}",
      "{INPUT.FOLDER}",
  };
  std::vector<std::string> args = {path("in"), path("out"), "sh", recorder, "{OUTPUT.PATH}"};
  args.insert(args.end(), kContextWords.begin(), kContextWords.end());

  ProgramResult simulated;
  ProgramResult result;
  {
    CurrentFolder work(path("work"));
    std::vector<std::string> simulateArgs = args;
    simulateArgs.insert(simulateArgs.begin(), "-simulate");
    simulated = run(simulateArgs);
    result = run(args);
  }
  // One display line per file, whatever bytes the names hold.
  EXPECT_EQ(simulated.status, 0);
  EXPECT_EQ(std::count(simulated.out.begin(), simulated.out.end(), '\n'), 9 + 2);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "9 matching files found in input folder " + path("in") +
                            "\n0 errors during converting\n9 files created in output folder " +
                            path("out") + "\n");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 9);

  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "PWNED" && name != "PWNED.mid") << entry.path();
  }
  for (const std::string& name : kNames) {
    const std::string input = path("in/" + name);
    const std::string file = fs::path(input).filename().string();
    const std::string folder = input.substr(0, input.size() - file.size());
    const std::vector<std::string> expected = {
        input,
        input,
        "'" + input + "'",
        "\"" + input + "\"",
        "at " + input,
        "\"x'" + input + "'\"",
        file,
        folder,
    };
    std::string recorded = readFileText(path("out/" + name));
    std::vector<std::string> arguments;
    for (size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos;
         start = end + 1) {
      arguments.push_back(recorded.substr(start, end - start));
    }
    EXPECT_EQ(arguments, expected) << name;
  }
}

TEST_F(BatchmillTest, ExtensionOptionsChooseTheFilesAndNameTheOutputs) {
  for (const char* name : {"noext", "song.MID", "song.txt", "x.kar"})
    makeFile(std::string("in/") + name);
  const std::string in = path("in");
  const std::string out = path("out");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;  // "input output" names
  };
  const Case kCases[] = {
      {{"-inputext=mid;KAR"}, {"song.MID song.MID", "x.kar x.kar"}},
      {{"-inputext", ".txt, mid"}, {"song.MID song.MID", "song.txt song.txt"}},
      {{"-inputext="}, {"noext noext", "song.MID song.MID", "song.txt song.txt", "x.kar x.kar"}},
      {{"-inputext=mid", "-outputext=txt"}, {"song.MID song.txt"}},
      {{"-outputext=.lst"},
       {"noext noext.lst", "song.MID song.lst", "song.txt song.lst", "x.kar x.lst"}},
      {{"-inputext=xyz"}, {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "-sim");
    args.insert(args.end(), {in, out, "echo", "{INPUT.PATH}", "{OUTPUT.PATH}"});
    std::string expected;
    for (const std::string& line : c.lines) {
      const size_t blank = line.find(' ');
      expected += "echo " + in + "/" + line.substr(0, blank) + " " + out + "/" +
                  line.substr(blank + 1) + "\n";
    }
    if (c.lines.empty()) {
      expected += "no matching files found in input folder " + in + "\n";
    } else {
      expected += std::to_string(c.lines.size()) + " matching files found in input folder " + in +
                  "\n0 errors during converting\n";
    }
    const ProgramResult result = run(args);
    EXPECT_EQ(result.out, expected) << c.options[0];
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.lines.empty() ? 1 : 0);
  }
  EXPECT_FALSE(pathExists(out));
}

TEST_F(BatchmillTest, MirrorsFoldersOnlyWhereACommandRunsAndCountsMissingOutputs) {
  makeFile("in/a/b/song.mid", "notes");
  makeFile("in/a/b/empty.mid", "");
  makeFile("in/c/readme.txt");
  ASSERT_EQ(::mkfifo(path("in/c/pipe.mid").c_str(), 0600), 0);  // never opened
  fs::create_directory_symlink(path("in"), path("in/a/loop"));  // never entered
  const ProgramResult result = run({"-inputext=mid", path("in"), path("out"), "test", "-s",
                                    "{INPUT.PATH}", "&&", "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "2 matching files found in input folder " + path("in") +
                            "\n1 errors during converting\n1 files created in output folder " +
                            path("out") + "\n");
  EXPECT_EQ(result.err,
            "test -s " + path("in/a/b/empty.mid") + " && cp " + path("in/a/b/empty.mid") + " " +
                path("out/a/b/empty.mid") + "\n" +
                "warning: expected output file has not been created: " + path("out/a/b/empty.mid") +
                "\n" + "test -s " + path("in/a/b/song.mid") + " && cp " + path("in/a/b/song.mid") +
                " " + path("out/a/b/song.mid") + "\n");
  EXPECT_EQ(readFileText(path("out/a/b/song.mid")), "notes");
  EXPECT_FALSE(pathExists(path("out/c")));
  EXPECT_FALSE(pathExists(path("out/a/loop")));
}

TEST_F(BatchmillTest, WithoutAnOutputPathEveryCommandCountsAsCreated) {
  makeFile("in/a.mid");
  makeFile("in/b.mid");
  const ProgramResult result = run(
      {path("in"), path("out"), "true", "{OUTPUT.FOLDER}{OUTPUT.FILENAME}.txt", "{INPUT.PATH}"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "2 matching files found in input folder " + path("in") +
                            "\n0 errors during converting\n2 files created in output folder " +
                            path("out") + "\n");
  EXPECT_TRUE(fs::is_directory(path("out")));
}

TEST_F(BatchmillTest, ALeftoverPlaceholderStopsTheRunBeforeAnyCommand) {
  makeFile("in/a.mid");
  makeFile("in/b.mid");
  const ProgramResult result =
      run({path("in"), path("out"), "cp", "{INPUT.PATH}", "{OUTPUT.Path}"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "warning: command line still contains invalid placeholders: cp " +
                            path("in/a.mid") + " {OUTPUT.Path}\n");
  EXPECT_FALSE(pathExists(path("out")));
}

TEST_F(BatchmillTest, ARerunCountsAnOutputOnlyWhenTheCommandWroteIt) {
  makeFile("in/a.mid", "new");
  makeFile("out/a.mid", "old");
  // An old output, written well before this run.
  fs::last_write_time(path("out/a.mid"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const ProgramResult failed =
      run({path("in"), path("out"), "false", "{INPUT.PATH}", "{OUTPUT.PATH}"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "1 matching files found in input folder " + path("in") +
                            "\n1 errors during converting\n");
  EXPECT_EQ(readFileText(path("out/a.mid")), "old");

  // Written again with the same size: a success, whatever the exit status.
  const ProgramResult rewritten =
      run({path("in"), path("out"), "cp", "{INPUT.PATH}", "{OUTPUT.PATH}", ";", "false"});
  EXPECT_EQ(rewritten.status, 0) << rewritten.err;
  EXPECT_EQ(readFileText(path("out/a.mid")), "new");
}

TEST_F(BatchmillTest, AnOutputThatIsTheInputIsSkipped) {
  makeFile("in/a.mid", "data");
  const std::string in = path("in");
  const ProgramResult same = run({in, in, "cp", "/dev/null", "{OUTPUT.PATH}", "#", "{INPUT.PATH}"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err,
            "warning: output file is the input file, skipped: " + path("in/a.mid") + "\n");
  EXPECT_EQ(readFileText(path("in/a.mid")), "data");

  // A path built from the parts is the user's own: it runs.
  const ProgramResult built =
      run({in, in, "cp", "{INPUT.PATH}", "{QUOTE}{OUTPUT.FOLDER}{OUTPUT.FILENAME}.txt{QUOTE}"});
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(readFileText(path("in/a.txt")), "data");
}

TEST_F(BatchmillTest, AnOutputFolderInsideTheInputTreeIsNotWalked) {
  makeFile("in/a.mid");
  makeFile("in/sub/b.mid");
  const std::vector<std::string> args = {path("in"), path("in/sub/out"), "cp", "{INPUT.PATH}",
                                         "{OUTPUT.PATH}"};
  for (int round = 0; round < 2; ++round) {
    const ProgramResult result = run(args);
    EXPECT_EQ(result.status, 0) << round;
    EXPECT_EQ(result.out, "2 matching files found in input folder " + path("in") +
                              "\n0 errors during converting\n2 files created in output folder " +
                              path("in/sub/out") + "\n");
  }
  EXPECT_TRUE(pathExists(path("in/sub/out/sub/b.mid")));
  EXPECT_FALSE(pathExists(path("in/sub/out/sub/out")));
}

TEST_F(BatchmillTest, TheLogHoldsTheCommandsAndTheWarnings) {
  makeFile("in/a.mid");
  makeFile("in/b.mid", "");
  makeFile("logs/run.log", "an earlier run\n");
  const std::vector<std::string> command = {path("in"), path("out"),    "test",
                                            "-s",       "{INPUT.PATH}", "&&",
                                            "cp",       "{INPUT.PATH}", "{OUTPUT.PATH}"};
  std::vector<std::string> args = command;
  args.insert(args.begin(), "-logfile=" + path("logs/run.log"));
  const ProgramResult result = run(args);
  EXPECT_EQ(result.status, 1);
  const std::string log = readFileText(path("logs/run.log"));
  EXPECT_EQ(log, "test -s " + path("in/a.mid") + " && cp " + path("in/a.mid") + " " +
                     path("out/a.mid") + "\ntest -s " + path("in/b.mid") + " && cp " +
                     path("in/b.mid") + " " + path("out/b.mid") +
                     "\nwarning: expected output file has not been created: " + path("out/b.mid") +
                     "\n");
  EXPECT_EQ(result.err, log);
  struct stat info;
  ASSERT_EQ(::stat(path("logs/run.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  // A log named in the settings file (its folder is made), overridden by
  // -logfile=no.
  writeFileText(documentsFolder() + "/batchmill.ini",
                "[Settings]\nlogfile=" + path("new/settings.log") + "\n");
  run(command);
  EXPECT_TRUE(pathExists(path("new/settings.log")));
  fs::remove(path("new/settings.log"));
  args = command;
  args.insert(args.begin(), "-logfile=no");
  run(args);
  EXPECT_FALSE(pathExists(path("new/settings.log")));
}

TEST_F(BatchmillTest, ALogThatCannotBeWrittenFailsTheRun) {
  makeFile("in/a.mid");
  fs::create_directories(path("log-is-a-folder"));
  const ProgramResult result = run({"-logfile=" + path("log-is-a-folder"), path("in"), path("out"),
                                    "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("error: cannot write log file " + path("log-is-a-folder") + "\n"),
            std::string::npos)
      << result.err;
}

TEST_F(BatchmillTest, NoSettingsFileIsReadFromTheCurrentFolder) {
  makeFile("in/a.mid");
  fs::create_directories(path("work"));
  writeFileText(path("work/batchmill.ini"), "[Settings]\nlogfile=found.log\nsimulate=1\n");
  unsetEnv("HOME");
  CurrentFolder work(path("work"));
  const ProgramResult result =
      run({path("in"), path("out"), "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(pathExists(path("out/a.mid")));
  EXPECT_FALSE(pathExists(path("work/found.log")));
}

TEST_F(BatchmillTest, ACommandThatCannotStartIsOneError) {
  makeFile("in/a.mid");
  BatchJob job;
  job.inputFolder = path("in");
  job.outputFolder = path("out");
  job.runner = CommandRunner(path("no-such-shell"));
  job.commandTemplate.setText("cp {INPUT.PATH} {OUTPUT.PATH}");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(job.processFolder(job.inputFolder, job.outputFolder));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(job.matchedCount, 1);
  EXPECT_EQ(job.errorCount, 1);
  EXPECT_EQ(job.createdCount, 0);
  EXPECT_NE(err.find("error: cannot start command: " + path("no-such-shell") +
                     ": No such file or directory\n"),
            std::string::npos)
      << err;
}

// Runs batchmill in a child process of its own process group, sends SIGINT to
// the group as a terminal does once the first command sleeps, and returns the
// child's exit status; its standard output and error land in out.txt and
// err.txt.
class BatchmillAbortTest : public BatchmillTest {
 protected:
  int runAndInterrupt(const std::vector<std::string>& args, const std::string& startedFile) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      const int out = ::open(path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> storage = args;
      storage.insert(storage.begin(), "batchmill");
      std::vector<char*> argv;
      for (std::string& arg : storage) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const int status = batchmillEntry(static_cast<int>(storage.size()), argv.data());
      std::fflush(nullptr);
      ::_exit(status);
    }
    // The sleeper writes its process id into its output file, then sleeps.
    for (int i = 0; i < 1000 && !(pathExists(startedFile) && fs::file_size(startedFile) > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(pathExists(startedFile));
    ::kill(-child, SIGINT);
    int waitStatus = 0;
    ::waitpid(child, &waitStatus, 0);
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  }
};

TEST_F(BatchmillAbortTest, SigintStopsTheRunOnceTheRunningCommandHasEnded) {
  const std::string sleeper = makeScript("sleeper.sh", "echo $$ > \"$1\"\nexec sleep 30\n");
  // The interrupted command is the last one, or another one follows.
  for (const bool second : {false, true}) {
    fs::remove_all(path("in"));
    fs::remove_all(path("out"));
    makeFile("in/a.mid");
    if (second) makeFile("in/b.mid");
    const int status = runAndInterrupt(
        {path("in"), path("out"), "exec", "sh", sleeper, "{OUTPUT.PATH}", "{INPUT.PATH}"},
        path("out/a.mid"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(readFileText(path("out.txt")), "");  // no summary
    const std::string err = readFileText(path("err.txt"));
    EXPECT_NE(err.find("aborted\n"), std::string::npos) << err;
    EXPECT_FALSE(pathExists(path("out/b.mid")));
    // The sleeping command has ended (and was waited for).
    const pid_t sleeping = std::stoi(readFileText(path("out/a.mid")));
    EXPECT_EQ(::kill(sleeping, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// A command that ignores the signal goes on writing: its output is still read
// to the end, so it is not broken off by a closed pipe.
TEST_F(BatchmillAbortTest, ACommandThatIgnoresTheSignalRunsToItsEnd) {
  const std::string stubborn = makeScript(
      "stubborn.sh",
      "trap '' INT\necho $$ > \"$1\"\nsleep 1\necho more output\necho finished >> \"$1\"\n");
  makeFile("in/a.mid");
  const int status =
      runAndInterrupt({path("in"), path("out"), "sh", stubborn, "{OUTPUT.PATH}", "{INPUT.PATH}"},
                      path("out/a.mid"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readFileText(path("out.txt")), "");
  const std::string written = readFileText(path("out/a.mid"));
  EXPECT_NE(written.find("finished\n"), std::string::npos) << written;
}

}  // namespace

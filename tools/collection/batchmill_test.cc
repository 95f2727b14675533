/*
 * Tests batchmill end to end, mostly by calling batchmillEntry through a runner with a program
 * name put first, then comparing the exit status, standard output and standard error it returns,
 * and the files left in a temporary folder. The cases cover refusing bad command lines before any
 * file is touched, handing hostile file names to commands as their own bytes, the extension
 * options and output names, folder mirroring, the error and created counts, the log file's rules,
 * and signal handling. Tests that need signals, a process group of their own or another user run
 * batchmill in a forked child through BatchmillChildTest, whose output lands in out.txt and
 * err.txt. A few tests drive BatchJob directly to check wouldTakeAsInput and a shell that cannot
 * start.
 */
#include "tools/collection/batchmill.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
  // saved_ is set before fs::current_path changes the folder. When `folder` cannot be entered,
  // fs::current_path throws. The constructor then never completes and the destructor never runs,
  // but nothing was changed.
  explicit CurrentFolder(const std::string& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  // This runs on every way out of the scope, an ASSERT's early return included. That keeps a
  // test's changed current folder from leaking into later tests.
  ~CurrentFolder() { fs::current_path(saved_); }

 private:
  // The folder that was current when the object was made.
  fs::path saved_;
};

// Fixture for runs in one process. path(name) and folder() name places inside the test's temporary
// folder, and every file a test makes lives there.
class BatchmillTest : public testing_support::TempFolderTest {
 protected:
  // `args` is taken by value, so putting "batchmill" in front as argv[0] leaves the caller's
  // vector as it was. Each case therefore lists only the words after the program name.
  ProgramResult run(std::vector<std::string> args) {
    // With the name in front, an empty `args` gives argc 1. That is the usage branch of
    // batchmillMain.
    args.insert(args.begin(), "batchmill");
    // runProgram runs batchmillEntry with these words; the tests then read status, out and err
    // from the result.
    return testing_support::runProgram(batchmillEntry, args);
  }

  // Creates the file `name` (with its folders) inside the test folder.
  void makeFile(const std::string& name, const std::string& text = "x") {
    // create_directories does nothing when the folders already exist, so several files may share a
    // folder, as "in/a/b/song.mid" and "in/a/b/empty.mid" do.
    fs::create_directories(fs::path(path(name)).parent_path());
    // The default text "x" gives every input a size above zero, so commands such as "test -s" pass
    // on it.
    writeFileText(path(name), text);
  }

  // Writes a shell script and returns its path.
  std::string makeScript(const std::string& name, const std::string& text) {
    // The script is written as a plain file. Tests run it as "sh script", and one test relies on a
    // script from here that cannot be executed directly, which gives shell status 126.
    makeFile(name, text);
    return path(name);
  }

  // Static and run anew on each call. It is the output of a run with no arguments, which
  // failWithUsage also prints before its message, so a refusal's standard output must equal it.
  static std::string usageText() {
    return testing_support::runProgram(batchmillEntry, {"batchmill"}).out;
  }
};

TEST_F(BatchmillTest, WithoutArgumentsPrintsTheUsage) {
  // With no arguments the usage branch runs before any option is parsed, so no settings file is
  // read.
  const ProgramResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The usage text is compared byte for byte with a golden file, so any change to an option or
  // placeholder line of batchmillUsage must update that file too.
  testing_support::expectMatchesGolden(result.out, "tools/collection/testdata/batchmill_usage.txt");
}

TEST_F(BatchmillTest, RefusesBadCommandLinesBeforeTouchingAFile) {
  // An input exists, so a command line that was wrongly accepted would have a file to run for, and
  // the "out" folder would then appear.
  makeFile("in/a.mid");
  const std::string in = path("in");
  const std::string out = path("out");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // batchmillMain checks in this order: option parsing, then -outputext for '/' and for "." or
  // "..", then at least 3 positionals, then that the input folder exists, then that the template
  // builds, then that it holds "{INPUT.". For example, {in, out} has 2 positionals, fewer than 3.
  // The placeholder test is case-sensitive, so "{input.path}" is refused. The parser's own
  // messages have no line end, as the expected texts show.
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
  // Read once, outside the loop, since every refused case prints this same text first.
  const std::string usage = usageText();
  for (const Case& c : kCases) {
    const ProgramResult result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.err;
    // failWithUsage flushes the usage text on standard output before it writes the message on
    // standard error, so out holds the whole usage.
    EXPECT_EQ(result.out, usage) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  // No case may make the output folder: every refusal comes before the walk, and the walk makes a
  // folder only before a command runs in it.
  EXPECT_FALSE(pathExists(out));
}

// Names that would run "touch PWNED" if they reached the shell's parser; none
// holds a control byte.
const std::vector<std::string> kHostileNames = {
    "a;touch PWNED.mid",
    "$(touch PWNED).mid",
    "`touch PWNED`.mid",
    "it's \"$(touch PWNED)\".mid",
    "back\\slash\\\";touch PWNED;\\\".mid",
    "-rf.mid",
    "{INPUT.FOLDER}x.mid",
    "sub $(touch PWNED)/'; touch PWNED; '.mid",
};

// Template words that put a placeholder in each kind of place.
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

// Each hostile name is given to one recording script through every kind of template word. The
// check is that the shell parses none of these names as code and that each argument arrives as the
// exact bytes the template says.
TEST_F(BatchmillTest, HostileNamesRunNothingAndArriveAsTheirBytes) {
  std::vector<std::string> names = kHostileNames;
  // A name holding line ends is added only here. -simulate shows it escaped, so its shown line
  // would not replay, which the next test relies on.
  names.push_back("new\nline;touch PWNED\n.mid");
  for (const std::string& name : names) makeFile("in/" + name);
  // The commands run from "work". A "touch PWNED" that did reach a shell would then make its file
  // inside the fixture, where the scan below finds it.
  fs::create_directories(path("work"));
  // Writes its arguments after the first, each ended by a NUL, to the first.
  const std::string recorder =
      makeScript("rec.sh", "out=$1; shift\nfor a do printf '%s\\000' \"$a\"; done > \"$out\"\n");
  // The recorder's first argument is the output path, so each file's arguments land in its
  // mirrored output file. The context words follow as the arguments to record.
  std::vector<std::string> args = {path("in"), path("out"), "sh", recorder, "{OUTPUT.PATH}"};
  args.insert(args.end(), kContextWords.begin(), kContextWords.end());

  ProgramResult simulated;
  ProgramResult result;
  {
    // The scope ends after both runs, so the current folder is back before the files are read.
    CurrentFolder work(path("work"));
    std::vector<std::string> simulateArgs = args;
    simulateArgs.insert(simulateArgs.begin(), "-simulate");
    simulated = run(simulateArgs);
    result = run(args);
  }
  // One display line per file, whatever bytes the names hold.
  EXPECT_EQ(simulated.status, 0);
  // The count is 8 hostile names plus the one with line ends, which gives 9 shown command lines,
  // plus 2 summary lines. There is no "files created" line because nothing counts under -simulate.
  // The name with line ends still gives one line, since its control bytes are shown escaped.
  EXPECT_EQ(std::count(simulated.out.begin(), simulated.out.end(), '\n'), 9 + 2);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "9 matching files found in input folder " + path("in") +
                            "\n0 errors during converting\n9 files created in output folder " +
                            path("out") + "\n");
  // One command line per file on standard error, and no warning or error line.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 9);

  // The whole fixture, "work" included, is searched for a file that a command injected through a
  // name would have made.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "PWNED" && name != "PWNED.mid") << entry.path();
  }
  for (const std::string& name : names) {
    const std::string input = path("in/" + name);
    const std::string file = fs::path(input).filename().string();
    // The folder keeps its trailing '/', as {INPUT.FOLDER} does. For "sub $(touch PWNED)/'; touch
    // PWNED; '.mid" the file is the part after the last '/' and the folder is "in/sub $(touch
    // PWNED)/".
    const std::string folder = input.substr(0, input.size() - file.size());
    // The expected arguments follow the context words in order. A {QUOTE} pair around nothing but
    // the path leaves the bare path. Quotes written in the template, or {QUOTE}s around other text
    // as well, arrive as characters, such as the single quotes around the third one.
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
    // Without -outputext each output keeps its input's name, so the record sits at the same
    // relative path under "out".
    std::string recorded = readFileText(path("out/" + name));
    std::vector<std::string> arguments;
    // The recorder ends every argument with a NUL, so splitting at each NUL gives back the
    // arguments, even those that hold line ends or quotes.
    for (size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos;
         start = end + 1) {
      arguments.push_back(recorded.substr(start, end - start));
    }
    EXPECT_EQ(arguments, expected) << name;
  }
}

// The lines -simulate shows, given to /bin/sh, pass the arguments that the
// real run passes, wherever a placeholder stands. Names with control bytes
// are shown escaped, so their lines are no commands to replay.
TEST_F(BatchmillTest, TheSimulatedLinesRunAsTheRealRunDoes) {
  // The extra names cover a name with no extension, a shell variable, a word that a tilde would
  // make into a user's home folder, and a name with ',' and '='.
  std::vector<std::string> names = kHostileNames;
  names.insert(names.end(), {
                                "$(touch PWNED)",  // no extension
                                "$HOME.mid",
                                "root.mid",  // a plain word, and a user's name after a tilde
                                "a,b=c.mid",
                            });
  for (const std::string& name : names) makeFile("in/" + name);
  // The replay by std::system also runs from "work", so no stray file can reach the scan below
  // unseen.
  fs::create_directories(path("work"));
  // Appends its arguments, each ended by a NUL, and then a 0x01 to $RECORD.
  const std::string recorder = makeScript(
      "rec.sh",
      "for a do printf '%s\\000' \"$a\"; done >> \"$RECORD\"\nprintf '\\001' >> \"$RECORD\"\n");
  // The extra words put placeholders after a backslash, after '$', after '~' and inside single
  // quotes. These are the places where a shell would change text that is not quoted for it.
  std::vector<std::string> words = kContextWords;
  words.insert(words.end(), {
                                "{QUOTE}{INPUT.FOLDER}\\{INPUT.FILENAME}.txt{QUOTE}",
                                "{QUOTE}{INPUT.FILENAME}\\{INPUT.FILEEXT}{QUOTE}",
                                "${INPUT.PATH}",
                                "{QUOTE}${INPUT.PATH}{QUOTE}",
                                "'${INPUT.FILENAME}'",
                                "~{INPUT.FILENAME}",
                                "{INPUT.FILENAME}{INPUT.FILEEXT}",
                            });
  std::vector<std::string> args = {path("in"), path("out"), "sh", recorder};
  args.insert(args.end(), words.begin(), words.end());

  // This folder stays current to the end of the test, for the simulated run, the replay and the
  // real run alike.
  CurrentFolder work(path("work"));
  std::vector<std::string> simulateArgs = args;
  simulateArgs.insert(simulateArgs.begin(), "-simulate");
  const ProgramResult simulated = run(simulateArgs);
  // ASSERT, not EXPECT, so that no replay runs when the simulated run failed.
  ASSERT_EQ(simulated.status, 0) << simulated.err;
  // The recorder appends to $RECORD, so the replayed lines and the real run write into two
  // separate files.
  setEnv("RECORD", path("replayed"));
  size_t start = 0;
  // The first names.size() lines of standard output are the shown command lines, one per file. The
  // summary lines after them are never replayed.
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t end = simulated.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = simulated.out.substr(start, end - start);
    // std::system hands each shown line to the shell as it stands, exactly as a user copying it
    // would.
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    start = end + 1;
  }
  // Changed after the replay. The real run's commands inherit this value and record into "real".
  setEnv("RECORD", path("real"));
  const ProgramResult result = run(args);
  EXPECT_EQ(result.status, 0) << result.err;

  const std::string real = readFileText(path("real"));
  // The recorder ends each call with 0x01, so the count of 0x01 bytes is the number of commands
  // that ran. With the 12 names here that should be 12.
  EXPECT_EQ(std::count(real.begin(), real.end(), '\x01'), static_cast<long>(names.size()));
  // Byte-for-byte equality means each shown line passed the same arguments, in the same order of
  // files, as the real run did.
  EXPECT_EQ(readFileText(path("replayed")), real);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder())) {
    EXPECT_NE(entry.path().filename().string(), "PWNED") << entry.path();
  }
}

TEST_F(BatchmillTest, ExtensionOptionsChooseTheFilesAndNameTheOutputs) {
  // Distinct names without their extensions: two inputs may not share an
  // output.
  for (const char* name : {"noext", "notes.txt", "song.MID", "x.kar"})
    makeFile(std::string("in/") + name);
  const std::string in = path("in");
  const std::string out = path("out");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;  // "input output" names
  };
  // "mid;KAR" is split at ';' and matched without regard to ASCII case, so "song.MID" passes and
  // "notes.txt" does not. An empty list keeps every file, "noext" included. "txt" and ".lst" both
  // name outputs with one '.'; for example "noext" becomes "noext.lst".
  const Case kCases[] = {
      {{"-inputext=mid;KAR"}, {"song.MID song.MID", "x.kar x.kar"}},
      {{"-inputext", ".txt, mid"}, {"notes.txt notes.txt", "song.MID song.MID"}},
      {{"-inputext="}, {"noext noext", "notes.txt notes.txt", "song.MID song.MID", "x.kar x.kar"}},
      {{"-inputext=mid", "-outputext=txt"}, {"song.MID song.txt"}},
      {{"-outputext=.lst"},
       {"noext noext.lst", "notes.txt notes.lst", "song.MID song.lst", "x.kar x.lst"}},
      {{"-inputext=xyz"}, {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.options;
    // "-sim" is accepted for simulate, since the option was added as "sim*ulate".
    args.insert(args.begin(), "-sim");
    args.insert(args.end(), {in, out, "echo", "{INPUT.PATH}", "{OUTPUT.PATH}"});
    std::string expected;
    // Under -simulate each command line goes to standard output, in the same "echo input output"
    // form that is built here.
    for (const std::string& line : c.lines) {
      const size_t blank = line.find(' ');
      expected += "echo " + in + "/" + line.substr(0, blank) + " " + out + "/" +
                  line.substr(blank + 1) + "\n";
    }
    // With no match only the "no matching files" line is printed, and the status is 1.
    if (c.lines.empty()) {
      expected += "no matching files found in input folder " + in + "\n";
    } else {
      expected += std::to_string(c.lines.size()) + " matching files found in input folder " + in +
                  "\n0 errors during converting\n";
    }
    const ProgramResult result = run(args);
    EXPECT_EQ(result.out, expected) << c.options[0];
    // Under -simulate nothing is written on standard error: the command lines went to standard
    // output.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.lines.empty() ? 1 : 0);
  }
  // No case made the output folder, since nothing runs under -simulate.
  EXPECT_FALSE(pathExists(out));
}

TEST_F(BatchmillTest, MirrorsFoldersOnlyWhereACommandRunsAndCountsMissingOutputs) {
  // The "test -s" in the template lets the copy run only for a file that is not empty.
  makeFile("in/a/b/song.mid", "notes");
  // This file fails "test -s", so no copy is made and it gives the missing-output warning and one
  // error.
  makeFile("in/a/b/empty.mid", "");
  // Folder c holds only a file the filter drops and a FIFO. The total of 2 matches below shows
  // that neither counts, so no command runs for c.
  makeFile("in/c/readme.txt");
  ASSERT_EQ(::mkfifo(path("in/c/pipe.mid").c_str(), 0600), 0);  // never opened
  // The link would make an endless loop if the walk followed links to folders.
  fs::create_directory_symlink(path("in"), path("in/a/loop"));  // never entered
  const ProgramResult result = run({"-inputext=mid", path("in"), path("out"), "test", "-s",
                                    "{INPUT.PATH}", "&&", "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"});
  // Status 1, because empty.mid's missing output counted as an error.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "2 matching files found in input folder " + path("in") +
                            "\n1 errors during converting\n1 files created in output folder " +
                            path("out") + "\n");
  // The warning for empty.mid comes straight after its own command line and before the next file's
  // line.
  EXPECT_EQ(result.err,
            "test -s " + path("in/a/b/empty.mid") + " && cp " + path("in/a/b/empty.mid") + " " +
                path("out/a/b/empty.mid") + "\n" +
                "warning: expected output file has not been created: " + path("out/a/b/empty.mid") +
                "\n" + "test -s " + path("in/a/b/song.mid") + " && cp " + path("in/a/b/song.mid") +
                " " + path("out/a/b/song.mid") + "\n");
  EXPECT_EQ(readFileText(path("out/a/b/song.mid")), "notes");
  // No command ran for c, so its mirrored folder was never made.
  EXPECT_FALSE(pathExists(path("out/c")));
  // The link in the input tree is not mirrored either.
  EXPECT_FALSE(pathExists(path("out/a/loop")));
}

// The template names no {OUTPUT.PATH}, so there is no output to check, and every command that does
// not plainly fail counts as created.
TEST_F(BatchmillTest, WithoutAnOutputPathEveryCommandCountsAsCreated) {
  makeFile("in/a.mid");
  makeFile("in/b.mid");
  const ProgramResult result = run(
      {path("in"), path("out"), "true", "{OUTPUT.FOLDER}{OUTPUT.FILENAME}.txt", "{INPUT.PATH}"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "2 matching files found in input folder " + path("in") +
                            "\n0 errors during converting\n2 files created in output folder " +
                            path("out") + "\n");
  // The output folder is made before the first command even though no command writes into it.
  EXPECT_TRUE(fs::is_directory(path("out")));
}

TEST_F(BatchmillTest, ALeftoverPlaceholderStopsTheRunBeforeAnyCommand) {
  makeFile("in/a.mid");
  makeFile("in/b.mid");
  // "{OUTPUT.Path}" differs in case from a known placeholder, so it is left in the line after
  // expansion.
  const ProgramResult result =
      run({path("in"), path("out"), "cp", "{INPUT.PATH}", "{OUTPUT.Path}"});
  EXPECT_EQ(result.status, 1);
  // No summary: processFolder returned false at the first matching file.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "warning: command line still contains invalid placeholders: cp " +
                            path("in/a.mid") + " {OUTPUT.Path}\n");
  // The stop comes before the output folder would have been made for the first command.
  EXPECT_FALSE(pathExists(path("out")));
}

TEST_F(BatchmillTest, ARerunCountsAnOutputOnlyWhenTheCommandWroteIt) {
  // Both contents are three bytes long, so a size check alone could not tell the rewritten output
  // from the old one.
  makeFile("in/a.mid", "new");
  makeFile("out/a.mid", "old");
  // An old output, written well before this run.
  fs::last_write_time(path("out/a.mid"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // "false" ends with 1, a status that is not read as a failure; the error comes only from the
  // output left unchanged.
  const ProgramResult failed =
      run({path("in"), path("out"), "false", "{INPUT.PATH}", "{OUTPUT.PATH}"});
  EXPECT_EQ(failed.status, 1);
  // No "files created" line, since createdCount stayed 0.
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
  // Input and output folders are the same, so {OUTPUT.PATH} names the input itself. The "#" makes
  // the shell skip the rest of the line, so {INPUT.PATH} meets the placeholder rule without being
  // passed. Had the command run, copying /dev/null would have emptied the input.
  const ProgramResult same = run({in, in, "cp", "/dev/null", "{OUTPUT.PATH}", "#", "{INPUT.PATH}"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err,
            "warning: output file is the input file, skipped: " + path("in/a.mid") + "\n");
  // The input keeps its bytes, so the command never ran.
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
  // The output root lies two levels inside the input tree.
  const std::vector<std::string> args = {path("in"), path("in/sub/out"), "cp", "{INPUT.PATH}",
                                         "{OUTPUT.PATH}"};
  // A second round would find the first round's copies under in/sub/out if that folder were
  // walked. The counts would then rise above 2 and give nested output folders.
  for (int round = 0; round < 2; ++round) {
    const ProgramResult result = run(args);
    EXPECT_EQ(result.status, 0) << round;
    EXPECT_EQ(result.out, "2 matching files found in input folder " + path("in") +
                              "\n0 errors during converting\n2 files created in output folder " +
                              path("in/sub/out") + "\n");
  }
  EXPECT_TRUE(pathExists(path("in/sub/out/sub/b.mid")));
  // No output was mirrored from inside the output root.
  EXPECT_FALSE(pathExists(path("in/sub/out/sub/out")));
}

TEST_F(BatchmillTest, TheLogHoldsTheCommandsAndTheWarnings) {
  makeFile("in/a.mid");
  // An empty input, so its "test -s" fails and its missing output puts a warning into the log.
  makeFile("in/b.mid", "");
  // An earlier run's log, which must not stay in front of this run's lines.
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
  // Every log line also goes to standard error, so the two texts are equal.
  EXPECT_EQ(result.err, log);
  struct stat info;
  ASSERT_EQ(::stat(path("logs/run.log").c_str(), &info), 0);
  // No permission bits for group or others are set on the new log.
  EXPECT_EQ(info.st_mode & 077, 0u);

  // A log named in the settings file (its folder is made), overridden by
  // -logfile=no.
  writeFileText(documentsFolder() + "/batchmill.ini",
                "[Settings]\nlogfile=" + path("new/settings.log") + "\n");
  run(command);
  // The log named in the settings file was written, and its missing folder "new" was made for it.
  EXPECT_TRUE(pathExists(path("new/settings.log")));
  fs::remove(path("new/settings.log"));
  args = command;
  // "-logfile=no" on the command line overrides the settings file, and usesLogFile reads "no" as
  // naming no log.
  args.insert(args.begin(), "-logfile=no");
  run(args);
  EXPECT_FALSE(pathExists(path("new/settings.log")));
}

// A log name taken by a folder is refused at start; here the first command
// puts a folder in the log's place, so the later lines cannot be written.
TEST_F(BatchmillTest, ALogThatCannotBeWrittenFailsTheRun) {
  makeFile("in/a.mid");
  makeFile("in/b.mid");
  const std::string log = path("run.log");
  // The first command copies a.mid, then removes the log and puts a folder at its name. Later log
  // lines then have nowhere to go.
  const ProgramResult result =
      run({"-logfile=" + log, path("in"), path("out"), "cp", "{INPUT.PATH}", "{OUTPUT.PATH}", "&&",
           "rm", "-f", log, "&&", "mkdir", "-p", log});
  EXPECT_EQ(result.status, 1);
  // The message is searched for rather than compared, since it comes after the command lines on
  // standard error.
  EXPECT_NE(result.err.find("error: cannot write log file " + log + "\n"), std::string::npos)
      << result.err;
}

TEST_F(BatchmillTest, NoSettingsFileIsReadFromTheCurrentFolder) {
  makeFile("in/a.mid");
  fs::create_directories(path("work"));
  // Were this file read, the run would only simulate and would write found.log.
  writeFileText(path("work/batchmill.ini"), "[Settings]\nlogfile=found.log\nsimulate=1\n");
  // With HOME unset there is no home folder to find a documents folder under.
  unsetEnv("HOME");
  CurrentFolder work(path("work"));
  const ProgramResult result =
      run({path("in"), path("out"), "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"});
  // A real copy was made and no found.log exists, so the settings file in the current folder was
  // not read.
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(pathExists(path("out/a.mid")));
  EXPECT_FALSE(pathExists(path("work/found.log")));
}

TEST_F(BatchmillTest, ANameIsAnInputWhereverTheWalkWouldTakeIt) {
  makeFile("in/a.mid");
  makeFile("elsewhere/b.mid");
  fs::create_directories(path("in/out"));
  // The link's target lies outside the input folder, so names reached through it are no inputs.
  fs::create_directory_symlink(path("elsewhere"), path("in/linked"));  // never entered
  // A second way to reach the input folder, so names through it must count as inside.
  fs::create_directory_symlink(path("in"), path("to-in"));
  BatchJob job;
  job.inputFolder = path("in");
  job.outputFolder = path("in/out");  // never walked
  struct Case {
    std::string name;
    bool input;
  };
  // Names are judged by where they really lie. "in/sub/../a.mid" and "to-in/a.mid" reach the input
  // folder and count as inputs. "in/sub/deeper/new.mid" counts too, by its nearest existing
  // folder, "in". "in/linked/b.mid" really lies in "elsewhere" and does not count. Anything under
  // the output root "in/out" is excluded.
  const Case kCases[] = {
      {path("in/a.mid"), true},
      {path("in/new.mid"), true},
      {path("in/sub/deeper/new.mid"), true},  // its folders would be made
      {path("in/sub/../a.mid"), true},
      {path("to-in/a.mid"), true},
      {path("in/out/a.mid"), false},
      {path("in/out/sub/a.mid"), false},
      {path("in/linked/b.mid"), false},
      {path("elsewhere/b.mid"), false},
      {path("run.log"), false},
      {"/run.log", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(job.wouldTakeAsInput(c.name), c.input) << c.name;

  // With an extension filter, a name the filter drops is no input even inside the input folder.
  job.setInputExtensions("mid");
  EXPECT_FALSE(job.wouldTakeAsInput(path("in/run.log")));
  // The filter ignores ASCII case, so ".MID" passes "mid".
  EXPECT_TRUE(job.wouldTakeAsInput(path("in/run.MID")));
  // An output root that holds the input folder is walked like any folder.
  job.outputFolder = folder();
  EXPECT_TRUE(job.wouldTakeAsInput(path("in/a.mid")));
}

TEST_F(BatchmillTest, ACommandThatCannotStartIsOneError) {
  makeFile("in/a.mid");
  BatchJob job;
  job.inputFolder = path("in");
  job.outputFolder = path("out");
  // The runner is given a shell path where no file exists, so starting each command fails.
  job.runner = CommandRunner(path("no-such-shell"));
  // setText is used instead of build because the job is driven directly, without batchmillMain.
  job.commandTemplate.setText("cp {INPUT.PATH} {OUTPUT.PATH}");
  testing::internal::CaptureStderr();
  // A command that cannot start is counted, not a stop: processFolder still returns true.
  EXPECT_TRUE(job.processFolder(job.inputFolder, job.outputFolder));
  const std::string err = testing::internal::GetCapturedStderr();
  // The file still counts as matched, with one error and no output created.
  EXPECT_EQ(job.matchedCount, 1);
  EXPECT_EQ(job.errorCount, 1);
  EXPECT_EQ(job.createdCount, 0);
  // The reason comes from the failed start, the system's text for a missing file.
  EXPECT_NE(err.find("error: cannot start command: " + path("no-such-shell") +
                     ": No such file or directory\n"),
            std::string::npos)
      << err;
}

// Runs batchmill in child processes of their own process group; their
// standard output and error land in out.txt and err.txt.
class BatchmillChildTest : public BatchmillTest {
 protected:
  // Starts batchmill with `args` in a child, which first calls `prepare`.
  pid_t startChild(const std::vector<std::string>& args,
                   const std::function<void()>& prepare = nullptr) {
    // Flushes every stdio buffer before the fork, so text buffered in the test process is not
    // written a second time by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      // Both files are truncated, so each child's output replaces the last one's.
      const int out = ::open(path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // Runs after the redirection and before batchmill, so changes such as ignored signals or
      // another user are in place for the whole run.
      if (prepare) prepare();
      std::vector<std::string> storage = args;
      storage.insert(storage.begin(), "batchmill");
      std::vector<char*> argv;
      // The pointers point into `storage`, which lives until the child exits, so argv stays valid
      // during the call.
      for (std::string& arg : storage) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const int status = batchmillEntry(static_cast<int>(storage.size()), argv.data());
      // _exit skips exit handlers and the test framework's cleanup in the child, so stdio is
      // flushed by hand first, or the buffered output would be lost.
      std::fflush(nullptr);
      ::_exit(status);
    }
    return child;
  }

  // Waits for the child; returns its exit status, or -1 when a signal ended
  // it.
  static int waitForChild(pid_t child) {
    int waitStatus = 0;
    ::waitpid(child, &waitStatus, 0);
    // A child ended by a signal gives -1, which no EXPECT_EQ on 0 or 1 accepts.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  }

  // Waits until the file `name` holds something: a sleeping command writes
  // its process id there first.
  static void waitForContent(const std::string& name) {
    // Tries at most 1000 times, 10 ms apart, about 10 seconds in all. An empty file means the
    // command made it but has not yet written its id.
    for (int i = 0; i < 1000 && !(pathExists(name) && fs::file_size(name) > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only an EXPECT, so a command that never started leaves the test running on to its own failed
    // checks.
    EXPECT_TRUE(pathExists(name)) << name;
  }

  // Runs batchmill in a child, sends SIGINT to its group as a terminal does
  // once `startedFile` shows that the first command sleeps, and returns the
  // child's exit status.
  int runAndInterrupt(const std::vector<std::string>& args, const std::string& startedFile) {
    const pid_t child = startChild(args);
    waitForContent(startedFile);
    ::kill(-child, SIGINT);
    return waitForChild(child);
  }
};

TEST_F(BatchmillChildTest, SigintStopsTheRunOnceTheRunningCommandHasEnded) {
  // The script writes its process id into the output file, then exec replaces it with sleep, so
  // that id is the sleeping process.
  const std::string sleeper = makeScript("sleeper.sh", "echo $$ > \"$1\"\nexec sleep 30\n");
  // The interrupted command is the last one, or another one follows.
  for (const bool second : {false, true}) {
    // Each round starts from empty input and output folders.
    fs::remove_all(path("in"));
    fs::remove_all(path("out"));
    makeFile("in/a.mid");
    if (second) makeFile("in/b.mid");
    const int status = runAndInterrupt(
        {path("in"), path("out"), "exec", "sh", sleeper, "{OUTPUT.PATH}", "{INPUT.PATH}"},
        path("out/a.mid"));
    EXPECT_EQ(status, 1);
    // No summary: a stopped run returns before runJob prints it.
    EXPECT_EQ(readFileText(path("out.txt")), "");  // no summary
    const std::string err = readFileText(path("err.txt"));
    EXPECT_NE(err.find("aborted\n"), std::string::npos) << err;
    // The second file's command never started.
    EXPECT_FALSE(pathExists(path("out/b.mid")));
    // The sleeping command has ended (and was waited for).
    const pid_t sleeping = std::stoi(readFileText(path("out/a.mid")));
    // kill with signal 0 only tests the id. An ended process that nobody has waited for would
    // still answer, so ESRCH shows that it both ended and was reaped.
    EXPECT_EQ(::kill(sleeping, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// A command that ignores the signal goes on writing: its output is still read
// to the end, so it is not broken off by a closed pipe.
TEST_F(BatchmillChildTest, ACommandThatIgnoresTheSignalRunsToItsEnd) {
  // The script ignores SIGINT, writes its id, sleeps, writes on standard output after the signal
  // has come, and only then appends "finished".
  const std::string stubborn = makeScript(
      "stubborn.sh",
      "trap '' INT\necho $$ > \"$1\"\nsleep 1\necho more output\necho finished >> \"$1\"\n");
  makeFile("in/a.mid");
  const int status =
      runAndInterrupt({path("in"), path("out"), "sh", stubborn, "{OUTPUT.PATH}", "{INPUT.PATH}"},
                      path("out/a.mid"));
  // The run still ends with status 1, because the signal stops it after this command.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readFileText(path("out.txt")), "");
  const std::string written = readFileText(path("out/a.mid"));
  // "finished" is written only after the script's last output on standard output, so its presence
  // shows the script was not broken off there.
  EXPECT_NE(written.find("finished\n"), std::string::npos) << written;
}

// Returns whether `text` holds `line` as a whole line.
bool holdsLine(const std::string& text, const std::string& line) {
  // The line end put in front lets the first line match too. For "a\nb\n" and "b" the search looks
  // for "\nb\n" in "\na\nb\n". A last line without its own line end never matches.
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Keeps core files from being written while it lives: some commands of the
// tests die by SIGSEGV on purpose.
class NoCoreFiles {
 public:
  // Only the soft limit is lowered and the hard one kept, so the destructor may raise it again
  // without privilege.
  NoCoreFiles() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    struct rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
  }
  // Puts the saved limits back, so later tests may write core files again.
  ~NoCoreFiles() { ::setrlimit(RLIMIT_CORE, &saved_); }

 private:
  struct rlimit saved_ = {};
};

// Waits until a file written now gets a later change time than `name` has:
// kernels that stamp change times with a coarse clock tick give two writes
// within one tick the same time.
void waitForNextChangeTime(const std::string& name, const std::string& probe) {
  // The change time of `name` is read once, as the mark to pass.
  struct stat before;
  ASSERT_EQ(::stat(name.c_str(), &before), 0);
  // Each pass rewrites the probe and compares its change time, seconds and nanoseconds both, with
  // the mark. There are at most 2000 passes about 1 ms apart.
  for (int i = 0; i < 2000; ++i) {
    writeFileText(probe, std::to_string(i));
    struct stat now;
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Fails the test when the clock never moved, rather than letting a later check fail for that
  // reason.
  FAIL() << "the change time of " << probe << " never moved";
}

TEST_F(BatchmillTest, CountsWhatTheCommandsReallyDid) {
  const NoCoreFiles noCoreFiles;
  const std::string in = path("in");
  const std::string out = path("out");
  // Written as a plain file that cannot be executed, so running it by its path gives shell status
  // 126.
  const std::string notExecutable = makeScript("not-executable", "exit 0\n");
  // Large enough that "head -c 100" copies only part of it.
  const std::string big(15000, 'm');
  struct Counts {
    int matched;
    int errors;
    int created;
  };
  // Every field has a default, so that a row names only what it is about.
  struct Case {
    std::string name = {};
    std::vector<std::pair<std::string, std::string>> inputs = {};  // names in in/ and contents
    std::vector<std::string> options = {};
    std::vector<std::string> command = {};
    Counts counts = {};
    std::vector<std::string> errLines = {};  // lines standard error must hold
    std::string notInErr = {};
    std::vector<std::pair<std::string, std::string>> outputs = {};  // names in out/ and contents
    std::string simulated = {};  // command lines shown under -simulate
    int runs = 1;                // the same run once or twice; the last one is checked
  };
  // The input path used by the single-input cases.
  const std::string song = in + "/a.mid";
  // "song.kar" is the one that gets song.txt, and "song.mid" the one skipped, so this message
  // expects song.kar to come first in the walk.
  const std::string collision = "warning: output file " + out +
                                "/song.txt is already the output of " + in +
                                "/song.kar, skipped: " + in + "/song.mid";
  // A shell ended by a signal gives the signal's line and no missing-output warning, since a file
  // is one error at most. Shell statuses 139, 143 and 153 are read as signals, while 130 and 141
  // are not, so those files count as created. Statuses 127 and 126 give their own lines. For a
  // collision the first file in the walk keeps the output, even when its command fails, and the
  // second is skipped and counted. A path built from parts lets both inputs append to one file.
  const Case kCases[] = {
      {.name = "a shell that dies by a signal after a partial write",
       .inputs = {{"a.mid", big}},
       .command = {"exec", "sh", "-c", "head -c 100 \"$1\" > \"$2\"; kill -SEGV $$", "sh",
                   "{INPUT.PATH}", "{OUTPUT.PATH}"},
       .counts = {1, 1, 0},
       .errLines = {"error: command killed by signal SIGSEGV: " + song},
       .notInErr = "expected output"},
      {.name = "the shell itself killed",
       .inputs = {{"a.mid", big}},
       .command = {"head", "-c", "100", "{INPUT.PATH}", ">", "{OUTPUT.PATH};", "kill", "-KILL",
                   "$$"},
       .counts = {1, 1, 0},
       .errLines = {"error: command killed by signal SIGKILL: " + song},
       .notInErr = "expected output"},
      {.name = "a shell that reports 139 for the command it ran",
       .inputs = {{"a.mid", "song"}},
       .command = {"cp", "{INPUT.PATH}", "{OUTPUT.PATH}", "&&", "sh", "-c", "kill -SEGV $$", ";",
                   "exit", "$?"},
       .counts = {1, 1, 0},
       .errLines = {"error: command killed by signal SIGSEGV (shell status 139): " + song},
       .outputs = {{"a.mid", "song"}}},
      {.name = "a command that SIGTERM ended after a partial write (143)",
       .inputs = {{"a.mid", big}},
       .command = {"sh", "-c", "head -c 100 \"$1\" > \"$2\"; kill -TERM $$", "sh", "{INPUT.PATH}",
                   "{OUTPUT.PATH}"},
       .counts = {1, 1, 0},
       .errLines = {"error: command killed by signal SIGTERM (shell status 143): " + song},
       .notInErr = "expected output"},
      {.name = "a copy cut off by a file-size limit (153)",
       .inputs = {{"a.mid", std::string(200000, 'm')}},
       .command = {"ulimit", "-f", "16;", "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       .counts = {1, 1, 0},
       .errLines = {"error: command killed by signal SIGXFSZ (shell status 153): " + song},
       .notInErr = "expected output"},
      {.name = "the status of SIGINT (130) stays unread",
       .inputs = {{"a.mid", "song"}},
       .command = {"cp", "{INPUT.PATH}", "{OUTPUT.PATH};", "exit", "130"},
       .counts = {1, 0, 1},
       .notInErr = "error:",
       .outputs = {{"a.mid", "song"}}},
      {.name = "the status of SIGPIPE (141) stays unread",
       .inputs = {{"a.mid", "song"}},
       .command = {"cp", "{INPUT.PATH}", "{OUTPUT.PATH};", "exit", "141"},
       .counts = {1, 0, 1},
       .notInErr = "error:",
       .outputs = {{"a.mid", "song"}}},
      {.name = "a command that is not found",
       .inputs = {{"a.mid", "song"}},
       .command = {"no-such-command-here", "{INPUT.PATH}"},
       .counts = {1, 1, 0},
       .errLines = {"error: command not found (shell status 127): no-such-command-here " + song}},
      {.name = "a command that is not found fails its output too, one error",
       .inputs = {{"a.mid", "song"}},
       .command = {"no-such-command-here", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       .counts = {1, 1, 0},
       .errLines = {"error: command not found (shell status 127): no-such-command-here " + song +
                    " " + out + "/a.mid"},
       .notInErr = "expected output"},
      {.name = "a command that cannot be executed",
       .inputs = {{"a.mid", "song"}},
       .command = {notExecutable, "{INPUT.PATH}"},
       .counts = {1, 1, 0},
       .errLines = {"error: command cannot be executed (shell status 126): " + notExecutable + " " +
                    song}},
      {.name = "two inputs for one output: the first in the walk wins",
       .inputs = {{"song.mid", "mid"}, {"song.kar", "kar"}},
       .options = {"-outputext=txt"},
       .command = {"cp", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       .counts = {2, 1, 1},
       .errLines = {collision},
       .outputs = {{"song.txt", "kar"}}},
      {.name = "two inputs for one output: the first wins also when its command fails",
       .inputs = {{"song.mid", "mid"}, {"song.kar", ""}},
       .options = {"-outputext=txt"},
       .command = {"test", "-s", "{INPUT.PATH}", "&&", "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       .counts = {2, 2, 0},
       .errLines = {"warning: expected output file has not been created: " + out + "/song.txt",
                    collision}},
      {.name = "two inputs for one output are shown but not counted under -simulate",
       .inputs = {{"song.mid", "mid"}, {"song.kar", "kar"}},
       .options = {"-simulate", "-outputext=txt"},
       .command = {"cp", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       .counts = {2, 0, 0},
       .errLines = {collision},
       .simulated = "cp " + in + "/song.kar " + out + "/song.txt\n"},
      {.name = "a path built from parts is the command's own: both inputs run",
       .inputs = {{"song.mid", "mid\n"}, {"song.kar", "kar\n"}},
       .options = {"-outputext=txt"},
       .command = {"sh", "-c", "cat \"$1\" >> \"$2\"", "sh", "{INPUT.PATH}",
                   "{OUTPUT.FOLDER}{OUTPUT.FILENAMEWITHEXT}"},
       .counts = {2, 0, 2},
       .notInErr = "warning:",
       .outputs = {{"song.txt", "kar\nmid\n"}}},
      {.name = "a re-run by a command that keeps the time of the last write",
       .inputs = {{"a.mid", "song"}},
       .command = {"cp", "-p", "{INPUT.PATH}", "{OUTPUT.PATH}"},
       .counts = {1, 0, 1},
       .notInErr = "warning:",
       .outputs = {{"a.mid", "song"}},
       .runs = 2},
  };
  // Each case starts from empty input and output folders.
  for (const Case& c : kCases) {
    // Each failing check names the row it came from.
    SCOPED_TRACE(c.name);
    fs::remove_all(in);
    fs::remove_all(out);
    for (const auto& [name, text] : c.inputs) makeFile("in/" + name, text);
    // The options come before the folders and the command words.
    std::vector<std::string> args = c.options;
    args.push_back(in);
    args.push_back(out);
    args.insert(args.end(), c.command.begin(), c.command.end());
    ProgramResult result;
    for (int round = 0; round < c.runs; ++round) {
      // Used only by the row that runs twice. "cp -p" gives the output the same modification time
      // again, so the wait makes the second copy's change time later than the first run's output.
      if (round > 0) waitForNextChangeTime(out + "/" + c.outputs[0].first, path("probe"));
      result = run(args);
    }
    // Built as runJob prints it: the "files created" line only when at least one file counted as
    // created.
    std::string summary = std::to_string(c.counts.matched) +
                          " matching files found in input folder " + in + "\n" +
                          std::to_string(c.counts.errors) + " errors during converting\n";
    if (c.counts.created > 0) {
      summary += std::to_string(c.counts.created) + " files created in output folder " + out + "\n";
    }
    // Under -simulate the shown command lines come before the summary on standard output; the
    // other rows have none.
    EXPECT_EQ(result.out, c.simulated + summary);
    // Every row matches at least one file, so the status follows the error count alone.
    EXPECT_EQ(result.status, c.counts.errors == 0 ? 0 : 1);
    for (const std::string& line : c.errLines) EXPECT_TRUE(holdsLine(result.err, line)) << line;
    if (!c.notInErr.empty()) {
      // An empty notInErr means no text is ruled out.
      EXPECT_EQ(result.err.find(c.notInErr), std::string::npos);
    }
    for (const auto& [name, text] : c.outputs) EXPECT_EQ(readFileText(out + "/" + name), text);
  }
}

TEST_F(BatchmillChildTest, SignalsIgnoredAtStartStayIgnored) {
  const std::string sleeper =
      makeScript("sleeper.sh", "echo $$ > \"$1\"\nsleep 1\necho finished >> \"$1\"\n");
  makeFile("in/a.mid");
  makeFile("in/b.mid");
  // As nohup starts a program, and a shell its background commands.
  const pid_t child =
      startChild({path("in"), path("out"), "sh", sleeper, "{OUTPUT.PATH}", "{INPUT.PATH}"}, [] {
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGINT, SIG_IGN);
      });
  waitForContent(path("out/a.mid"));
  ::kill(-child, SIGHUP);
  ::kill(-child, SIGINT);
  // Status 0: neither signal stopped the run or ended the command, since an ignored signal stays
  // ignored across exec.
  EXPECT_EQ(waitForChild(child), 0);
  EXPECT_EQ(readFileText(path("out.txt")),
            "2 matching files found in input folder " + path("in") +
                "\n0 errors during converting\n2 files created in output folder " + path("out") +
                "\n");
  // No "aborted" line, so batchmill never took either signal as a request to stop.
  EXPECT_EQ(readFileText(path("err.txt")).find("aborted"), std::string::npos);
  // The first command finished its sleep and its second write.
  EXPECT_NE(readFileText(path("out/a.mid")).find("finished\n"), std::string::npos);
}

// What lies at a path, the path itself and not what a link names.
mode_t typeAt(const std::string& name) {
  struct stat info;
  // lstat reports a link itself. 0 means nothing is there, since no file type has the value 0.
  return ::lstat(name.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

TEST_F(BatchmillTest, TheLogFileDeletesOnlyALog) {
  const std::string in = path("in");
  const std::string out = path("out");
  const std::string refused = "not a regular file";
  // Every field has a default, so that a row names only what it is about.
  struct Case {
    std::string name = {};
    std::string log = {};
    std::function<void(const std::string&)> make = {};   // makes what `log` names before the run
    std::function<void(const std::string&)> check = {};  // what must be there afterwards
    std::string refusal = {};               // the reason given, when the log is refused
    std::vector<std::string> options = {};  // -simulate
    bool withCommand = true;                // else a usage error
    bool makesDevice = false;               // only root may make a device node
    std::vector<std::string> command = {};  // in place of copying each input
    bool fails = false;                     // a run with the log that ends with 1
    std::string out = {};                   // standard output, when it is checked
  };
  // Returns a check that the log's name holds a thing of the given type.
  const auto isType = [](mode_t type) {
    return [type](const std::string& log) { EXPECT_EQ(typeAt(log), type); };
  };
  // A log written by this run holds exactly the command line for a.mid, the only input of most
  // rows, and is a regular file.
  const auto holdsThisRun = [&](const std::string& log) {
    EXPECT_EQ(typeAt(log), S_IFREG);
    EXPECT_EQ(readFileText(log), "cp " + in + "/a.mid " + out + "/a.mid\n");
  };
  const auto makeDevice = [](const std::string& name) {
    // Makes a character device node at `name`. Only root may do this, so rows using it are skipped
    // for other users.
    ASSERT_EQ(::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  };
  const auto makeFifo = [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); };
  const std::string asInput = "it lies in the input folder and would be taken as an input";
  // Copies $1 to $2; the first time, moves the log aside and makes its
  // name anew with the command $3.
  const std::string swap =
      makeScript("swap.sh", "cp \"$1\" \"$2\" || exit 1\ncd " + folder() +
                                "\n[ -e moved.log ] || { mv run.log moved.log && $3 run.log; }\n");
  // The lines of a run of swap.sh over a.mid and b.mid, whose last word is `make`.
  const auto swapLines = [&](const std::string& make) {
    // Each line is the command for one file. The last word is shown quoted when it holds blanks,
    // as "'ln -s linked.txt'" is.
    std::string lines;
    for (const char* name : {"/a.mid", "/b.mid"}) {
      // One line per input, the file's own path following "in" and "out".
      lines += "sh " + swap + " " + in + name + " " + out + name + " " + make + "\n";
    }
    return lines;
  };
  // Refused rows give exactly one error line, produce no standard output and never make the output
  // folder; the check then shows what was left at the name. Rows without a refusal run with the
  // log and check its content. Rows with an empty command leave only the two folders, a usage
  // error before the log is touched.
  const Case kCases[] = {
      {.name = "a device node",
       .log = path("null"),
       .make = makeDevice,
       .check = isType(S_IFCHR),
       .refusal = refused,
       .makesDevice = true},
      {.name = "a FIFO",
       .log = path("fifo"),
       .make = makeFifo,
       .check = isType(S_IFIFO),
       .refusal = refused},
      {.name = "a FIFO under -simulate",
       .log = path("fifo"),
       .make = makeFifo,
       .check = isType(S_IFIFO),
       .refusal = refused,
       .options = {"-simulate"}},
      {.name = "a folder",
       .log = path("folder"),
       .make = [](const std::string& log) { fs::create_directory(log); },
       .check = isType(S_IFDIR),
       .refusal = refused},
      {.name = "a link to a file: the link goes, the file stays",
       .log = path("link"),
       .make =
           [&](const std::string& log) {
             writeFileText(path("linked.txt"), "kept\n");
             // A link to a regular file is accepted: the link is deleted and the file it named
             // stays as it was.
             fs::create_symlink(path("linked.txt"), log);
           },
       .check =
           [&](const std::string& log) {
             holdsThisRun(log);
             EXPECT_EQ(readFileText(path("linked.txt")), "kept\n");
           }},
      {.name = "a link to a device that names no descriptor of the run: both stay",
       .log = path("link"),
       .make =
           [&](const std::string& log) {
             makeDevice(path("null"));
             // A link to a device is refused, and neither the link nor the device is removed.
             fs::create_symlink(path("null"), log);
           },
       .check =
           [&](const std::string& log) {
             EXPECT_EQ(typeAt(log), S_IFLNK);
             EXPECT_EQ(typeAt(path("null")), S_IFCHR);
           },
       .refusal = refused,
       .makesDevice = true},
      {.name = "a link to a FIFO: both stay",
       .log = path("link"),
       .make =
           [&](const std::string& log) {
             makeFifo(path("fifo"));
             // The same for a link to a FIFO: refused, both left in place.
             fs::create_symlink(path("fifo"), log);
           },
       .check =
           [&](const std::string& log) {
             EXPECT_EQ(typeAt(log), S_IFLNK);
             EXPECT_EQ(typeAt(path("fifo")), S_IFIFO);
           },
       .refusal = refused},
      {.name = "a dangling link",
       .log = path("link"),
       .make = [&](const std::string& log) { fs::create_symlink(path("nowhere"), log); },
       .check =
           [&](const std::string& log) {
             holdsThisRun(log);
             EXPECT_FALSE(pathExists(path("nowhere")));
           }},
      {.name = "an existing log, with a second name",
       .log = path("run.log"),
       .make =
           [&](const std::string& log) {
             writeFileText(log, "an earlier run\n");
             // A second hard name for the old log. It keeps the earlier run's text, so the log was
             // deleted and made anew, not emptied in place.
             fs::create_hard_link(log, path("second-name"));
           },
       .check =
           [&](const std::string& log) {
             holdsThisRun(log);
             EXPECT_EQ(readFileText(path("second-name")), "an earlier run\n");
           }},
      {.name = "an input file on a usage error",
       .log = in + "/a.mid",
       .check = [](const std::string& log) { EXPECT_EQ(readFileText(log), "song"); },
       .withCommand = false},
      {.name = "a missing folder on a usage error",
       .log = path("new/run.log"),
       .check = [&](const std::string&) { EXPECT_FALSE(pathExists(path("new"))); },
       .withCommand = false},
      {.name = "a missing folder", .log = path("new/run.log"), .check = holdsThisRun},
      {.name = "a link to standard output, a regular file: written through it, the link stays",
       .log = path("link"),
       .make = [&](const std::string& log) { fs::create_symlink("/proc/self/fd/1", log); },
       .check =
           [](const std::string& log) {
             EXPECT_EQ(typeAt(log), S_IFLNK);
             std::error_code error;
             // The link itself is left as it was.
             EXPECT_EQ(fs::read_symlink(log, error), "/proc/self/fd/1");
           },
       .out = "cp " + in + "/a.mid " + out + "/a.mid\n1 matching files found in input folder " +
              in + "\n0 errors during converting\n1 files created in output folder " + out + "\n"},
      {.name = "standard output under -simulate: the lines keep their order",
       .log = path("link"),
       .make =
           [&](const std::string& log) {
             makeFile("in/a.kar", "kar");
             // Under -simulate the command line and the warning both reach standard output, in the
             // order they were made.
             fs::create_symlink("/dev/stdout", log);
           },
       .check = [](const std::string& log) { EXPECT_EQ(typeAt(log), S_IFLNK); },
       .options = {"-simulate", "-outputext=txt"},
       .out = "cp " + in + "/a.kar " + out + "/a.txt\nwarning: output file " + out +
              "/a.txt is already the output of " + in + "/a.kar, skipped: " + in +
              "/a.mid\n2 matching files found in input folder " + in +
              "\n0 errors during converting\n"},
      {.name = "a name swapped for a link after start: the link gets no line",
       .log = path("run.log"),
       .make =
           [&](const std::string&) {
             // A second input, so a log line is written after the name has been swapped.
             makeFile("in/b.mid", "song");
             writeFileText(path("linked.txt"), "kept\n");
           },
       .check =
           [&](const std::string& log) {
             EXPECT_EQ(typeAt(log), S_IFLNK);
             EXPECT_EQ(readFileText(path("linked.txt")), "kept\n");
             // Both command lines landed in moved.log, the file that was open before the swap.
             // linked.txt got nothing.
             EXPECT_EQ(readFileText(path("moved.log")), swapLines("'ln -s linked.txt'"));
           },
       .command = {"sh", swap, "{INPUT.PATH}", "{OUTPUT.PATH}", "ln -s linked.txt"}},
      {.name = "a name swapped for a FIFO after start: nothing waits for a reader",
       .log = path("run.log"),
       .make = [&](const std::string&) { makeFile("in/b.mid", "song"); },
       .check =
           [&](const std::string& log) {
             // The FIFO at the log's name was never opened, or the run would have waited for a
             // reader.
             EXPECT_EQ(typeAt(log), S_IFIFO);
             EXPECT_EQ(readFileText(path("moved.log")), swapLines("mkfifo"));
           },
       .command = {"sh", swap, "{INPUT.PATH}", "{OUTPUT.PATH}", "mkfifo"}},
      {.name = "an input file",
       .log = in + "/a.mid",
       .check = [](const std::string& log) { EXPECT_EQ(readFileText(log), "song"); },
       .refusal = asInput},
      {.name = "an input file under -simulate",
       .log = in + "/a.mid",
       .check = [](const std::string& log) { EXPECT_EQ(readFileText(log), "song"); },
       .refusal = asInput,
       .options = {"-simulate"}},
      {.name = "a name the walk would take as an input, in a folder yet to be made",
       .log = in + "/sub/c.mid",
       .check = [&](const std::string&) { EXPECT_FALSE(pathExists(in + "/sub")); },
       .refusal = asInput},
      {.name = "a name in the input folder that the extension filter passes over",
       .log = in + "/run.log",
       .check = holdsThisRun,
       .options = {"-inputext=mid"}},
      {.name = "an output path: its command does not run",
       .log = out + "/a.mid",
       .make = [&](const std::string&) { makeFile("in/b.mid", "song"); },
       .check =
           [&](const std::string& log) {
             // The log holds the skip error for a.mid and then b.mid's command line. a.mid's
             // command never ran, so the log was not overwritten by a copy.
             EXPECT_EQ(readFileText(log), "error: output file " + log +
                                              " is the log file, skipped: " + in + "/a.mid\ncp " +
                                              in + "/b.mid " + out + "/b.mid\n");
           },
       .fails = true},
      {.name = "an output path under -simulate: shown, not counted",
       .log = out + "/a.mid",
       .check =
           [&](const std::string& log) {
             // Under -simulate the skip is shown in the log but not counted, so the status stays
             // 0.
             EXPECT_EQ(readFileText(log), "error: output file " + log +
                                              " is the log file, skipped: " + in + "/a.mid\n");
           },
       .options = {"-simulate"},
       .out = "1 matching files found in input folder " + in + "\n0 errors during converting\n"},
      {.name = "another name in the output folder", .log = out + "/run.log", .check = holdsThisRun},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Device rows need root. Without it they are reported on standard output and skipped.
    if (c.makesDevice && ::geteuid() != 0) {
      std::printf("not run without root: %s\n", c.name.c_str());
      continue;
    }
    // Clears what earlier rows left, so each row starts from the same fixture.
    for (const char* name : {"in", "out", "new", "null", "fifo", "folder", "link", "run.log",
                             "moved.log", "linked.txt"}) {
      fs::remove_all(path(name));
    }
    // Every row has this input; the refused ones check that it is still "song".
    makeFile("in/a.mid", "song");
    if (c.make) c.make(c.log);
    std::vector<std::string> args = c.options;
    // -logfile comes after the row's options and before the folders.
    args.push_back("-logfile=" + c.log);
    args.insert(args.end(), {in, out});
    if (!c.command.empty()) {
      args.insert(args.end(), c.command.begin(), c.command.end());
    } else if (c.withCommand) {
      args.insert(args.end(), {"cp", "{INPUT.PATH}", "{OUTPUT.PATH}"});
    }
    const ProgramResult result = run(args);
    // A refused log stops the run before the walk, so there is no output and no output folder.
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "error: cannot use log file " + c.log + ": " + c.refusal + "\n");
      EXPECT_FALSE(pathExists(out));
    } else {
      // Without a refusal the status is 0 only for a full command line whose run counted no error.
      EXPECT_EQ(result.status, c.withCommand && !c.fails ? 0 : 1) << result.err;
    }
    if (!c.out.empty()) {
      EXPECT_EQ(result.out, c.out);
    }
    // Every row has a check, so this call never meets an empty function.
    c.check(c.log);
  }
}

// Drops this process to the user nobody when it runs as root, which reads
// every folder; an unprivileged user is kept as it is.
void dropToAnUnprivilegedUser(uid_t uid, gid_t gid) {
  // Any other user already lacks the privilege that reads every folder and is kept as it is.
  if (::geteuid() != 0) return;
  // Groups go first, then the group id, then the user id, since after setuid the process may no
  // longer change the others. A failure ends the child with 99, which no expected status accepts.
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
}

TEST_F(BatchmillChildTest, AFolderThatCannotBeReadIsReportedAndCounted) {
  // The unprivileged user the child runs as when the tests run as root.
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // The fixture is reachable by that user, and the output folder writable.
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  makeFile("in/a.mid");
  makeFile("in/locked/b.mid");
  makeFile("in/z/c.mid");
  fs::create_directories(path("out"));
  // Made ahead of time and writable by everyone, so the dropped user can make output folders
  // inside it.
  ASSERT_EQ(::chmod(path("out").c_str(), 0777), 0);
  // No permissions at all, so listing the folder fails for any user without privilege.
  ASSERT_EQ(::chmod(path("in/locked").c_str(), 0), 0);
  const std::string in = path("in");
  const std::string out = path("out");
  // The reason is the system's text for EACCES, the error a folder without read permission gives.
  const std::string warning =
      "warning: cannot read folder " + in + "/locked: " + std::strerror(EACCES) + "\n";
  for (const bool simulate : {false, true}) {
    SCOPED_TRACE(simulate ? "simulated" : "run");
    std::vector<std::string> args = {in, out, "cp", "{INPUT.PATH}", "{OUTPUT.PATH}"};
    if (simulate) args.insert(args.begin(), "-simulate");
    // The user is dropped in the child before batchmill starts; the test process keeps its own.
    const int status = waitForChild(startChild(args, [=] { dropToAnUnprivilegedUser(uid, gid); }));
    const std::string printed = readFileText(path("out.txt"));
    const std::string err = readFileText(path("err.txt"));
    if (simulate) {
      // Shown, not counted, as nothing is under -simulate.
      EXPECT_EQ(status, 0);
      EXPECT_EQ(err, warning);
      EXPECT_TRUE(holdsLine(printed, "0 errors during converting")) << printed;
    } else {
      EXPECT_EQ(status, 1);
      // Two files matched, a.mid and z/c.mid, and the locked folder counts as one error.
      EXPECT_EQ(printed, "2 matching files found in input folder " + in +
                             "\n1 errors during converting\n2 files created in output folder " +
                             out + "\n");
      // The warning stands on standard error as a whole line of its own.
      EXPECT_TRUE(holdsLine(err, warning.substr(0, warning.size() - 1))) << err;
      // The first and last places of the warning are the same, so it was reported only once.
      EXPECT_EQ(err.find(warning), err.rfind(warning)) << "once per folder";
      // The walk went on after the locked folder, and z's file was still copied.
      EXPECT_TRUE(pathExists(path("out/z/c.mid")));
    }
  }
  ::chmod(path("in/locked").c_str(), 0755);
}

}  // namespace

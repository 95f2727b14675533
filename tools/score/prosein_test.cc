/*
 * Runs prosein in a temporary folder through proseinEntry and checks its exit status, its standard
 * output and error, the MIDI bytes it writes and which names the folder holds afterwards. Each
 * test writes a score text, calls run, and compares the result with expectedMidi or with the
 * output of a ScoreCompiler run in-process on the same text. The tests cover options, replacing
 * existing files, long names, output too large to stay in memory, failed writes, links, compile
 * errors and the refusals made before anything is written.
 */
#include "tools/score/prosein.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/score/score_compiler.h"

namespace {

using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::writeFileText;

// Must match the version line prosein prints, because several tests compare whole outputs against
// it.
constexpr char kVersion[] = "prosein v1.16 (Mar 24 2025)\n";
constexpr char kUsage[] = "usage: prosein [-version] [-programs] textfile.txt midifile.mid\n";
// The smallest score used here; expectedMidi holds the exact bytes it compiles to.
constexpr char kScore[] = "mthd end mthd\nmtrk(1) +60; end mtrk\n";

class ProseinTest : public testing_support::TempFolderTest {
 protected:
  // The program name is put first because proseinMain starts reading options at index 1.
  testing_support::ProgramResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"prosein"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(proseinEntry, argv);
  }

  // Sorted so that comparisons do not depend on directory order; the fixture's own home and tmp
  // entries are always present in the list.
  std::vector<std::string> folderNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string expectedMidi() {
    // The length 30 is passed explicitly because the bytes contain zeros, which would end a string
    // built from the literal alone.
    return std::string("MThd\0\0\0\6\0\1\0\1\0\xC0MTrk\0\0\0\x08\0\x90\x3C\x7F\0\xFF\x2F\0", 30);
  }
};

// With no argument the version line appears twice: proseinEntry prints it for argc <= 1, and
// proseinMain prints it again before the usage because fewer than two names remain.
TEST_F(ProseinTest, WithoutArgumentsPrintsVersionAndUsage) {
  auto result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string(kVersion) + kVersion + kUsage);
}

// Options are matched by prefix, so "-version" acts as "-v"; given alone, it prints to standard
// error and ends with status 0 before any file is named.
TEST_F(ProseinTest, Options) {
  auto result = run({"-version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kVersion);

  // "-programs" is not a final option, so after the list no names remain and the version and usage
  // follow with status 1.
  result = run({"-programs"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.substr(0, 58),
            "valid program names are: \nA11-D88, Dr1-Dr8, 0-127\nGrandPno");
  EXPECT_NE(result.out.find("Applause Gunshot\n" + std::string(kVersion) + kUsage),
            std::string::npos);

  writeFileText(path("a.txt"), kScore);
  // "-v" is not the last argument, so the run goes on; "-x" is reported and skipped; options end
  // at the first name, so "-ignored" after the two names is never looked at.
  result = run({"-v", "-x", path("a.txt"), path("a.mid"), "-ignored"});
  EXPECT_EQ(result.status, 0);
  // The compiler's last progress value was 69, below 100, so proseinMain adds "100\r" itself.
  EXPECT_EQ(result.err, std::string(kVersion) + "invalid option -x\nCompiling " + path("a.txt") +
                            "\n69%\r100\r");
  EXPECT_EQ(readFileText(path("a.mid")), expectedMidi());
}

TEST_F(ProseinTest, CompilesAndReplacesAMidiFileKeepingItsMode) {
  writeFileText(path("a.txt"), kScore);
  writeFileText(path("a.mid"), "MThd old");
  // 0640 is not a usual default mode, so finding it after the run shows the replaced file kept its
  // mode.
  chmod(path("a.mid").c_str(), 0640);
  auto result = run({path("a.txt"), path("a.mid")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFileText(path("a.mid")), expectedMidi());
  struct stat status;
  ASSERT_EQ(stat(path("a.mid").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // Only the two files and the fixture's entries remain, so no temporary file is left beside the
  // output.
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"a.mid", "a.txt", "home", "tmp"}));
}

TEST_F(ProseinTest, WritesAnOutputWhoseNameIsAsLongAsAFileNameMayBe) {
  writeFileText(path("a.txt"), kScore);
  // 251 characters plus ".mid" make 255, the usual limit for one file name.
  std::string name = std::string(251, 'n') + ".mid";
  auto result = run({path("a.txt"), path(name)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFileText(path(name)), expectedMidi());
  // And once more, over the file it made.
  result = run({path("a.txt"), path(name)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"a.txt", "home", name, "tmp"}));
}

// The score expands to well over the 1 MiB kOutputMemory holds in memory, so the earlier bytes
// must go to the output file and be read back.
TEST_F(ProseinTest, LargeOutputGoesThroughTheFileAndComesOutTheSame) {
  // 600 copies of a 2 KB loop body read back from the output file.
  std::string score = "mthd end mthd mtrk(1) +60; loop 600 text \"" + std::string(2000, 'x') +
                      "\" 1; +61; end loop end mtrk\n";
  writeFileText(path("big.txt"), score);
  auto result = run({path("big.txt"), path("big.mid")});
  EXPECT_EQ(result.status, 0) << result.err;
  std::FILE* sink = std::tmpfile();
  // No store is attached here, so the whole output stays in memory and serves as the reference
  // bytes; the size check below shows the file path was actually exercised.
  ScoreCompiler compiler(sink, sink);
  compiler.compile("big.txt", score);
  std::fclose(sink);
  EXPECT_GT(compiler.output().memory().size(), size_t{1} << 20);
  EXPECT_EQ(readFileText(path("big.mid")), compiler.output().memory());
  // A device takes no positioned reads: the output waits in memory.
  result = run({path("big.txt"), "/dev/null"});
  EXPECT_EQ(result.status, 0) << result.err;
}

// An output file that takes no more bytes, as a full disk does.
class FullStore : public ScoreOutput::Store {
 public:
  // Every write and read fails, so the first spill from memory fails during compile.
  bool writeAt(uint64_t, const char*, size_t) override { return false; }
  bool readAt(uint64_t, char*, size_t) override { return false; }
  std::string errorText() const override { return "out.mid: No space left on device"; }
};

TEST_F(ProseinTest, AFailedOutputNamesTheFileAndTheReasonNotALineOfTheScore) {
  std::string score = "mthd end mthd mtrk(1) +60; loop 600 text \"" + std::string(2000, 'x') +
                      "\" 1; +61; end loop end mtrk\n";
  std::FILE* sink = std::tmpfile();
  FullStore store;
  ScoreCompiler compiler(sink, sink);
  // A 4096-byte memory forces spilling early in the compile instead of at the final flush.
  compiler.output().attach(store, 4096);
  EXPECT_FALSE(compiler.compile("big.txt", score));
  EXPECT_GT(compiler.errorCount(), 0);
  std::rewind(sink);
  std::string messages;
  for (int c; (c = std::fgetc(sink)) != EOF;) messages += static_cast<char>(c);
  std::fclose(sink);
  // No "Line " text means the failure is reported as an output error, not as an error at a line of
  // the score.
  EXPECT_EQ(messages.find("Line "), std::string::npos) << messages;
  EXPECT_NE(messages.find("midi file: out.mid: No space left on device\n"), std::string::npos)
      << messages;

  // A device gets the whole file at the end.
  writeFileText(path("big.txt"), score);
  // A device gets the whole output at the end; the leading newline in the message ends the
  // progress line first, because lastPercent is above 0.
  auto full = run({path("big.txt"), "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err.find("Line "), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("\ncannot write midi file: /dev/full: No space left on device\n"),
            std::string::npos)
      << full.err;
}

TEST_F(ProseinTest, WritesThroughLinks) {
  writeFileText(path("a.txt"), kScore);
  // A symbolic link stays a link and the file it names is replaced.
  writeFileText(path("target.mid"), "MThd old");
  // The relative target is resolved from the link's folder, so the link points to target.mid in
  // the same folder.
  ASSERT_EQ(symlink("target.mid", path("link.mid").c_str()), 0);
  auto result = run({path("a.txt"), path("link.mid")});
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat status;
  ASSERT_EQ(lstat(path("link.mid").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(readFileText(path("target.mid")), expectedMidi());
  // A file with a second name is written in place, so both names see it.
  writeFileText(path("first.mid"), "MThd old");
  // A hard link gives the file a second name; the file is written in place, so first.mid sees the
  // new bytes.
  ASSERT_EQ(link(path("first.mid").c_str(), path("second.mid").c_str()), 0);
  result = run({path("a.txt"), path("second.mid")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFileText(path("first.mid")), expectedMidi());
  // A dangling link: a failed run leaves nothing behind, a good one makes
  // the file the link names and keeps the link.
  writeFileText(path("bad.txt"), "mthd end mthd x");
  ASSERT_EQ(symlink("made.mid", path("dangling.mid").c_str()), 0);
  // The bad score fails to compile, so the output is discarded and the file the link names is
  // never created.
  result = run({path("bad.txt"), path("dangling.mid")});
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(pathExists(path("made.mid")));
  result = run({path("a.txt"), path("dangling.mid")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFileText(path("made.mid")), expectedMidi());
  ASSERT_EQ(lstat(path("dangling.mid").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST_F(ProseinTest, AnErrorLeavesTheOldOutputAndNoNewFile) {
  writeFileText(path("bad.txt"), "mthd end mthd\nmtrk(1) +60 end mtrk\n");
  writeFileText(path("old.mid"), "MThd old");
  auto result = run({path("bad.txt"), path("old.mid")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Line 2 at 'end': syntax error\n"), std::string::npos);
  EXPECT_EQ(readFileText(path("old.mid")), "MThd old");
  // A failed run with a name that does not exist yet leaves no file behind.
  result = run({path("bad.txt"), path("new.mid")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"bad.txt", "home", "old.mid", "tmp"}));
}

TEST_F(ProseinTest, RefusesWhatItMustNotRead) {
  writeFileText(path("a.txt"), kScore);
  auto result = run({path("missing.txt"), path("a.mid")});
  EXPECT_EQ(result.status, 1);
  // The input is read before the output is checked, so a missing input is reported on its own.
  EXPECT_EQ(result.err, path("missing.txt") + ": No such file or directory\n");

  result = run({path("a.txt"), path("a.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "input and output files are identical!\n");
  // The two strings differ, so only isSameFile catches that both name the same file.
  result = run({path("a.txt"), folder() + "/./a.txt"});
  EXPECT_EQ(result.err, "input and output files are identical!\n");

  writeFileText(path("text.mid"), "hello");
  writeFileText(path("empty.mid"), "");
  // Neither file starts with "MThd"; the empty file has a head of 0 bytes, fewer than 4, so it is
  // refused as well.
  for (const char* name : {"text.mid", "empty.mid"}) {
    result = run({path("a.txt"), path(name)});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "cannot overwrite existing file " + path(name) + "\n");
  }
  EXPECT_EQ(readFileText(path("text.mid")), "hello");

  // The output cannot be read, so it is not refused as an existing file; the message comes from
  // opening the output.
  result = run({path("a.txt"), path("nofolder/a.mid")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, path("nofolder/a.mid") + ": No such file or directory\n");
}

}  // namespace

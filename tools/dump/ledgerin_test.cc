/*
 * These tests run ledgerin through its entry point with a command line built by the test, and
 * check its standard output, standard error and exit status. Each test writes its dumps into the
 * fixture's temporary folder and reads back any MIDI file the run writes. The cases cover the
 * version and usage lines, the name lists, switches read from the settings file, option errors,
 * checking a dump without an output file, the track count written to the header, failed reads and
 * writes, refusals by the writer, and an output path that names the input.
 */
#include "tools/dump/ledgerin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "kit/folder_listing.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::expectMatchesGolden;
using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::writeFileText;

class LedgerinTest : public testing_support::TempFolderTest {
 protected:
  // The program name is put in front as argv[0], so `args` holds only the real arguments; an empty
  // `args` gives argc 1, which makes the entry print its version line first.
  testing_support::ProgramResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ledgerin"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(ledgerinEntry, argv);
  }

  // Returns the names of the files in the temporary folder.
  std::vector<std::string> tempFiles() {
    std::vector<FolderEntry> files;
    std::vector<FolderEntry> folders;
    // Only files directly in the fixture's "tmp" subfolder count, and any subfolders there are
    // ignored; the checking tests expect this list to be empty after each run, whatever the
    // outcome.
    listFolder(files, folders, path("tmp"));
    std::vector<std::string> names;
    for (const FolderEntry& file : files) names.push_back(file.path);
    return names;
  }
};

// A copy of the usage line that ledgerinMain prints, compared byte for byte.
constexpr char kUsage[] =
    "ledgerin [-listprograms] [-listcontrols] [-listtexttypes] [-listmetatypes] "
    "[-listnotenames] input.dmp output.mid\n";

// A dump with events on tracks 1, 2 and 3, although its header line says Tracks:1; the written
// file takes its track count from the events instead.
constexpr char kThreeTracks[] =
    "LEDGEROUT Version:1 Resolution:96 Tracks:1\n"
    "M001\t======= Beat:4/4\n"
    "M001.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.000\n"
    "M001.2.000 T:02 C:02 PROG:1\n"
    "M001.3.000 T:03      TEMPO BPM:120\n";

// With argc 1 the entry prints its version line, then ledgerinMain finds no positional argument
// and prints the usage line; both steps give status 0.
TEST_F(LedgerinTest, WithoutArgumentsPrintsVersionAndUsage) {
  auto result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string("ledgerin v2.0 (Mar 24 2025)\n") + kUsage);
  EXPECT_EQ(result.err, "");
}

// The switches come in reverse order and some are abbreviated, as the starred option names allow;
// the lists still come out as programs, controls, text types, meta types, notes. Any list ends the
// run before a dump is opened, so missing.dmp gives no error.
TEST_F(LedgerinTest, PrintsTheAskedListsInTheirOwnOrderAndReadsNoDump) {
  auto result = run({"-listnote", "-listmetatypes", "-listtexttypes", "-listcontr", "-listprograms",
                     "missing.dmp"});
  EXPECT_EQ(result.status, 0);
  expectMatchesGolden(result.out, "tools/dump/testdata/ledgerin_lists.txt");

  // Two lists are joined with nothing between them: the program list's last line, "GM Drums", is
  // followed at once by the meta type heading.
  auto two = run({"-listmeta", "-listprog"});
  EXPECT_EQ(two.status, 0);
  ASSERT_EQ(two.out.find("program numbers and names:\n"), 0u);
  EXPECT_LT(two.out.find("GM Drums\nmeta type numbers and names:\n"), std::string::npos);
}

TEST_F(LedgerinTest, TakesSwitchesFromItsSettingsFile) {
  // The parser reads ledgerin.ini in the documents folder, and listnotenames=1 under [Settings]
  // turns that switch on, so song.dmp is never read.
  writeFileText(documentsFolder() + "/ledgerin.ini", "[Settings]\nlistnotenames=1\n");
  auto result = run({"song.dmp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("note numbers and names:\n0: c0\n", 0), 0u) << result.out;
}

TEST_F(LedgerinTest, OptionErrorsGoToStandardError) {
  // The parser refuses an unknown switch and its message goes to standard error; three positional
  // arguments exceed the maximum of two.
  auto result = run({"-bogus"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
  EXPECT_EQ(run({"a", "b", "c"}).status, 1);
}

TEST_F(LedgerinTest, ValidatesThroughATemporaryFileThatIsAlwaysRemoved) {
  writeFileText(path("good.dmp"), kThreeTracks);
  // The extra PROG:0 line makes the check fail; its message goes to standard output, and the
  // temporary file is removed just as it is after a success.
  writeFileText(path("bad.dmp"), std::string(kThreeTracks) + "M001.4.000 T:01 C:01 PROG:0\n");

  auto good = run({path("good.dmp")});
  // A check without an output file gives status 1 even when the dump is valid.
  EXPECT_EQ(good.status, 1);
  EXPECT_EQ(good.out, "dump file is valid. No output specified\n");
  EXPECT_TRUE(tempFiles().empty());

  auto bad = run({path("bad.dmp")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "error: invalid program name or number: 0\n");
  EXPECT_TRUE(tempFiles().empty());

  // A dump that cannot be read fails before the temporary file is written.
  auto missing = run({path("missing.dmp")});
  EXPECT_EQ(missing.out, "error: cannot read input file " + path("missing.dmp") + "\n");
  EXPECT_TRUE(tempFiles().empty());

  // A $TMPDIR that takes no file: the check is made in /tmp.
  setEnv("TMPDIR", path("no-such-folder"));
  // checkDumpFile retries in /tmp/ when $TMPDIR gives no file name, so the same valid dump is
  // still reported valid.
  auto noTemp = run({path("good.dmp")});
  EXPECT_EQ(noTemp.status, 1);
  EXPECT_EQ(noTemp.out, "dump file is valid. No output specified\n");
}

// The header says Tracks:1 in both formats. Format 0 writes a single chunk with count 1, and
// format 1 writes one chunk per track up to the highest track, 3 here.
TEST_F(LedgerinTest, TakesTheTrackCountFromTheEvents) {
  for (int format : {0, 1}) {
    std::string dump = kThreeTracks;
    // Replaces the nine characters of "Version:1" with the format under test.
    dump.replace(dump.find("Version:1"), 9, "Version:" + std::to_string(format));
    writeFileText(path("song.dmp"), dump);
    auto result = run({path("song.dmp"), path("song.mid")});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    std::string bytes = readFileText(path("song.mid"));
    ASSERT_GE(bytes.size(), 14u);
    // The header's format and track count, then the number of chunks.
    EXPECT_EQ(bytes[9], format);
    // Byte 9 is the low byte of the header's format field and byte 11 the low byte of its track
    // count.
    EXPECT_EQ(bytes[11], format == 0 ? 1 : 3);
    size_t chunks = 0;
    // Counts the "MTrk" tags, starting each search after the four bytes of the previous tag.
    for (size_t at = bytes.find("MTrk"); at != std::string::npos; at = bytes.find("MTrk", at + 4)) {
      ++chunks;
    }
    EXPECT_EQ(chunks, format == 0 ? 1u : 3u);
  }
}

TEST_F(LedgerinTest, WritesNothingWhenTheDumpOrTheOutputFails) {
  std::string dump = "LEDGEROUT Version:1 Resolution:96 Tracks:1\nM001\t======= Beat:4/4\n";
  for (int line = 3; line <= 100; ++line) {
    dump += line == 40 ? "M001.1.000 T:01 C:01 AFTERTOUCH:200\n" : "M001.1.000 T:01 ENDTRK\n";
  }
  writeFileText(path("bad.dmp"), dump);
  auto bad = run({path("bad.dmp"), path("out.mid")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "error: invalid Aftertouch  value: AFTERTOUCH:200\n");
  EXPECT_FALSE(pathExists(path("out.mid")));

  writeFileText(path("good.dmp"), kThreeTracks);
  // A folder that does not exist makes the writer fail. Its own message goes to standard error
  // starting with "error: ", and standard output repeats the reason after the output file's name.
  auto unwritable = run({path("good.dmp"), path("no/such/folder/out.mid")});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.out, "error: cannot write output file " + path("no/such/folder/out.mid") +
                                ": cannot create file: No such file or directory\n");
  EXPECT_EQ(unwritable.err.rfind("error: ", 0), 0u);
}

// A dump the writer refuses (a numerator of one byte only) gives the
// writer's reason; a check names no temporary file, and no output is left.
TEST_F(LedgerinTest, ReportsWhatTheWriterRefusesWithoutATemporaryFileName) {
  // A numerator of 300 does not fit in the time signature's single byte; the dump is read, and the
  // writer refuses it.
  writeFileText(path("beat.dmp"), std::string(kThreeTracks) + "M001.1.000 T:01 BEAT:300/4\n");
  auto check = run({path("beat.dmp")});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "error: time signature numerator 300 outside 0..255\n");
  // The writer's message names the dump path passed to it, never the temporary file's name.
  EXPECT_EQ(check.err,
            "error: time signature numerator 300 outside 0..255 in " + path("beat.dmp") + "\n");
  EXPECT_TRUE(tempFiles().empty());

  writeFileText(path("beat.dmp"), std::string(kThreeTracks) + "M001.1.000 T:01 BEAT:256/4\n");
  // When converting, the writer's message names the output path, and no partial file is left
  // behind.
  auto convert = run({path("beat.dmp"), path("out.mid")});
  EXPECT_EQ(convert.status, 1);
  EXPECT_EQ(convert.err,
            "error: time signature numerator 256 outside 0..255 in " + path("out.mid") + "\n");
  EXPECT_FALSE(pathExists(path("out.mid")));
}

// The same dump is reached as ./good.dmp, through a hard link, through a symbolic link and through
// a doubled slash; each is recognized as the input and refused before anything is opened for
// writing, so the dump keeps its content.
TEST_F(LedgerinTest, RefusesAnOutputThatIsTheInputUnderAnyName) {
  writeFileText(path("good.dmp"), kThreeTracks);
  std::filesystem::create_hard_link(path("good.dmp"), path("hard.mid"));
  std::filesystem::create_symlink(path("good.dmp"), path("soft.mid"));
  for (const std::string& output :
       {path("./good.dmp"), path("hard.mid"), path("soft.mid"), folder() + "//good.dmp"}) {
    auto same = run({path("good.dmp"), output});
    EXPECT_EQ(same.status, 1) << output;
    EXPECT_EQ(same.out, "error: output file " + output + " is the input file\n");
    EXPECT_EQ(readFileText(path("good.dmp")), kThreeTracks) << output;
  }
}

}  // namespace

// shelflist as a whole: the walk over a small tree, plain and CSV lines,
// totals and warnings, and its command line.
#include "tools/collection/shelflist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// End-of-track meta event at delta 0; it closes every track built in this file.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Builds a one-track file: a track-name meta (type 3) holding `title`, a fixed SysEx message, then
// one note on key 0x3C held for `length` ticks, then end of track; with 96 ticks per quarter the
// default 192 is two quarters, and 96 * 60 is sixty quarters.
Bytes song(const std::string& title, uint32_t length = 192) {
  Bytes track = cat({{0x00, 0xFF, 0x03},
                     varLen(static_cast<uint32_t>(title.size())),
                     textBytes(title),
                     {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                     {0x00, 0x90, 0x3C, 0x40},
                     varLen(length),
                     {0x80, 0x3C, 0x00},
                     kEnd});
  return SmfBuilder().header(0, 1, 96).track(track).bytes();
}

class ShelflistTest : public testing_support::TempWorkingFolderTest {
 protected:
  // Puts the program name in front as argv[0] and runs shelflistEntry, giving its status, standard
  // output and standard error.
  static testing_support::ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "shelflist");
    return testing_support::runProgram(shelflistEntry, args);
  }

  // A small tree: MIDI files with plain, generic and quoted titles, a
  // karaoke file, a text file named .mid, a damaged file, a sub-folder named
  // like the mask, a symbolic-link loop and a FIFO.
  void makeTree() {
    std::filesystem::create_directories("tree/sub/deeper");
    // A folder whose name fits the mask *.kar, so the mask case shows how such a folder is treated
    // by the walk.
    std::filesystem::create_directories("tree/a.kar");
    testing_support::writeFileBytes("tree/first.mid", song("First Song"));
    // Both the file name and the title carry double quotes, and the title also carries the CSV
    // separator ';'.
    testing_support::writeFileBytes("tree/it's \"live\" now.mid", song("Live; \"loud\""));
    testing_support::writeFileBytes("tree/untitled.MID", song("untitled"));
    // A .mid name without MIDI content: it fails the header test.
    testing_support::writeFileText("tree/notes.mid", "not a midi file\n");
    // A valid header, but an MTrk chunk that declares 50 bytes and holds only two, so the file
    // passes the header test and then fails to load.
    testing_support::writeFileBytes(
        "tree/broken.kar", SmfBuilder().header(0, 1, 96).chunk("MTrk", 50, {0x00, 0x90}).bytes());
    testing_support::writeFileBytes("tree/sub/second.kar", song("Second", 96 * 60));
    testing_support::writeFileBytes("tree/sub/deeper/third.mid", song("Third"));
    testing_support::writeFileBytes("tree/a.kar/inner.kar", song("Inner"));
    testing_support::writeFileText("tree/readme.txt", "text\n");
    // A link from sub back to tree, which puts a cycle into the tree.
    ASSERT_EQ(symlink("..", "tree/sub/loop"), 0);
    // A FIFO with a .mid name; the golden output records how the walk treats it.
    ASSERT_EQ(mkfifo("tree/pipe.mid", 0600), 0);
  }
};

TEST_F(ShelflistTest, ListsATreeAsPlainLinesAndAsCsv) {
  makeTree();
  struct Case {
    std::vector<std::string> args;
    const char* golden;
  };
  // For each case, standard output and then standard error are compared whole with a golden file;
  // the three cases cover plain lines, CSV with durations, and a file mask with -length.
  const Case kCases[] = {
      {{"tree"}, "shelflist_plain.txt"},
      {{"-csv", "-duration", "tree"}, "shelflist_csv.txt"},
      {{"-length", "tree/*.kar"}, "shelflist_mask.txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.golden);
    auto result = run(c.args);
    EXPECT_EQ(result.status, 0);
    testing_support::expectMatchesGolden(result.out + "--- standard error\n" + result.err,
                                         std::string("tools/collection/testdata/") + c.golden);
  }
}

TEST_F(ShelflistTest, SearchesTitlesAndCountsOnlyWhatFailsTheHeaderTest) {
  makeTree();
  // "s?ng" matches "Song" inside "First Song", where '?' stands for one character, while no title
  // in the deeper folder matches it.
  auto result = run({"-search", "s?ng", "tree"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("tree/first.mid\t\"First Song\""), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("third.mid"), std::string::npos);
  // The damaged file is listed whatever the search says.
  EXPECT_NE(result.out.find("error loading MIDI file"), std::string::npos);
  // notes.mid is the one ignored file: broken.kar passes the header test and fails later, so it is
  // listed instead of counted.
  EXPECT_NE(result.err.find("warning: 1 files ignored (they are not standard midi files)\n"),
            std::string::npos)
      << result.err;

  auto untitled = run({"-search", "untitled", "tree"});
  // The stored title "untitled" is listed as an empty quoted title, yet searching for "untitled"
  // finds the file.
  EXPECT_NE(untitled.out.find("tree/untitled.MID\t\"\" ("), std::string::npos) << untitled.out;
}

TEST_F(ShelflistTest, CarriesTheMaskIntoSubFoldersNamedLikeIt) {
  // A sub-folder named like the mask is walked with the mask, like any
  // other; the files beside it and its sibling folders are still listed.
  std::filesystem::create_directories("x/song.mid/deep");
  std::filesystem::create_directories("x/y");
  testing_support::writeFileBytes("song.mid", song("Top"));
  testing_support::writeFileBytes("x/song.mid/other.mid", song("Other"));
  testing_support::writeFileBytes("x/song.mid/deep/song.mid", song("Deep"));
  testing_support::writeFileBytes("x/y/song.mid", song("Sibling"));
  // The bare name is a mask on ".": ./song.mid fits, and the folder x/song.mid is walked rather
  // than listed, where other.mid does not fit the mask.
  auto result = run({"song.mid"});
  EXPECT_EQ(result.out,
            "./song.mid\t\"Top\" (1 kb, format 0, 1 track, GM, no lyrics)\n"
            "./x/song.mid/deep/song.mid\t\"Deep\" (1 kb, format 0, 1 track, GM, no lyrics)\n"
            "./x/y/song.mid\t\"Sibling\" (1 kb, format 0, 1 track, GM, no lyrics)\n");
}

TEST_F(ShelflistTest, SearchesTheTitleAsStored) {
  // Line ends and TABs become blanks only for the listing, after the search.
  testing_support::writeFileBytes("tab.mid", song("Left\tRight"));
  // The search holds a real TAB and matches the stored "Left\tRight"; the listing shows a blank in
  // its place, so a search with a blank finds nothing.
  auto result = run({"-search", "t\tR", "."});
  EXPECT_EQ(result.out, "./tab.mid\t\"Left Right\" (1 kb, format 0, 1 track, GM, no lyrics)\n");
  EXPECT_EQ(run({"-search", "t R", "."}).out, "");
}

TEST_F(ShelflistTest, ReportsAFolderThatCannotBeRead) {
  // A link to itself: reading it as a folder fails with the ELOOP message.
  ASSERT_EQ(symlink("loop", "loop"), 0);
  auto result = run({"loop/"});
  EXPECT_EQ(result.status, 0);
  // The trailing slash is kept in both messages, and a folder that cannot be read also ends in the
  // no-match warning.
  EXPECT_EQ(result.err,
            "warning: cannot read folder loop/: Too many levels of symbolic links\n"
            "warning: no matching MIDI files found in loop/\n");
}

TEST_F(ShelflistTest, WarnsPerFolderArgumentAndTotalsTheRest) {
  makeTree();
  std::filesystem::create_directories("empty");
  // tree/sub gives second.kar and deeper/third.mid, and tree/sub/deeper gives third.mid again, so
  // the total of 3 lists one file twice and shows that the loop link adds nothing.
  auto result = run({"-csv", "tree/sub", "empty", "tree/sub/deeper"});
  EXPECT_EQ(result.status, 0);
  // One CSV header per folder argument that lists anything.
  size_t headers = 0;
  for (size_t at = result.out.find("Filename;"); at != std::string::npos;
       at = result.out.find("Filename;", at + 1)) {
    ++headers;
  }
  // One header for tree/sub and one for tree/sub/deeper; "empty" lists nothing and so prints no
  // header.
  EXPECT_EQ(headers, 2u);
  EXPECT_EQ(result.err,
            "warning: no matching MIDI files found in empty\n3 matching MIDI files found\n");
}

TEST_F(ShelflistTest, CommandLines) {
  testing_support::writeFileBytes("one.mid", song("One"));
  const std::string usage =
      "shelflist shows midi directory listing\n"
      "usage: shelflist [-h] [options] folder folder/filemask*.mid ...\n"
      "options are:\n"
      "-h                   usage help\n"
      "-version             get program version\n"
      "-search \"words\"    find midi files having these words in their title\n"
      "-duration            show total time (m:ss)\n"
      "-csv                 produce .csv importable database format\n";
  const std::string version = "shelflist v1.10 (Mar 24 2025)\n";
  const std::string line = "./one.mid\t\"One\" (1 kb, format 0, 1 track, GM, no lyrics)\n";

  // With no argument at all, the version line comes first and then the listing of the current
  // folder.
  auto bare = run({});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, version + line);
  EXPECT_EQ(bare.err, "1 matching MIDI file found\n");

  // -version together with a folder still lists that folder after the version line.
  auto withVersion = run({"-version", "."});
  EXPECT_EQ(withVersion.out, version + line);

  auto help = run({"-help", "."});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);

  // An unknown option: the usage goes to standard output, the reason to standard error, and the
  // status is 1.
  auto bad = run({"-bogus"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, usage);
  EXPECT_FALSE(bad.err.empty());

  // A path that does not exist is no error: the status is 0 and only the no-match warning appears.
  auto missing = run({"no/such/place"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, "warning: no matching MIDI files found in no/such/place\n");

  // A plain file name is walked as the folder "." with that name as its mask, which is where the
  // "./" prefix comes from.
  auto byName = run({"one.mid"});
  EXPECT_EQ(byName.out, line);
}

}  // namespace

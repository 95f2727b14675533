/*
 * Runs gridinEntry in-process through runProgram, which returns the exit status and the captured
 * standard output and error, inside a temporary folder for each test. Expected error lines are
 * compared exactly. Expected MIDI files are built with SmfBuilder and compared byte for byte with
 * what gridin wrote.
 */
#include "tools/csv/gridin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::writeFileText;

constexpr char kUsage[] =
    "gridin v1.6 (Mar 24 2025)\n"
    "usage: gridin [-middleoctave #] input.csv output.mid\n"
    "-middleoctave #\toctave number of middle C note (default: 5)\n";

// Turns builder bytes into a string so they can be compared directly with readFileText.
std::string bytesText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class GridinTest : public testing_support::TempFolderTest {};

TEST_F(GridinTest, WithoutArgumentsPrintsTheVersionTwiceAndTheUsage) {
  auto result = runProgram(gridinEntry, {"gridin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string("gridin v1.6 (Mar 24 2025)\n") + kUsage);
}

// Every case must exit with 1 and print exactly its one error line. The usage text appears only
// for an unknown option.
TEST_F(GridinTest, OptionAndInputErrorsNameWhatFailed) {
  const std::string table = path("song.csv");
  ASSERT_TRUE(writeFileText(table, "\"Event\";\"Unit\"\n"));
  ASSERT_TRUE(writeFileText(path("plain.csv"), "Unit;Track\n0;1\n"));
  ASSERT_TRUE(writeFileText(path("mac.csv"), "\"Event\";\"Unit\"\r\"Endtrack\";0\r"));
  // The separator here is the literal word "tab", so the header row cannot be split into cells.
  ASSERT_TRUE(writeFileText(path("tab.csv"), "\"Event\"tab\"Unit\"tab\n\"Endtrack\"tab0tab\n"));
  ASSERT_TRUE(writeFileText(path("open.csv"), "\"Event\";\"Text\"\n\"Text\";\"oops\nEndtrack;\n"));
  // What gnumeric's ssconvert keeps of a table split at ';': the first cell
  // of each row.
  const std::string oneColumn = path("one\ncolumn.csv");
  ASSERT_TRUE(writeFileText(oneColumn, "Event\nText\nMeter\nKey\nSysex\n"));
  // Here the header ends in LF but the data rows end in CR alone, and that is still rejected as a
  // CR-only table.
  ASSERT_TRUE(
      writeFileText(path("crrows.csv"), "\"Event\";\"Unit\"\n\"Endtrack\";0\r\"Endtrack\";5\r"));
  struct Case {
    std::vector<std::string> args;  // after the program name
    std::string err;
    bool usage;
  };
  const std::vector<Case> kCases = {
      {{"-x", table, path("a.mid")}, "error: invalid argument -x\n", true},
      {{"-m"}, "error: missing middleoctave parameter\n", false},
      {{"-m", "4x", table, path("a.mid")}, "error: invalid middleoctave parameter\n", false},
      {{"-m", "4"}, "error: no input table given\n", false},
      {{table}, "error: no output file given\n", false},
      {{path("nosuch.csv"), path("a.mid")},
       "error: cannot open " + path("nosuch.csv") + ": No such file or directory\n",
       false},
      {{folder(), path("a.mid")}, "error: cannot open " + folder() + ": Is a directory\n", false},
      {{path("plain.csv"), path("a.mid")},
       "error: " + path("plain.csv") + ": the first row names no \"Event\" column\n",
       false},
      {{table, table}, "error: output file " + table + " is the input file\n", false},
      {{path("mac.csv"), path("a.mid")},
       "error: " + path("mac.csv") +
           ": lines end with CR only; save the table with LF or CR LF line ends\n",
       false},
      {{path("tab.csv"), path("a.mid")},
       "error: " + path("tab.csv") +
           ": the header row cannot be split; save the table with ';' or ',' between cells\n",
       false},
      {{oneColumn, path("a.mid")},
       "error: " + folder() +
           "/one\\ncolumn.csv: the header row has one column; the table may have been saved "
           "with another separator: save it with ';' or ',' between cells\n",
       false},
      {{path("crrows.csv"), path("a.mid")},
       "error: " + path("crrows.csv") +
           ": lines end with CR only; save the table with LF or CR LF line ends\n",
       false},
      {{path("open.csv"), path("a.mid")},
       "error: row 2: quoted text is not closed before the end of the table\n",
       false},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"gridin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = runProgram(gridinEntry, args);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.usage ? kUsage : "") << c.err;
  }
  // No failing case may leave an output file behind, and the same-file case must leave the table
  // as it was.
  EXPECT_FALSE(testing_support::pathExists(path("a.mid")));
  EXPECT_EQ(readFileText(table), "\"Event\";\"Unit\"\n");
}

TEST_F(GridinTest, AHeaderRowAloneGivesAFileWithoutTracks) {
  const std::string table = path("song.csv");
  const std::string midi = path("song.mid");
  // Only the header row is given, so the expected output is the builder's header with zero tracks
  // and nothing else.
  ASSERT_TRUE(writeFileText(table, "\"Event\";\"Unit\";\n"));
  auto result = runProgram(gridinEntry, {"gridin", table, midi});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFileText(midi), bytesText(testing_support::SmfBuilder().header(1, 0, 96).bytes()));
}

TEST_F(GridinTest, DroppedRowsAreReportedAndTheRestIsWritten) {
  const std::string table = path("song.csv");
  const std::string midi = path("song.mid");
  // Row numbers count the header row as row 1, so the bad channel is row 4 and "Chord" is row 5.
  // Warnings leave the exit status at 0, and only the first note reaches the track.
  ASSERT_TRUE(writeFileText(table,
                            "Event;Unit;Track;Channel;NoteNumber;NoteUnits;Resolution\n"
                            "Header;;;;;;96\n"
                            "Note;0;1;1;60;96\n"
                            "Note;0;1;17;62;96\n"
                            "Chord;0;1;1;64;96\n"));
  auto result = runProgram(gridinEntry, {"gridin", table, midi});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "warning: row 4: Channel 17 is outside 1..16; row dropped\n"
            "warning: row 5: unknown event \"Chord\"; row dropped\n");
  EXPECT_EQ(readFileText(midi),
            bytesText(testing_support::SmfBuilder()
                          .header(1, 1, 96)
                          .track({0x00, 0x90, 0x3C, 0x7F, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})
                          .bytes()));
}

TEST_F(GridinTest, AFailedWriteKeepsTheOldFileAndAGoodOneReplacesIt) {
  std::string text = "Event;Unit;Track;Channel;NoteNumber;NoteUnits\n";
  // A thousand rows make a file larger than 1000 bytes, which the last check relies on.
  for (int i = 0; i < 1000; ++i) {
    text += "Note;" + std::to_string(i * 10) + ";1;1;" + std::to_string(40 + i % 40) + ";5\n";
  }
  const std::string table = path("song.csv");
  const std::string midi = path("song.mid");
  ASSERT_TRUE(writeFileText(table, text));
  const std::string oldBytes = "the old MIDI file, which must survive";
  ASSERT_TRUE(writeFileText(midi, oldBytes));
  auto run = [&] { return runProgram(gridinEntry, {"gridin", table, midi}).status; };
  // The first child run, given the extra argument 1000, must fail with status 1 and leave the old
  // bytes in place. The plain run after it must succeed and replace them.
  EXPECT_EQ(testing_support::runInChildProcess(run, 1000), 1);
  EXPECT_EQ(readFileText(midi), oldBytes);
  EXPECT_EQ(testing_support::runInChildProcess(run), 0);
  EXPECT_GT(readFileText(midi).size(), 1000u);
}

}  // namespace

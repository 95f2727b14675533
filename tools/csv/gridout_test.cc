/*
 * Runs gridoutEntry in-process through runProgram inside a temporary folder. Each test starts with
 * song.mid holding a single note, and some tests replace it with larger or broken files. The tests
 * compare the exit status, the exact error text and selected table rows, and check that a failed
 * run leaves no output file or leaves the old one as it was.
 */
#include "tools/csv/gridout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::runProgram;
using testing_support::SmfBuilder;

constexpr char kUsage[] =
    "gridout v1.6 (Mar 24 2025)\n"
    "usage: gridout [-combinenoteonoff] [-separator sepcharacter] [-middleoctave #] input.mid "
    "[output.csv]\n"
    "-combine\tfinds corresponding note on/off commands and merges them in an output line\n"
    "-separator\tthe separator used in spreadsheet (usually semicolon ; or comma ,\n"
    "-middleoctave #\tthe octave number of the middle C note (default: 5)\n";

// One note, c5 on channel 1 for a quarter note.
Bytes oneNote() {
  return SmfBuilder()
      .header(0, 1, 96)
      .track({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})
      .bytes();
}

// The row of the note-on, the note or the note-off, without its line end.
std::string rowWith(const std::string& table, const std::string& start) {
  size_t at = table.find("\n" + start);
  if (at == std::string::npos) return "(none)";
  ++at;
  // For the last row, find returns npos, so the subtraction runs past the end and substr takes the
  // rest of the text.
  return table.substr(at, table.find('\n', at) - at);
}

class GridoutTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    song_ = path("song.mid");
    ASSERT_TRUE(testing_support::writeFileBytes(song_, oneNote()));
  }
  std::string song_;
};

TEST_F(GridoutTest, WithoutArgumentsPrintsTheVersionTwiceAndTheUsage) {
  auto result = runProgram(gridoutEntry, {"gridout"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string("gridout v1.6 (Mar 24 2025)\n") + kUsage);
  EXPECT_EQ(result.err, "");
}

TEST_F(GridoutTest, OptionAndInputErrors) {
  ASSERT_TRUE(testing_support::writeFileText(path("notes.txt"), "no MIDI here\n"));
  struct Case {
    std::vector<std::string> args;  // after the program name
    std::string err;
    bool usage;
  };
  // "-co" is shorter than the four characters needed to match, a negative octave is rejected, and
  // "./song.mid" is found to be the input even though it is spelled differently.
  const std::vector<Case> kCases = {
      {{"-x", song_}, "error: invalid argument -x\n", true},
      {{"-co", song_}, "error: invalid argument -co\n", true},
      {{"-sep"}, "error: missing separator parameter\n", false},
      {{"-m"}, "error: missing middleoctave parameter\n", false},
      {{"-m", "four", song_}, "error: invalid middleoctave parameter\n", false},
      {{"-m", "-4", song_}, "error: invalid middleoctave parameter\n", false},
      {{"-com"}, "error: no input file given\n", false},
      {{path("nosuch.mid")},
       "error: cannot open " + path("nosuch.mid") + ": No such file or directory\n",
       false},
      {{folder()}, "error: cannot open " + folder() + ": Is a directory\n", false},
      {{path("notes.txt")}, "error: " + path("notes.txt") + " is not a MIDI file\n", false},
      {{song_, song_}, "error: output file " + song_ + " is the input file\n", false},
      {{song_, path("./song.mid")},
       "error: output file " + path("./song.mid") + " is the input file\n",
       false},
      {{song_, path("nofolder/out.csv")},
       path("nofolder/out.csv") + ": No such file or directory\n",
       false},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"gridout"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = runProgram(gridoutEntry, args);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.usage ? kUsage : "") << c.err;
  }
  // No case may write over the input, and the missing folder must not be created.
  EXPECT_EQ(testing_support::readFileText(song_).size(), oneNote().size());
  EXPECT_FALSE(testing_support::pathExists(path("nofolder")));
}

TEST_F(GridoutTest, ABrokenFileWritesNoTableAtAll) {
  // The second track is cut: its chunk claims more bytes than the file has.
  const std::string broken = path("broken.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(
      broken, SmfBuilder()
                  .header(1, 2, 96)
                  .track({0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})
                  .chunk("MTrk", 100, {0x00, 0x90, 0x3E, 0x40})
                  .bytes()));
  // The output to stdout and the output to a named file must fail with the same error text, and
  // neither may produce any table text or file.
  auto toStdout = runProgram(gridoutEntry, {"gridout", broken});
  EXPECT_EQ(toStdout.status, 1);
  EXPECT_EQ(toStdout.out, "");
  EXPECT_NE(toStdout.err.find("error: "), std::string::npos) << toStdout.err;
  auto toFile = runProgram(gridoutEntry, {"gridout", broken, path("broken.csv")});
  EXPECT_EQ(toFile.status, 1);
  EXPECT_EQ(toFile.err, toStdout.err);
  EXPECT_FALSE(testing_support::pathExists(path("broken.csv")));
}

TEST_F(GridoutTest, TheReadersWarningsArePrintedOnce) {
  const std::string odd = path("odd.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(
      odd, SmfBuilder()
               .header(0, 1, 96)
               .track({0x00, 0xF0, 0x03, 0x43, 0x90, 0xF7, 0x00, 0xFF, 0x2F, 0x00})
               .bytes()));
  // The warning must appear exactly once both when the file is read plainly and when notes are
  // joined.
  for (const char* option : {"-m", "-com"}) {
    std::vector<std::string> args = {"gridout", option};
    if (std::string(option) == "-m") args.push_back("5");
    args.push_back(odd);
    auto result = runProgram(gridoutEntry, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "warning: invalid sysex data value used in " + odd + "\n") << option;
    EXPECT_NE(result.out.find("\"Sysex\""), std::string::npos);
  }
}

TEST_F(GridoutTest, OptionsAreKnownByTheirFirstCharactersWithoutCase) {
  struct Case {
    std::vector<std::string> options;
    std::string row;  // the row that starts with the first event word
  };
  // Each case checks the first row that starts with "Note. Joining gives one "Note" row ending in
  // the note-off velocity, and middle octave 4 names key 60 "c4".
  const std::vector<Case> kCases = {
      {{}, "\"NoteOn\";0;0;1;1;\"c5\";60;96;500;64;"},
      {{"-COMB"}, "\"Note\";0;0;1;1;\"c5\";60;96;500;64;0"},
      {{"-combinenoteonoff"}, "\"Note\";0;0;1;1;\"c5\";60;96;500;64;0"},
      {{"-com"}, "\"Note\";0;0;1;1;\"c5\";60;96;500;64;0"},
      {{"-separator", "comma"}, "\"NoteOn\",0,0,1,1,\"c5\",60,96,500,64,"},
      {{"-SEP", ""}, "\"NoteOn\";0;0;1;1;\"c5\";60;96;500;64;"},
      {{"-sep", "tab"}, "\"NoteOn\"tab0tab0tab1tab1tab\"c5\"tab60tab96tab500tab64tab"},
      {{"-mid", "4"}, "\"NoteOn\";0;0;1;1;\"c4\";60;96;500;64;"},
      {{"-m", "4", "-com", "-sep", "vbar"}, "\"Note\"|0|0|1|1|\"c4\"|60|96|500|64|0"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"gridout"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(song_);
    auto result = runProgram(gridoutEntry, args);
    EXPECT_EQ(result.status, 0) << c.row;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(rowWith(result.out, "\"Note"), c.row);
  }
}

TEST_F(GridoutTest, WritesTheTableToANamedFileAndIgnoresFurtherArguments) {
  const std::string table = path("song.csv");
  auto toStdout = runProgram(gridoutEntry, {"gridout", song_});
  // The extra argument after the output path is ignored, and the file gets the same text as
  // standard output.
  auto toFile = runProgram(gridoutEntry, {"gridout", song_, table, "extra"});
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(testing_support::readFileText(table), toStdout.out);
  EXPECT_EQ(toStdout.out.substr(toStdout.out.find('\n') + 1),
            "\"Header\";0;0;;;;;;;;;;;;;;;;;;;;;;96;0\n"
            "\"NoteOn\";0;0;1;1;\"c5\";60;96;500;64;\n"
            "\"NoteOff\";96;500;1;1;\"c5\";60;;;;0\n"
            "\"Endtrack\";96;500;1;;\n");
}

TEST_F(GridoutTest, AFailedWriteKeepsTheOldTableAndAGoodOneReplacesIt) {
  Bytes events;
  // 300 note pairs make a table larger than 4000 bytes, which the last check relies on.
  for (int i = 0; i < 300; ++i) {
    const uint8_t key = static_cast<uint8_t>(40 + i % 40);
    events.insert(events.end(), {0x10, 0x90, key, 0x64, 0x10, 0x80, key, 0x00});
  }
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  ASSERT_TRUE(
      testing_support::writeFileBytes(song_, SmfBuilder().header(0, 1, 96).track(events).bytes()));
  const std::string table = path("song.csv");
  const std::string oldText = "the old table, which must survive";
  ASSERT_TRUE(testing_support::writeFileText(table, oldText));
  auto run = [&] { return runProgram(gridoutEntry, {"gridout", song_, table}).status; };
  // The first child run, given the extra argument 4000, must fail with status 1 and leave the old
  // text in place. The plain run after it must succeed and replace it.
  EXPECT_EQ(testing_support::runInChildProcess(run, 4000), 1);
  EXPECT_EQ(testing_support::readFileText(table), oldText);
  EXPECT_EQ(testing_support::runInChildProcess(run), 0);
  EXPECT_GT(testing_support::readFileText(table).size(), 4000u);
}

}  // namespace

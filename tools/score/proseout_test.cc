// proseout's command line: options, usage, messages, exit status and the
// named output.
#include "tools/score/proseout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::SmfBuilder;

// Must match proseout's version line; the option cases compare against it.
const char kVersion[] = "proseout v1.15 (Mar 24 2025)\n";

class ProseoutTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    song = path("song.mid");
    // One track with a program change and one note; the expected listings in the tests name
    // exactly these.
    testing_support::writeFileBytes(
        song, SmfBuilder()
                  .header(0, 1, 96)
                  .track({0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00,
                          0xFF, 0x2F, 0x00})
                  .bytes());
  }

  // args is taken by value so the program name can be inserted without changing the caller's
  // vector.
  testing_support::ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "proseout");
    return testing_support::runProgram(proseoutEntry, args);
  }

  std::string song;
};

TEST_F(ProseoutTest, WithoutArgumentsPrintsVersionAndUsage) {
  auto result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.substr(0, sizeof kVersion - 1), kVersion);
  EXPECT_NE(result.out.find("usage: proseout [-error][-chunk][-short][-info][-lyric][-tact]"
                            "[-units][-bar][-ms][-dec][-channel] file.mid [file.txt]\noptions:\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("-channel\tprint channel before every event\n"), std::string::npos);
}

// Options are matched by their leading letters, so the table mixes short, long and invalid forms.
TEST_F(ProseoutTest, TellsOptionsApartByTheirLeadingLetters) {
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* expected;  // a piece of standard output
  };
  // "-error" followed by "-short" leaves the later mode in effect; "-verbose" counts as "-v" and,
  // not being last, prints the version and then lists the file.
  const Case kCases[] = {
      {{"-c"}, 1, "invalid option -c\nusage: proseout"},
      {{"-ch"}, 1, "invalid option -ch\nusage: proseout"},
      {{"-x"}, 1, "invalid option -x\nusage: proseout"},
      {{"-chunks"}, 0, "mthd\n"},
      {{"-chan"}, 0, "  [1]program ElPiano2\n  [1]+c5 $40;\n"},
      {{"-error", "-short"}, 0, "song.mid\n  program ElPiano2\n"},
      {{"-verbose"}, 0, "proseout v1.15 (Mar 24 2025)\n// "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> args = c.options;
    args.push_back(song);
    auto result = run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
  }
  auto chunks = run({"-chunk", song});
  // Chunk mode skips track data, so no program line appears.
  EXPECT_EQ(chunks.out.find("program"), std::string::npos);
  auto versionAlone = run({"-version"});
  EXPECT_EQ(versionAlone.status, 0);
  EXPECT_EQ(versionAlone.out, kVersion);
}

TEST_F(ProseoutTest, NamesTheInputOnStandardErrorAndWritesTheNamedOutput) {
  auto result = run({song, path("song.txt")});
  EXPECT_EQ(result.status, 0);
  // With a named output, standard error carries only the input name and standard output stays
  // empty.
  EXPECT_EQ(result.err, song + "\n");
  EXPECT_EQ(result.out, "");
  const std::string listing = readFileText(path("song.txt"));
  EXPECT_NE(listing.find("\nmtrk(1)  // track 1\n  program ElPiano2\n  +c5 $40;\n  1/4;-c5 $00;\n"
                         "\nend mtrk\n"),
            std::string::npos)
      << listing;
}

TEST_F(ProseoutTest, FailsOnFilesItCannotReadAndKeepsTheOldOutput) {
  testing_support::writeFileText(path("notes.txt"), "no midi here\n");
  testing_support::writeFileText(path("old.txt"), "old listing\n");
  // The text file fails at its first byte; because the output is named, the failed listing is
  // discarded and old.txt keeps its content.
  auto result = run({path("notes.txt"), path("old.txt")});
  EXPECT_EQ(result.status, 1);
  const std::string reason = "\n" + path("notes.txt") + ": midi error at 0x00\n";
  EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
  // The listing that named the error is gone: standard error tells it.
  EXPECT_NE(result.err.find("error: missing midi header MThd in " + path("notes.txt") + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(readFileText(path("old.txt")), "old listing\n");

  // Without a named output, the reading error stays in the listing on standard output, and
  // standard error holds only the name.
  auto toStdout = run({path("notes.txt")});
  EXPECT_EQ(toStdout.status, 1);
  EXPECT_EQ(toStdout.err, path("notes.txt") + "\n");
  EXPECT_NE(toStdout.out.find("// error: missing midi header MThd\n"), std::string::npos);
  EXPECT_NE(toStdout.out.find(reason), std::string::npos);

  auto fresh = run({path("notes.txt"), path("new.txt")});
  EXPECT_EQ(fresh.status, 1);
  // A failed run leaves no file under a new name.
  EXPECT_FALSE(pathExists(path("new.txt")));

  auto missing = run({path("missing.mid")});
  EXPECT_EQ(missing.status, 1);
  // The empty open error is replaced by the ENOENT text.
  EXPECT_EQ(missing.err, path("missing.mid") + ": No such file or directory\n");
}

TEST_F(ProseoutTest, RefusesItsInputAsOutputAndReportsFailedWrites) {
  auto same = run({song, song});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "error: output file " + song + " is the input file\n");
  // The refusal comes before the output is opened, so the song still starts with "MThd".
  EXPECT_EQ(readFileText(song).substr(0, 4), "MThd");

  if (!pathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Writes to /dev/full fail when flushed, so the run reports a failed write with the device's
  // name.
  auto full = run({song, "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find(": midi writing file /dev/full failed: (error "), std::string::npos)
      << full.err;
}

// 52 bytes: division 1, the fastest tempo, 1/4 time (a bar of one unit) and
// a pause of 0x0FFFFFFF units, which bar marks split into a line for each
// of 268 million bars.
Bytes pausedOverMillionsOfBars() {
  return SmfBuilder()
      .header(0, 1, 1)
      .track({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x58,
              0x04, 0x01, 0x02, 0x18, 0x08, 0x00, 0x90, 0x3C, 0x40, 0xFF,
              0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})
      .bytes();
}

TEST_F(ProseoutTest, StopsAListingThatWouldPassItsBound) {
  const Bytes file = pausedOverMillionsOfBars();
  ASSERT_EQ(file.size(), 52u);
  const std::string held = path("held.mid");
  testing_support::writeFileBytes(held, file);
  // 67108864 is 64 << 20, the printer's byteLimit as printed.
  const std::string message = "error: " + held + ": the score would pass 67108864 bytes; stopped\n";

  // A named output: the old file stays as it was, nothing is left beside it.
  testing_support::writeFileText(path("old.txt"), "old listing\n");
  // All four marking options make the listing of the long pause as large as possible.
  auto named = run({"-tact", "-bar", "-ms", "-units", held, path("old.txt")});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err.substr(named.err.find("error: ")), message);
  EXPECT_EQ(readFileText(path("old.txt")), "old listing\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder())) {
    ++entries;
  }
  // Five entries means the stopped listing left no file beside old.txt.
  EXPECT_EQ(entries, 5u);  // home, tmp, song.mid, held.mid, old.txt

  // Standard output keeps what was written, up to the bound, and no reading
  // error follows it.
  auto shown = run({"-tact", held});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err.substr(shown.err.find("error: ")), message);
  // The listing starts at the very first byte of standard output with the input name comment and
  // then "mthd".
  EXPECT_EQ(shown.out.rfind("// " + held + "\nmthd\n", 0), 0u);
  EXPECT_GT(shown.out.size(), size_t{60} << 20);
  // The output stays between 60 and 64 MiB, just under the 67108864-byte bound.
  EXPECT_LE(shown.out.size(), size_t{64} << 20);
  // A stop at the bound is no reading error, so no "midi error" line follows.
  EXPECT_EQ(shown.out.find("midi error"), std::string::npos);
}

// Values that a MIDI file holds and the listing carries, but that prosein
// refuses: the listing keeps them as they are, and a warning names each one
// with its track and unit; where the MIDI reader warns already, its warning
// gets the place.
TEST_F(ProseoutTest, NamesTheValuesItWritesThatProseinRefuses) {
  // Each case holds a track's events, the line expected in the listing, and the text of the
  // warning that names the value.
  struct Case {
    Bytes events;
    std::string line;  // the listing's line, without its indentation
    std::string warning;
  };
  const Case kCases[] = {
      {{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x91},
       "1/4;-c5 $91;",
       "invalid note velocity used at track 1, unit 96"},
      {{0x10, 0x90, 0x3C, 0xC0}, "+c5 $C0;", "invalid note velocity used at track 1, unit 16"},
      {{0x00, 0x90, 0x91, 0x40}, "+c#12 $40;", "invalid note value used at track 1, unit 0"},
      {{0x05, 0xB0, 0x85, 0x10},
       "control $85 16",
       "invalid controller number used at track 1, unit 5"},
      {{0x05, 0xB0, 0x14, 0x90},
       "control $14 144",
       "invalid control value used at track 1, unit 5"},
  };
  for (const Case& c : kCases) {
    testing_support::writeFileBytes(
        song,
        SmfBuilder().header(0, 1, 96).track(cat({c.events, {0x00, 0xFF, 0x2F, 0x00}})).bytes());
    auto result = run({song});
    // Warnings do not change the status, so every case ends with 0.
    EXPECT_EQ(result.status, 0) << c.line;
    // Standard error holds the input name followed by exactly one warning naming the track, the
    // unit and the file.
    EXPECT_EQ(result.err, song + "\nwarning: " + c.warning + " in " + song + "\n") << c.line;
    EXPECT_NE(result.out.find(c.line + "\n"), std::string::npos) << c.line << ":\n" << result.out;
  }
}

}  // namespace

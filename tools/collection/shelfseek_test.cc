// shelfseek: how texts are joined into lines, which lines are trivial, the
// hit lines of a search over a small tree, and the command line.
#include "tools/collection/shelfseek.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/collection/shelfseek_text.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// One text meta event: its meta type (1 text, 3 track name, 5 lyric and 6 marker below) and its
// bytes.
struct Text {
  int type;
  std::string text;
};

// Wraps each text as a TextInfo on track 1, in order, and returns the lines that assembleTextLines
// makes of the list.
std::vector<std::string> linesOf(const std::vector<Text>& texts) {
  EventInfoList list;
  for (const Text& t : texts) {
    auto event = std::make_unique<TextInfo>(t.type, t.text);
    event->track = 1;
    list.add(std::move(event));
  }
  return assembleTextLines(list);
}

TEST(TextAssemblerTest, JoinsTextsIntoTheLinesAReaderSees) {
  struct Case {
    const char* name;
    std::vector<Text> texts;
    std::vector<std::string> lines;
  };
  // Lyrics join with no break; a capital after a lower-case letter starts a line; after @K or @T,
  // '@' texts end their line and '\' or '/' start one, which leaves an empty line after "@TSong";
  // before that a leading '/' is plain text; a track name ends its line; a marker joins "la" but
  // then ends its line; a first byte of 0x80 or more starts a line; inner line ends split; a NUL
  // cuts; lines are trimmed.
  const Case kCases[] = {
      {"syllables", {{5, "Hel"}, {5, "lo "}, {5, "wor"}, {5, "ld"}}, {"Hello world"}},
      {"capital after a letter", {{5, "world"}, {5, "Next"}}, {"world", "Next"}},
      {"karaoke",
       {{1, "@KMIDI KARAOKE FILE"}, {1, "@TSong"}, {1, "\\Hello"}, {1, "/world"}},
       {"@KMIDI KARAOKE FILE", "@TSong", "", "\\Hello", "/world"}},
      {"marks outside karaoke", {{1, "a"}, {1, "/b"}}, {"a/b"}},
      {"track name ends its line", {{3, "Piano"}, {5, "la"}}, {"Piano", "la"}},
      {"marker after a lyric",
       {{5, "la"}, {6, "chorus"}, {5, "x"}, {6, "Chorus"}},
       {"lachorus", "x", "Chorus"}},
      {"high byte", {{5, "la"}, {5, "\xE9t\xE9"}}, {"la", "\xE9t\xE9"}},
      {"line ends inside", {{1, "one\r\ntwo\rthree"}}, {"one", "two", "three"}},
      {"cut at NUL", {{1, std::string("ab\0cd", 5)}}, {"ab"}},
      {"single", {{1, "  alone  "}}, {"alone"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(linesOf(c.texts), c.lines) << c.name;
  }
}

TEST(TrivialLineTest, KnowsInstrumentAndTrackWords) {
  struct Case {
    const char* line;
    bool trivial;
  };
  // Each word must cover the whole line, ignoring case: "My drums" fits *DRUM* and "Flache" fits
  // FL?CHE, but "Piano Man" and "A trumpet" fit none; a blank line is trivial.
  const Case kCases[] = {
      {"Piano", true},       {"piano", true},      {"Piano Man", false},
      {"Bass Drum 1", true}, {"My drums", true},   {"  ", true},
      {"Flache", true},      {"Hi-Hat", true},     {"Acoustic Grand Piano", true},
      {"Trumpet 2", true},   {"A trumpet", false}, {"Church Organ", true},
      {"Love me", false},    {"E. Guitar", true},  {"Voice Oohs", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(isTrivialLine(c.line), c.trivial) << c.line;
  }
}

// Builds a one-track file of the given text metas, each at delta 0, closed by end of track.
Bytes songWithTexts(const std::vector<Text>& texts) {
  Bytes track;
  for (const Text& t : texts) {
    track = cat({track,
                 {0x00, 0xFF, static_cast<uint8_t>(t.type)},
                 varLen(static_cast<uint32_t>(t.text.size())),
                 textBytes(t.text)});
  }
  track = cat({track, {0x00, 0xFF, 0x2F, 0x00}});
  return SmfBuilder().header(0, 1, 96).track(track).bytes();
}

class ShelfseekTest : public testing_support::TempWorkingFolderTest {
 protected:
  void SetUp() override {
    TempWorkingFolderTest::SetUp();
    // Hit lines carry full paths, so each expected line is built from this working folder.
    root = std::filesystem::current_path().string();
  }

  static testing_support::ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "shelfseek");
    return testing_support::runProgram(shelfseekEntry, args);
  }

  void makeTree() {
    std::filesystem::create_directories("music/sub");
    testing_support::writeFileBytes(
        "music/love.mid", songWithTexts({{3, "Piano"}, {5, "I "}, {5, "lo"}, {5, "ve you"}}));
    testing_support::writeFileBytes("music/sub/other.kar",
                                    songWithTexts({{3, "Drums of Love"}, {1, "@KMIDI"}}));
    testing_support::writeFileBytes("music/plain.mid", songWithTexts({{3, "Nothing here"}}));
    // Holds the word "love" but is no MIDI file: it gives neither a hit nor an error line.
    testing_support::writeFileText("music/fake.mid", "love letters, not midi\n");
    // A 40-byte track is declared but only two bytes are present, so loading fails.
    testing_support::writeFileBytes(
        "music/broken.mid", SmfBuilder().header(0, 1, 96).chunk("MTrk", 40, {0x00, 0x90}).bytes());
  }

  std::string root;
};

TEST_F(ShelfseekTest, PrintsEveryMatchingLineWithTheFullPathOfItsFile) {
  makeTree();
  // Hits come in walk order: the files of a folder first, then those of its sub-folders.
  auto result = run({"love", "music"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "[" + root + "/music/love.mid] I love you\n[" + root +
                            "/music/sub/other.kar] Drums of Love\n");
  EXPECT_NE(result.err.find("error loading MIDI file " + root + "/music/broken.mid\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("fake.mid"), std::string::npos);

  // "*" matches every line; -trivial drops "Piano" and "Drums of Love", which leaves one line per
  // file.
  auto trivial = run({"-trivial", "*", "music"});
  EXPECT_EQ(trivial.out, "[" + root + "/music/love.mid] I love you\n[" + root +
                             "/music/plain.mid] Nothing here\n[" + root +
                             "/music/sub/other.kar] @KMIDI\n");
}

TEST_F(ShelfseekTest, ReportsFolderArgumentsWithoutFilesOrHits) {
  makeTree();
  std::filesystem::create_directories("empty");
  // fake.mid fits as a file even though it does not load, so its argument reports "nothing found"
  // and not "0 matching".
  auto result = run({"zebra", "music", "empty", "music/*.kar", "music/fake.mid"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "nothing found in music\n"
            "0 matching MIDI files found in empty\n"
            "nothing found in music/*.kar\n"
            "nothing found in music/fake.mid\n");
}

TEST_F(ShelfseekTest, CarriesTheMaskIntoSubFoldersNamedLikeIt) {
  std::filesystem::create_directories("x/song.mid");
  std::filesystem::create_directories("x/y");
  testing_support::writeFileBytes("x/song.mid/other.mid", songWithTexts({{1, "Other"}}));
  testing_support::writeFileBytes("x/y/song.mid", songWithTexts({{1, "Sibling"}}));
  // As a mask, "song.mid" makes x/song.mid a folder to walk, where other.mid does not fit it;
  // x/y/song.mid does fit.
  auto result = run({"*", "song.mid"});
  EXPECT_EQ(result.out, "[" + root + "/x/y/song.mid] Sibling\n");
}

TEST_F(ShelfseekTest, CommandLines) {
  const std::string usage =
      "usage: shelfseek [-version][-trivial] search midifolder folder/filemask*.* ...\n";
  const std::string version = "shelfseek v1.7 (Mar 24 2025)\n";
  // Without arguments the version line is followed by the usage, because the pattern is missing.
  auto bare = run({});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, version + usage);
  auto help = run({"-help", "x"});
  EXPECT_EQ(help.out, usage);
  auto bad = run({"-bogus", "x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, usage);
  EXPECT_FALSE(bad.err.empty());

  testing_support::writeFileBytes("here.mid", songWithTexts({{1, "Right here"}}));
  // "here" is the pattern, not a folder, so the current folder is searched and "Right here"
  // matches.
  auto current = run({"-version", "here"});
  EXPECT_EQ(current.out, version + "[" + root + "/here.mid] Right here\n");
}

}  // namespace

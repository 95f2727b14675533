/*
 * Tests replaceExtension on a table of paths and findCompanionLyrics on real files in a temporary
 * folder. Each lookup case gets its own subfolder, and every file written holds its own name as
 * its only line, so the joined element texts name the file that was read. Failures come back as
 * "failed: " followed by the error text, so found files and errors are compared as one string.
 */
#include "tools/lyrics/companion_lyrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/paths.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::writeFileText;

TEST(ReplaceExtensionTest, ReplacesTheFileNamesExtensionOnly) {
  struct Case {
    const char* path;
    const char* extension;
    const char* result;
  };
  const Case kCases[] = {
      {"a/song.mid", ".lrc", "a/song.lrc"},
      {"song.kar", ".lrc.txt", "song.lrc.txt"},
      {"a.b/c.d.mid", ".lyric", "a.b/c.d.lyric"},
      {"/music/v1.2/song", ".lrc", "/music/v1.2/song.lrc"},
      {".song", ".lrc", ".song.lrc"},
      {"a/.song", ".lrc", "a/.song.lrc"},
      {"song.", ".lrc", "song.lrc"},
      {"song", ".lrc", "song.lrc"},
      {"", ".lrc", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(replaceExtension(c.path, c.extension), c.result) << c.path;
}

class CompanionLyricsTest : public testing_support::TempFolderTest {
 protected:
  // The text of the only element found for `song`, or the error text.
  std::string lookUp(const std::string& song) {
    LyricElementList list;
    std::string errorText;
    if (!findCompanionLyrics(song, list, errorText)) return "failed: " + errorText;
    std::string texts;
    // A file without tags reads as one untimed element holding the whole line, so for these files
    // the joined text is the file's name.
    for (size_t i = 0; i < list.size(); ++i) texts += list[i].text;
    return texts;
  }
};

TEST_F(CompanionLyricsTest, FindsCandidatesInOrderExactNameBeforeOtherCase) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // each file holds its own name as its lyric
    const char* song;
    const char* found;
  };
  const Case kCases[] = {
      {"exact name", {"song.lrc"}, "song.mid", "song.lrc"},
      {"other case", {"song.LRC"}, "Song.MID", "song.LRC"},
      {"exact before other case", {"Song.lrc", "song.LRC"}, "Song.mid", "Song.lrc"},
      {"lowest in byte order", {"song.lrc", "SONG.lrc"}, "Song.mid", "SONG.lrc"},
      {"first candidate wins", {"song.lrc", "song.lyric"}, "song.mid", "song.lrc"},
      {"a folded first candidate before an exact second",
       {"song.LRC", "song.lrc.txt"},
       "song.mid",
       "song.LRC"},
      {"second candidate", {"song.lrc.txt"}, "song.mid", "song.lrc.txt"},
      {"third candidate", {"SONG.LYRIC"}, "song.mid", "SONG.LYRIC"},
      {"no extension", {"song.lrc"}, "song", "song.lrc"},
  };
  for (const Case& c : kCases) {
    // The case's position in the table names its folder ("case2" for the third), so one case's
    // files cannot answer another case.
    const std::string folder = path(std::string("case") + std::to_string(&c - kCases));
    ASSERT_TRUE(createFolderPath(folder));
    for (const std::string& file : c.files) writeFileText(folder + "/" + file, file);
    EXPECT_EQ(lookUp(folder + "/" + c.song), c.found) << c.name;
  }
}

TEST_F(CompanionLyricsTest, LooksBesideTheSongWhenAFolderNameHasADot) {
  ASSERT_TRUE(createFolderPath(path("v1.2")));
  // Cutting the path at the folder's dot would give "v1" plus ".lrc", so this file catches a
  // lookup outside the song's folder.
  writeFileText(path("v1.lrc"), "wrong folder");
  writeFileText(path("v1.2/song.lrc"), "beside the song");
  EXPECT_EQ(lookUp(path("v1.2/song")), "beside the song");
}

TEST_F(CompanionLyricsTest, FailsWithTheFirstCandidateNamed) {
  // A folder named like the second candidate is passed over, and the error still names the first
  // candidate.
  ASSERT_TRUE(createFolderPath(path("song.lrc.txt")));  // a folder is no candidate
  EXPECT_EQ(lookUp(path("song.mid")),
            "failed: no lrc lyrics file for song found: " + path("song.lrc"));
  // An empty path fails with no message.
  EXPECT_EQ(lookUp(""), "failed: ");
}

}  // namespace

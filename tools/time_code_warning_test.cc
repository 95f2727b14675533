// Every program that prints times warns once about a file whose division
// counts time-code frames, and only where it prints times.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/collection/shelflist.h"
#include "tools/csv/gridout.h"
#include "tools/lyrics/versout.h"
#include "tools/notelist/tonelog.h"
#include "tools/score/proseout.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::runProgram;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// Twelve lyrics one second apart at 25 frames of 40 ticks: 1000 ticks a
// second, stored as the division 0xE728.
Bytes lyricSong(uint16_t division) {
  // A note-on at delta 0 starts the track, and each lyric then follows 1000 ticks after the one
  // before it.
  Bytes track = {0x00, 0x90, 0x3C, 0x64};
  for (int i = 1; i <= 12; ++i) {
    const std::string word = "word" + std::to_string(i);
    // Each lyric is a 0xFF 0x05 meta event with a one-byte length taken from the word's size, so
    // every word must stay under 128 bytes; "word12" is six.
    track = cat(
        {track, varLen(1000), {0xFF, 0x05, static_cast<uint8_t>(word.size())}, textBytes(word)});
  }
  // A note-off at delta 0 ends the note at the last lyric, and the end-of-track meta event closes
  // the chunk, so the song lasts twelve seconds at the frames division.
  track = cat({track, {0x00, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  return SmfBuilder().header(0, 1, division).track(track).bytes();
}

class TimeCodeWarningTest : public testing_support::TempFolderTest {};

TEST_F(TimeCodeWarningTest, ProgramsThatPrintTimesSayTheyAreTicks) {
  std::filesystem::create_directory(path("frames"));
  std::filesystem::create_directory(path("beats"));
  ASSERT_TRUE(SmfBuilder().raw(lyricSong(0xE728)).writeTo(path("frames/song.mid")));
  ASSERT_TRUE(SmfBuilder().raw(lyricSong(96)).writeTo(path("beats/song.mid")));

  struct Case {
    testing_support::ProgramEntry entry;
    std::vector<std::string> args;  // "%" stands for the song, "%/" for its folder
    bool warns;
  };
  // warns marks an invocation that prints times and so must warn once for the frames song; no
  // invocation may warn for the beats song.
  const Case cases[] = {
      {tonelogEntry, {"tonelog", "%"}, true},
      {tonelogEntry, {"tonelog", "-time", "%", "%.txt"}, true},
      {tonelogEntry, {"tonelog", "-units", "%"}, false},
      {gridoutEntry, {"gridout", "%"}, true},
      {gridoutEntry, {"gridout", "-com", "%"}, true},
      {gridoutEntry, {"gridout", "%", "%.csv"}, true},
      {versoutEntry, {"versout", "%"}, true},
      {shelflistEntry, {"shelflist", "-duration", "%/"}, true},
      {shelflistEntry, {"shelflist", "%/"}, false},
      {proseoutEntry, {"proseout", "-ms", "%"}, true},
      {proseoutEntry, {"proseout", "%"}, false},
  };
  for (const char* folder : {"frames", "beats"}) {
    const std::string song = path(std::string(folder) + "/song.mid");
    const std::string warning =
        "warning: " + song + ": time-code division; times are in ticks, not real time\n";
    for (const Case& c : cases) {
      std::vector<std::string> args = c.args;
      for (std::string& arg : args) {
        // "%/" is tested first because it also starts with "%" and would otherwise become the song
        // path followed by "/".
        if (arg == "%/") arg = path(folder);
        // For example, "%.txt" becomes the song path plus ".txt".
        if (arg.starts_with("%")) arg = song + arg.substr(1);
      }
      SCOPED_TRACE(::testing::PrintToString(args));
      const testing_support::ProgramResult result = runProgram(c.entry, args);
      EXPECT_EQ(result.status, 0) << result.err;
      // Only the frames folder holds the time-code division, so every case expects zero warnings
      // for beats.
      const bool expected = c.warns && std::string(folder) == "frames";
      size_t count = 0;
      // Counting every occurrence, rather than only finding one, makes a repeated warning break
      // the once-only rule.
      for (size_t at = result.err.find(warning); at != std::string::npos;
           at = result.err.find(warning, at + 1)) {
        ++count;
      }
      EXPECT_EQ(count, expected ? 1u : 0u) << result.err;
    }
  }
}

}  // namespace

/*
 * Runs versout in-process through versoutEntry and checks its exit status, standard output and
 * standard error. Songs are built byte by byte with SmfBuilder in a temporary folder: a karaoke
 * file with a tempo change, a lyric-event file, sysex lyrics, long texts, companion LRC files and
 * broken or unusable inputs and outputs. One check reads the karaoke output back with its own
 * small LRC parser, so syllable timing is confirmed without trusting the writer's format.
 */
#include "tools/lyrics/versout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/paths.h"
#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::ProgramResult;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;
using testing_support::writeFileText;

// Must match printVersoutUsage byte for byte, since the outputs are compared exactly.
const char kUsage[] =
    "usage: versout [-help] [-lines] input.mid [output.lrc]\n"
    "-lines      get only time stamps for lines\n";

Bytes meta(uint32_t delta, uint8_t type, const std::string& text) {
  return cat(
      {varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(text.size())), textBytes(text)});
}

// The length covers every byte after F0, the closing F7 included.
Bytes sysex(uint32_t delta, const Bytes& data) {
  return cat({varLen(delta), {0xF0}, varLen(static_cast<uint32_t>(data.size())), data});
}

const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// A karaoke file, division 96: 120 beats a minute (96 units are 500 ms) up
// to unit 384 (2000 ms), 60 from there (96 units are 1000 ms). Its lyrics
// are "@" header texts, "\\" and "/" marks and a chord symbol; lyric texts
// of other kinds are not mixed in.
Bytes karaokeSong() {
  Bytes conductor = cat({meta(0, 0x03, "Twinkle"), meta(384, 0x51, "\x0F\x42\x40"), kEndOfTrack});
  // After collection, Text counts 7 items ("@" texts are at 0 ms and "[Am]" is dropped), Lyric 1
  // and Sysex 2, so the text events are chosen.
  Bytes words = cat({
      meta(0, 0x01, "@KMIDI KARAOKE FILE"),
      meta(0, 0x01, "@TTwinkle"),
      meta(96, 0x01, "\\Twin"),  // unit 96: 500 ms
      meta(48, 0x01, "kle "),    // 144: 750 ms
      meta(48, 0x01, "/twin"),   // 192: 1000 ms
      meta(48, 0x01, "kle"),     // 240: 1250 ms
      meta(144, 0x01, "\\lit"),  // 384: 2000 ms
      meta(96, 0x01, "tle "),    // 480: 3000 ms
      meta(0, 0x01, "[Am]"),     // a chord symbol, not sung
      meta(96, 0x01, "/star"),   // 576: 4000 ms
      meta(0, 0x05, "lyric"),    // one lyric event does not outweigh them, nor
      sysex(0, {0x00, 0x20, 0x24, 0x00, 0x02, 's', 'y', 0xF7}),  // do two sysex
      sysex(0, {0x00, 0x20, 0x0B, 0x10, 0x7D, 'x', 0xF7}),       // lyric texts
      kEndOfTrack,
  });
  return SmfBuilder().header(1, 2, 96).track(conductor).track(words).bytes();
}

// Output expected for karaokeSong: no header texts, no chord and none of the lyric or sysex texts.
const char kKaraokeLrc[] =
    "[00:00.50]\n"
    "[00:00.50]\n"
    "[00:00.50]Twin<00:00.75>kle <00:01.00>\n"
    "[00:01.00]twin<00:01.25>kle<00:02.00>\n"
    "[00:02.00]\n"
    "[00:02.00]lit<00:03.00>tle <00:04.00>\n"
    "[00:04.00]star\n";

// Lyric events with a chord symbol between them and a section name.
Bytes lyricSong() {
  // "[Chorus]" sits at 0 ms and is not a chord, so it is kept but not counted; "[C]" is dropped;
  // "lo\r" falls at unit 144 (750 ms) and "World" at unit 240 (1250 ms).
  Bytes words = cat({
      meta(0, 0x05, "[Chorus]"),
      meta(96, 0x05, "Hel"),  // 500 ms
      meta(24, 0x05, "[C]"),
      meta(24, 0x05, "lo\r"),   // 750 ms
      meta(96, 0x05, "World"),  // 1250 ms
      kEndOfTrack,
  });
  return SmfBuilder().header(0, 1, 96).track(words).bytes();
}

const char kLyricLrc[] = "[00:00.00][Chorus]<00:00.50>Hel<00:00.75>lo\n[00:01.25]World\n";
// With -lines the word tags are gone and each line's syllables are joined: "Hel" and "lo" become
// "Hello".
const char kLyricLinesLrc[] = "[00:00.00][Chorus]Hello\n[00:01.25]World\n";

class VersoutTest : public testing_support::TempFolderTest {
 protected:
  std::string writeSong(const std::string& name, const Bytes& bytes) {
    const std::string file = path(name);
    testing_support::writeFileBytes(file, bytes);
    return file;
  }
  ProgramResult run(const std::vector<std::string>& args) {
    // argv[0] is the program name, so run({}) is a start with no argument at all.
    std::vector<std::string> argv = {"versout"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(versoutEntry, argv);
  }
};

TEST_F(VersoutTest, PrintsVersionAndUsage) {
  ProgramResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string("versout v1.0 (Mar 24 2025)\n") + kUsage);
  const std::string song = writeSong("song.mid", lyricSong());
  for (const char* option : {"-?", "-help", "-h"}) {
    result = run({option, song});
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.out, kUsage) << option;
  }
  // An unknown option fails in the parser before the input is read.
  result = run({"-x", song});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "invalid option: -x\n");
  result = run({song, path("a.lrc"), path("b.lrc")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "invalid argument: " + path("b.lrc") + "\n");
}

TEST_F(VersoutTest, WritesKaraokeLyricsWithoutHeaderTextsOrChords) {
  ProgramResult result = run({writeSong("song.kar", karaokeSong())});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kKaraokeLrc);
  EXPECT_EQ(result.err, "");
}

// Reads LRC text on its own terms: every line with its "[mm:ss.xx]" tag,
// every syllable with the time of the tag before it.
struct ParsedLrc {
  int timedLinesWithText = 0;
  std::vector<std::pair<int, std::string>> syllables;  // (ms, text)
};

// sscanf's "%n" gives how many characters the tag used; lines without a leading tag are skipped.
// "[00:01.00]twin<00:01.25>kle<00:02.00>" gives (1000, "twin") and (1250, "kle"); a final tag with
// nothing after it adds no syllable.
ParsedLrc parseLrcIndependently(const std::string& lrc) {
  ParsedLrc parsed;
  size_t start = 0;
  while (start < lrc.size()) {
    size_t end = lrc.find('\n', start);
    const std::string line = lrc.substr(start, end - start);
    start = end + 1;
    int minutes = 0, seconds = 0, hundredths = 0, used = 0;
    if (std::sscanf(line.c_str(), "[%d:%d.%d]%n", &minutes, &seconds, &hundredths, &used) != 3)
      continue;
    // Hundredths become milliseconds, so the times are multiples of 10.
    int ms = (minutes * 60 + seconds) * 1000 + hundredths * 10;
    std::string rest = line.substr(static_cast<size_t>(used));
    if (!rest.empty()) ++parsed.timedLinesWithText;
    while (!rest.empty()) {
      if (rest[0] == '<' &&
          std::sscanf(rest.c_str(), "<%d:%d.%d>%n", &minutes, &seconds, &hundredths, &used) == 3) {
        ms = (minutes * 60 + seconds) * 1000 + hundredths * 10;
        rest.erase(0, static_cast<size_t>(used));
        continue;
      }
      const size_t tag = rest.find('<');
      parsed.syllables.emplace_back(ms, rest.substr(0, tag));
      rest.erase(0, tag == std::string::npos ? rest.size() : tag);
    }
  }
  return parsed;
}

TEST_F(VersoutTest, KaraokeOutputReadsBackAsTheSongsSyllablesOnTheTempoMap) {
  ProgramResult result = run({writeSong("song.kar", karaokeSong())});
  ParsedLrc parsed = parseLrcIndependently(result.out);
  // Four sung lines, each syllable once, in time order, at the time the
  // tempo map gives its unit (500 ms a beat up to 2 s, 1000 ms after).
  const auto msOfUnit = [](int unit) {
    // Before unit 384, 96 units are 500 ms; after it, 96 units are 1000 ms. msOfUnit(480) is 2000
    // + 96 · 1000 / 96 = 3000.
    return unit <= 384 ? unit * 500 / 96 : 2000 + (unit - 384) * 1000 / 96;
  };
  const std::vector<std::pair<int, std::string>> expected = {
      {msOfUnit(96), "Twin"},  {msOfUnit(144), "kle "}, {msOfUnit(192), "twin"},
      {msOfUnit(240), "kle"},  {msOfUnit(384), "lit"},  {msOfUnit(480), "tle "},
      {msOfUnit(576), "star"},
  };
  // Blank paragraph and line tags hold no text, so only the four sung lines count.
  EXPECT_EQ(parsed.timedLinesWithText, 4);
  ASSERT_EQ(parsed.syllables.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parsed.syllables[i].second, expected[i].second);
    // 10 ms allows for hundredths rounding in the tags.
    EXPECT_NEAR(parsed.syllables[i].first, expected[i].first, 10) << expected[i].second;
    if (i > 0) {
      EXPECT_GE(parsed.syllables[i].first, parsed.syllables[i - 1].first);
    }
  }
}

TEST_F(VersoutTest, WritesLyricEventsWithWordTagsOrLinesOnly) {
  const std::string song = writeSong("song.mid", lyricSong());
  ProgramResult result = run({song});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kLyricLrc);
  result = run({"-lines", song});
  EXPECT_EQ(result.out, kLyricLinesLrc);
  // The setting may come from the settings file as well.
  writeFileText(documentsFolder() + "/versout.ini", "[Settings]\nlines=1\n");
  result = run({song});
  EXPECT_EQ(result.out, kLyricLinesLrc);
}

TEST_F(VersoutTest, WritesSystemExclusiveLyricTexts) {
  // The first two messages (one of each lyric form) fall at 500 and 1000 ms, the third has fifth
  // byte 01 and is dropped, and the single lyric event loses 1 against 2.
  Bytes words = cat({
      sysex(96, {0x00, 0x20, 0x24, 0x00, 0x02, '\\', 'O', 'n', 'e', 0xF7}),
      sysex(96, {0x00, 0x20, 0x0B, 0x10, 0x7D, '/', 't', 'w', 'o', 0xF7}),
      sysex(96, {0x00, 0x20, 0x24, 0x00, 0x01, 'n', 'o', 0xF7}),  // not a lyric form
      meta(0, 0x05, "single lyric"),
      kEndOfTrack,
  });
  ProgramResult result =
      run({writeSong("sysex.mid", SmfBuilder().header(0, 1, 96).track(words).bytes())});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "[00:00.50]\n[00:00.50]\n[00:00.50]One<00:01.00>\n[00:01.00]two\n");
}

// The texts run to thousands of bytes and must come out whole. In the first song one lyric ties
// one sysex text, and Lyric wins the tie.
TEST_F(VersoutTest, KeepsLyricTextsLargerThanTheReadersWindow) {
  std::string verse;
  while (verse.size() < 3000) verse += "a long verse " + std::to_string(verse.size()) + " ";
  const std::string lines = std::string(2000, 'x');
  Bytes words = cat({
      meta(96, 0x05, verse),
      sysex(96, cat({{0x00, 0x20, 0x24, 0x00, 0x02}, textBytes(lines), {0xF7}})),
      kEndOfTrack,
  });
  ProgramResult result =
      run({writeSong("long.mid", SmfBuilder().header(0, 1, 96).track(words).bytes())});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "[00:00.50]" + verse + "\n");  // the sysex text loses the tie

  // The same long text as a sysex lyric, when those are the most.
  words = cat(
      {sysex(96, cat({{0x00, 0x20, 0x24, 0x00, 0x02}, textBytes(lines), {0xF7}})), kEndOfTrack});
  result = run({writeSong("long.mid", SmfBuilder().header(0, 1, 96).track(words).bytes())});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "[00:00.50]" + lines + "\n");
}

TEST_F(VersoutTest, ReadsTheCompanionFileOfASongWithoutLyrics) {
  // The song has no events at all, so the companion file is its only possible source.
  const std::string song =
      writeSong("Song.MID", SmfBuilder().header(0, 1, 96).track(kEndOfTrack).bytes());
  ProgramResult result = run({song});
  EXPECT_EQ(result.status, 0);
  // No companion file yet: a single line feed, and no warning.
  EXPECT_EQ(result.out, "\n");
  EXPECT_EQ(result.err, "");  // no companion file is the normal case
  writeFileText(path("song.LRC"),
                "[ti:Title]\n[00:01.50]<00:01.50>first <00:02.00>line\n"
                "[00:03.00]second line\n");
  result = run({song});
  EXPECT_EQ(result.status, 0);
  // The companion lines come out under their own line tags; the "[ti:…]" line gives no lyric line.
  EXPECT_EQ(result.out, "[00:01.50]first line\n[00:03.00]second line\n");
}

TEST_F(VersoutTest, WarnsOfACompanionFileItCannotRead) {
  // The song has no lyrics of its own; its companion file is there but
  // locked: its lyrics are lost, which a warning says, while the run keeps
  // the status of a song without lyrics.
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  const std::string song =
      writeSong("song.mid", SmfBuilder().header(0, 1, 96).track(kEndOfTrack).bytes());
  writeFileText(path("song.lrc"), "[00:01.00]locked\n");
  ASSERT_EQ(chmod(path("song.lrc").c_str(), 0), 0);
  const ProgramResult result =
      testing_support::runProgramAsUnprivilegedUser(versoutEntry, {"versout", song});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\n");
  EXPECT_EQ(result.err,
            "warning: error reading file: " + path("song.lrc") + ": Permission denied\n");
}

TEST_F(VersoutTest, WritesTheNamedOutputWhole) {
  const std::string song = writeSong("song.mid", lyricSong());
  const std::string output = path("song.lrc");
  writeFileText(output, "old text that is longer than the new one\n");
  // With an output named, standard output stays empty.
  ProgramResult result = run({song, output});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFileText(output), kLyricLrc);
}

TEST_F(VersoutTest, RefusesBadInputsAndOutputs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string song = writeSong("song.mid", lyricSong());
  writeFileText(path("text.mid"), "no MIDI file here\n");
  ASSERT_TRUE(createFolderPath(path("folder.mid")));
  const Case kCases[] = {
      {"missing input", {path("none.mid")}, "file not found: " + path("none.mid") + "\n"},
      {"a folder", {path("folder.mid")}, "file not found: " + path("folder.mid") + "\n"},
      {"no MIDI file", {path("text.mid")}, "file is not a MIDI file: " + path("text.mid") + "\n"},
      {"output is the input",
       {song, path("./song.mid")},
       "error: output file " + path("./song.mid") + " is the input file\n"},
      {"output in a missing folder",
       {song, path("none/out.lrc")},
       "error writing to file " + path("none/out.lrc") + ": No such file or directory\n"},
      {"output device full",
       {song, "/dev/full"},
       "error writing to file /dev/full: No space left on device\n"},
  };
  for (const Case& c : kCases) {
    ProgramResult result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
  // Every failing case, the one naming the input as output included, leaves the input bytes
  // unchanged.
  const Bytes bytes = lyricSong();
  EXPECT_EQ(readFileText(song), std::string(bytes.begin(), bytes.end()));
}

TEST_F(VersoutTest, FailsOnABrokenFileAndKeepsTheOldOutput) {
  const std::string song = writeSong(
      "broken.mid", SmfBuilder()
                        .header(0, 1, 96)
                        .chunk("MTrk", 40, cat({meta(96, 0x05, "lost"), {0x00, 0xFF, 0x05, 0x20}}))
                        .bytes());
  // The companion file must not be used: a failed load is no song without lyrics.
  writeFileText(path("broken.lrc"), "[00:09.00]companion\n");
  const std::string output = path("out.lrc");
  writeFileText(output, "old\n");
  ProgramResult result = run({song, output});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("error: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(song), std::string::npos) << result.err;
  // The failure comes before any output is opened, so the old file stays as it was.
  EXPECT_EQ(readFileText(output), "old\n");
  result = run({song});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
}

TEST_F(VersoutTest, FileWithoutLyricsGivesOneLineFeed) {
  // A name text and a 0 ms lyric: the lyric is a candidate, so the companion file is not read, yet
  // nothing counts, so the output is one line feed.
  Bytes events = cat({meta(0, 0x03, "name"), meta(0, 0x05, "at zero"), kEndOfTrack});
  writeFileText(path("song.lrc"), "[00:01.00]not read: the song has a candidate\n");
  ProgramResult result =
      run({writeSong("song.mid", SmfBuilder().header(0, 1, 96).track(events).bytes())});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "\n");
}

}  // namespace

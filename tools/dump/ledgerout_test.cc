/*
 * Tests ledgerout by running its entry point as a whole program and checking status, standard
 * output and standard error. Small MIDI files are built byte by byte with meta and SmfBuilder,
 * written into a temporary folder, and their dumps are compared with expected text or golden
 * files. The cases cover the command line, inputs that cannot be read, outputs that cannot be made
 * or written, the dump's byte bound, warnings about values that ledgerin refuses, and the settings
 * file.
 */
#include "tools/dump/ledgerout.h"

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
using testing_support::expectMatchesGolden;
using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;
using testing_support::writeFileText;

// Must match printLedgeroutUsage character for character, since the cases compare whole outputs.
const char kUsage[] =
    "usage: ledgerout [options] file.mid [output.txt]\n"
    "options:\n"
    "-help  or -?      show this usage\n"
    "-tracks=#[-#]     only dump track with given numbers (1..., default all tracks)\n"
    "-channels=#[-#]   only dump channels in given list or range (default: 0-16)\n"
    "     specify number 0 for matching events that have no channel\n"
    "     e.g. sysex, text, tempo, beat\n"
    "-values           print values instead of program names etc.\n"
    "dumps midi file events of all bars to file output.txt or standard output\n";

// Builds one meta event as a track holds it: the delta time as a variable-length number, 0xFF, the
// type, the data length as a variable-length number, then the data.
Bytes meta(uint32_t delta, uint8_t type, const Bytes& data) {
  return cat({varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data});
}

// Pads `head` with letters chosen by position until `length` bytes, then cuts to `length`: for
// "plain " the seventh byte is 'a' + 6 % 26, 'g'. A head longer than `length` is cut short.
Bytes text(const std::string& head, size_t length) {
  std::string t = head;
  while (t.size() < length) t += static_cast<char>('a' + t.size() % 26);
  return textBytes(t.substr(0, length));
}

// Division 96; 4/4 changing to 3/4 in the middle of measure 2; tempo
// changes (the last one 0); a note tied over two bar lines; zero-length and
// one-sided notes; named and numbered programs on channels 1 and 10; named
// and unnamed controllers; every other channel message; texts and data on
// both sides of the 128-byte limit and texts that need escaping.
Bytes richSong() {
  // Each byte holds its own index, 0 through 128, so the data is one byte past the 128-byte limit.
  Bytes meta129(129);
  for (size_t i = 0; i < meta129.size(); ++i) meta129[i] = static_cast<uint8_t>(i);
  // The conductor track starts at 120 BPM (500000 microseconds per quarter) in 4/4. With division
  // 96 a 4/4 measure is 384 units, so 384 falls in measure 2 and 672 falls later in that same
  // measure.
  Bytes conductor = cat({
      meta(0, 0x03, textBytes("Rich song")),
      meta(0, 0x51, {0x07, 0xA1, 0x20}),
      meta(0, 0x58, {0x04, 0x02, 0x18, 0x08}),
      meta(0, 0x59, {0x03, 0x01}),
      meta(0, 0x01, text("plain ", 128)),
      meta(0, 0x01, text("long ", 129)),
      meta(0, 0x05, textBytes(" leading blank")),
      meta(0, 0x05, textBytes("caf\xE9")),
      meta(0, 0x01, textBytes(std::string("nul\0inside", 10))),
      meta(0, 0x01, textBytes("a }EndHugeData{ b")),
      meta(0, 0x7F, meta129),
      meta(0, 0x60, {}),
      {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
      {0x60, 0xF2, 0x2C, 0x02},  // song position 300 at unit 96
      {0x00, 0xF8},
      meta(288, 0x51, {0x06, 0x1A, 0x80}),        // 400000 at 384
      meta(288, 0x58, {0x03, 0x02, 0x24, 0x08}),  // 3/4 at 672
      meta(28, 0x51, {0x00, 0x00, 0x00}),         // tempo 0 at 700
      meta(0, 0x2F, {}),
  });
  // Unit times by summing deltas: 100, 288, 300, 400, 410, 420, 500, 672, 700, and 960 for the
  // last note-off. The note from 288 to 700 crosses 384 and 672. The note from 672 lasts 288
  // units, one 3/4 measure at division 96.
  Bytes melody = cat({
      {0x00, 0xC0, 0x00},
      {0x00, 0xB0, 0x07, 0x64},
      {0x00, 0xB0, 0x03, 0x05},
      {0x64, 0x90, 0x40, 0x64},  // zero-length note at 100
      {0x00, 0x80, 0x40, 0x00},
      cat({varLen(188), {0x90, 0x3C, 0x5A}}),  // tied note from 288
      {0x0C, 0xE0, 0x00, 0x00},                // pitch bend -8192 at 300
      {0x64, 0x90, 0x3E, 0x50},                // note-on without note-off at 400
      {0x0A, 0xA0, 0x3E, 0x1E},
      {0x0A, 0xD0, 0x32},
      {0x50, 0x80, 0x43, 0x40},                // note-off without note-on at 500
      cat({varLen(172), {0x90, 0x48, 0x64}}),  // 672, ends on the bar line
      {0x1C, 0x80, 0x3C, 0x28},                // 700: end of the tied note
      cat({varLen(260), {0x80, 0x48, 0x00}}),
      meta(0, 0x2F, {}),
  });
  // Channel 10 (status nibble 9), so the drum note 0x24 is dumped from 0 to 48.
  Bytes drums = cat({
      {0x00, 0xC9, 0x00},
      {0x00, 0x99, 0x24, 0x64},
      {0x30, 0x89, 0x24, 0x00},
      meta(0, 0x2F, {}),
  });
  return SmfBuilder().header(1, 3, 96).track(conductor).track(melody).track(drums).bytes();
}

// Two tracks, one quarter note each at unit 0: c5 on channel 1 with a tempo in track 1, e5 on
// channel 2 in track 2.
Bytes smallSong() {
  Bytes first = cat({meta(0, 0x51, {0x07, 0xA1, 0x20}),
                     {0x00, 0x90, 0x3C, 0x64},
                     {0x60, 0x80, 0x3C, 0x00},
                     meta(0, 0x2F, {})});
  Bytes second = cat({{0x00, 0x91, 0x40, 0x64}, {0x60, 0x81, 0x40, 0x00}, meta(0, 0x2F, {})});
  return SmfBuilder().header(1, 2, 96).track(first).track(second).bytes();
}

class LedgeroutTest : public testing_support::TempFolderTest {
 protected:
  std::string writeSong(const std::string& name, const Bytes& bytes) {
    std::string file = path(name);
    testing_support::writeFileBytes(file, bytes);
    return file;
  }
};

// The file is written and standard output stays empty. The only message is the reader's warning
// for the tempo 0 at unit 700.
TEST_F(LedgeroutTest, DumpsARichSongIntoAFile) {
  std::string song = writeSong("rich.mid", richSong());
  auto result = runProgram(ledgeroutEntry, {"ledgerout", song, path("rich.txt")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // The song's tempo 0 is dumped as it is; ledgerin refuses it.
  EXPECT_EQ(result.err, "warning: invalid tempo 0 used at track 1, unit 700 in " + song + "\n");
  expectMatchesGolden(readFileText(path("rich.txt")), "tools/dump/testdata/rich_song.mid.txt");
}

TEST_F(LedgeroutTest, DumpsValuesOntoStandardOutput) {
  std::string song = writeSong("rich.mid", richSong());
  auto result = runProgram(ledgeroutEntry, {"ledgerout", "-values", song});
  EXPECT_EQ(result.status, 0) << result.err;
  expectMatchesGolden(result.out, "tools/dump/testdata/rich_song_values.mid.txt");
}

// Each case runs the program with the arguments after the program name and compares all three
// results. Errors in a -tracks or -channels list are printed on standard output with status 1.
// Errors from the argument parser go to standard error.
TEST_F(LedgeroutTest, CommandLines) {
  std::string song = writeSong("small.mid", smallSong());
  // Positions read measure.beat.unit and Len reads beats.units: 96 units at division 96 give
  // Len:1.000, and the end of track falls on beat 2.
  const std::string kBothTracks =
      "LEDGEROUT Version:1 Resolution:96 Tracks:2\n"
      "M001\t======= Beat:4/4\n"
      "M001.1.000 T:01      TEMPO BPM:120 MSPQ:500000\n"
      "M001.1.000 T:01 C:01 Note:c5 Vel:100 VelOff:0 Len:1.000\n"
      "M001.1.000 T:02 C:02 Note:e5 Vel:100 VelOff:0 Len:1.000\n"
      "M001.2.000 T:01      ENDTRK\n"
      "M001.2.000 T:02      ENDTRK\n";
  const std::string kSecondTrack =
      "LEDGEROUT Version:1 Resolution:96 Tracks:2\n"
      "M001\t======= Beat:4/4\n"
      "M001.1.000 T:02 C:02 Note:e5 Vel:100 VelOff:0 Len:1.000\n"
      "M001.2.000 T:02      ENDTRK\n";
  const std::string kTrackError = "error: option -track contains invalid range list\n";
  const std::string kChannelError =
      "error: option -channels should contain numbers 1-16 or 0 for commands that have no "
      "channel\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // With no arguments at all, ledgeroutEntry prints the version line before the usage text.
  const Case kCases[] = {
      {{}, 0, "ledgerout v2.0 (Mar 24 2025)\n" + std::string(kUsage), ""},
      {{"-?"}, 0, kUsage, ""},
      {{"-help", song}, 0, kUsage, ""},
      {{song}, 0, kBothTracks, ""},
      {{"-tracks", "2", song}, 0, kSecondTrack, ""},
      {{"-track=1-3;5", song}, 0, kBothTracks, ""},
      {{"-tracks=  ", song}, 0, kBothTracks, ""},
      {{"-channels=2", song}, 0, kSecondTrack.substr(0, kSecondTrack.rfind("M001.2")), ""},
      {{"-tracks=0", song}, 1, kTrackError, ""},
      {{"-tracks=10001", song}, 1, kTrackError, ""},
      {{"-tracks=1-2000000000", song}, 1, kTrackError, ""},
      {{"-tracks=1,x", "-channels=99", song}, 1, kTrackError, ""},
      {{"-channels=17", song}, 1, kChannelError, ""},
      {{"-channels=0-16", song}, 0, kBothTracks, ""},
      {{"-x", song}, 1, "", "invalid option: -x\n"},
      {{"-tracks"}, 1, "", "option needs a value parameter: -tracks\n"},
      {{song, "a.txt", "b.txt"}, 1, "", "invalid argument: b.txt\n"},
      {{path("missing.mid")},
       1,
       "",
       "error: cannot open " + path("missing.mid") + ": No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"ledgerout"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = runProgram(ledgeroutEntry, args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(result.status, c.status) << shown;
    EXPECT_EQ(result.out, c.out) << shown;
    EXPECT_EQ(result.err, c.err) << shown;
  }
}

// Each case must fail before any output file exists. The input's path is checked only as the start
// of the first message on standard error.
TEST_F(LedgeroutTest, CreatesNoOutputForInputsItCannotRead) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string before, after;  // the first message: the input's path between these
  };
  // The truncated chunk declares 100 bytes but holds 4. The cut sysex declares 5 data bytes but
  // only two follow before its track ends.
  const Case kCases[] = {
      {"text.txt", textBytes("not a MIDI file\n"), "error: ", " is not a MIDI file"},
      {"truncated.mid",
       SmfBuilder().header(0, 1, 96).chunk("MTrk", 100, {0x00, 0x90, 0x3C, 0x64}).bytes(),
       "error: unexpected end of file in ", ""},
      {"sysex_cut.mid",
       SmfBuilder()
           .header(1, 2, 96)
           .track({0x00, 0xF0, 0x05, 0x41, 0x42})
           .track({0x00, 0xFF, 0x2F, 0x00})
           .bytes(),
       "error: unexpected end of track in ", ""},
  };
  for (const Case& c : kCases) {
    std::string input = writeSong(c.name, c.bytes);
    auto result = runProgram(ledgeroutEntry, {"ledgerout", input, path("out.txt")});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err.find(c.before + input + c.after + "\n"), 0u)
        << c.name << ": " << result.err;
    EXPECT_FALSE(pathExists(path("out.txt"))) << c.name;
  }
}

// The output is opened only after the input has loaded, so a missing folder is reported as "cannot
// create output file".
TEST_F(LedgeroutTest, ReportsAnOutputThatCannotBeCreatedAfterLoading) {
  std::string song = writeSong("small.mid", smallSong());
  std::string output = path("no/such/folder/out.txt");
  auto result = runProgram(ledgeroutEntry, {"ledgerout", song, output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "error: cannot create output file " + output + ": No such file or directory\n");

  // A missing input is found first: nothing is said about the output.
  result = runProgram(ledgeroutEntry, {"ledgerout", path("missing.mid"), output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "error: cannot open " + path("missing.mid") + ": No such file or directory\n");
}

TEST_F(LedgeroutTest, RefusesToOverwriteItsInput) {
  std::string song = writeSong("small.mid", smallSong());
  Bytes before = smallSong();
  // The "/./" spelling differs from the input's path, yet it names the same file, and the input
  // keeps its bytes.
  auto result = runProgram(ledgeroutEntry, {"ledgerout", song, folder() + "/./small.mid"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: output file " + folder() + "/./small.mid is the input file\n");
  EXPECT_EQ(readFileText(song), std::string(before.begin(), before.end()));
}

TEST_F(LedgeroutTest, ReportsAFullDisk) {
  // Writes to /dev/full fail with "No space left on device", which shows the write error path
  // after a successful create.
  if (!pathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string song = writeSong("small.mid", smallSong());
  auto result = runProgram(ledgeroutEntry, {"ledgerout", song, "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: cannot write output file /dev/full: No space left on device\n");
}

// 44 bytes: division 1, the fastest tempo, a note held for 0x0FFFFFFF
// units: a bar line and a tie line for each of 67 million measures.
Bytes heldOverMillionsOfMeasures() {
  // The tempo is 1 microsecond per quarter. The delta FF FF FF 7F decodes to 0x0FFFFFFF, 268435455
  // units. At division 1, a 4/4 measure is 4 units, so the note spans about 67 million measures.
  Bytes track = cat({meta(0, 0x51, {0x00, 0x00, 0x01}),
                     {0x00, 0x90, 0x3C, 0x64},
                     {0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x00},
                     meta(0, 0x2F, {})});
  return SmfBuilder().header(0, 1, 1).track(track).bytes();
}

TEST_F(LedgeroutTest, StopsADumpThatWouldPassItsBound) {
  const Bytes file = heldOverMillionsOfMeasures();
  // Header 14 bytes, track header 8 and events 22: 44 bytes. The bound is then 64 MiB, since 256 *
  // 44 = 11264 is smaller.
  ASSERT_EQ(file.size(), 44u);
  const std::string song = writeSong("held.mid", file);
  const std::string message = "error: " + song + ": the dump would pass 67108864 bytes; stopped\n";

  // A named output: the old file stays as it was, nothing is left beside it.
  writeFileText(path("old.txt"), "old dump\n");
  auto named = runProgram(ledgeroutEntry, {"ledgerout", song, path("old.txt")});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err.substr(named.err.find("error: ")), message);
  EXPECT_EQ(readFileText(path("old.txt")), "old dump\n");
  auto fresh = runProgram(ledgeroutEntry, {"ledgerout", song, path("new.txt")});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_FALSE(pathExists(path("new.txt")));
  size_t entries = 0;
  // The expected 4 entries show that neither new.txt nor any leftover file beside it remains.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder())) {
    ++entries;
  }
  EXPECT_EQ(entries, 4u);  // home, tmp, held.mid, old.txt

  // Standard output keeps what was written, up to the bound.
  auto shown = runProgram(ledgeroutEntry, {"ledgerout", song});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err.substr(shown.err.find("error: ")), message);
  // Standard output keeps what was written before the bound stopped the dump: more than 60 MiB and
  // at most 64 MiB.
  EXPECT_EQ(shown.out.rfind("LEDGEROUT Version:0 Resolution:1 Tracks:1\n", 0), 0u);
  EXPECT_GT(shown.out.size(), size_t{60} << 20);
  EXPECT_LE(shown.out.size(), size_t{64} << 20);
}

// Values that a MIDI file holds and the dump text carries, but that
// ledgerin refuses: the dump keeps them as they are, and a warning names
// each one with its track and unit, so that the lines can be mended. Where
// the MIDI reader warns already, its warning gets the place. Some files are
// dumped while they load, the others after loading them whole.
TEST_F(LedgeroutTest, NamesTheValuesItWritesThatLedgerinRefuses) {
  // Track 2's events start at unit 0, so each warning's unit is the sum of its deltas: for the
  // note-off case, 0 + 0x60 = 96.
  struct Case {
    const char* name;
    Bytes events;      // of track 2, after a first track with the end of track only
    std::string line;  // the dump's line, from its keyword
    std::string warning;
  };
  // 0x91 is 145 and 0xC0 is 192, both past 127. A note from 16 to 32 is 16 units, Len:0.016.
  // Controller byte 0x85 is dumped by its low seven bits as controller 5. Song position 0x90 0x90
  // is 144 + (144 << 7) = 18576.
  const Case kCases[] = {
      {"note_off_velocity",
       {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x91},
       "Note:c5 Vel:64 VelOff:145 Len:1.000",
       "invalid note velocity used at track 2, unit 96"},
      {"note_on_velocity",
       {0x10, 0x90, 0x3C, 0xC0, 0x10, 0x80, 0x3C, 0x00},
       "Note:c5 Vel:192 VelOff:0 Len:0.016",
       "invalid note velocity used at track 2, unit 16"},
      {"control_value",
       {0x05, 0xB0, 0x07, 0x80},
       "CTRL:volume Value:128",
       "invalid control value used at track 2, unit 5"},
      {"controller_number",
       {0x05, 0xB0, 0x85, 0x10},
       "CTRL:portamentotime Value:16",
       "invalid controller number used at track 2, unit 5"},
      {"tempo_0", meta(3, 0x51, {0x00, 0x00, 0x00}), "TEMPO BPM:0 MSPQ:0",
       "invalid tempo 0 used at track 2, unit 3"},
      {"aftertouch",
       {0x07, 0xD0, 0x91},
       "AFTERTOUCH:145",
       "invalid aftertouch value used at track 2, unit 7"},
      {"numerator_0", meta(0, 0x58, {0x00, 0x02, 0x18, 0x08}), "BEAT:0/4",
       "invalid time signature numerator 0 used at track 2, unit 0"},
      {"song_select",
       {0x02, 0xF3, 0x91},
       "REALTIME Event:F3 Param:145",
       "invalid song select used at track 2, unit 2"},
      {"song_position",
       {0x02, 0xF2, 0x90, 0x90},
       "REALTIME Event:F2 Param:18576",
       "invalid song position used at track 2, unit 2"},
  };
  for (const Case& c : kCases) {
    const std::string song =
        writeSong(std::string(c.name) + ".mid", SmfBuilder()
                                                    .header(1, 2, 96)
                                                    .track(meta(0, 0x2F, {}))
                                                    .track(cat({c.events, meta(0, 0x2F, {})}))
                                                    .bytes());
    auto result = runProgram(ledgeroutEntry, {"ledgerout", song});
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.err, "warning: " + c.warning + " in " + song + "\n") << c.name;
    EXPECT_NE(result.out.find(c.line + "\n"), std::string::npos) << c.name << ":\n" << result.out;
  }
}

TEST_F(LedgeroutTest, TakesTracksFromTheSettingsFileUnlessTheCommandLineSaysOtherwise) {
  std::string song = writeSong("small.mid", smallSong());
  // The settings file is read from the documents folder, section [Settings], and gives option
  // defaults.
  writeFileText(documentsFolder() + "/ledgerout.ini", "[Settings]\ntracks=2\n");
  auto fromSettings = runProgram(ledgeroutEntry, {"ledgerout", song});
  EXPECT_EQ(fromSettings.status, 0);
  EXPECT_EQ(fromSettings.out.find("T:01"), std::string::npos);
  EXPECT_NE(fromSettings.out.find("T:02"), std::string::npos);

  // An option on the command line overrides the settings value, so only track 1 is dumped.
  auto overridden = runProgram(ledgeroutEntry, {"ledgerout", "-tracks=1", song});
  EXPECT_EQ(overridden.status, 0);
  EXPECT_NE(overridden.out.find("T:01"), std::string::npos);
  EXPECT_EQ(overridden.out.find("T:02"), std::string::npos);
}

}  // namespace

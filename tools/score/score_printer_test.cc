// The score printer's lines, checked through proseout on small files built
// byte by byte, and its listing modes on one rich file against goldens.
#include "tools/score/score_printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/score/proseout.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// Builds a meta event as delta, 0xFF, type, length and data, with delta and length as
// variable-length numbers: meta(0, 0x51, {0x07, 0xA1, 0x20}) gives 00 FF 51 03 07 A1 20.
Bytes meta(uint32_t delta, uint8_t type, const Bytes& data) {
  return cat({varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data});
}

// The length counts every byte after 0xF0, so a closing 0xF7 is only there when the caller puts it
// in `data`; {0x7D, 0x01} stays a message without one.
Bytes sysex(uint32_t delta, const Bytes& data) {
  return cat({varLen(delta), {0xF0}, varLen(static_cast<uint32_t>(data.size())), data});
}

// End-of-track meta at delta 0; each track built in these tests ends with it.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// A rich format 1 file: a conductor track and two channel tracks.
Bytes richSong() {
  // The title mixes a quote, a backslash and the byte 0xE9 so that escaping shows in the goldens;
  // the tempo 0x07A120 is 500000 microseconds per quarter, and the later tempo comes 384 units
  // (four quarters at division 96) after the others.
  Bytes conductor =
      cat({meta(0, 0x03, textBytes("Song \"one\" \\ \xE9")),
           meta(0, 0x58, {0x03, 0x02, 0x18, 0x08}), meta(0, 0x59, {0xFE, 0x01}),
           meta(0, 0x51, {0x07, 0xA1, 0x20}), meta(0, 0x0A, textBytes("private text")),
           meta(0, 0x7F, {0x43, 0x7B, 0x01, 0x31, 0x00, 0x7F, 0x7F}), meta(0, 0x21, {0x00}),
           meta(384, 0x51, {0x0F, 0x42, 0x40}), kEnd});
  // Besides a reset, a program and controllers, the melody has lyrics between notes, a note ended
  // by running status ({0x30, 0x3E, 0x00} is delta 48, key 0x3E, velocity 0 under the earlier
  // 0x90), a sysex with text and a final delta of 0x81 0x40 = 192.
  Bytes melody =
      cat({sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}),
           {0x00, 0xC0, 0x00},
           {0x00, 0xB0, 0x07, 0x64},
           {0x00, 0xB0, 0x0A, 0x00},
           {0x00, 0xB0, 0x40, 0x7F},
           {0x00, 0xB0, 0x4A, 0x20},
           {0x00, 0xB0, 0x00, 0x08},
           meta(0, 0x05, textBytes("Hel")),
           {0x00, 0x90, 0x3C, 0x64},
           {0x60, 0x80, 0x3C, 0x40},
           meta(0, 0x05, textBytes("lo/")),
           {0x00, 0x90, 0x3E, 0x50},
           {0x30, 0x3E, 0x00},
           {0x00, 0xE0, 0x00, 0x40},
           {0x00, 0xD0, 0x22},
           {0x00, 0xA0, 0x3E, 0x11},
           sysex(5, cat({{0x00, 0x20, 0x24, 0x00, 0x01}, textBytes("la\\\"la"), {0xF7}})),
           sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
           {0x81, 0x40, 0x80, 0x40, 0x00},
           kEnd});
  // Channel index 9 gets program 0, a note on and its note off; the last program change goes to
  // channel index 1.
  Bytes drums = cat({{0x00, 0xC9, 0x00},
                     {0x00, 0x99, 0x24, 0x7F},
                     {0x18, 0x89, 0x24, 0x00},
                     {0x00, 0xC1, 0x05},
                     kEnd});
  // The track count in the header, 3, matches the three tracks added.
  return SmfBuilder().header(1, 3, 96).track(conductor).track(melody).track(drums).bytes();
}

class ScorePrinterTest : public testing_support::TempFolderTest {
 protected:
  // Lists `bytes` (as song.mid) with `options` on standard output and
  // returns the listing without its first line, which names the path.
  std::string list(const Bytes& bytes, std::vector<std::string> options = {}) {
    // Each call overwrites song.mid, so cases in one test can't see each other's files.
    testing_support::writeFileBytes(path("song.mid"), bytes);
    options.insert(options.begin(), "proseout");
    // With only the input path, proseout lists to standard output, which `runProgram` captures.
    options.push_back(path("song.mid"));
    // Kept in `last` so that tests can check the exit status and standard error after `list`
    // returns.
    last = testing_support::runProgram(proseoutEntry, options);
    std::string out = last.out;
    const std::string head = "// " + path("song.mid") + "\n";
    // The first line names a temporary path; it is removed only when it is exactly there, so the
    // goldens don't depend on the folder.
    if (out.compare(0, head.size(), head) == 0) out.erase(0, head.size());
    return out;
  }

  testing_support::ProgramResult last;
};

// One song, eight option sets: full mode in three forms and each of the smaller listing modes.
TEST_F(ScorePrinterTest, ListsTheRichSongInEveryMode) {
  struct Case {
    std::vector<std::string> options;
    const char* golden;
  };
  const Case kCases[] = {
      {{}, "full.txt"},
      {{"-dec"}, "full_dec.txt"},
      {{"-tact", "-units", "-bar", "-ms", "-channel"}, "full_positions.txt"},
      {{"-error"}, "errors.txt"},
      {{"-lyric"}, "lyrics.txt"},
      {{"-chunk"}, "chunks.txt"},
      {{"-short"}, "short.txt"},
      {{"-info"}, "info.txt"},
  };
  for (const Case& c : kCases) {
    // The golden's name shows in any failure, telling which mode differed.
    SCOPED_TRACE(c.golden);
    std::string listing = list(richSong(), c.options);
    EXPECT_EQ(last.status, 0) << last.err;
    testing_support::expectMatchesGolden(listing,
                                         std::string("tools/score/testdata/rich_") + c.golden);
  }
}

// At division 96, 192 units are two quarters ("2/4"), 48 an eighth and 24 a sixteenth; 5 fits no
// fraction and stays a number. At division 90, 45 units are an eighth but 30 (a third of a
// quarter) stays "30".
TEST_F(ScorePrinterTest, WritesPausesAsFractionsOfAQuarterWhereTheyFit) {
  struct Case {
    uint32_t division;
    uint32_t delta;
    std::vector<std::string> options;
    const char* pause;
  };
  // Key 0x3C and velocity 0x40 read as "c5 $40" by default and "60 64" with -dec; with -units the
  // position comment "U96" sits between pause and note.
  const Case kCases[] = {
      {96, 192, {}, "  2/4;+c5 $40;"},      {96, 48, {}, "  1/8;+c5 $40;"},
      {96, 24, {}, "  1/16;+c5 $40;"},      {96, 5, {}, "  5;+c5 $40;"},
      {96, 192, {"-dec"}, "  192;+60 64;"}, {90, 45, {}, "  1/8;+c5 $40;"},
      {90, 30, {}, "  30;+c5 $40;"},        {96, 96, {"-units"}, "  1/4; /* U96 */ +c5 $40;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pause);
    Bytes song = SmfBuilder()
                     .header(0, 1, static_cast<uint16_t>(c.division))
                     .track(cat({varLen(c.delta), {0x90, 0x3C, 0x40}, kEnd}))
                     .bytes();
    std::string listing = list(song, c.options);
    EXPECT_NE(listing.find(std::string(c.pause) + "\n"), std::string::npos) << listing;
  }
}

// At division 96 in 4/4 a bar is 384 units, so a pause of 480 splits into the whole bar "4/4."
// with its bar comment, then the 96 units left as "1/4".
TEST_F(ScorePrinterTest, SplitsPausesAtBarLines) {
  Bytes song =
      SmfBuilder().header(0, 1, 96).track(cat({varLen(480), {0x90, 0x3C, 0x40}, kEnd})).bytes();
  std::string listing = list(song, {"-tact"});
  EXPECT_NE(listing.find("  4/4. // tact 1\n  1/4;+c5 $40;\n"), std::string::npos) << listing;
  // Decimal pauses are not split, but one that ends on a bar line marks it.
  listing = list(song, {"-tact", "-dec"});
  // 480 does not end on a bar line, so the decimal pause carries no mark.
  EXPECT_NE(listing.find("  480;+60 64;\n"), std::string::npos) << listing;
  // 384 units are exactly one bar, so the decimal pause ends on the bar line and gets "." and the
  // bar comment.
  Bytes toTheBar =
      SmfBuilder().header(0, 1, 96).track(cat({varLen(384), {0x90, 0x3C, 0x40}, kEnd})).bytes();
  listing = list(toTheBar, {"-tact", "-dec"});
  EXPECT_NE(listing.find("  384. // tact 1\n  +60 64;\n"), std::string::npos) << listing;
}

// The pause of 500 units must come out as one piece and the listing must end, so the check only
// looks for that line.
TEST_F(ScorePrinterTest, EndsEveryBarMarkLoopEvenWhereMeasuresHaveNoLength) {
  // A 0/4 signature gives a measure without length: the pause is one piece.
  Bytes song =
      SmfBuilder()
          .header(0, 1, 96)
          .track(
              cat({meta(0, 0x58, {0x00, 0x02, 0x18, 0x08}), varLen(500), {0x90, 0x3C, 0x40}, kEnd}))
          .bytes();
  std::string listing = list(song, {"-tact"});
  EXPECT_NE(listing.find("  500;+c5 $40;\n"), std::string::npos) << listing;
}

// The first signature sets 3/4, a bar of 288 units at division 96. The one with power 0x1F is
// listed raw as "metaevent 88" (0x58 in decimal) and leaves 3/4 in force, so 300 units give the
// bar "3/4." and 12 units into measure 2.
TEST_F(ScorePrinterTest, PlacesBarsByTheSignatureBeforeOneOfPower31) {
  // A power of 31 is listed as the meta event it is read as, and the bars
  // after it stay in 3/4.
  Bytes song = SmfBuilder()
                   .header(0, 1, 96)
                   .track(cat({meta(0, 0x58, {0x03, 0x02, 0x18, 0x08}),
                               meta(0, 0x58, {0x03, 0x1F, 0x18, 0x08}),
                               varLen(300),
                               {0x90, 0x3C, 0x40},
                               kEnd}))
                   .bytes();
  std::string listing = list(song, {"-tact", "-bar"});
  EXPECT_NE(listing.find("metaevent 88  $03 $1F $18 $08 end metaevent\n"
                         "  3/4. /* M002.1.000 */  // tact 1\n"
                         "  12; /* M002.1.012 */ +c5 $40;\n"),
            std::string::npos)
      << listing;
}

// Each case is one event in a format 0 file, with the line it must list somewhere in the listing.
TEST_F(ScorePrinterTest, ListsSingleLines) {
  struct Case {
    Bytes events;
    std::vector<std::string> options;
    const char* line;
  };
  // Among the cases: program 0 on channel index 9 is named "Drums" but listed as 1 with -dec; in
  // the SMPTE offset, 0x61 holds rate 3 in bits 5 and 6 and hour 1 in the low five bits; song
  // position 0x01 0x02 is 1 + 2*128 = 257; and a sysex one byte off the GS reset is listed raw
  // with the name as a comment.
  const Case kCases[] = {
      {{0x00, 0xC9, 0x00}, {}, "program Drums\n"},
      {{0x00, 0xC9, 0x00}, {"-dec"}, "program 1\n"},
      {{0x00, 0xC0, 0x13}, {}, "program ChrcOrgn\n"},
      {meta(0, 0x01, {'a', '"', 0xE9, '\\'}), {}, "text \"a\\\"\\xe9\\\\\"\n"},
      {meta(0, 0x0F, textBytes("x")), {}, "metaevent 15 \"x\" end metaevent\n"},
      {meta(0, 0x59, {0x00, 0x00}), {}, "key \"Cmaj\"\n"},
      {meta(0, 0x59, {0x03, 0x01}), {}, "key \"3# min\"\n"},
      {meta(0, 0x51, {0x00, 0x00, 0x00}), {}, "tempo 0\n"},
      {meta(0, 0x54, {0x61, 0x02, 0x03, 0x04, 0x05}), {}, "smpteofs 3 01:02:03:4:5\n"},
      {{0x00, 0xB0, 0x0A, 0x00}, {}, "balance  left\n"},
      {{0x00, 0xB0, 0x0A, 0x00}, {"-dec"}, "balance  0\n"},
      {{0x00, 0xB0, 0x40, 0x30}, {}, "hold  48\n"},
      {{0x00, 0xB0, 0x7B, 0x00}, {}, "control $7B 0 // all notes off\n"},
      {{0x00, 0xB0, 0x7B, 0x00}, {"-dec"}, "control 123 0 // all notes off\n"},
      {{0x00, 0xF2, 0x01, 0x02}, {}, "songpos 257\n"},
      {{0x00, 0xFA}, {}, "start\n"},
      {sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}), {}, "GSReset\n"},
      {sysex(0, {0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
       {},
       "sysevent $41 $11 $42 $12 $40 $00 $7F $00 $41 end sysevent // GSReset\n"},
      {sysex(0, cat({{0x00, 0x20, 0x24, 0x00, 0x02}, textBytes("a\\b"), {0x01, 0xF7}})),
       {},
       "sysevent $00 $20 $24 $00 $02 \"a\\\\b\" $01 end sysevent\n"},
      {sysex(0, {0x7D, 0x01}), {}, "sysevent $7D $01 end sysevent\n"},
      {cat({meta(0, 0x20, {0x02}), sysex(0, {0x7D, 0xF7})}),
       {},
       "sysevent $7D end sysevent // prefix channel 3\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    Bytes song = SmfBuilder().header(0, 1, 96).track(cat({c.events, kEnd})).bytes();
    std::string listing = list(song, c.options);
    EXPECT_NE(listing.find(c.line), std::string::npos) << listing;
  }
}

// The whole lyrics listing is compared: the reset is listed by name, the "@T" text as a title, and
// the trailing backslash of "lo\" and the carriage return of "World\r" each come out as a line
// break followed by an empty line.
TEST_F(ScorePrinterTest, ListsAResetInLyricsModeAndLyricTexts) {
  Bytes song = SmfBuilder()
                   .header(0, 1, 96)
                   .track(cat({sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                               meta(0, 0x01, textBytes("@TMy song")),
                               meta(10, 0x05, textBytes("Hel")), meta(10, 0x05, textBytes("lo\\")),
                               meta(10, 0x05, textBytes("World\r")), kEnd}))
                   .bytes();
  EXPECT_EQ(list(song, {"-lyric"}), "GMReset\n\nTitle: My songHello\n\nWorld\n\n");
}

TEST_F(ScorePrinterTest, ListsGarbageAfterTheLastTrack) {
  // 20 bytes make one dump line of 16 and one of 4.
  Bytes garbage(20, 0xAB);
  Bytes song = SmfBuilder().header(0, 1, 96).track(kEnd).raw(garbage).bytes();
  const std::string warning = " // Warning: 20 bytes garbage at end of file\n";
  const std::string dump = "// AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB\n// AB AB AB AB\n";
  EXPECT_NE(list(song).find(warning + dump), std::string::npos);
  // In errors-only mode the warning is the whole listing, without the dump.
  EXPECT_EQ(list(song, {"-error"}), warning);
}

TEST_F(ScorePrinterTest, WrapsXfChunksInOneCommentThatNothingInsideEnds) {
  Bytes xfih = cat({meta(0, 0x01, textBytes("a */ b")), meta(0, 0x51, {0x07, 0xA1, 0x20}), kEnd});
  Bytes xfkm = cat({meta(0, 0x05, textBytes("*/")), kEnd});
  Bytes song = SmfBuilder()
                   .header(0, 1, 96)
                   .track(kEnd)
                   .chunk("XFIH", static_cast<uint32_t>(xfih.size()), xfih)
                   .chunk("XFKM", static_cast<uint32_t>(xfkm.size()), xfkm)
                   .bytes();
  std::string listing = list(song, {"-units"});
  const size_t open = listing.find("/*\nXFIH\n");
  ASSERT_NE(open, std::string::npos) << listing;
  const size_t close = listing.find("*/", open + 2);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(listing.substr(close), "*/\n") << listing;
  EXPECT_NE(listing.find("end XFIH\nXFKM\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("text \"a * / b\""), std::string::npos) << listing;
}

// A pause marked bar by bar over millions of bars of one unit, in a track
// and in an XF chunk after it: the listing stops before its byte limit, and
// the read ends there.
TEST_F(ScorePrinterTest, StopsAtItsByteLimitInTracksAndXfChunks) {
  // A tempo of 1 microsecond per quarter and a 1/4 signature, with a division of 1, give bars of
  // one unit each.
  const Bytes tempoAndBar = cat({meta(0, 0x51, {0x00, 0x00, 0x01}), meta(0, 0x58, {1, 2, 24, 8})});
  // The delta FF FF FF 7F is 0x0FFFFFFF, about 268 million units, so one bar mark per unit would
  // far outgrow the limit.
  const Bytes pause = {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40};
  const Bytes xfih = cat({pause, kEnd});
  const struct {
    const char* name;
    Bytes song;
  } kCases[] = {
      {"track", SmfBuilder().header(0, 1, 1).track(cat({tempoAndBar, pause, kEnd})).bytes()},
      {"XF chunk", SmfBuilder()
                       .header(0, 1, 1)
                       .track(cat({tempoAndBar, kEnd}))
                       .chunk("XFIH", static_cast<uint32_t>(xfih.size()), xfih)
                       .bytes()},
  };
  // 1 MiB; the bound set by the constructor for these files, checked first, is 64 MiB.
  constexpr uint64_t kLimit = uint64_t{1} << 20;
  for (const auto& c : kCases) {
    testing_support::writeFileBytes(path("song.mid"), c.song);
    MidiPrint printer(path("song.mid"));
    ASSERT_TRUE(printer.isOpen());
    EXPECT_EQ(printer.byteLimit, uint64_t{64} << 20) << c.name;
    std::FILE* out = std::fopen(path("out.txt").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    printer.output = out;
    printer.byteLimit = kLimit;
    printer.barMarks = true;
    printer.flags = MidiReadFlags::NoSysexRecognition | MidiReadFlags::ReadOnAfterHugePause;
    printer.read();
    // Stopping at the limit is not a write failure: flushOutput still returns true, while
    // passedLimit tells that the listing was cut.
    EXPECT_TRUE(printer.flushOutput()) << c.name;
    EXPECT_TRUE(printer.passedLimit()) << c.name;
    std::fclose(out);
    const auto size = std::filesystem::file_size(path("out.txt"));
    // The file stays within the limit yet holds more than half of it, so the listing ran until
    // near the limit before it stopped.
    EXPECT_LE(size, kLimit) << c.name;
    EXPECT_GT(size, kLimit / 2) << c.name;
  }
}

// 0x5000000 is 83886080 units; the pause is listed whole in decimal, the note off 16 units later,
// then the track is closed with "end mtrk", and proseout exits with 0.
TEST_F(ScorePrinterTest, ListsEventsAfterAHugePauseAndEndsTheTrack) {
  Bytes song =
      SmfBuilder()
          .header(0, 1, 96)
          .track(cat({varLen(0x5000000), {0x90, 0x3C, 0x40}, {0x10, 0x80, 0x3C, 0x00}, kEnd}))
          .bytes();
  std::string listing = list(song, {"-dec"});
  EXPECT_EQ(last.status, 0);
  EXPECT_NE(listing.find("  83886080;+60 64;\n  16;-60 0;\n\nend mtrk\n"), std::string::npos)
      << listing;
}

TEST_F(ScorePrinterTest, TimesEventsAfterAHugePauseByTheTemposAfterIt) {
  // 0x5000000 units at 120 bpm are 436906666 2/3 ms; the next quarter note
  // lasts a second at the tempo set after the pause.
  Bytes song =
      SmfBuilder()
          .header(0, 1, 96)
          .track(cat(
              {meta(0x5000000, 0x51, {0x0F, 0x42, 0x40}), varLen(96), {0x90, 0x3C, 0x40}, kEnd}))
          .bytes();
  std::string listing = list(song, {"-ms"});
  // 436906666 2/3 plus 1000 ms is listed as 436907666, the whole milliseconds.
  EXPECT_NE(listing.find("  1/4; /* 436907666ms */ +c5 $40;\n"), std::string::npos) << listing;
}

// 3000 zero bytes before the header must not shift the times: 96 units at division 96 are one
// quarter, beat 2 of measure 1, and at 1000000 microseconds per quarter 1000 ms.
TEST_F(ScorePrinterTest, TimesEventsOfAFileWithLongGarbageBeforeItsHeader) {
  Bytes song = cat(
      {Bytes(3000, 0x00),
       SmfBuilder()
           .header(0, 1, 96)
           .track(cat({meta(0, 0x51, {0x0F, 0x42, 0x40}), varLen(96), {0x90, 0x3C, 0x40}, kEnd}))
           .bytes()});
  std::string listing = list(song, {"-bar", "-ms"});
  EXPECT_NE(listing.find("  1/4; /* M001.2.000 */  /* 1000ms */ +c5 $40;\n"), std::string::npos)
      << listing;
}

TEST_F(ScorePrinterTest, ReplacesControlBytesInThePathComment) {
  // The newline and the escape byte in the file name are each listed as "?" on the first line.
  const std::string name = path("a\nb\x1b.mid");
  testing_support::writeFileBytes(name, SmfBuilder().header(0, 1, 96).track(kEnd).bytes());
  auto result = testing_support::runProgram(proseoutEntry, {"proseout", name});
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "// " + path("a?b?.mid") + "\n");
}

}  // namespace

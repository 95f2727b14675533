#include "tools/dump/byteout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::ProgramResult;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

const char kVersion[] = "byteout v1.3 (Mar 24 2025)\n";
const char kUsage[] = "usage: byteout file.mid [file.txt]\n";
const char kEndOfFile[] = "error: unexpected end of file in in.mid\n";

// Runs byteout inside the test's folder, so that the input names written
// into listings are short and stable.
class ByteoutTest : public testing_support::TempWorkingFolderTest {
 protected:
  static ProgramResult byteout(std::vector<std::string> args) {
    args.insert(args.begin(), "byteout");
    return testing_support::runProgram(byteoutEntry, args);
  }

  // Writes `file` as in.mid and lists it on standard output.
  static ProgramResult list(const Bytes& file) {
    testing_support::writeFileBytes("in.mid", file);
    return byteout({"in.mid"});
  }
};

Bytes track(const Bytes& events) { return SmfBuilder().track(events).bytes(); }

const Bytes kHeader = SmfBuilder().header(0, 1, 96).bytes();
const std::string kHeaderLines =
    "// in.mid\nMThd 00000006\n  0000 0001 0060  // format, trackcount, resolution\n";

TEST_F(ByteoutTest, ListsTheDemoFile) {
  std::string demo =
      testing_support::readFileText(testing_support::sourcePath("examples/demo.mid"));
  testing_support::writeFileText("demo.mid", demo);
  ProgramResult result = byteout({"demo.mid"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  testing_support::expectMatchesGolden(result.out, "tools/dump/testdata/demo.txt");
}

// Every kind of event the listing names, with the faults in a file's content
// that it reports and then goes on: running status across meta and system
// messages, parameter errors, a second channel in a format 1 track, system
// exclusive measured by its stored length and by its F7, commands that are
// no MIDI commands, and a text with bytes that cannot be shown.
TEST_F(ByteoutTest, ListsEveryKindOfEventAndGoesOnAfterContentFaults) {
  Bytes controllers;
  for (uint8_t number : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 32, 64, 91, 93, 96, 97}) {
    controllers.insert(controllers.end(), {0x00, number, 0x01});
  }
  Bytes events = cat({
      {0x00, 0xB0, 0x79, 0x00},
      controllers,
      {0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00, 0x00, 0x3C, 0x80},
      {0x00, 0x80, 0x3C, 0x40, 0x00, 0xA0, 0x3C, 0x10, 0x00, 0xE0, 0x00, 0x40},
      {0x00, 0xC0, 0x05, 0x00, 0xC0, 0x85, 0x00, 0xD0, 0x20},
      {0x00, 0x91, 0x40, 0x40, 0x00, 0x40, 0x00, 0x00, 0x90, 0x3C, 0x00},
      {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
      {0x00, 0xF0, 0x05, 0x41, 0x42, 0xF7},
      {0x00, 0x3E, 0x00},  // running status survives system exclusive
      {0x00, 0xF7, 0x02, 0xF8, 0xF7},
      {0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05, 0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA},
      {0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE, 0x00, 0xF1, 0x00, 0xF5},
      {0x00, 0xFF, 0x00, 0x02, 0x00, 0x01},
      {0x00, 0xFF, 0x01, 0x03},
      textBytes("a\"b"),
      {0x00, 0xFF, 0x05, 0x03, 0x48, 0x69, 0x0A},
      {0x00, 0xFF, 0x09, 0x04, 0x00, 0x7F, 0x80, 0xFF},
      {0x00, 0xFF, 0x20, 0x01, 0x00, 0x00, 0xFF, 0x21, 0x01, 0x01},
      {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
      {0x00, 0xFF, 0x54, 0x05, 0x60, 0x00, 0x00, 0x00, 0x00},
      {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
      {0x00, 0xFF, 0x59, 0x02, 0xFF, 0x01},
      {0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41},
      {0x00, 0x3C, 0x40},  // running status survives meta events
      {0x00, 0xF0, 0x00},  // an empty packet, with no F7
      {0x83, 0x60, 0xFF, 0x2F, 0x00},
  });
  ProgramResult result =
      list(SmfBuilder().header(1, 2, 480).track(events).track({0x00, 0xFF, 0x2F, 0x00}).bytes());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  testing_support::expectMatchesGolden(result.out, "tools/dump/testdata/events.txt");
}

// A stored length that says nothing true about the message (here an empty
// system exclusive without F7) must not change where the track ends: the
// next chunk is listed as a chunk.
TEST_F(ByteoutTest, CountsBytesFromTheChunkEndSoNoLengthDriftsIntoTheNextChunk) {
  Bytes file = SmfBuilder()
                   .header(1, 2, 96)
                   .track({0x00, 0xF0, 0x00, 0x00, 0xFF, 0x2F, 0x00})
                   .track({0x00, 0xFF, 0x2F, 0x00})
                   .bytes();
  ProgramResult result = list(file);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "// in.mid\nMThd 00000006\n  0001 0002 0060  // format, trackcount, resolution\n"
            "\nMTrk 00000007\n"
            "0016: 00\tF0  00   // sysex\n"
            "0019: 00\tFF  2F 00  // end of track\n"
            "\nMTrk 00000004\n"
            "0025: 00\tFF  2F 00  // end of track\n");
}

// The packets of a split message and an F7 escape are lines of their own; a
// message cut by the end of its chunk ends the listing like any other cut
// event.
TEST_F(ByteoutTest, ListsSysexPacketsAndStopsAtOneCutByTheChunkEnd) {
  const std::string kHeader =
      "// in.mid\nMThd 00000006\n  0001 0002 0060  // format, trackcount, resolution\n";
  struct Case {
    const char* name;
    Bytes track;
    int status;
    std::string listing;  // after the header lines
  };
  const Case kCases[] = {
      {"packets and an escape",
       cat({{0x00, 0xF0, 0x02, 0x43, 0x12},
            {0x00, 0xF7, 0x02, 0x07, 0xF7},
            {0x00, 0xF7, 0x02, 0xF3, 0x01},
            {0x00, 0xFF, 0x2F, 0x00}}),
       0,
       "\nMTrk 00000013\n"
       "0016: 00\tF0  02   43 12 // sysex\n"
       "001B: 00\tF7  02   07 F7 // sysex\n"
       "0020: 00\tF7  02   F3 01 // sysex\n"
       "0025: 00\tFF  2F 00  // end of track\n"
       "\nMTrk 00000004\n0031: 00\tFF  2F 00  // end of track\n"},
      {"stored length cut by the chunk end",
       {0x00, 0xF0, 0x05, 0x41, 0x42},
       1,
       "\nMTrk 00000005\n0016: 00\tF0 unexpected end of track\n"},
      {"only the stored length",
       {0x00, 0xF0, 0x05},
       1,
       "\nMTrk 00000003\n0016: 00\tF0 unexpected end of track\n"},
  };
  for (const Case& c : kCases) {
    ProgramResult result =
        list(SmfBuilder().header(1, 2, 96).track(c.track).track({0x00, 0xFF, 0x2F, 0x00}).bytes());
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, kHeader + c.listing) << c.name;
  }
}

// System exclusive and meta events longer than the read window are listed
// byte for byte in window-sized pieces.
TEST_F(ByteoutTest, ListsEventsLongerThanTheReadWindowCompletely) {
  Bytes body(3000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(0x20 + i % 90);
  Bytes sysexBody = body;
  sysexBody.back() = 0xF7;
  Bytes events = cat({{0x00, 0xF0},
                      varLen(3000),
                      sysexBody,
                      {0x00, 0xFF, 0x01},
                      varLen(3000),
                      body,
                      {0x00, 0xFF, 0x2F, 0x00}});
  ProgramResult result = list(cat({kHeader, track(events)}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  auto hex = [](const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (uint8_t byte : bytes) {
      std::snprintf(digits, sizeof digits, " %02X", byte);
      text += digits;
    }
    return text;
  };
  std::string expected = kHeaderLines + "\nMTrk 0000177D\n" + "0016: 00\tF0  97 38  " +
                         hex(sysexBody) + " // sysex\n" + "0BD2: 00\tFF  01 9738 " + hex(body) +
                         " // text \"" + std::string(body.begin(), body.end()) + "\"\n" +
                         "178F: 00\tFF  2F 00  // end of track\n";
  // The lines are too long for a readable diff: say where they part.
  auto [differs, unused] =
      std::mismatch(expected.begin(), expected.end(), result.out.begin(), result.out.end());
  EXPECT_EQ(result.out.size(), expected.size());
  EXPECT_TRUE(differs == expected.end()) << "first difference at " << (differs - expected.begin());
}

// Files that end the listing: each case gives the whole listing and what
// the reader reports on standard error; the status is 1 in every case.
TEST_F(ByteoutTest, EndsWithStatusOneOnFilesItCannotListWhole) {
  const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};
  const std::string trackLine = "\nMTrk 00000004\n";
  struct Case {
    const char* name;
    Bytes file;
    std::string out;
    std::string err;
  };
  const Case kCases[] = {
      {"empty file", {}, "", kEndOfFile},
      {"RIFF wrapper",
       cat({textBytes("RIFF"), {0, 0, 0, 0}, textBytes("RMIDdata"), {0, 0, 0, 0}, kHeader}),
       "in.mid is not a midi file\n", ""},
      {"header of length 8", SmfBuilder().chunk("MThd", 8, Bytes(8)).bytes(),
       "// in.mid\nMThd 00000008\ninvalid midi header\n", ""},
      {"file ends in the header length", cat({textBytes("MThd"), {0, 0}}), "// in.mid\n",
       kEndOfFile},
      {"file ends in the header fields", cat({textBytes("MThd"), {0, 0, 0, 6, 0, 1, 0}}),
       "// in.mid\nMThd 00000006\n", kEndOfFile},
      {"wrong track tag", cat({kHeader, SmfBuilder().chunk("MTrx", 4, endOfTrack).bytes()}),
       kHeaderLines + "invalid tag in midi\n", ""},
      {"missing track", SmfBuilder().header(1, 2, 96).track(endOfTrack).bytes(),
       "// in.mid\nMThd 00000006\n  0001 0002 0060  // format, trackcount, resolution\n" +
           trackLine + "0016: 00\tFF  2F 00  // end of track\n",
       kEndOfFile},
      {"file ends in the track length", cat({kHeader, textBytes("MTrk"), {0, 0}}), kHeaderLines,
       kEndOfFile},
      {"file ends in a delta", cat({kHeader, SmfBuilder().chunk("MTrk", 4, {0x81}).bytes()}),
       kHeaderLines + trackLine + "0016: ", std::string(kEndOfFile) + kEndOfFile},
      {"file ends before a status", cat({kHeader, SmfBuilder().chunk("MTrk", 4, {0x00}).bytes()}),
       kHeaderLines + trackLine + "0016: 00\t", kEndOfFile},
      {"file ends in the data bytes",
       cat({kHeader, SmfBuilder().chunk("MTrk", 4, {0x00, 0x90, 0x3C}).bytes()}),
       kHeaderLines + trackLine + "0016: 00\t90 ", kEndOfFile},
      {"track one byte short of its last event",
       cat({kHeader, SmfBuilder().chunk("MTrk", 3, endOfTrack).bytes()}),
       kHeaderLines + "\nMTrk 00000003\n0016: 00\tFF  2F 00  // end of track\n"
                      "unexpected end of track\n",
       ""},
      {"delta reaching past the track",
       cat({kHeader, SmfBuilder().chunk("MTrk", 1, {0x81, 0x00}).bytes()}),
       kHeaderLines + "\nMTrk 00000001\n0016: 8100\tunexpected end of track\n", ""},
      {"data byte without running status", cat({kHeader, track({0x00, 0x3C, 0x40, 0x00})}),
       kHeaderLines + trackLine + "0016: 00\t3Cinvalid midi command found: 3C\n", ""},
      {"text longer than the file", cat({kHeader, track({0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x41})}),
       kHeaderLines + "\nMTrk 00000006\n0016: 00\tFF  01 FF7F file too short or invalid length "
                      "information\n // text \"file too short or invalid length information\n",
       ""},
      {"file ends inside a text",
       cat({kHeader, SmfBuilder().chunk("MTrk", 40, {0x00, 0xFF, 0x01, 0x10, 0x41}).bytes()}),
       kHeaderLines + "\nMTrk 00000028\n0016: 00\tFF  01 10 ", kEndOfFile},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = list(c.file);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(ByteoutTest, HandlesItsArguments) {
  const Bytes file = cat({kHeader, track({0x00, 0xFF, 0x2F, 0x00})});
  testing_support::writeFileBytes("in.mid", file);
  const std::string listing =
      kHeaderLines + "\nMTrk 00000004\n0016: 00\tFF  2F 00  // end of track\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case kCases[] = {
      {{}, 1, std::string(kVersion) + kUsage, ""},
      {{"-v"}, 1, std::string(kVersion) + kUsage, ""},
      {{"-x", "in.mid"}, 1, std::string("invalid option -x\n") + kUsage, ""},
      {{"-v", "-version", "in.mid"}, 0, std::string(kVersion) + kVersion + listing, ""},
      {{"missing.mid"}, 1, "", "missing.mid: No such file or directory\n"},
      {{""}, 1, "", ": No such file or directory\n"},
      {{"in.mid", "out.txt", "ignored"}, 0, "", ""},
      {{"in.mid", "no/such/folder.txt"}, 1, "", "no/such/folder.txt: No such file or directory\n"},
      {{"in.mid", "/dev/full"}, 1, "", "/dev/full: No space left on device\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramResult result = byteout(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(testing_support::readFileText("out.txt"), listing);
}

// The output is emptied when it is opened, so an output that is the input
// under any name is refused before anything is written.
TEST_F(ByteoutTest, RefusesToWriteOverItsInput) {
  const Bytes file = cat({kHeader, track({0x00, 0xFF, 0x2F, 0x00})});
  testing_support::writeFileBytes("in.mid", file);
  std::filesystem::create_hard_link("in.mid", "link.mid");
  for (const char* output : {"in.mid", "./in.mid", "link.mid"}) {
    SCOPED_TRACE(output);
    ProgramResult result = byteout({"in.mid", output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "input and output files are identical!\n");
    EXPECT_EQ(testing_support::readFileText("in.mid"), std::string(file.begin(), file.end()));
  }
}

}  // namespace

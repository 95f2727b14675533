#include "tools/dump/dump_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/event_list.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_format.h"
#include "tools/dump/dump_test_util.h"

namespace {

using testing_support::TempFolderTest;

constexpr char kHeader[] = "LEDGEROUT Version:1 Resolution:96 Tracks:1";

// Returns the description of every event read from `lines`, or the error
// message after the events read before it.
std::string readLines(const std::vector<std::string>& lines) {
  EventInfoList list;
  std::string errorText;
  bool ok = parseDumpText(lines, list, errorText);
  std::string out = dump_test::describeAll(list);
  if (!ok) out += "error: " + errorText;
  return out;
}

struct HeaderCase {
  const char* line;
  const char* expected;
};

TEST(DumpReader, HeaderLineGivesTheHeaderEventOrItsMessage) {
  const HeaderCase kCases[] = {
      {"LEDGEROUT Version:0 Resolution:480 Tracks:2", "H T0 C0 @0 fmt0 div480 tracks2\n"},
      {"LEDGEROUT", "H T0 C0 @0 fmt1 div96 tracks0\n"},
      {"LEDGEROUT Tracks:3 Version:2 Version:0 Resolution:65535 Foo:1 ",
       "H T0 C0 @0 fmt0 div65535 tracks3\n"},
      {"ledgerout Version:1", "error: input is not a file created by ledgerout"},
      {" LEDGEROUT Version:1", "error: input is not a file created by ledgerout"},
      {"LEDGEROUTS Version:1", "error: input is not a file created by ledgerout"},
      {"", "error: input is not a file created by ledgerout"},
      {"LEDGEROUT Version:3", "error: invalid Version (should be 0-2)"},
      {"LEDGEROUT Resolution:0", "error: invalid Resolution (should be a number greater than 0)"},
      {"LEDGEROUT Resolution:65536",
       "error: invalid Resolution (should be a number from 1 to 65535)"},
      {"LEDGEROUT Tracks:-1", "error: invalid Tracks (should be a number)"},
      {"LEDGEROUT Version:1 junk", "error: invalid line: LEDGEROUT Version:1 junk"},
      {"LEDGEROUT Foo:1 Version:1", "error: invalid line: LEDGEROUT Foo:1 Version:1"},
  };
  for (const HeaderCase& c : kCases) EXPECT_EQ(readLines({c.line}), c.expected) << c.line;
  EXPECT_EQ(readLines({}), "error: input is not a file created by ledgerout");
}

struct BodyCase {
  std::vector<std::string> body;  // the lines after the header line
  const char* expected;           // the events after the header event
};

TEST(DumpReader, MeasuresFollowOneAnotherWhateverTheirNumbers) {
  const BodyCase kCases[] = {
      // Events before the first measure header count their tick alone.
      {{"M007.3.010 T:1 ENDTRK"}, "E T1 C0 @10\n"},
      // The numbers of measures and positions do not matter, only the order.
      {{"M001\t======= Beat:4/4", "M001\t======= Beat:4/4", "M005.1.000 T:1 ENDTRK"},
       "E T1 C0 @384\n"},
      // A Length of 0 means the nominal length; Length alone keeps 4/4.
      {{"M001 ======= Beat:3/4 Length:0", "M002 ======= Length:100", "M003 ======= beat:6/8",
        "M004.2.001 T:1 ENDTRK", "M004.1.000 T:1 ENDTRK"},
       "E T1 C0 @437\nE T1 C0 @388\n"},
      // Ticks are not limited to the beat.
      {{"M001\t======= Beat:4/4", "M001.1.500 T:1 ENDTRK"}, "E T1 C0 @500\n"},
      // Blank lines are skipped anywhere.
      {{"", "M001\t======= Beat:4/4", " \t", "M001.1.001 T:1 ENDTRK", "\r"}, "E T1 C0 @1\n"},
      // A line that starts like an event is one, whatever else it holds.
      {{"M001.1.000 T:1 METATEXT Type:Text Text:======= Beat:4/4"},
       "t T1 C0 @0 type1 \"======= Beat:4/4\"\n"},
      // A TIE position lies one beat before the measure; in the first
      // measure that would be before the start of the file.
      {{"M001\t======= Beat:4/4", "TIE T:1 ENDTRK"},
       "error: invalid measure position (should be Mxxx.beat.tick) TIE T:1 ENDTRK"},
      {{"M001\t======= Beat:4/4", "TIE T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:0.010"},
       "error: TIE line continues no tied note of its track, channel and key: "
       "TIE T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:0.010"},
      // Measure header faults. A quoted TAB is shown escaped, as every
      // control byte of a message is.
      {{"M001\t======= Beat:3/5"},
       "error: invalid Beat value (should be nominator/denominator e.g. 3/4): 3/5"},
      {{"X001\t======= Beat:4/4"},
       "error: Measure number missing (e.g. M001): X001\\t======= Beat:4/4"},
      {{"M0\t======= Beat:4/4"},
       "error: invalid measure number (should be M001 or higher): M0\\t======= Beat:4/4"},
      {{"M001\t======= Length:x"},
       "error: invalid measure Length (should be a number): M001\\t======= Length:x"},
      {{"M001\t======= Beat:4/4 junk"}, "error: invalid line: M001\\t======= Beat:4/4 junk"},
      {{"M001\t======= Foo:1 Beat:4/4"},
       "error: Measure missing Beat or Length (e.g. Beat:3/4): M001\\t======= Foo:1 Beat:4/4"},
  };
  for (const BodyCase& c : kCases) {
    std::vector<std::string> lines = {kHeader};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(readLines(lines), std::string("H T0 C0 @0 fmt1 div96 tracks1\n") + c.expected)
        << c.body.back();
  }
}

TEST(DumpReader, HugeDataBlocksJoinIntoOneLine) {
  const BodyCase kCases[] = {
      // Blank lines inside a block belong to it; line ends are blanks
      // between bytes and vanish from texts.
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{", "41 42", "", "F7", "}ENDHUGEDATA"},
       "x T1 C0 @0 [41 42 F7]\n"},
      {{"M001.1.000 T:1 METATEXT Type:Lyric Text:beginhugedata{", "a\\x7D", "", " b",
        "}endhugedata", "M001.1.001 T:1 ENDTRK"},
       "t T1 C0 @0 type5 \"a} b\"\nE T1 C0 @1\n"},
      {{"M001.1.000 T:1 META Type:127 Data:BEGINHUGEDATA{", "00 01", "}ENDHUGEDATA"},
       "M T1 C0 @0 type127 [00 01]\n"},
      // Bytes after the opening word and before the closing word are kept.
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{41", "42", "F7}ENDHUGEDATA"},
       "x T1 C0 @0 [41 42 F7]\n"},
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{41 F7}ENDHUGEDATA"}, "x T1 C0 @0 [41 F7]\n"},
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{", "41 F7"},
       "error: Missing end of huge data }ENDHUGEDATA: M001.1.000 T:1 SYSEX:BEGINHUGEDATA{"},
      // A block never holds the opening word (the writer escapes braces in
      // texts): a lost end marker shows at the next block, not as lines
      // swallowed into this one.
      {{"M001.1.000 T:1 METATEXT Type:Lyric Text:BEGINHUGEDATA{", "If\\x20",
        "M001.1.001 T:1 TEMPO BPM:120", "M001.1.002 T:1 META Type:127 Data:BEGINHUGEDATA{", "00",
        "}ENDHUGEDATA"},
       "error: Missing end of huge data }ENDHUGEDATA: M001.1.000 T:1 METATEXT Type:Lyric "
       "Text:BEGINHUGEDATA{"},
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{", "41 BEGINHUGEDATA{ F7}ENDHUGEDATA"},
       "error: Missing end of huge data }ENDHUGEDATA: M001.1.000 T:1 SYSEX:BEGINHUGEDATA{"},
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{41 beginhugedata{", "F7", "}ENDHUGEDATA"},
       "error: Missing end of huge data }ENDHUGEDATA: M001.1.000 T:1 SYSEX:BEGINHUGEDATA{41 "
       "beginhugedata{"},
      // Only blanks may follow the end marker.
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{", "41 F7", "}ENDHUGEDATA \t"}, "x T1 C0 @0 [41 F7]\n"},
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{", "41 F7", "}ENDHUGEDATA M001.1.001 T:1 ENDTRK"},
       "error: invalid line: }ENDHUGEDATA M001.1.001 T:1 ENDTRK"},
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{41 F7}ENDHUGEDATA x"},
       "error: invalid line: M001.1.000 T:1 SYSEX:BEGINHUGEDATA{41 F7}ENDHUGEDATA x"},
      // An opening word after the closing word is no lost end: it is text
      // after the block.
      {{"M001.1.000 T:1 SYSEX:BEGINHUGEDATA{", "41 F7}ENDHUGEDATA BeginHugeData{"},
       "error: invalid line: 41 F7}ENDHUGEDATA BeginHugeData{"},
  };
  for (const BodyCase& c : kCases) {
    std::vector<std::string> lines = {kHeader};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(readLines(lines), std::string("H T0 C0 @0 fmt1 div96 tracks1\n") + c.expected)
        << c.body.front();
  }
}

// What the writer puts in a block reads back the same after an editor has
// stripped the blanks at the ends of its lines.
TEST(DumpReader, BlockTextsSurviveAStripOfTrailingBlanks) {
  const std::string kTexts[] = {
      "If ", " ", "a\v\f ", std::string(127, 'w') + " next", std::string(300, ' '), "\xE4 \x01 ",
  };
  for (const std::string& text : kTexts) {
    std::string event = "M001.1.000 T:1 METATEXT Type:Lyric Text:";
    appendTextValue(event, text);
    std::vector<std::string> lines = {kHeader};
    for (std::string& line : dump_test::linesOf(event)) {
      while (!line.empty() && isDumpBlank(line.back())) line.pop_back();
      lines.push_back(line);
    }
    EXPECT_EQ(readLines(lines),
              "H T0 C0 @0 fmt1 div96 tracks1\nt T1 C0 @0 type5 \"" + escapeText(text) + "\"\n");
  }
}

// A note split by TIE lines is whole: every TIE line continues a note that
// an earlier measure left open, on its track, channel and key, and every
// such note is ended.
TEST(DumpReader, TiedNotesMustBeWhole) {
  const BodyCase kCases[] = {
      {{"M001\t======= Beat:4/4", "M001.3.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE",
        "M002\t======= Beat:4/4", "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE",
        "M003\t======= Beat:4/4", "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
       "N T1 C1 @192 k60 on100 off0 seen:on end192\nN T1 C1 @864 k60 on100 off0 seen:,off "
       "end864\n"},
      // The pitch of the first line edited, its TIE line left alone.
      {{"M001\t======= Beat:4/4", "M001.3.000 T:1 C:1 Note:d5 Vel:100 VelOff:0 Len:TIE",
        "M002\t======= Beat:4/4", "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
       "N T1 C1 @192 k62 on100 off0 seen:on end192\n"
       "error: TIE line continues no tied note of its track, channel and key: "
       "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
      // Another channel or track is another note.
      {{"M001\t======= Beat:4/4", "M001.3.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE",
        "M002\t======= Beat:4/4", "TIE T:1 C:2 Note:c5 Vel:100 VelOff:0 Len:TIE"},
       "N T1 C1 @192 k60 on100 off0 seen:on end192\n"
       "error: TIE line continues no tied note of its track, channel and key: "
       "TIE T:1 C:2 Note:c5 Vel:100 VelOff:0 Len:TIE"},
      {{"M001\t======= Beat:4/4", "M001.3.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE",
        "M002\t======= Beat:4/4", "TIE T:2 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
       "N T1 C1 @192 k60 on100 off0 seen:on end192\n"
       "error: TIE line continues no tied note of its track, channel and key: "
       "TIE T:2 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
      // A note is continued in a later measure than the one it began in.
      {{"M001\t======= Beat:4/4", "M001.3.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE",
        "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
       "N T1 C1 @192 k60 on100 off0 seen:on end192\n"
       "error: TIE line continues no tied note of its track, channel and key: "
       "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
      // A note that is ended once is not ended again.
      {{"M001\t======= Beat:4/4", "M001.3.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE",
        "M002\t======= Beat:4/4", "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000",
        "M003\t======= Beat:4/4", "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
       "N T1 C1 @192 k60 on100 off0 seen:on end192\nN T1 C1 @480 k60 on100 off0 seen:,off end480\n"
       "error: TIE line continues no tied note of its track, channel and key: "
       "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1.000"},
      // A tied note whose end is missing is named by the line that opened it.
      {{"M001\t======= Beat:4/4", "M001.1.000 T:1 C:1 Note:e5 Vel:9 VelOff:0 Len:TIE",
        "M001.3.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE", "M002\t======= Beat:4/4",
        "TIE T:1 C:1 Note:e5 Vel:9 VelOff:0 Len:1.000",
        "TIE T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE",
        "M002.2.000 T:1 C:1 Note:g5 Vel:100 VelOff:0 Len:TIE"},
       "N T1 C1 @0 k64 on9 off0 seen:on end0\nN T1 C1 @192 k60 on100 off0 seen:on end192\n"
       "N T1 C1 @480 k64 on9 off0 seen:,off end480\nN T1 C1 @480 k67 on100 off0 seen:on end480\n"
       "error: missing end of tied note (a TIE line with Len): "
       "M001.3.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:TIE"},
      // A TIE line that only goes on needs no unit of its own: after
      // measures of no length it would lie before the file's start.
      {{"M001\t======= Beat:1/512", "M001.1.000 T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:TIE",
        "M002\t======= Beat:1/512", "TIE T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:TIE",
        "M003\t======= Beat:4/4", "TIE T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:0.001"},
       "N T1 C1 @0 k60 on1 off0 seen:on end0\nN T1 C1 @1 k60 on1 off0 seen:,off end1\n"},
      // Notes of one key that overlap end one after the other.
      {{"M001\t======= Beat:4/4", "M001.3.000 T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:TIE",
        "M001.4.000 T:1 C:1 Note:c5 Vel:2 VelOff:0 Len:TIE", "M002\t======= Beat:4/4",
        "TIE T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:TIE",
        "TIE T:1 C:1 Note:c5 Vel:2 VelOff:0 Len:1.000", "M003\t======= Beat:4/4",
        "TIE T:1 C:1 Note:c5 Vel:1 VelOff:0 Len:0.001"},
       "N T1 C1 @192 k60 on1 off0 seen:on end192\nN T1 C1 @288 k60 on2 off0 seen:on end288\n"
       "N T1 C1 @480 k60 on2 off0 seen:,off end480\nN T1 C1 @769 k60 on1 off0 seen:,off end769\n"},
  };
  for (const BodyCase& c : kCases) {
    std::vector<std::string> lines = {kHeader};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(readLines(lines), std::string("H T0 C0 @0 fmt1 div96 tracks1\n") + c.expected)
        << c.body.back();
  }
}

// A line quoted in a message is clipped: a bad line of any length gives a
// message of a few hundred bytes.
TEST(DumpReader, QuotesAtMost200BytesOfALine) {
  const std::string longLine = "M001.1.000 T:1 BOGUS " + std::string(1000, 'x');
  EXPECT_EQ(readLines({kHeader, longLine}), "H T0 C0 @0 fmt1 div96 tracks1\nerror: invalid line: " +
                                                longLine.substr(0, 200) + "...");
  const std::string exact = longLine.substr(0, 200);
  EXPECT_EQ(readLines({kHeader, exact}),
            "H T0 C0 @0 fmt1 div96 tracks1\nerror: invalid line: " + exact);
  const std::string value(500, '9');
  EXPECT_EQ(readLines({kHeader, "M001.1.000 T:1 C:1 Note:c5 Vel:100 VelOff:0 Len:1." + value}),
            "H T0 C0 @0 fmt1 div96 tracks1\nerror: invalid Note length (should be TIE or "
            "beats.units): " +
                value.substr(0, 200) + "...");
  const std::string block = "M001.1.000 T:1 SYSEX:" + std::string(300, ' ') + "BEGINHUGEDATA{";
  EXPECT_EQ(readLines({kHeader, block}),
            "H T0 C0 @0 fmt1 div96 tracks1\nerror: Missing end of huge data }ENDHUGEDATA: " +
                block.substr(0, 200) + "...");
}

TEST(DumpReader, StopsAtTheFirstBadLineAndKeepsWhatCameBefore) {
  std::vector<std::string> lines = {kHeader, "M001\t======= Beat:4/4"};
  for (int line = 3; line <= 100; ++line) {
    lines.push_back(line == 40   ? "M001.1.000 T:1 BOGUS"
                    : line == 70 ? "M001.1.000 T:1 WORSE"
                                 : "M001.1.000 T:1 ENDTRK");
  }
  EventInfoList list;
  std::string errorText;
  EXPECT_FALSE(parseDumpText(lines, list, errorText));
  EXPECT_EQ(errorText, "invalid line: M001.1.000 T:1 BOGUS");
  EXPECT_EQ(list.size(), 1u + 37u);
}

class DumpReaderFiles : public TempFolderTest {};

TEST_F(DumpReaderFiles, ReadsCrLfLikeLfAndNamesAnUnreadableFile) {
  const std::string lf = std::string(kHeader) +
                         "\nM001\t======= Beat:4/4\nM001.1.000 T:1 METATEXT Type:Text Text:a b\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  testing_support::writeFileText(path("lf.txt"), lf);
  testing_support::writeFileText(path("crlf.txt"), crlf);
  EventInfoList fromLf;
  EventInfoList fromCrLf;
  std::string errorText;
  ASSERT_TRUE(readDumpFile(path("lf.txt"), fromLf, errorText)) << errorText;
  ASSERT_TRUE(readDumpFile(path("crlf.txt"), fromCrLf, errorText)) << errorText;
  EXPECT_EQ(dump_test::describeAll(fromCrLf), dump_test::describeAll(fromLf));
  EXPECT_EQ(dump_test::describe(*fromLf[1]), "t T1 C0 @0 type1 \"a b\"");

  EXPECT_FALSE(readDumpFile(path("missing.txt"), fromLf, errorText));
  EXPECT_EQ(errorText, "cannot read input file " + path("missing.txt"));
  EXPECT_FALSE(readDumpFile(folder(), fromLf, errorText));
}

// A file's text blocks are decoded where their lines stand in the reading
// buffer; a list of lines joins them. Both must give the same events, or
// the same message.
TEST_F(DumpReaderFiles, TextBlocksReadFromAFileAsFromJoinedLines) {
  // Longer than the reading pieces, so that the block's lines are kept over
  // reading on and the buffer grows under them.
  std::string longLines;
  for (int i = 0; i < 1500; ++i) longLines += std::string(127, 'a' + i % 26) + "\\x7D\n";
  const std::string m = "M001.1.000 T:1 METATEXT Type:Lyric Text:";
  std::vector<std::string> blocks = {
      m + "BEGINHUGEDATA{\nab\\x2\n0cd\\\n\"e\\\n\\\nf\\x\n4\n1\\\n}ENDHUGEDATA\n",
      m + "BEGINHUGEDATA{tail\\\nnext\n}ENDHUGEDATA  \n",
      m + "BEGINHUGEDATA{on one line}endhugedata\n",
      m + "BEGINHUGEDATA{\n}ENDHUGEDATA\n",
      m + "before BEGINHUGEDATA{\nafter\n}ENDHUGEDATA\n",
      m + "BEGINHUGEDATA{\n" + longLines + "}ENDHUGEDATA\n",
      "M001.1.000 T:1 META Type:127 Data:BEGINHUGEDATA{\n01 02\n03\n}ENDHUGEDATA\n",
      "M000.1.000 T:1 METATEXT Type:Lyric Text:BEGINHUGEDATA{\nx\n}ENDHUGEDATA\n",
      "M001.1.000 T:1 METATEXT Type:Nothing Text:BEGINHUGEDATA{\nx\n}ENDHUGEDATA\n",
      m + "BEGINHUGEDATA{\nx\n}ENDHUGEDATA y\n",
      m + "BEGINHUGEDATA{\nx\n" + m + "BEGINHUGEDATA{\ny\n}ENDHUGEDATA\n",
      m + "BEGINHUGEDATA{\nx\n",
      m + "BEGINHUGEDATA{\n{a}b{}}\n}ENDHUGEDAT\n}}ENDHUGEDATAx}\n",
      m + "BEGINHUGEDATA{\nx{\nEGINHUGEDATA{\n}ENDHUGEDATA\n",
      m + "BEGINHUGEDATA{\nx\n{}beginhugedata{\n}ENDHUGEDATA\n",
  };
  // The file is read in pieces of 16 KiB at first: a closing or an opening
  // word, or a brace and the line end after it, cut by the end of the first
  // piece, at every place.
  const size_t before = std::string(kHeader).size() + 23 + m.size() + 15;
  for (size_t cut = 0; cut < 15; ++cut) {
    const std::string filler(16384 - before - cut, 'p');
    blocks.push_back(m + "BEGINHUGEDATA{\n" + filler + "}ENDHUGEDATA\n");
    blocks.push_back(m + "BEGINHUGEDATA{\n" + filler.substr(14) + "BEGINHUGEDATA{\n}ENDHUGEDATA\n");
    blocks.push_back(m + "BEGINHUGEDATA{\n" + filler + "}\n}ENDHUGEDATA\n");
  }
  int index = 0;
  for (const std::string& block : blocks) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(testing::Message() << "block " << index << (crlf ? " CR LF" : " LF"));
      std::string dump =
          std::string(kHeader) + "\nM001\t======= Beat:4/4\n" + block + "M001.2.000 T:1 ENDTRK\n";
      std::vector<std::string> lines;
      size_t at = 0;
      for (size_t end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(dump.substr(at, end - at));
      }
      if (crlf) {
        std::string withCr;
        for (char c : dump) withCr += c == '\n' ? std::string("\r\n") : std::string(1, c);
        dump = withCr;
      }
      testing_support::writeFileText(path("blocks.txt"), dump);
      EventInfoList list;
      std::string errorText;
      const bool read = readDumpFile(path("blocks.txt"), list, errorText);
      std::string fromFile = dump_test::describeAll(list);
      if (!read) fromFile += "error: " + errorText;
      EXPECT_EQ(fromFile, readLines(lines));
    }
    ++index;
  }
}

TEST_F(DumpReaderFiles, ReadsLinesLongerThanItsReadingPiecesAndALastLineWithoutLineEnd) {
  std::string text(3 << 20, 'x');
  std::string dump = std::string(kHeader) + "\r\nM001.1.000 T:1 METATEXT Type:Text Text:" + text +
                     "\r\nM001.1.001 T:1 ENDTRK";
  testing_support::writeFileText(path("long.txt"), dump);
  EventInfoList list;
  std::string errorText;
  ASSERT_TRUE(readDumpFile(path("long.txt"), list, errorText)) << errorText;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(static_cast<const TextInfo*>(list[1])->text, text);
  EXPECT_EQ(dump_test::describe(*list[2]), "E T1 C0 @1");
}

TEST_F(DumpReaderFiles, ReadsACrLfThatStraddlesTwoReadingPieces) {
  // The reader takes the file in pieces of 1 MiB; the CR of the text line
  // below is the last byte of the first piece and its LF the first of the
  // second.
  const std::string head = std::string(kHeader) + "\r\n";
  const std::string prefix = "M001.1.000 T:1 METATEXT Type:Text Text:";
  const size_t piece = size_t{1} << 20;
  std::string text(piece - 1 - head.size() - prefix.size(), 'x');
  std::string dump = head + prefix + text + "\r\nM001.1.001 T:1 ENDTRK\r\n";
  ASSERT_EQ(dump[piece - 1], '\r');
  testing_support::writeFileText(path("straddle.txt"), dump);
  EventInfoList list;
  std::string errorText;
  ASSERT_TRUE(readDumpFile(path("straddle.txt"), list, errorText)) << errorText;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(static_cast<const TextInfo*>(list[1])->text, text);
  EXPECT_EQ(dump_test::describe(*list[2]), "E T1 C0 @1");
}

}  // namespace

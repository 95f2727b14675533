#include "tools/dump/dump_reader.h"

#include <gtest/gtest.h>

#include "midi/event_list.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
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
       "N T1 C1 @10 k60 on1 off0 seen:,off end10\n"},
      // Measure header faults.
      {{"M001\t======= Beat:3/5"},
       "error: invalid Beat value (should be nominator/denominator e.g. 3/4): 3/5"},
      {{"X001\t======= Beat:4/4"},
       "error: Measure number missing (e.g. M001): X001\t======= Beat:4/4"},
      {{"M0\t======= Beat:4/4"},
       "error: invalid measure number (should be M001 or higher): M0\t======= Beat:4/4"},
      {{"M001\t======= Length:x"},
       "error: invalid measure Length (should be a number): M001\t======= Length:x"},
      {{"M001\t======= Beat:4/4 junk"}, "error: invalid line: M001\t======= Beat:4/4 junk"},
      {{"M001\t======= Foo:1 Beat:4/4"},
       "error: Measure missing Beat or Length (e.g. Beat:3/4): M001\t======= Foo:1 Beat:4/4"},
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
  };
  for (const BodyCase& c : kCases) {
    std::vector<std::string> lines = {kHeader};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(readLines(lines), std::string("H T0 C0 @0 fmt1 div96 tracks1\n") + c.expected)
        << c.body.front();
  }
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

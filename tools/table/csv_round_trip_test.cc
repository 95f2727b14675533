// Round trips: a MIDI file through gridout and gridin comes back event for
// event, a table through gridin and gridout comes back byte for byte, and a
// table that a spreadsheet saved again compiles to the same MIDI file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_test_util.h"
#include "tools/table/csv_writer.h"
#include "tools/table/gridin.h"
#include "tools/table/gridout.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

Bytes textMeta(uint8_t type, const std::string& text) {
  return cat({{0xFF, type}, varLen(static_cast<uint32_t>(text.size())), textBytes(text)});
}

// A song with every kind of event the table carries, texts that need
// quoting and entities, overlapping notes of one key on two tracks, and a
// note-on that is never switched off.
Bytes richSong() {
  Bytes conductor = cat({
      {0x00},
      textMeta(0x03, "Rich; \"song\", too"),
      {0x00},
      textMeta(0x02, "(c) R&B &#59; =SUM(A1)"),
      {0x00},
      textMeta(0x01, "+49 \x85\xFF tab\there"),
      {0x00},
      textMeta(0x06, "-marker-"),
      {0x00},
      textMeta(0x0A, "@text10"),
      {0x00},
      textMeta(0x05, ""),
      {0x00},
      textMeta(0x05, " world "),
      {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x24, 0x08},
      {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},
      {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
      {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
      {0x00, 0xFF, 0x7F, 0x03, 0x43, 0x7B, 0x00},
      {0x00, 0xFF, 0x00, 0x02, 0x00, 0x07},
      {0x60, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0},
      {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
      {0x00, 0xFF, 0x59, 0x02, 0x00, 0x00},
      {0x00, 0xF2, 0x10, 0x02},
      {0x00, 0xF3, 0x05},
      {0x00, 0xF8},
      {0x83, 0x00, 0xFF, 0x2F, 0x00},
  });
  Bytes melody = cat({
      {0x00, 0xC0, 0x00},
      {0x00, 0xB0, 0x07, 0x64},
      {0x00, 0x90, 0x3C, 0x50},
      {0x10, 0xE0, 0x00, 0x00},
      {0x10, 0xE0, 0x7F, 0x7F},
      {0x00, 0xD0, 0x20},
      {0x00, 0xA0, 0x3C, 0x11},
      {0x10, 0x80, 0x3C, 0x40},
      {0x00, 0x9F, 0x23, 0x7F},
      {0x20, 0x8F, 0x23, 0x00},
      {0x00, 0x90, 0x7F, 0x01},
      {0x00, 0xFF, 0x2F, 0x00},
  });
  Bytes bass = cat({
      {0x08, 0x90, 0x3C, 0x30},
      {0x30, 0x80, 0x3C, 0x00},
      {0x00, 0x91, 0x00, 0x40},
      {0x40, 0x81, 0x00, 0x7F},
      {0x00, 0xFF, 0x2F, 0x00},
  });
  return SmfBuilder().header(1, 3, 96).track(conductor).track(melody).track(bass).bytes();
}

class CsvRoundTripTest : public testing_support::TempFolderTest {
 protected:
  std::string loaded(const std::string& midiPath) {
    EventInfoList list;
    EXPECT_TRUE(MidiLoadEvents::load(midiPath, list, true)) << midiPath;
    return dump_test::describeAll(list);
  }

  void run(testing_support::ProgramEntry entry, std::vector<std::string> args) {
    auto result = runProgram(entry, args);
    ASSERT_EQ(result.status, 0) << args[0] << ": " << result.err;
    EXPECT_EQ(result.err, "") << args[0];
  }
};

TEST_F(CsvRoundTripTest, MidiFileComesBackEventForEvent) {
  const std::string song = path("song.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(song, richSong()));
  for (bool combine : {false, true}) {
    SCOPED_TRACE(combine ? "-com" : "default");
    const std::string table = path("song.csv");
    const std::string back = path("back.mid");
    std::vector<std::string> gridout = {"gridout", song, table};
    if (combine) gridout.insert(gridout.begin() + 1, "-com");
    run(gridoutEntry, gridout);
    run(gridinEntry, {"gridin", table, back});
    EXPECT_EQ(loaded(back), loaded(song));

    // The table of the file made back is the same table.
    const std::string again = path("again.csv");
    gridout[gridout.size() - 2] = back;
    gridout.back() = again;
    run(gridoutEntry, gridout);
    EXPECT_EQ(readFileText(again), readFileText(table));
  }
}

// A time signature whose power is 31 or more is no signature the table can
// name: it comes back as the meta event it is read as, with its bytes.
TEST_F(CsvRoundTripTest, TimeSignaturesOfPower31AndMoreComeBackAsTheyStand) {
  const std::string song = path("powers.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(
      song, SmfBuilder()
                .header(1, 1, 96)
                .track(cat({{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                            {0x00, 0xFF, 0x58, 0x04, 0x03, 0x1F, 0x18, 0x08},
                            {0x60, 0xFF, 0x58, 0x04, 0x05, 0x20, 0x18, 0x08},
                            {0x83, 0x00, 0x90, 0x3C, 0x40},
                            {0x60, 0x80, 0x3C, 0x00},
                            {0x00, 0xFF, 0x2F, 0x00}}))
                .bytes()));
  run(gridoutEntry, {"gridout", song, path("powers.csv")});
  run(gridinEntry, {"gridin", path("powers.csv"), path("back.mid")});
  EXPECT_EQ(loaded(path("back.mid")), loaded(song));
}

TEST_F(CsvRoundTripTest, TheTableWrittenWhileReadingIsTheTableOfTheLoadedList) {
  const std::string song = path("song.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(song, richSong()));
  for (bool pairNotes : {false, true}) {
    EventInfoList list;
    ASSERT_TRUE(MidiLoadEvents::load(song, list, pairNotes));
    CsvWriteOptions options;
    std::string fromList = testing_support::printedText(
        [&](FILE* out) { EXPECT_TRUE(writeCsvRows(list, out, options)); });
    CsvFileTable table;
    ASSERT_TRUE(table.prepare(song, pairNotes));
    std::string whileReading = testing_support::printedText([&](FILE* out) {
      bool outputFailed = true;
      EXPECT_TRUE(table.write(out, options, &outputFailed));
      EXPECT_FALSE(outputFailed);
    });
    EXPECT_EQ(whileReading, fromList) << (pairNotes ? "paired" : "unpaired");
    if (pairNotes) continue;
    // Read once, the rows wait for their note-offs; past the bytes they may
    // hold, the note-offs are found by a read of their own, at once or
    // midway.
    for (size_t holdBytes : {size_t{8} << 20, size_t{0}, size_t{100}, size_t{250}}) {
      CsvFileTable once;
      once.holdBytes = holdBytes;
      once.prepareOneRead(song);
      std::string readOnce = testing_support::printedText([&](FILE* out) {
        bool outputFailed = true;
        EXPECT_TRUE(once.write(out, options, &outputFailed));
        EXPECT_FALSE(outputFailed);
      });
      EXPECT_EQ(readOnce, fromList) << holdBytes;
    }
  }
}

TEST_F(CsvRoundTripTest, TheDemoSongComesBackEventForEvent) {
  const std::string demo = testing_support::sourcePath("examples/demo.mid");
  run(gridoutEntry, {"gridout", demo, path("demo.csv")});
  run(gridinEntry, {"gridin", path("demo.csv"), path("demo.mid")});
  EXPECT_EQ(loaded(path("demo.mid")), loaded(demo));
}

TEST_F(CsvRoundTripTest, MiddleOctaveGivenToBothProgramsKeepsTheKeys) {
  const std::string song = path("song.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(song, richSong()));
  run(gridoutEntry, {"gridout", "-m", "4", song, path("song.csv")});
  run(gridinEntry, {"gridin", "-m", "4", path("song.csv"), path("back.mid")});
  EXPECT_EQ(loaded(path("back.mid")), loaded(song));
}

TEST_F(CsvRoundTripTest, ADamagedNoteKeyIsReportedByGridinNotMovedToAnotherKey) {
  // A note on key 0xC8, which the reader takes with a warning.
  Bytes track = cat({{0x00, 0x90, 0xC8, 0x40}, {0x10, 0x80, 0xC8, 0x00}, {0x00, 0xFF, 0x2F, 0x00}});
  const std::string song = path("damaged.mid");
  ASSERT_TRUE(
      testing_support::writeFileBytes(song, SmfBuilder().header(0, 1, 96).track(track).bytes()));
  ASSERT_EQ(runProgram(gridoutEntry, {"gridout", "-com", song, path("damaged.csv")}).status, 0);
  EXPECT_NE(readFileText(path("damaged.csv")).find("\"Note\";0;0;1;1;\"g#16\";200;"),
            std::string::npos);
  auto result = runProgram(gridinEntry, {"gridin", path("damaged.csv"), path("back.mid")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "warning: row 3: NoteNumber 200 is outside 0..127; row dropped\n");
}

// The raw cells of a table as gridout writes it: fields split at the
// separator outside quotes, the quotes taken off (gridout never writes a
// double quote inside a cell).
std::vector<std::vector<std::string>> rawCells(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    std::string line = table.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ';' && !quoted) {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    if (cells.back().empty()) cells.pop_back();  // the header's last separator
    rows.push_back(cells);
  }
  return rows;
}

// Saves the cells as a spreadsheet program does: a byte order mark, the
// columns in another order, a double quote where the table had its entity
// (as the spreadsheet shows it), quotes only where a cell holds the
// separator, a double quote or a line break, with doubled quotes inside,
// trailing empty cells dropped and CR LF line ends.
std::string resaved(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> order = {0, 3, 4, 1, 2};
  for (size_t column = 33; column >= 5; --column) order.push_back(column);
  std::string out = "\xEF\xBB\xBF";
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (size_t column : order) cells.push_back(column < row.size() ? row[column] : "");
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string cell = cells[i];
      for (size_t at; (at = cell.find("&doublequote;")) != std::string::npos;) {
        cell.replace(at, 13, "\"");
      }
      bool needsQuotes = cell.find_first_of(";\"\n") != std::string::npos;
      if (needsQuotes) {
        std::string quoted = "\"";
        for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        cell = quoted + "\"";
      }
      if (i > 0) out += ';';
      out += cell;
    }
    out += "\r\n";
  }
  return out;
}

TEST_F(CsvRoundTripTest, ATableSavedAgainByASpreadsheetCompilesToTheSameFile) {
  const std::string song = path("song.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(song, richSong()));
  for (bool combine : {false, true}) {
    SCOPED_TRACE(combine ? "-com" : "default");
    std::vector<std::string> gridout = {"gridout", song, path("song.csv")};
    if (combine) gridout.insert(gridout.begin() + 1, "-com");
    run(gridoutEntry, gridout);
    std::string table = readFileText(path("song.csv"));
    std::string saved = resaved(rawCells(table));
    ASSERT_NE(saved.find("\"\"song\"\""), std::string::npos);  // the doubled quotes are there
    ASSERT_TRUE(testing_support::writeFileText(path("saved.csv"), saved));
    run(gridinEntry, {"gridin", path("song.csv"), path("direct.mid")});
    run(gridinEntry, {"gridin", path("saved.csv"), path("saved.mid")});
    EXPECT_EQ(readFileText(path("saved.mid")), readFileText(path("direct.mid")));
  }
}

}  // namespace

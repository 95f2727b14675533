// Round trips: a MIDI file through gridout and gridin comes back event for
// event, a table through gridin and gridout comes back byte for byte, and a
// table that a spreadsheet saved again compiles to the same MIDI file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/csv/csv_events.h"
#include "tools/csv/csv_reader.h"
#include "tools/csv/csv_table_format.h"
#include "tools/csv/csv_writer.h"
#include "tools/csv/gridin.h"
#include "tools/csv/gridout.h"
#include "tools/dump/dump_test_util.h"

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

  // Writes `bytes` as the song `name`.mid and its table, by gridout with
  // `options`, as `table`; returns the MIDI file that gridin makes of it.
  std::string compiledTable(const std::string& name, const Bytes& bytes,
                            std::vector<std::string> options, const std::string& table) {
    const std::string song = path(name + ".mid");
    EXPECT_TRUE(testing_support::writeFileBytes(song, bytes));
    std::vector<std::string> gridout = {"gridout"};
    gridout.insert(gridout.end(), options.begin(), options.end());
    gridout.insert(gridout.end(), {song, table});
    run(gridoutEntry, gridout);
    run(gridinEntry, {"gridin", table, path(name + "_direct.mid")});
    return readFileText(path(name + "_direct.mid"));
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

// Many notes that overlap, several open at once on one key and closed
// first in first out, over a table of some hundred kilobytes, with a damaged
// key, a note-on of velocity 0 and times of many digits among them.
Bytes crowdedSong() {
  Bytes notes;
  auto add = [&notes](std::initializer_list<uint8_t> bytes) {
    notes.insert(notes.end(), bytes.begin(), bytes.end());
  };
  for (int i = 0; i < 3000; ++i) {
    add({0x01, 0x90, static_cast<uint8_t>(60 + i % 4), static_cast<uint8_t>(1 + i % 127)});
    if (i >= 9) add({0x00, 0x80, static_cast<uint8_t>(60 + (i - 9) % 4), 0x40});
    if (i % 100 == 0) add({0x00, 0xB0, 0x40, 0x7F, 0x00, 0xE0, 0x00, 0x40});
  }
  add({0x00, 0x91, 0xC8, 0x40});  // a damaged key
  add({0x00, 0x90, 0x3E, 0x00});  // a note-on of velocity 0
  add({0x83, 0xFF, 0x7F, 0x81, 0xC8, 0x00});
  add({0x00, 0xFF, 0x2F, 0x00});
  return SmfBuilder().header(0, 1, 96).track(notes).bytes();
}

TEST_F(CsvRoundTripTest, TheTableWrittenWhileReadingIsTheTableOfTheLoadedList) {
  struct Case {
    const char* name;
    Bytes song;
    const char* separator;  // one character has rows written from the reader's fields
  };
  const Case kCases[] = {
      {"rich", richSong(), ";"},
      {"rich", richSong(), "<>"},
      {"crowded", crowdedSong(), ","},
      {"crowded", crowdedSong(), "<>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.separator);
    const std::string song = path("song.mid");
    ASSERT_TRUE(testing_support::writeFileBytes(song, c.song));
    CsvWriteOptions options;
    options.separator = c.separator;
    for (bool pairNotes : {false, true}) {
      EventInfoList list;
      ASSERT_TRUE(MidiLoadEvents::load(song, list, pairNotes));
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
      // Read once, the rows wait for their note-offs; past the bytes they
      // may hold, the note-offs are found by a read of their own, at once or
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

// Cells as two spreadsheet programs saved them again, captured with
// gnumeric 1.12.55 (ssconvert, LC_ALL=C.UTF-8, saved with ',') and
// LibreOffice Calc 7.4 (headless, saved with ','). Each program reads a
// cell that looks like a number, date, time, percentage or amount as that
// value and saves the value in its own form; gnumeric also drops a first
// apostrophe. The comment of each row tells what each made of the text
// written as itself, without the entity (gnumeric / LibreOffice).
struct SavedCell {
  const char* text;         // the event's text, or its data in hexadecimal
  const char* written;      // the cell as gridout writes it
  const char* gnumeric;     // the cell as ssconvert saved it
  const char* libreOffice;  // the cell as LibreOffice saved it
};

const SavedCell kSavedTexts[] = {
    {"1. ", "\"&#49;. \"", "\"&#49;. \"", "\"&#49;. \""},          // 1 / 1
    {"5 ", "\"&#53; \"", "\"&#53; \"", "\"&#53; \""},              // 5 / 5
    {"'Cos ", "\"&#39;Cos \"", "\"&#39;Cos \"", "\"&#39;Cos \""},  // "Cos " / "'Cos "
    {"0123", "\"&#48;123\"", "&#48;123", "\"&#48;123\""},          // 123 / 123
    {"1/2", "\"&#49;/2\"", "&#49;/2", "\"&#49;/2\""},              // 2026/01/02 / 01/02/26
    {"3:45", "\"&#51;:45\"", "&#51;:45", "\"&#51;:45\""},          // 03:45:00 / 03:45:00 AM
    {"12%", "\"&#49;2%\"", "&#49;2%", "\"&#49;2%\""},              // 0.12 / 12.00%
    {"$100", "\"&#36;100\"", "&#36;100", "\"&#36;100\""},          // 100 / $100.00
    {"1e5", "\"&#49;e5\"", "&#49;e5", "\"&#49;e5\""},              // 100000 / 1.00E+05
    {"2024-01-02", "\"&#50;024-01-02\"", "&#50;024-01-02",
     "\"&#50;024-01-02\""},                            // 2024/01/02 / 2024-01-02
    {".5", "\"&#46;5\"", "&#46;5", "\"&#46;5\""},      // 0.5 / 0.5
    {"(5)", "\"&#40;5)\"", "&#40;5)", "\"&#40;5)\""},  // -5 / -5
    {"=1", "\"&#61;1\"", "&#61;1", "\"&#61;1\""},      // 1 / 1
    // Amounts with a sign, or a blank after the currency mark.
    {"$-5", "\"&#36;-5\"", "&#36;-5", "\"&#36;-5\""},                      // -5 / -$5.00
    {"$+5", "\"&#36;+5\"", "&#36;+5", "\"&#36;+5\""},                      // 5 / $5.00
    {"$-.5", "\"&#36;-.5\"", "&#36;-.5", "\"&#36;-.5\""},                  // -0.5 / -$0.50
    {"$+.5", "\"&#36;+.5\"", "&#36;+.5", "\"&#36;+.5\""},                  // 0.5 / $0.50
    {"$-0", "\"&#36;-0\"", "&#36;-0", "\"&#36;-0\""},                      // 0 / $0.00
    {"$-5.00", "\"&#36;-5.00\"", "&#36;-5.00", "\"&#36;-5.00\""},          // -5 / -$5.00
    {"$-1,000", "\"&#36;-1,000\"", "\"&#36;-1,000\"", "\"&#36;-1,000\""},  // -1000 / -$1,000.00
    {"$ 5", "\"&#36; 5\"", "\"&#36; 5\"", "\"&#36; 5\""},                  // 5 / $5.00
    {"$ -5", "\"&#36; -5\"", "\"&#36; -5\"", "\"&#36; -5\""},              // -5 / -$5.00
    {"$- 5", "\"&#36;- 5\"", "\"&#36;- 5\"", "\"&#36;- 5\""},              // -5 / -$5.00
    {"($ 5)", "\"&#40;$ 5)\"", "\"&#40;$ 5)\"", "\"&#40;$ 5)\""},          // -5 / -$5.00
    {"( 5)", "\"&#40; 5)\"", "\"&#40; 5)\"", "\"&#40; 5)\""},              // -5 / -5
    {"la la", "\"la la\"", "la la", "\"la la\""},
};

// Data cells: one byte, and most of two or more, gridout writes without
// quotes; two bytes that read as a number in E notation it quotes, with
// their first digit an entity (the comment tells what LibreOffice made of
// the cell written bare; gnumeric kept it).
const SavedCell kSavedData[] = {
    {"00", "00 ", "0", "0"},
    {"05", "05 ", "5", "5"},
    {"10", "10 ", "10", "10"},
    {"7E 7F", "7E 7F ", "\"7E 7F \"", "\"7E 7F \""},
    {"12 34", "12 34 ", "\"12 34 \"", "\"12 34 \""},
    {"1E 05", "\"&#49;E 05 \"", "\"&#49;E 05 \"", "\"&#49;E 05 \""},  // 1.00E+05
    {"0E 05", "\"&#48;E 05 \"", "\"&#48;E 05 \"", "\"&#48;E 05 \""},  // 0.00E+00
    {"7E 79", "\"&#55;E 79 \"", "\"&#55;E 79 \"", "\"&#55;E 79 \""},  // 7.00E+79
    {"1E 05 06", "1E 05 06 ", "\"1E 05 06 \"", "\"1E 05 06 \""},
};

// The events that gridin reads from a table of `header` and `row`, as
// described by dump_test::describeAll.
std::string readRow(const std::string& header, const std::string& row) {
  EventInfoList list;
  std::string errorText;
  std::string text = header + "\n" + row + "\n";
  CsvReader reader(text);
  std::string messages = testing_support::printedText([&](FILE* out) {
    EXPECT_TRUE(readCsvEvents(reader, list, CsvReadOptions(), out, &errorText)) << errorText;
  });
  EXPECT_EQ(messages, "") << row;
  return dump_test::describeAll(list);
}

// The MetaData cell that gridout writes for a meta event of `data`, given
// in hexadecimal.
std::string writtenDataCell(const std::string& data) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(parseHexBytesCell(data, bytes)) << data;
  EventInfoList list;
  EXPECT_TRUE(list.add(std::make_unique<MetaInfo>(127, bytes)));
  std::string rows = testing_support::printedText(
      [&](FILE* out) { EXPECT_TRUE(writeCsvRows(list, out, CsvWriteOptions())); });
  const size_t cell = rows.rfind(";127;") + 5;
  return rows.substr(cell, rows.size() - 1 - cell);
}

TEST(CsvSpreadsheetCells, WhatASpreadsheetSavesReadsBackAsTheText) {
  for (const SavedCell& c : kSavedTexts) {
    std::string written;
    appendQuotedText(written, c.text);
    EXPECT_EQ(written, c.written);
    TextInfo lyric(5, c.text);
    lyric.track = 1;
    for (const char* saved : {c.written, c.gnumeric, c.libreOffice}) {
      EXPECT_EQ(readRow("Event,Unit,Track,TextType,Text", std::string("Text,0,1,lyric,") + saved),
                dump_test::describe(lyric) + "\n");
    }
  }
  for (const SavedCell& c : kSavedData) {
    EXPECT_EQ(writtenDataCell(c.text), c.written);
    for (const char* saved : {c.written, c.gnumeric, c.libreOffice}) {
      EXPECT_EQ(readRow("Event,Unit,Track,MetaType,MetaData", std::string("META,0,1,33,") + saved),
                std::string("M T1 C0 @0 type33 [") + c.text + "]\n");
      EXPECT_EQ(readRow("Event,Unit,Track,Sysex", std::string("Sysex,0,1,") + saved),
                std::string("x T1 C0 @0 [") + c.text + "]\n");
    }
  }
}

// A song whose lyrics and texts a spreadsheet would read as values, with
// one-byte metas and a one-byte sysex, two-byte metas that read as numbers
// in E notation, in 3/4 and C minor.
Bytes spreadsheetSong() {
  Bytes conductor = cat({
      {0x00},
      textMeta(0x03, "0123 take 2"),
      {0x00, 0xFF, 0x21, 0x01, 0x00},
      {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
      {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},
      {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
      {0x00, 0xF0, 0x01, 0x05},
      {0x00, 0xFF, 0x7F, 0x01, 0x09},
      {0x00, 0xFF, 0x7F, 0x02, 0x1E, 0x05},
      {0x00, 0xFF, 0x7F, 0x02, 0x0E, 0x00},
      {0x00, 0xFF, 0x7F, 0x02, 0x79, 0x7E},
      {0x00, 0xFF, 0x60, 0x02, 0x00, 0xE5},
      {0x00},
      textMeta(0x01, "$100"),
      {0x00},
      textMeta(0x06, "3:45"),
      {0x00, 0xFF, 0x2F, 0x00},
  });
  Bytes melody = {0x00, 0xFF, 0x20, 0x01, 0x00};
  const char* lyrics[] = {"1. ",        "5 ",  "'Cos ", "'Bye ",   "1/2", "1e5", "12%",
                          "2024-01-02", ".5",  "(5)",   "=1",      "la ", "$.5", "($5)",
                          "$-5",        "$ 5", "($ 5)", "$-1,000", "$+.5"};
  for (const char* lyric : lyrics) {
    melody = cat({melody,
                  {0x00},
                  textMeta(0x05, lyric),
                  {0x00, 0x90, 0x3C, 0x50},
                  {0x30, 0x80, 0x3C, 0x00}});
  }
  melody = cat({melody, {0x00, 0xFF, 0x2F, 0x00}});
  return SmfBuilder().header(1, 2, 96).track(conductor).track(melody).bytes();
}

// Saves the table `input` again with gnumeric's ssconvert as `output`, with
// `separator` between cells. The locale and every import and export option
// are fixed, the stored settings too (ssconvert quotes a cell that holds the
// separator only when its stored separator is the same), so that the same
// conversion happens everywhere. Returns ssconvert's exit status (127 when
// it is not installed) and its messages in `*messages`.
int saveWithSsconvert(const std::string& folder, const std::string& input,
                      const std::string& output, char separator, std::string* messages) {
  const std::string config = folder + "/config";
  std::error_code error;
  std::filesystem::create_directories(config + "/glib-2.0/settings", error);
  EXPECT_TRUE(testing_support::writeFileText(
      config + "/glib-2.0/settings/keyfile",
      std::string("[org/gnome/gnumeric/stf/export]\nseparator='") + separator + "'\n"));
  return testing_support::runCommand(
      {"env", "LC_ALL=C.UTF-8", "GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config,
       "ssconvert", "--import-type=Gnumeric_stf:stf_csvtab", "--import-encoding=UTF-8",
       "--export-type=Gnumeric_stf:stf_assistant",
       std::string("--export-options=separator=") + separator +
           " quoting-mode=auto format=automatic eol=unix charset=UTF-8",
       input, output},
      folder + "/ssconvert.txt", messages);
}

TEST_F(CsvRoundTripTest, ATableThatSsconvertSavedAgainCompilesToTheSameFile) {
  std::string messages;
  if (testing_support::runCommand({"ssconvert", "--version"}, path("version.txt"), &messages) ==
      127) {
    GTEST_SKIP() << "ssconvert (Debian package gnumeric) is not installed";
  }
  // gnumeric's CSV import splits at commas in this locale, so it reads the
  // table written with "-sep comma" and saves it with ';' and with ','.
  const std::vector<std::pair<std::string, Bytes>> songs = {{"rich", richSong()},
                                                            {"values", spreadsheetSong()}};
  for (const auto& [name, bytes] : songs) {
    const std::string table = path(name + ".csv");
    const std::string direct = compiledTable(name, bytes, {"-sep", "comma"}, table);
    for (char separator : {';', ','}) {
      SCOPED_TRACE(name + " saved with " + separator);
      const std::string saved = path(name + "_saved.csv");
      ASSERT_EQ(saveWithSsconvert(folder(), table, saved, separator, &messages), 0) << messages;
      const std::string savedText = readFileText(saved);
      // The spreadsheet did change cells: the event words lost their quotes.
      ASSERT_EQ(savedText.find("\"Event\""), std::string::npos) << savedText;
      run(gridinEntry, {"gridin", saved, path(name + "_saved.mid")});
      EXPECT_EQ(readFileText(path(name + "_saved.mid")), direct);
    }
  }
  // The table written with ';' it splits at none of its separators: it
  // keeps the first cell of each row, which gridin refuses.
  run(gridoutEntry, {"gridout", path("rich.mid"), path("semicolons.csv")});
  ASSERT_EQ(
      saveWithSsconvert(folder(), path("semicolons.csv"), path("first_cells.csv"), ',', &messages),
      0)
      << messages;
  auto result = runProgram(gridinEntry, {"gridin", path("first_cells.csv"), path("none.mid")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the header row has one column"), std::string::npos) << result.err;
  EXPECT_FALSE(testing_support::pathExists(path("none.mid")));
}

// Saves the table `input`, its cells split at `inputSeparator`, again with
// LibreOffice Calc (headless) into the folder `outputFolder` under the
// input's name, with `separator` between cells. The locale is fixed, the
// profile is one of the test's own (runs at the same time would share the
// user's otherwise) and the run has a time limit. Returns the exit status
// (127 when soffice is not installed) and the messages in `*messages`.
int saveWithLibreOffice(const std::string& folder, const std::string& input,
                        const std::string& outputFolder, char inputSeparator, char separator,
                        std::string* messages) {
  auto code = [](char c) { return std::to_string(static_cast<int>(c)); };
  return testing_support::runCommand(
      {"env", "LC_ALL=C.UTF-8", "timeout", "300", "soffice",
       "-env:UserInstallation=file://" + folder + "/libreoffice-profile", "--headless",
       "--infilter=CSV:" + code(inputSeparator) + ",34,76,1", "--convert-to",
       "csv:Text - txt - csv (StarCalc):" + code(separator) + ",34,76,1", "--outdir", outputFolder,
       input},
      folder + "/soffice.txt", messages);
}

TEST_F(CsvRoundTripTest, ATableThatLibreOfficeSavedAgainCompilesToTheSameFile) {
  std::string messages;
  if (testing_support::runCommand({"sh", "-c", "command -v soffice"}, path("which.txt"),
                                  &messages) != 0) {
    GTEST_SKIP() << "soffice (Debian package libreoffice-calc-nogui) is not installed";
  }
  // The table as gridout writes it by default, with ';', and with ',',
  // each saved with ';' and with ','.
  const std::vector<std::pair<std::string, Bytes>> songs = {{"rich", richSong()},
                                                            {"values", spreadsheetSong()}};
  for (const auto& [name, bytes] : songs) {
    const std::string direct = compiledTable(name, bytes, {}, path(name + ".csv"));
    for (char inputSeparator : {';', ','}) {
      const std::string table = path(name + "_in.csv");
      run(gridoutEntry,
          {"gridout", "-sep", std::string(1, inputSeparator), path(name + ".mid"), table});
      for (char separator : {';', ','}) {
        SCOPED_TRACE(name + " written with " + inputSeparator + ", saved with " + separator);
        const std::string savedFolder = path("saved");
        ASSERT_EQ(
            saveWithLibreOffice(folder(), table, savedFolder, inputSeparator, separator, &messages),
            0)
            << messages;
        const std::string saved = savedFolder + "/" + name + "_in.csv";
        const std::string savedText = readFileText(saved);
        // The spreadsheet did change cells: every row has all 34 of them.
        ASSERT_NE(savedText, readFileText(table));
        run(gridinEntry, {"gridin", saved, path(name + "_saved.mid")});
        EXPECT_EQ(readFileText(path(name + "_saved.mid")), direct);
      }
    }
  }
}

}  // namespace

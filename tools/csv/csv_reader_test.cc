#include "tools/csv/csv_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// The tokens of `text`, each as a letter with its text: W(word) S(;) Q B( )
// L, up to and including E.
std::string tokensOf(const std::string& text) {
  CsvReader reader(text);
  std::string out;
  for (int guard = 0; guard < 100; ++guard) {
    reader.nextToken();
    switch (reader.tokenType()) {
      case CsvTokenType::kEnd:
        return out + "E";
      case CsvTokenType::kLineEnd:
        out += "L ";
        break;
      case CsvTokenType::kBlank:
        out += "B ";
        break;
      case CsvTokenType::kQuote:
        out += "Q ";
        break;
      case CsvTokenType::kSeparator:
        out += "S(" + std::string(reader.token()) + ") ";
        break;
      case CsvTokenType::kWord:
        out += "W(" + std::string(reader.token()) + ") ";
        break;
    }
  }
  return out + "...";
}

// The rows of `text`, each field in brackets, a missing field as "-", one
// row per line; " after-quote" ends a row with text after a closing quote,
// and "unclosed at <line>" follows the last row when a quote ran to the end.
std::string rowsOf(CsvReader& reader) {
  CsvRow row;
  std::string out;
  while (reader.readRow(row)) {
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string* field = row.fieldText(i);
      out += field == nullptr ? "-" : "[" + *field + "]";
    }
    out += reader.textAfterQuote() ? " after-quote\n" : "\n";
  }
  if (reader.unclosedQuoteLine() != 0) {
    out += "unclosed at " + std::to_string(reader.unclosedQuoteLine()) + "\n";
  }
  return out;
}

std::string rowsOf(const std::string& text, bool wholeLines = true) {
  CsvReader reader(text);
  reader.wholeLines = wholeLines;
  return rowsOf(reader);
}

TEST(CsvReader, TokensFollowTheSeparatorCountedMoreOften) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case kCases[] = {
      {"", "E"},
      {"a;b", "W(a) S(;) W(b) E"},
      {"a,b", "W(a) S(,) W(b) E"},
      // Once semicolons lead, a comma is part of a word.
      {";a,b;", "S(;) W(a,b) S(;) E"},
      // Equal counts: the semicolon ends an empty word, is counted again
      // and separates.
      {",;x", "S(,) W() S(;) W(x) E"},
      {" \t\"x y\"\n", "B B Q W(x y) Q L E"},
      {"a\r\nb", "W(a) L W(b) E"},
      {"a\rb", "W(a) B W(b) E"},
      {"\xEF\xBB\xBF"
       "a",
       "W(a) E"},
      {"a\xEF\xBB\xBF", "W(a\xEF\xBB\xBF) E"},
  };
  for (const Case& c : kCases) EXPECT_EQ(tokensOf(c.text), c.tokens) << c.text;
  EXPECT_EQ(tokensOf(std::string("a\0b;", 4)), std::string("W(a\0b) S(;) E", 13));
}

TEST(CsvReader, RowsOfFieldsQuotedOrNot) {
  struct Case {
    const char* text;
    const char* rows;
  };
  const Case kCases[] = {
      {"a;b;c\n1;2;3\n", "[a][b][c]\n[1][2][3]\n"},
      {"a,b\n1,2", "[a][b]\n[1][2]\n"},
      // A separator before the line end adds no field; empty fields in
      // between are missing.
      {"a;;c;\n", "[a]-[c]\n"},
      {";;x\n", "--[x]\n"},
      // Empty and blank lines between rows are skipped.
      {"\n\n a;b\n  \n\nc;d\n\n", "[a][b]\n[c][d]\n"},
      // Quotes keep separators and line breaks; two quotes stand for one.
      {"\"a;b\";\"c\nd\";\"say \"\"hi\"\"\"\n", "[a;b][c\nd][say \"hi\"]\n"},
      {"\"a\"\"\";x\n", "[a\"][x]\n"},
      // Text after a closing quote belongs to no field and is noted; blanks
      // there are no text.
      {"\"a\"junk;b\n", "[a][b] after-quote\n"},
      {"\"a\" \t;b\nc;d\n", "[a][b]\n[c][d]\n"},
      {"\"a\" \"b\";c\nd\n", "[a][c] after-quote\n[d]\n"},
      // A stray quote: the next row's opening quote closes the text, and
      // the row after that is taken into it.
      {"e;t\n\"lyric\";\"oops\n\"NoteOn\";60\nx;y\n",
       "[e][t]\n[lyric][oops\n][60] after-quote\n[x][y]\n"},
      // Cells split by neither ',' nor ';'.
      {"\"Event\"\t\"Unit\"\n", "[Event] after-quote\n"},
      {"\"Event\"tab\"Unit\"tab\n", "[Event] after-quote\n"},
      // Blanks before a field are skipped, inside it they stay; a quote
      // inside an unquoted field belongs to it.
      {"  a b ;x\"y\n", "[a b ][x\"y]\n"},
      {"\"\";\"\"\n", "[][]\n"},
      // CR LF ends lines; a quoted field over a CR LF gets a line feed.
      {"a;b\r\nc;d\r\n", "[a][b]\n[c][d]\n"},
      {"\"x\r\ny\";z\r\n", "[x\ny][z]\n"},
      // Entities are decoded once, quoted or not.
      {"a,b,c\n\"&#38;#59;\",&#59;\n", "[a][b][c]\n[&#59;][;]\n"},
      // A quote that the end of the table closes loses its row, whose line
      // is told.
      {"a;\"b;c\nd", "unclosed at 1\n"},
      {"a;b\n\nc;\"d\"\"\n", "[a][b]\nunclosed at 3\n"},
      {"\xEF\xBB\xBF\"Event\";\"Unit\"\n", "[Event][Unit]\n"},
  };
  // Rows after the first may be taken as whole lines or token by token,
  // with the same result.
  for (const Case& c : kCases) {
    EXPECT_EQ(rowsOf(c.text), c.rows) << c.text;
    EXPECT_EQ(rowsOf(c.text, false), c.rows) << c.text;
  }
}

TEST(CsvReader, TellsTheLineWhereEachRowBegins) {
  const std::string text = "h;i\n\n\"a\nb\";c\r\nd\n";
  CsvReader reader(text);
  CsvRow row;
  ASSERT_TRUE(reader.readRow(row));
  EXPECT_EQ(reader.rowLine(), 1);
  ASSERT_TRUE(reader.readRow(row));
  EXPECT_EQ(reader.rowLine(), 3);
  ASSERT_TRUE(reader.readRow(row));
  EXPECT_EQ(reader.rowLine(), 5);
  EXPECT_FALSE(reader.readRow(row));
}

TEST(CsvReader, TellsATableWhoseLinesEndInBareCrs) {
  struct Case {
    const char* text;
    bool crOnly;
  };
  const Case kCases[] = {
      {"\"Event\";\"Unit\"\r\"Note\";0\r", true},
      {"a;b\rc;d\r\n", true},
      {"\xEF\xBB\xBF\r\ra;b\rc;d", true},
      {"a;b\r\nc;d\r", false},
      // CR CR LF, and blanks before a line feed, end a line still.
      {"a;b\r\r\nc;d\rx\r\n", false},
      {"a;b \r \nc;d\n", false},
      // A CR within quotes is text; a CR at the very end ends nothing.
      {"\"a\rb\";c\nd\n", false},
      {"a;b\r", false},
      {"", false},
      // After a header ended by LF, a bare CR outside quotes before an
      // event word, quoted or not, up to the next separator; any other
      // bare CR belongs to its cell.
      {"a;b\nc;d\r\"Note\";e\r", true},
      {"a;b\nc;d\rmeta\n", true},
      {"a;b\nc;d;\r  Endtrack  \r", true},
      {"a,b\nc,\"d\"\rText,e\r", true},
      {"a;b\nc;d\rx;e\r", false},
      {"a;b\nc;d\rNoteOnly;e\n", false},
      {"a;b\nc;d\rNote,e;f\n", false},
      {"a;b\nc;\"d\rNote\";e\n", false},
      {"a;b\nc;\"d\"\"\rNote\";e\n", false},
  };
  for (const Case& c : kCases) {
    for (bool wholeLines : {true, false}) {
      CsvReader reader{std::string_view(c.text)};
      reader.wholeLines = wholeLines;
      CsvRow row;
      while (reader.readRow(row) && !reader.linesEndWithCrOnly()) {
      }
      EXPECT_EQ(reader.linesEndWithCrOnly(), c.crOnly) << c.text;
    }
    // Through a stream in small pieces, as from a pipe: the bytes after a
    // CR are looked at as they come.
    for (size_t pieceSize : {1, 3}) {
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      std::fputs(c.text, file);
      std::rewind(file);
      CsvReader reader(file, pieceSize);
      CsvRow row;
      while (reader.readRow(row) && !reader.linesEndWithCrOnly()) {
      }
      EXPECT_EQ(reader.linesEndWithCrOnly(), c.crOnly) << c.text << " in pieces of " << pieceSize;
      std::fclose(file);
    }
  }
}

// The row that shows the lines to end in bare CRs is the last one read,
// whichever way the rows are read: the reader does not go on giving rows
// (or the same empty row for ever) past it.
TEST(CsvReader, ReadsNoRowPastTheOneThatShowsBareCrs) {
  struct Case {
    const char* text;
    const char* rows;
  };
  const Case kCases[] = {
      {"a;b\nc;d\rNote;e;f\ng;h\n", "[a][b]\n[c][d\rNote][e][f]\n"},
      {"a;b\nc;\"d\"\rText;;x\ny\n", "[a][b]\n[c][d]-[x] after-quote\n"},
      {"\"Event\";\"Unit\"\r\"Note\";0\r", "[Event][Unit][0\r] after-quote\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(rowsOf(c.text, true), c.rows) << c.text;
    EXPECT_EQ(rowsOf(c.text, false), c.rows) << c.text;
  }
}

TEST(CsvReader, ReadsAFileAcrossItsPieces) {
  // Fields that straddle the 1 MiB pieces, and a CR LF split by a piece end.
  std::string text = "\"Event\";\"Text\"\n";
  std::string expected = "[Event][Text]\n";
  std::string longText(1 << 20, 'x');
  text += "Text;\"" + longText + "\"\r\n";
  expected += "[Text][" + longText + "]\n";
  std::string filler((size_t{3} << 20) - 1 - text.size(), 'a');
  text += filler + "\r\nb;c\n";
  expected += "[" + filler + "]\n[b][c]\n";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::rewind(file);
  CsvReader reader(file);
  std::string rows = rowsOf(reader);
  std::fclose(file);
  EXPECT_FALSE(reader.readFailed());
  EXPECT_TRUE(rows == expected) << "rows differ";
}

TEST(CsvReader, ReadsTheSameRowsWhateverThePieceSize) {
  // A byte order mark, quoted fields with separators, doubled quotes and
  // line breaks, CR LF ends and a last line without one: every
  // boundary of pieces of 1 to 9 bytes falls somewhere inside them.
  const std::string text =
      "\xEF\xBB\xBF\"Event\";Text;\"Unit\"\r\n"
      "Text;\"a;b \"\"c\"\"\r\nd\";12\r\n"
      "  \r\n"
      "Lyric;x&amp;y;\n"
      "\"\";long-word-across-pieces;7";
  const std::string expected = rowsOf(text);
  ASSERT_EQ(expected,
            "[Event][Text][Unit]\n[Text][a;b \"c\"\nd][12]\n[Lyric][x&amp][y]\n[][long-word-across-"
            "pieces][7]\n");
  for (size_t piece = 1; piece <= 9; ++piece) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::rewind(file);
    CsvReader reader(file, piece);
    EXPECT_EQ(rowsOf(reader), expected) << piece;
    EXPECT_FALSE(reader.readFailed());
    std::fclose(file);
  }
}

TEST(CsvReader, WholeLinesAreReadAsTheTokensReadThem) {
  // Random tables of the characters that matter, read with and without
  // taking whole lines at once: the rows and the separator counts (seen in
  // the rows that follow) must agree.
  // Every other table holds only the separator in force, quotes and
  // letters, on lines of up to 80 bytes: the lines most tables hold. Every
  // fifth holds long texts, with now and then a byte that a quoted cell
  // looks at.
  std::mt19937 random(11);
  static constexpr std::string_view kAlphabet = ";;;;,,,\"\"  \t\r\n\n&#59;ab";
  for (int round = 0; round < 6000; ++round) {
    // A first line of separators gives one of them a lead, as a header does.
    const char separator = random() % 2 == 0 ? ';' : ',';
    std::string text(random() % 30, separator);
    text += "\n";
    const bool plain = round % 2 == 1;
    const bool longTexts = round % 5 == 0;
    std::string alphabet = plain ? std::string(3, separator) + "\"\"abcd" : std::string(kAlphabet);
    if (longTexts) alphabet = std::string(kAlphabet) + std::string(200, 'x');
    int lines = 1 + static_cast<int>(random() % 6);
    for (int line = 0; line < lines; ++line) {
      int length = static_cast<int>(random() % (longTexts ? 300 : plain ? 80 : 30));
      for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
      text += random() % 4 == 0 ? "\r\n" : "\n";
    }
    CsvReader whole(text);
    CsvReader tokens(text);
    tokens.wholeLines = false;
    ASSERT_EQ(rowsOf(whole), rowsOf(tokens)) << text;
  }
}

TEST(CsvReader, QuotedTextsWithEntitiesAreReadAsTheTokensReadThem) {
  // Lines of texts, most of them quoted, made of entities whole, cut short
  // or out of range, runs of letters of every length, separators, doubled
  // quotes and stray ampersands, so that entities, quotes and line ends fall
  // at every place of the sixteen-byte blocks, near the end of the input
  // too.
  static constexpr std::string_view kPieces[] = {
      "&doublequote;",
      "&#9;",
      "&#38;",
      "&#233;",
      "&#0065;",
      "&#256;",
      "&#2560;",
      "&#;",
      "&#65",
      "&doub",
      "&",
      "&&#35;",
      "\"\"",
      ";",
      ",",
      " ",
      "\r",
      "a",
      "bcdefgh",
      "ijklmnopqrstuvw",
      "&#195;&#169;",
      "x,y;z",
  };
  std::mt19937 random(29);
  for (int round = 0; round < 3000; ++round) {
    const char separator = random() % 2 == 0 ? ';' : ',';
    std::string text(20 + random() % 30, separator);
    text += "\n";
    const int lines = 1 + static_cast<int>(random() % 5);
    for (int line = 0; line < lines; ++line) {
      text += "Text";
      text += separator;
      // Every fourth text unquoted, its entities decoded all the same.
      const bool quoted = random() % 4 != 0;
      if (quoted) text += '"';
      const int pieces = static_cast<int>(random() % 40);
      for (int i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
      // Mostly closed where the line ends; now and then text after the
      // closing quote, or no closing quote at all.
      const unsigned ending = random() % 8;
      if (quoted) text += ending == 0 ? "" : ending == 1 ? "\"x" : "\"";
      if (random() % 2 == 0) text += std::string(1, separator) + "5";
      text += random() % 4 == 0 ? "\r\n" : "\n";
    }
    CsvReader whole(text);
    CsvReader tokens(text);
    tokens.wholeLines = false;
    ASSERT_EQ(rowsOf(whole), rowsOf(tokens)) << text;
  }
}

TEST(CsvReader, LongLinesCountTheOtherSeparatorAsTheTokensDo) {
  // The lead of the separator in force shrinks line by line where the
  // other one starts tokens: at a line's start, after blanks, quotes, CRs
  // and the leading separator, in lines longer than 64 bytes. Where the
  // counts differ by one, the rows after them split differently.
  static constexpr std::string_view kPieces[] = {
      ";", " ;", "\t ;", "x;", "\";\"", "\r;", ", ;", ",;", "word", "\"quoted text\"", ",", "  ",
  };
  std::mt19937 random(5);
  for (int round = 0; round < 3000; ++round) {
    std::string text(40 + random() % 60, ',');
    text += "\n";
    const int lines = 2 + static_cast<int>(random() % 8);
    for (int line = 0; line < lines; ++line) {
      const int pieces = 20 + static_cast<int>(random() % 40);
      for (int i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
      text += random() % 4 == 0 ? "\r\n" : "\n";
    }
    CsvReader whole(text);
    CsvReader tokens(text);
    tokens.wholeLines = false;
    ASSERT_EQ(rowsOf(whole), rowsOf(tokens)) << text;
  }
}

}  // namespace

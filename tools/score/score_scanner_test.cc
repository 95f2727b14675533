/*
 * Drives ScoreScanner over small texts and checks what it yields. scanText runs one scan to its
 * end and returns three results: the tokens, each rendered as a short string by describe; the
 * report lines, which PrintingReporter writes to the same temporary file as the scanner's own
 * lines; and whatever the scanner writes to its echo stream. One table-driven test compares these
 * results for many inline texts. The ScoreIncludeTest fixture writes real files into a temporary
 * folder to exercise "#include <path>" directives, line counting per file, byte order marks,
 * unclosed comments and the limits on include depth and count.
 */
#include "tools/score/score_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

// Prints the reports as the compiler does, among the scanner's own lines.
class PrintingReporter : public ScoreErrorReporter {
 public:
  // The scanner pointer cannot be passed here, because the scanner itself takes the reporter in
  // its constructor, so callers set the public scanner field afterwards.
  explicit PrintingReporter(std::FILE* stream) : stream_(stream) {}
  void reportScoreError(std::string_view message) override {
    std::string line = "Line " + std::to_string(scanner->lineNumber()) + " at '" +
                       scanner->tokenText() + "': " + std::string(message) + "\n";
    // fwrite with an explicit size writes every byte of the line, including any zero byte or byte
    // above 0x7F that the token text holds.
    std::fwrite(line.data(), 1, line.size(), stream_);
  }
  // Must point at the scanner before start or next is called; scanText and the unclosed-comment
  // test set it right after building the scanner.
  const ScoreScanner* scanner = nullptr;

 private:
  std::FILE* stream_;
};

// Renders a token as its kind's tag followed by its value, so the expected strings in the tests
// stay short. For example, a number token with value 31 gives "N31", and "+012" with value 10
// gives "S(+012)10". Kinds not listed fall to the default and show only their text, which is how
// keywords and punctuation appear.
std::string describe(const ScoreToken& token) {
  // Formats the token's value in decimal for the tags below.
  auto v = [&] { return std::to_string(token.value); };
  switch (token.kind) {
    case ScoreTokenKind::kAbort:
      return "ABORT";
    case ScoreTokenKind::kNumber:
      return "N" + v();
    case ScoreTokenKind::kSignedNumber:
      return "S(" + token.text + ")" + v();
    case ScoreTokenKind::kString:
      return "str'" + token.text + "'";
    case ScoreTokenKind::kNote:
      return "note(" + token.text + ")" + v();
    case ScoreTokenKind::kProgramValue:
      return "prog" + v();
    case ScoreTokenKind::kHexByte:
      return "hex" + v();
    case ScoreTokenKind::kBeats:
      return "beats" + v();
    case ScoreTokenKind::kController:
      // Controllers show their keyword and controller number, for example "volume/ctl7".
      return token.text + "/ctl" + v();
    case ScoreTokenKind::kModeWord:
    case ScoreTokenKind::kBankWord:
      // These kinds carry a second value, shown after a comma, for example "AllNotesOff/123,0" or
      // "BankD/0,1".
      return token.text + "/" + v() + "," + std::to_string(token.value2);
    case ScoreTokenKind::kTextMeta:
    case ScoreTokenKind::kSystemWord:
    case ScoreTokenKind::kResetWord:
      return token.text + "/" + v();
    default:
      return token.text;
  }
}

// Holds the rendered tokens joined by single spaces, one entry per report line, and the raw echo
// output.
struct Scan {
  std::string tokens;
  std::vector<std::string> reports;
  std::string echo;
};

// Scans `text` (as the main file "score.txt") to its end.
Scan scanText(const std::string& text, const score_files::FileIdentity& identity = {}) {
  Scan scan;
  // Reports and the scanner's own lines share the messages file, so their order is kept. The echo
  // file collects what the scanner echoes, such as the "12" that the HexMode case expects.
  std::FILE* messages = std::tmpfile();
  std::FILE* echo = std::tmpfile();
  PrintingReporter reporter(messages);
  {
    // The scanner lives only in this block, so it is destroyed before its files are read back and
    // closed.
    ScoreScanner scanner(reporter, messages, echo);
    reporter.scanner = &scanner;
    scanner.start("score.txt", text, identity);
    // The guard caps the scan at a million tokens, so a scanner that never returns kEnd fails the
    // test instead of hanging it.
    for (int guard = 0; guard < 1000000; ++guard) {
      ScoreTokenKind kind = scanner.next();
      if (kind == ScoreTokenKind::kEnd) break;
      // The space goes only between tokens, so a text that yields none gives an empty string.
      if (!scan.tokens.empty()) scan.tokens += ' ';
      scan.tokens += describe(scanner.token());
    }
  }
  // Rewinds to the start and reads every byte back. Closing a tmpfile also removes it.
  auto readBack = [](std::FILE* file) {
    std::string content;
    std::rewind(file);
    int c;
    while ((c = std::fgetc(file)) != EOF) content += static_cast<char>(c);
    std::fclose(file);
    return content;
  };
  scan.echo = readBack(echo);
  std::string printed = readBack(messages);
  // Everything but the first "Compiling" line goes with the reports.
  size_t lineEnd = printed.find('\n');
  // Every scan must first print exactly this line; it is checked once here and kept out of each
  // case's expected reports.
  EXPECT_EQ(printed.substr(0, lineEnd), "Compiling score.txt");
  size_t start = lineEnd + 1;
  // Each remaining line becomes one report. The reporter ends every line with "\n", so each one is
  // cut at its newline.
  while (start < printed.size()) {
    size_t end = printed.find('\n', start);
    scan.reports.push_back(printed.substr(start, end - start));
    start = end + 1;
  }
  return scan;
}

// A table row: a name for the trace, the input text and the expected tokens. Reports and echo
// default to empty, so most rows leave them out.
struct Case {
  const char* name;
  std::string text;
  std::string tokens;
  std::vector<std::string> reports = {};
  std::string echo = "";
};

// Note values count 12 per octave from 0 at C0, and a note with no octave takes octave 5. So E0
// gives 4, A4 gives 4*12+9=57, C and C5 both give 60, and G10 gives 127. Numbers read "0x", "$"
// and a leading zero as prefixes: "010" gives 8, while "089" gives 89 and "0x" gives N0 followed
// by the word x.
const Case kCases[] = {
    {"KeywordCase",
     "tempo Tempo TEMPO tempO mthd MTHD MThd mtrk\n",
     "tempo Tempo mthd MThd mtrk",
     {"Line 1 at 'TEMPO': unknown keyword TEMPO", "Line 1 at 'tempO': unknown keyword tempO",
      "Line 1 at 'MTHD': unknown keyword MTHD"}},
    {"KeywordCasePatterns",
     "SMPTEOfs SmptEofs PSRMeta AllNotesOff ALLNOTESOFF LowRPN GM2Reset BankD bankdrums SysHex\n",
     "SMPTEOfs SmptEofs PSRMeta AllNotesOff/123,0 LowRPN/ctl100 GM2Reset/1 BankD/0,1 "
     "bankdrums/62,0 SysHex",
     {"Line 1 at 'ALLNOTESOFF': unknown keyword ALLNOTESOFF"}},
    {"KeywordGroups", "cuepoint Devicename timingclock localon hbank reverb left right on off\n",
     "cuepoint/7 Devicename/9 timingclock/248 localon/122,127 hbank/ctl0 reverb/ctl91 left right "
     "on off"},
    {"KeywordDelimiters",
     "volume7 volume 7 mtrk(3) tempo;end",
     "volume/ctl7 N7 mtrk ( N3 ) tempo ;",
     {"Line 1 at 'volume7': unknown keyword volume7", "Line 1 at 'end': unknown keyword end"}},
    {"KeywordNeedsDelimiterButMthdDoesNot", "end mthd", "end mthd"},
    {"MthdGluedToAWordIsAStrayWord",
     "mthdend\n",
     "",
     {"Line 1 at 'mthdend': unknown keyword mthdend"}},
    {"Numbers", "0x1F $1F 010 089 +012 -012 0 07 $ff 0X10 + 12 -0 +$1F -$1f +0x1F 0x 4294967295\n",
     "N31 N31 N8 N89 S(+012)10 S(-012)-10 N0 N7 N255 N16 + N12 S(-0)0 S(+$1F)31 S(-$1f)-31 "
     "S(+0x1F)31 N0 x N4294967295"},
    {"NumbersBeyond32Bits",
     "4294967296 $100000000;\n",
     "N0 N0 ;",
     {"Line 1 at '4294967296': number does not fit 32 bits: 4294967296",
      "Line 1 at '$100000000': number does not fit 32 bits: $100000000"}},
    {"NotesAndAccidentalsByLetter",
     "c C5 a4 G10 As4 Es2 Ab Des Hes Fis C# c#5 h Gis-1 Aes e0\n",
     "note(C)60 note(C5)60 note(A4)57 note(G10)127 note(As4)56 note(Es2)27 note(Ab)68 "
     "note(Des)61 note(Hes)70 note(Fis)66 note(C#)61 note(C#5)61 note(H)71 note(Gis-1)0 "
     "note(Aes)68 note(E0)4",
     {"Line 1 at 'Gis-1': note Gis-1 out of range C-1..C9"}},
    {"AccidentalsThatTheLetterDoesNotTake",
     "As Es Cb Ces Fb Bis E# Hs4 CIS C5x C20\n",
     "note(E)64",
     {"Line 1 at 'As': unknown keyword As", "Line 1 at 'Es': unknown keyword Es",
      "Line 1 at 'Cb': unknown keyword Cb", "Line 1 at 'Ces': unknown keyword Ces",
      "Line 1 at 'Fb': unknown keyword Fb", "Line 1 at 'Bis': unknown keyword Bis",
      "Line 1 at '#': invalid character #", "Line 1 at 'Hs4': unknown keyword Hs4",
      "Line 1 at 'CIS': unknown keyword CIS", "Line 1 at 'C5x': unknown keyword C5x",
      "Line 1 at 'C20': unknown keyword C20"}},
    {"NoteOutOfRange",
     "C-1 c-\n",
     "note(C-1)0 note(C)60 -",
     {"Line 1 at 'C-1': note C-1 out of range C-1..C9"}},
    {"TieRules",
     "Ab x x1 X\n",
     "note(Ab)68 x",
     {"Line 1 at 'x1': unknown keyword x1", "Line 1 at 'X': unknown keyword X"}},
    {"Strings",
     "\"a\\x41\\\"b\\\\\" \"\" \"\\x4\" \"\\x4g\"\n",
     "str'aA\"b\\' str'' str'x4' str'x4g'",
     {"Line 1 at 'x4': invalid escape in string: \\x needs two hexadecimal digits",
      "Line 1 at 'x4g': invalid escape in string: \\x needs two hexadecimal digits"}},
    {"StringsDoNotSpanLines",
     "\"xy\nzz\"\n",
     "",
     {"Line 1 at '\"': invalid character \"", "Line 1 at 'xy': unknown keyword xy",
      "Line 2 at 'zz': unknown keyword zz", "Line 2 at '\"': invalid character \""}},
    {"Comments",
     "a /* x\n y */ b // c\n d /* \n\n */ zz\n",
     "note(A)69 note(B)71 note(D)62",
     {"Line 5 at 'zz': unknown keyword zz"}},
    {"CommentOpenAtTheEnd", "a /* b\nc", "note(A)69"},
    {"SlashesOnTheLastLine", "c //", "note(C)60 / /"},
    {"Beats",
     "beats 120 beats 120.001 /* 499997 */ beats\n90 /* 666672 */ Beats 90 /*666670*/ beats;\n",
     "beats500000 beats499997 beats666666 beats666670 ;",
     {"Line 2 at 'beats': unknown keyword beats"}},
    {"BeatsTooSmall",
     "beats 0.5\n",
     "beats500000",
     {"Line 1 at 'beats 0.5': beats value is too small (< 1.0)"}},
    {"ProgramValues",
     "program A11 program\n 5 program C11 program B88 program Drums program Piano "
     "program GrandPno program Dr3 program $10 program 0x10 program Stadium!! program A11x\n",
     "program prog1 program prog5 program prog1 program prog128 program prog1 program prog1 "
     "program prog1 program prog26 program prog16 program prog16 program prog127 program ABORT",
     {"Line 2 at 'A11x': invalid program name A11x"}},
    {"ProgramModeSkipsOtherCharacters",
     "program / 3 c\n",
     "program prog3 note(C)60",
     {"Line 1 at '/': invalid character /"}},
    {"ProgramNameIsCaseSensitive",
     "program drums c\n",
     "program ABORT",
     {"Line 1 at 'drums': invalid program name drums"}},
    {"HexMode",
     "syshex 7F f7 12G  10 /* eox 5\n",
     "syshex hex127 hex247 hex16 eox N5",
     {"Line 1 at 'G': invalid hexadecimal digit G", "Line 1 at '/': invalid hexadecimal digit /",
      "Line 1 at '*': invalid hexadecimal digit *"},
     "12"},
    {"Punctuation", "( ) : [ ] / ; . + - * x\n", "( ) : [ ] / ; . + - * x"},
    {"CarriageReturns",
     "c\r\nzz\r\nd\re\n",
     "note(C)60 note(D)62 note(E)64",
     {"Line 2 at 'zz': unknown keyword zz"}},
    {"InvalidCharacters",
     "$ @ \x80 $z\n",
     "",
     {"Line 1 at '$': invalid character $", "Line 1 at '@': invalid character @",
      "Line 1 at '\x80': invalid character \x80", "Line 1 at '$': invalid character $",
      "Line 1 at 'z': unknown keyword z"}},
    {"ZeroByte",
     std::string("c\n\0d\n", 5),
     "note(C)60 note(D)62",
     {"Line 2 at '\\0': zero byte in the score text"}},
    {"ZeroByteInStringsAndComments",
     std::string("\"a\0b\" /* x\n\0 */ // \0\nc\n", 23),
     std::string("str'a\0b' note(C)60", 18),
     {"Line 1 at '\\0': zero byte in the score text",
      "Line 2 at '\\0': zero byte in the score text",
      "Line 2 at '\\0': zero byte in the score text"}},
    {"IncludeNeedsBlankAndLineFeed",
     "#include<q>\n#include <q>",
     "",
     {"Line 1 at '#': invalid character #", "Line 1 at 'include': unknown keyword include",
      "Line 1 at '<': invalid character <", "Line 1 at 'q': unknown keyword q",
      "Line 1 at '>': invalid character >", "Line 2 at '#': invalid character #",
      "Line 2 at 'include': unknown keyword include", "Line 2 at '<': invalid character <",
      "Line 2 at 'q': unknown keyword q", "Line 2 at '>': invalid character >"}},
    // A line read once for its unclosed strings and directives gives the
    // same reports for each of them, and the next line is read afresh.
    {"BadLinesReportEachQuoteAndDirective",
     "\"\\\"\\\n\"b\" c\n#include <#include <\n#include <q>",
     "str'b' note(C)60",
     {"Line 1 at '\"': invalid character \"", "Line 1 at '\\': invalid character \\",
      "Line 1 at '\"': invalid character \"", "Line 1 at '\\': invalid character \\",
      "Line 3 at '#': invalid character #", "Line 3 at 'include': unknown keyword include",
      "Line 3 at '<': invalid character <", "Line 3 at '#': invalid character #",
      "Line 3 at 'include': unknown keyword include", "Line 3 at '<': invalid character <",
      "Line 4 at '#': invalid character #", "Line 4 at 'include': unknown keyword include",
      "Line 4 at '<': invalid character <", "Line 4 at 'q': unknown keyword q",
      "Line 4 at '>': invalid character >"}},
};

// Each row is scanned from scratch under its own SCOPED_TRACE, so a failure names the row whose
// tokens, reports or echo differ.
TEST(ScoreScannerTest, ScansTheTableOfTexts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scan scan = scanText(c.text);
    EXPECT_EQ(scan.tokens, c.tokens);
    EXPECT_EQ(scan.reports, c.reports);
    EXPECT_EQ(scan.echo, c.echo);
  }
}

// Builds a 20000-character string literal with many escapes, to show that string tokens have no
// fixed length limit.
TEST(ScoreScannerTest, TakesStringsOfAnyLength) {
  std::string body(20000, 'a');
  // Replaces four characters at positions 0, 100, …, 19900 with the escape "\x00", which gives 200
  // escapes.
  for (size_t i = 0; i < body.size(); i += 100) body.replace(i, 4, "\\x00");
  Scan scan = scanText("\"" + body + "\" c\n");
  ASSERT_EQ(scan.reports.size(), 0u);
  // Each four-character escape decodes to a single byte, so the string content shrinks by 200*3
  // bytes, from 20000 to 19400. The "str''" wrapper adds 5 characters and " note(C)60" adds 10.
  EXPECT_EQ(scan.tokens.size(), std::string("str''").size() + 20000 - 200 * 3 + 10);
  // A zero byte followed by "aaa" shows that "\x00" decodes to a real zero byte inside the token
  // text.
  EXPECT_NE(scan.tokens.find(std::string("\0aaa", 4)), std::string::npos);
}

// directive builds an include line for a file in the temporary folder; write stores a file there
// and returns its full path.
class ScoreIncludeTest : public testing_support::TempFolderTest {
 protected:
  std::string directive(const std::string& name) { return "#include <" + path(name) + ">"; }
  std::string write(const std::string& name, const std::string& text) {
    testing_support::writeFileText(path(name), text);
    return path(name);
  }
};

TEST_F(ScoreIncludeTest, CountsLinesPerFileAndGoesOnAfterTheDirective) {
  write("inc.txt", "d\r\n\r\nyy /* still\n");
  Scan scan = scanText("c\n" + directive("inc.txt") + " rest ignored\nzz */ e\n");
  EXPECT_EQ(scan.tokens, "note(C)60 note(D)62 note(E)64");
  std::vector<std::string> expected = {"Including " + path("inc.txt"),
                                       "Line 3 at 'yy': unknown keyword yy"};
  EXPECT_EQ(scan.reports, expected);
}

TEST_F(ScoreIncludeTest, IncludedFilesNestAndLineNumbersComeBack) {
  write("inner.txt", "\n\nii\n");
  write("outer.txt", "o\n" + directive("inner.txt") + "\noo\n");
  Scan scan = scanText("\n" + directive("outer.txt") + "\nmm\n");
  std::vector<std::string> expected = {
      "Including " + path("outer.txt"),     "Line 1 at 'o': unknown keyword o",
      "Including " + path("inner.txt"),     "Line 3 at 'ii': unknown keyword ii",
      "Line 3 at 'oo': unknown keyword oo", "Line 3 at 'mm': unknown keyword mm"};
  EXPECT_EQ(scan.reports, expected);
}

TEST_F(ScoreIncludeTest, SkipsAByteOrderMarkAtTheStartOfEachFile) {
  write("inc.txt",
        "\xEF\xBB\xBF"
        "d\n");
  Scan scan = scanText(
      "\xEF\xBB\xBF"
      "c\n" +
      directive("inc.txt") +
      "\n\xEF\xBB\xBF"
      "e\n");
  EXPECT_EQ(scan.tokens, "note(C)60 note(D)62 note(E)64");
  // Anywhere else the mark's bytes stay invalid characters.
  std::vector<std::string> expected = {
      "Including " + path("inc.txt"), "Line 3 at '\xEF': invalid character \xEF",
      "Line 3 at '\xBB': invalid character \xBB", "Line 3 at '\xBF': invalid character \xBF"};
  ASSERT_EQ(scan.reports.size(), 4u);
  EXPECT_EQ(scan.reports, expected);
}

// unclosedCommentLine reports, once the scan has ended, where a comment that is still open began,
// and -1 when none is open.
TEST_F(ScoreIncludeTest, TellsWhereACommentLeftOpenBegan) {
  struct Case {
    std::string text;
    long line;  // -1: the text does not end in a comment
  };
  write("open.txt", "\n/* open\n");
  write("closed.txt", "/* closed */\n");
  const Case cases[] = {
      {"c\n\nd /* never\nclosed\n", 3},        {"/* one */ c /* two */", -1},
      {directive("open.txt") + "\nc\n", 0},    {directive("open.txt") + "\nc */ /* again", 2},
      {directive("closed.txt") + "\nc\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::FILE* messages = std::tmpfile();
    PrintingReporter reporter(messages);
    // Only the final line number matters here, so the scanner's lines, its echo and the reports
    // all share one file.
    ScoreScanner scanner(reporter, messages, messages);
    reporter.scanner = &scanner;
    scanner.start("score.txt", c.text);
    // Drains every token so the scanner reaches the end before the query.
    while (scanner.next() != ScoreTokenKind::kEnd) {
    }
    EXPECT_EQ(scanner.unclosedCommentLine(), c.line);
    std::fclose(messages);
  }
}

// The report uses the whole directive as its token text, and scanning continues on the next line.
TEST_F(ScoreIncludeTest, MissingFileIsReportedAndReadingGoesOn) {
  Scan scan = scanText(directive("missing.txt") + "\nc\n");
  EXPECT_EQ(scan.tokens, "note(C)60");
  std::vector<std::string> expected = {"Line 1 at '" + directive("missing.txt") +
                                       "': cannot open include file " + path("missing.txt")};
  EXPECT_EQ(scan.reports, expected);
}

TEST_F(ScoreIncludeTest, RefusesAFileThatIncludesItselfAndACycleOfTwo) {
  std::string self = write("self.txt", directive("self.txt") + "\nc\n");
  std::string text;
  score_files::FileIdentity identity;
  std::string errorText;
  ASSERT_TRUE(score_files::readWholeFile(self, text, identity, errorText));
  Scan scan = scanText(text, identity);
  EXPECT_EQ(scan.tokens, "note(C)60");
  std::vector<std::string> expected = {"Line 1 at '" + directive("self.txt") +
                                       "': file includes itself: " + self};
  EXPECT_EQ(scan.reports, expected);

  write("a.txt", "a\n" + directive("b.txt") + "\n");
  write("b.txt", "b\n" + directive("a.txt") + "\n");
  scan = scanText(directive("a.txt") + "\n");
  EXPECT_EQ(scan.tokens, "note(A)69 note(B)71");
  expected = {"Including " + path("a.txt"), "Including " + path("b.txt"),
              "Line 2 at '" + directive("a.txt") + "': file includes itself: " + path("a.txt")};
  EXPECT_EQ(scan.reports, expected);
}

TEST_F(ScoreIncludeTest, LimitsTheNestingDepth) {
  // Each file includes the next one; the chain is longer than the limit.
  for (size_t i = 0; i < ScoreScanner::kMaxIncludeDepth + 2; ++i) {
    write("n" + std::to_string(i), directive("n" + std::to_string(i + 1)) + "\n");
  }
  Scan scan = scanText(directive("n0") + "\n");
  ASSERT_FALSE(scan.reports.empty());
  // The last report must name file n<kMaxIncludeDepth - 1>; with a limit of 8, for example, that
  // is n7.
  std::string last = "n" + std::to_string(ScoreScanner::kMaxIncludeDepth - 1);
  EXPECT_NE(scan.reports.back().find("include nesting too deep: " + path(last)), std::string::npos)
      << scan.reports.back();
}

TEST_F(ScoreIncludeTest, BoundsTheIncludesOfAWholeCompilation) {
  // Each file includes the next one twice, 30 levels deep: a billion
  // inclusions of a comment, were there no budget.
  write("f30", "// leaf\n");
  // Files are written from the leaf upwards; each fN holds two directives for fN+1, so full
  // expansion would open 2^30 leaves.
  for (int i = 29; i >= 0; --i) {
    std::string next = directive("f" + std::to_string(i + 1)) + "\n";
    write("f" + std::to_string(i), next + next);
  }
  Scan scan = scanText(directive("f0") + "\nc\n");
  // Once the budget runs out, the scan yields only ABORT, so the 'c' after the directive is never
  // reached.
  EXPECT_EQ(scan.tokens, "ABORT");
  ASSERT_FALSE(scan.reports.empty());
  size_t openings = 0;
  // rfind with a start position of 0 matches only at the start of the line, so this counts the
  // lines that begin with "Including ".
  for (const std::string& line : scan.reports) openings += line.rfind("Including ", 0) == 0;
  // Exactly kMaxIncludeOpenings files are opened in the whole scan before the final "too many
  // includes" report, which names a path under the fN files.
  EXPECT_EQ(openings, ScoreScanner::kMaxIncludeOpenings);
  EXPECT_NE(scan.reports.back().find("': too many includes: " + path("f")), std::string::npos)
      << scan.reports.back();
}

}  // namespace

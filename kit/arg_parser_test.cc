/*
 * Checks ArgParser through whole parses of argument lists against one option declaration shaped
 * like the programs' own. parseLine builds a fresh parser for each call, puts the program name
 * first as argv[0] and runs parse on the section "Settings", so no state carries from one case to
 * the next. The table test compares success, the exact message, every stored value and the
 * positionals. The settings tests write an ini file into the fixture's Documents folder and check
 * that stored values pass the same checks as typed ones and that the command line wins.
 */
#include "kit/arg_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/platform.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolderTest;
using testing_support::writeFileText;
using Strings = std::vector<std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;

// A declaration shaped like the programs' own.
void declareOptions(ArgParser& parser) {
  // Declaration order matters here: "-v" and "-val" select values, and only the full "-version"
  // selects version. "-ver" fails because version must be typed whole and "ver" is no prefix of
  // "values".
  parser.addOption("version", ArgKind::Boolean);
  parser.addOption("v*alues", ArgKind::Boolean);
  parser.addOption("track*s", ArgKind::Text, true);
  // channels and chords both accept "-ch", and the cases expect chords, declared later, to take
  // it. "-c" and "-cha" reach only channels.
  parser.addOption("c*hannels", ArgKind::Text, true);
  parser.addOption("ch*ords", ArgKind::Boolean);
  // A bare -firstprog stores "0". A typed value must read as an unsigned number, so "-1" and "12x"
  // fail, while " 12 " is stored with its spaces.
  parser.addOption("firstprog*ramnumber", ArgKind::Number);
  parser.addOption("h*elp", ArgKind::Boolean);
  // There is no '*' in this pattern, so only the exact "-?" selects it.
  parser.addOption("?", ArgKind::Boolean);
  // Stored positionals come from the settings keys FILES1, FILES2 and so on. The bound of two
  // counts stored and typed positionals together.
  parser.positionalPrefix = "FILES";
  parser.maxPositionals = 2;
}

// Keeps the parser after the parse so that tests can read its values and positionals back.
struct ParseResult {
  bool ok;
  std::string error;
  ArgParser parser;
};

ParseResult parseLine(const Strings& args, const std::string& settingsPath = "") {
  // The error starts as "stale", so a success that failed to empty errorText would not match the
  // expected "".
  ParseResult result{false, "stale", {}};
  declareOptions(result.parser);
  // argv[0] is the program name, which parse keeps as programPath. The pointers into `args` stay
  // valid for the whole parse because `args` outlives the call.
  std::vector<const char*> argv = {"ledgerout"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  result.ok = result.parser.parse("Settings", static_cast<int>(argv.size()), argv.data(),
                                  settingsPath, result.error);
  return result;
}

// Brackets each argument so that empty ones still show in failure labels: {"", "-v"} gives
// "[][-v]".
std::string describe(const Strings& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

TEST(ArgParserTest, ParsesCommandLines) {
  struct Case {
    Strings args;
    const char* error;  // "" for success
    Values values;
    Strings positionals;
  };
  // The last case shows that what was stored before a failure stays. The value of -v and the first
  // two positionals are kept when the third exceeds maxPositionals.
  const Case kCases[] = {
      // Abbreviations, and the exact name beating a shorter pattern.
      {{"-v"}, "", {{"values", "1"}}, {}},
      {{"-val"}, "", {{"values", "1"}}, {}},
      {{"-version"}, "", {{"version", "1"}}, {}},
      {{"-ver"}, "invalid option: -ver", {}, {}},
      {{"-vx"}, "invalid option: -vx", {}, {}},
      {{"-Tracks"}, "invalid option: -Tracks", {}, {}},
      {{"--v"}, "invalid option: --v", {}, {}},
      {{"-?", "-h"}, "", {{"?", "1"}, {"help", "1"}}, {}},
      // A later, longer option takes a text that both accept.
      {{"-c", "1"}, "", {{"channels", "1"}}, {}},
      {{"-ch"}, "", {{"chords", "1"}}, {}},
      {{"-cha", "2"}, "", {{"channels", "2"}}, {}},
      // Values after '=' or in the next argument.
      {{"-tracks=1,2"}, "", {{"tracks", "1,2"}}, {}},
      {{"-track", "1,2"}, "", {{"tracks", "1,2"}}, {}},
      {{"-tracks=a=b"}, "", {{"tracks", "a=b"}}, {}},
      {{"-tracks="}, "", {{"tracks", ""}}, {}},
      {{"-tracks", "-x"}, "", {{"tracks", "-x"}}, {}},
      {{"-tracks"}, "option needs a value parameter: -tracks", {}, {}},
      {{"-track=1", "-track=2"}, "", {{"tracks", "2"}}, {}},
      // Typed values.
      {{"-v=no"}, "", {{"values", "no"}}, {}},
      {{"-v=maybe"}, "option needs a value true/false/yes/no/1/0: -values", {}, {}},
      {{"-v="}, "option needs a value true/false/yes/no/1/0: -values", {}, {}},
      {{"-firstprog"}, "", {{"firstprogramnumber", "0"}}, {}},
      {{"-firstprog= 12 "}, "", {{"firstprogramnumber", " 12 "}}, {}},
      {{"-firstprog=12x"}, "option needs a number value: -firstprogramnumber", {}, {}},
      {{"-firstprog=-1"}, "option needs a number value: -firstprogramnumber", {}, {}},
      // Positionals: '/' starts a path, and the first positional ends the options.
      {{"/track", "a.mid"}, "", {}, {"/track", "a.mid"}},
      {{"a.mid", "-v"}, "", {}, {"a.mid", "-v"}},
      {{"-", "x"}, "", {}, {"-", "x"}},
      {{"", "-v"}, "", {}, {"", "-v"}},
      {{"-v", "a", "b", "c"}, "invalid argument: c", {{"values", "1"}}, {"a", "b"}},
  };
  for (const Case& c : kCases) {
    ParseResult result = parseLine(c.args);
    std::string label = describe(c.args);
    // The case's error text decides both checks: an empty text means the parse must succeed.
    EXPECT_EQ(result.ok, *c.error == '\0') << label;
    EXPECT_EQ(result.error, c.error) << label;
    // Comparing the map's size makes sure that no option outside the listed ones got a value.
    EXPECT_EQ(result.parser.values.size(), c.values.size()) << label;
    for (const auto& [name, value] : c.values) {
      EXPECT_EQ(result.parser.getValue(name, "<none>"), value) << label << " " << name;
    }
    EXPECT_EQ(result.parser.positionals, c.positionals) << label;
  }
}

TEST(ArgParserTest, ReadsTypedValuesBack) {
  // Values are stored as typed, and the getters read them afterwards. NEIN is no boolean word, so
  // getBool gives false, and "1e1" reads back as 10.
  ParseResult result = parseLine({"-v=NEIN", "-ch=yes", "-firstprog=1e1", "-track", "x"});
  ASSERT_TRUE(result.ok) << result.error;
  const ArgParser& parser = result.parser;
  EXPECT_FALSE(parser.getBool("values"));
  EXPECT_TRUE(parser.getBool("chords"));
  EXPECT_FALSE(parser.getBool("help"));    // not given
  EXPECT_FALSE(parser.getBool("tracks"));  // "x" is no boolean
  EXPECT_EQ(parser.getInt("firstprogramnumber"), 10);
  EXPECT_EQ(parser.getInt("tracks"), -1);
  EXPECT_EQ(parser.getInt("help"), -1);
  EXPECT_EQ(parser.getValue("help", "dflt"), "dflt");
  EXPECT_EQ(parser.programPath, "ledgerout");
}

// Runs parseArgs alone for the lower positional bound, then runs whole parses on the same parser.
// parse empties values and positionals first, while the required flag set on tracks stays.
TEST(ArgParserTest, ReportsMissingArgumentsAndRequiredOptions) {
  ArgParser parser;
  declareOptions(parser);
  parser.minPositionals = 1;
  std::string error;
  const char* argv[] = {"prog", "-v"};
  EXPECT_FALSE(parser.parseArgs(2, argv, error));
  EXPECT_EQ(error, "not enough arguments");

  parser.minPositionals = 0;
  // options[2] is tracks, the third option declared.
  parser.options[2].required = true;
  EXPECT_FALSE(parser.parse("Settings", 2, argv, "", error));
  EXPECT_EQ(error, "required option missing: -tracks");
  const char* withTracks[] = {"prog", "-tracks=1"};
  EXPECT_TRUE(parser.parse("Settings", 2, withTracks, "", error));
  EXPECT_EQ(error, "");
  // With argc 0 and no argv there is neither a program name nor an argument, and with
  // minPositionals 0 that succeeds.
  EXPECT_TRUE(parser.parseArgs(0, nullptr, error));
}

// The abbreviation length is the index of the first '*', and every '*' is dropped from the name:
// "a*b*c" gives "abc" with length 1.
TEST(ArgParserTest, SetsPatterns) {
  ArgOption option;
  option.setPattern("track*s");
  EXPECT_EQ(option.name, "tracks");
  EXPECT_EQ(option.abbreviationLength, 5);
  option.setPattern("version");
  EXPECT_EQ(option.name, "version");
  EXPECT_EQ(option.abbreviationLength, 0);
  option.setPattern("a*b*c");
  EXPECT_EQ(option.name, "abc");
  EXPECT_EQ(option.abbreviationLength, 1);
}

// The settings file sits in the Documents folder the fixture provides. writeSettings puts the
// [Settings] header first, matching the section parseLine asks for.
class ArgParserSettingsTest : public TempFolderTest {
 protected:
  std::string settingsPath() const { return documentsFolder() + "/ledgerout.ini"; }
  void writeSettings(const std::string& body) {
    ASSERT_TRUE(writeFileText(settingsPath(), "[Settings]\n" + body));
  }
};

TEST_F(ArgParserSettingsTest, TakesStoredPositionalsInKeyOrder) {
  // Key number sets the order, not the order in the file, and the lower-case key files1 is still
  // taken as the first.
  writeSettings("FILES3=c.mid\nfiles1=a.mid\n");
  ParseResult result = parseLine({"-v"}, settingsPath());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.parser.positionals, (Strings{"a.mid", "c.mid"}));

  // Two stored positionals already fill maxPositionals, so one typed positional is one too many.
  result = parseLine({"x.mid"}, settingsPath());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "invalid argument: x.mid");
}

TEST_F(ArgParserSettingsTest, KeepsStoredPositionalsBeyondTheBound) {
  // Stored positionals are not held to maxPositionals: three are kept. Keys stop at FILES1000, so
  // FILES1001 is never read.
  writeSettings("FILES1=a\nFILES2=b\nFILES1000=z\nFILES1001=never\n");
  ParseResult result = parseLine({}, settingsPath());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.parser.positionals, (Strings{"a", "b", "z"}));
}

TEST_F(ArgParserSettingsTest, LetsTheCommandLineWin) {
  // The stored value of channels is empty, and the test expects it to be absent afterwards. help=0
  // passes the boolean check and reads as false.
  writeSettings("tracks=1-3;5\nvalues=yes\nchannels=\nhelp=0\n");
  ParseResult result = parseLine({"-track", "7", "a.mid"}, settingsPath());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.parser.getValue("tracks", ""), "7");
  EXPECT_TRUE(result.parser.getBool("values"));
  EXPECT_FALSE(result.parser.getBool("help"));
  EXPECT_EQ(result.parser.getValue("channels", "<none>"), "<none>");  // empty is absent
  EXPECT_EQ(result.parser.positionals, Strings{"a.mid"});
}

TEST_F(ArgParserSettingsTest, ChecksStoredValuesLikeTypedOnes) {
  writeSettings("values=maybe\n");
  ParseResult result = parseLine({}, settingsPath());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "option needs a value true/false/yes/no/1/0: -values");
  // writeSettings replaces the whole file and parseLine makes a fresh parser, so the second run
  // sees only the bad number.
  writeSettings("firstprogramnumber=x\n");
  result = parseLine({}, settingsPath());
  EXPECT_EQ(result.error, "option needs a number value: -firstprogramnumber");
}

// A missing file and a file without a [Settings] section both read nothing and do not fail.
TEST_F(ArgParserSettingsTest, ReadsNothingWithoutAFileOrSection) {
  ParseResult result = parseLine({"a"}, settingsPath());  // no file
  EXPECT_TRUE(result.ok);
  ASSERT_TRUE(writeFileText(settingsPath(), "[Other]\nvalues=1\nFILES1=x\n"));
  result = parseLine({"a"}, settingsPath());
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.parser.values.empty());
  EXPECT_EQ(result.parser.positionals, Strings{"a"});
}

// A bare relative name is refused even when a file of that name stands in the current folder.
TEST_F(ArgParserSettingsTest, NeverReadsSettingsFromTheCurrentFolder) {
  // Without a Documents folder a program's settings path is the bare name.
  ASSERT_TRUE(writeFileText(path("ledgerout.ini"), "[Settings]\nvalues=1\nFILES1=planted\n"));
  std::string saved = platform::currentFolder();
  // The previous folder is restored before the checks, so later tests do not run inside the
  // temporary folder.
  ASSERT_EQ(chdir(folder().c_str()), 0);
  ParseResult result = parseLine({}, "ledgerout.ini");
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.parser.values.empty());
  EXPECT_TRUE(result.parser.positionals.empty());
}

}  // namespace

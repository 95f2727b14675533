/*
 * Tests CommandTemplate, which turns command words or text with {NAME.FIELD} placeholders into a
 * shell script and a readable line. build joins words into shell text and quotes the words that
 * need it, and setText takes such text as it is. script, expand and hasLeftoverPlaceholder are
 * called only after setText or build has stored the text. script replaces each placeholder with a
 * ${BATCHMILL_...} reference, quoted to suit the quotes around it. expand puts the values of both
 * paths in environment entries and shows them, shell-quoted, in a one-line display.
 */
#include "tools/collection/command_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts "in" and "out" before the words; the expected texts below hold only the words after them,
// so build keeps the first two entries out of the text.
std::vector<std::string> withFolders(std::vector<std::string> words) {
  words.insert(words.begin(), {"in", "out"});
  return words;
}

TEST(CommandTemplateTest, BuildsTheTemplateFromTheCommandWords) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  // A word with a blank, quote or control byte is single-quoted, and a single quote inside becomes
  // '\''. An empty word adds nothing but its separator, so {"a", "", "b"} gives "a  b" with two
  // blanks.
  const Case kCases[] = {
      {{"convert", "-o", "{OUTPUT.PATH}"}, "convert -o {OUTPUT.PATH}"},
      {{"cat", "My Song.mid"}, "cat 'My Song.mid'"},
      {{"say", "a\"b"}, "say 'a\"b'"},
      {{"say", "it's"}, "say 'it'\\''s'"},
      {{"x", "a\tb", "c\nd"}, "x 'a\tb' 'c\nd'"},
      // Shell operators given as words of their own keep their meaning.
      {{"ledgerout", "{INPUT.PATH}", ">", "{OUTPUT.PATH}", "&&", "echo", "ok"},
       "ledgerout {INPUT.PATH} > {OUTPUT.PATH} && echo ok"},
      {{"a", "", "b"}, "a  b"},
      {{"", ""}, " "},
      {{""}, ""},
      {{}, ""},
  };
  for (const Case& c : kCases) {
    CommandTemplate commandTemplate;
    // build returns true exactly when the text is not empty: {"", ""} gives " " and true, while
    // {""} and {} give "" and false.
    EXPECT_EQ(commandTemplate.build(withFolders(c.words)), !c.text.empty());
    EXPECT_EQ(commandTemplate.text(), c.text);
  }
}

TEST(CommandTemplateTest, PlaceholdersBecomeReferencesChosenByTheirQuoteContext) {
  struct Case {
    std::string text;
    std::string script;
  };
  // Outside quotes a placeholder becomes "${VAR}"; inside double quotes it becomes a bare ${VAR};
  // inside single quotes the quote is closed, "${VAR}" is added and the quote is reopened, giving
  // ''"${VAR}"''. Outside single quotes, {QUOTE} becomes a double quote.
  const Case kCases[] = {
      {"cat {INPUT.PATH}", "cat \"${BATCHMILL_INPUT_PATH}\""},
      {"cat \"{INPUT.PATH}\"", "cat \"${BATCHMILL_INPUT_PATH}\""},
      {"cat '{INPUT.PATH}'", "cat ''\"${BATCHMILL_INPUT_PATH}\"''"},
      {"cat {QUOTE}{OUTPUT.FOLDER}{OUTPUT.FILENAME}.txt{QUOTE}",
       "cat \"${BATCHMILL_OUTPUT_FOLDER}${BATCHMILL_OUTPUT_FILENAME}.txt\""},
      {"{OUTPUT.FOLDER}{OUTPUT.FILENAMEWITHEXT}",
       "\"${BATCHMILL_OUTPUT_FOLDER}\"\"${BATCHMILL_OUTPUT_FILENAMEWITHEXT}\""},
      {"x {INPUT.FILEEXT} {OUTPUT.FILEEXT} {INPUT.FILENAME}",
       "x \"${BATCHMILL_INPUT_FILEEXT}\" \"${BATCHMILL_OUTPUT_FILEEXT}\" "
       "\"${BATCHMILL_INPUT_FILENAME}\""},
      // An escaped quote inside a single-quoted word does not lose the state.
      {"'it'\\''s {INPUT.PATH}'", "'it'\\''s '\"${BATCHMILL_INPUT_PATH}\"''"},
      {"'it'\\''s' {INPUT.PATH}", "'it'\\''s' \"${BATCHMILL_INPUT_PATH}\""},
      {"\\\"{INPUT.PATH}", "\\\"\"${BATCHMILL_INPUT_PATH}\""},
      {"\"a\\\"{INPUT.PATH}\"", "\"a\\\"${BATCHMILL_INPUT_PATH}\""},
      // A double quote inside single quotes is plain text, and so is {QUOTE}.
      {"'\"' {INPUT.PATH}", "'\"' \"${BATCHMILL_INPUT_PATH}\""},
      {"'{QUOTE}' {INPUT.PATH}", "'\"' \"${BATCHMILL_INPUT_PATH}\""},
      {"\"'\" {INPUT.PATH}", "\"'\" \"${BATCHMILL_INPUT_PATH}\""},
      // A backslash that escapes nothing inside double quotes cannot take the
      // reference's '$'.
      {"\"\\{INPUT.PATH}\"", "\"\\\\${BATCHMILL_INPUT_PATH}\""},
      {"\"\\\\{INPUT.PATH}\"", "\"\\\\${BATCHMILL_INPUT_PATH}\""},
      {"\\{QUOTE}{INPUT.PATH}", "\\\"\"${BATCHMILL_INPUT_PATH}\""},
      // A '$' before a placeholder stands for itself; "$$" keeps its meaning.
      {"x ${INPUT.PATH}", "x \\$\"${BATCHMILL_INPUT_PATH}\""},
      {"\"${INPUT.PATH}\"", "\"\\$${BATCHMILL_INPUT_PATH}\""},
      {"'${INPUT.PATH}'", "'$'\"${BATCHMILL_INPUT_PATH}\"''"},
      {"x $${INPUT.PATH}", "x $$\"${BATCHMILL_INPUT_PATH}\""},
      {"x \\${INPUT.PATH}", "x \\$\"${BATCHMILL_INPUT_PATH}\""},
  };
  for (const Case& c : kCases) {
    CommandTemplate commandTemplate;
    commandTemplate.setText(c.text);
    EXPECT_EQ(commandTemplate.script(), c.script) << c.text;
    // None of these texts may leave a placeholder unreplaced.
    EXPECT_FALSE(commandTemplate.hasLeftoverPlaceholder()) << c.text;
  }
}

TEST(CommandTemplateTest, PlaceholdersThatCannotBeReplacedAreLeftOver) {
  // Lower-case names, unknown fields such as NAME, a missing closing brace and an escaped brace
  // all count as leftover.
  const std::string kLeftOver[] = {
      "x {input.path}",   "x {INPUT.NAME}", "x {Output.Path} {INPUT.PATH}", "x {INPUT.PATH",
      "x \\{INPUT.PATH}",  // its brace is escaped
  };
  for (const std::string& text : kLeftOver) {
    CommandTemplate commandTemplate;
    commandTemplate.setText(text);
    EXPECT_TRUE(commandTemplate.hasLeftoverPlaceholder()) << text;
  }
  CommandTemplate valid;
  // An extra opening brace before a placeholder stays as text and is not counted as a leftover.
  valid.setText("x {INPUT.PATH} Output {{OUTPUT.PATH}");
  EXPECT_FALSE(valid.hasLeftoverPlaceholder());
}

TEST(CommandTemplateTest, ValuesTravelInTheEnvironmentAndShowInTheDisplay) {
  CommandTemplate commandTemplate;
  commandTemplate.setText(
      "conv {INPUT.PATH} {INPUT.FOLDER} {INPUT.FILENAME} {INPUT.FILEEXT} "
      "{OUTPUT.FILENAMEWITHEXT} \"{OUTPUT.PATH}\" '{OUTPUT.FOLDER}'");
  // The environment holds ten entries, five for each path in the order PATH, FOLDER, FILENAME,
  // FILEEXT, FILENAMEWITHEXT. The folder keeps its trailing slash. In the display, a '$' in a
  // value is escaped inside double quotes, while single-quoted values are shown as they are.
  const ExpandedCommand command = commandTemplate.expand("/in/Song A.mid", "/out/it's $x.txt");
  const std::vector<EnvironmentEntry> kEnvironment = {
      {"BATCHMILL_INPUT_PATH", "/in/Song A.mid"},
      {"BATCHMILL_INPUT_FOLDER", "/in/"},
      {"BATCHMILL_INPUT_FILENAME", "Song A"},
      {"BATCHMILL_INPUT_FILEEXT", ".mid"},
      {"BATCHMILL_INPUT_FILENAMEWITHEXT", "Song A.mid"},
      {"BATCHMILL_OUTPUT_PATH", "/out/it's $x.txt"},
      {"BATCHMILL_OUTPUT_FOLDER", "/out/"},
      {"BATCHMILL_OUTPUT_FILENAME", "it's $x"},
      {"BATCHMILL_OUTPUT_FILEEXT", ".txt"},
      {"BATCHMILL_OUTPUT_FILENAMEWITHEXT", "it's $x.txt"},
  };
  EXPECT_EQ(command.environment, kEnvironment);
  EXPECT_EQ(command.script, commandTemplate.script());
  EXPECT_EQ(command.display,
            "conv \"/in/Song A.mid\" /in/ \"Song A\" .mid \"it's \\$x.txt\" "
            "\"/out/it's \\$x.txt\" '/out/'");
}

// The shown line is shell text that passes the script's arguments: a value
// never joins the text around it into an expansion.
TEST(CommandTemplateTest, TheDisplayQuotesAValueAgainstTheTextAroundIt) {
  struct Case {
    std::string text;
    std::string input;
    std::string display;
  };
  // With input "in/$(touch P).mid", the folder "in/" and the filename "$(touch P)" join around a
  // backslash. The backslash is doubled and the '$' escaped, so the shown text runs no
  // substitution. Values next to '~', '=' or another value are quoted so they stay separate words.
  const Case kCases[] = {
      {"echo \"{INPUT.FOLDER}\\{INPUT.FILENAME}.txt\"", "in/$(touch P).mid",
       "echo \"in/\\\\\\$(touch P).txt\""},
      {"echo \"{INPUT.FILENAME}\\{INPUT.FILEEXT}\"", "in/x", "echo \"x\\\\\""},
      {"echo \"C:\\dir\" {INPUT.PATH}", "x.mid", "echo \"C:\\dir\" x.mid"},
      {"echo ${INPUT.PATH}", "tree/x.mid", "echo \\$\"tree/x.mid\""},
      {"echo \"${INPUT.PATH}\"", "tree/x.mid", "echo \"\\$tree/x.mid\""},
      {"echo ~{INPUT.FILENAME}", "root.mid", "echo ~\"root\""},
      {"echo {INPUT.FILENAME}", "a=b.mid", "echo \"a=b\""},
      {"echo {INPUT.FILENAME}{INPUT.FILEEXT}", "a.mid", "echo \"a\"\".mid\""},
      {"echo {INPUT.PATH};echo>{INPUT.FILENAME}", "in/a.mid", "echo in/a.mid;echo>a"},
  };
  for (const Case& c : kCases) {
    CommandTemplate commandTemplate;
    commandTemplate.setText(c.text);
    EXPECT_EQ(commandTemplate.expand(c.input, "out").display, c.display) << c.text;
  }
}

TEST(CommandTemplateTest, TheDisplayIsOneLineWhateverTheName) {
  CommandTemplate commandTemplate;
  commandTemplate.setText("cp '{INPUT.PATH}' {OUTPUT.PATH}");
  // The display escapes a newline as \n, a tab as \t and the byte 0x1B as \x1B. A single quote
  // inside single quotes becomes '\''.
  const ExpandedCommand command = commandTemplate.expand("in/a'b\nc\x1b.mid", "out/x\ty");
  EXPECT_EQ(command.display, "cp 'in/a'\\''b\\nc\\x1B.mid' \"out/x\\ty\"");
}

TEST(CommandTemplateTest, APathWithoutFolderHasAnEmptyFolder) {
  // The five values are path, folder, filename, extension and filename with extension. Only the
  // last dot makes the extension, so "archive.tar.gz" gives "archive.tar" and ".gz".
  const PlaceholderValues values = expandPlaceholders("archive.tar.gz");
  EXPECT_EQ(values,
            (PlaceholderValues{"archive.tar.gz", "", "archive.tar", ".gz", "archive.tar.gz"}));
  // A dot in the folder part is no extension: for "a.b/c" the value at index 3, the extension, is
  // empty.
  EXPECT_EQ(expandPlaceholders("a.b/c")[3], "");
}

}  // namespace

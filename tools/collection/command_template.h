// The command template of batchmill: the command line the user writes once,
// with placeholders where the paths of the current input file and of its
// output file belong, and its expansion for one file.
//
// A file name never reaches the shell's parser. The template is shell text;
// it is scanned once, tracking the quote state as /bin/sh does, and every
// placeholder becomes a reference to an environment variable, written so
// that the shell expands it as one piece of text whatever its context. The
// values travel in the command's environment. So the shell text is the same
// for every file, and a name such as "a;rm -rf ~.mid" or "{INPUT.PATH}.mid"
// is data.
//
// Placeholders (exact, upper case, with their braces), for the path P of the
// input file ("{INPUT.") or of its output file ("{OUTPUT."):
//   PATH}             P
//   FOLDER}           the folder of P with its trailing '/'
//   FILENAME}         the file name without folder and extension
//   FILEEXT}          the extension with its '.'
//   FILENAMEWITHEXT}  the file name with its extension
// and "{QUOTE}", which stands for one double quote in the shell text.
#ifndef TOOLS_COLLECTION_COMMAND_TEMPLATE_H_
#define TOOLS_COLLECTION_COMMAND_TEMPLATE_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One variable of a command's environment: name and value.
using EnvironmentEntry = std::pair<std::string, std::string>;

// The command line for one file.
struct ExpandedCommand {
  // The shell text; the same for every file.
  std::string script;
  // The values of the ten path placeholders, under the names the script
  // refers to (BATCHMILL_INPUT_PATH, BATCHMILL_OUTPUT_FOLDER, ...).
  std::vector<EnvironmentEntry> environment;
  // The command as a user reads it: the values put in where the script
  // refers to them, quoted as the shell needs them, so that this line given
  // to /bin/sh passes the arguments the script passes; every control byte is
  // written as a backslash escape ("\n", "\x1B"), so that it is one line
  // (and a line with such a name is no longer the same command).
  std::string display;
};

// The five path placeholders of one prefix, in the order PATH, FOLDER,
// FILENAME, FILEEXT, FILENAMEWITHEXT.
using PlaceholderValues = std::array<std::string, 5>;

// Returns the values of the five placeholders of one prefix for the path `path`.
PlaceholderValues expandPlaceholders(std::string_view path);

// Returns `word` as the template shows it: unchanged when it holds none of
// blank, TAB, CR, LF, '"' and '\'', else between single quotes with every
// inner '\'' written '\'' (quote, backslash, quote, quote). So '>', '|' and
// "&&" given as words of their own keep their meaning to the shell.
std::string quoteTemplateWord(std::string_view word);

class CommandTemplate {
 public:
  // Sets the template from `positionals` from the third on (the first two
  // are the folders), each made a word by quoteTemplateWord and joined with
  // one blank. An empty word adds nothing but its blank. Returns whether the
  // template is not empty.
  bool build(const std::vector<std::string>& positionals);

  // Sets the template to the shell text `text` as it stands.
  void setText(std::string_view text);

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  // Returns whether the template holds `placeholder` (exact case).
  bool contains(std::string_view placeholder) const;

  // The shell text, with every placeholder replaced by its reference.
  const std::string& script() const { return script_; }

  // Returns whether the shell text still holds "{INPUT" or "{OUTPUT" in any
  // case: a misspelt or lower-case placeholder, an unknown part name such as
  // {INPUT.NAME}, or a placeholder after a backslash outside quotes (its
  // brace is escaped, so it cannot be replaced). No command of such a
  // template may run.
  bool hasLeftoverPlaceholder() const;

  // Returns the command line for the input file `input` and its output file
  // `output`.
  ExpandedCommand expand(std::string_view input, std::string_view output) const;

 private:
  // The quote state of the shell at a placeholder.
  enum class Context { kUnquoted, kSingleQuoted, kDoubleQuoted };

  // A stretch of template text, or one placeholder.
  struct Piece {
    std::string script;    // text pieces: the shell text
    std::string display;   // text pieces: the text as the user wrote it
    int placeholder = -1;  // 0..9 for a placeholder piece, else -1
    Context context = Context::kUnquoted;
    // Unquoted placeholders: a word of its own, between the start or end of
    // the text, blanks and the shell's operator bytes.
    bool standsAlone = false;
  };

  void addText(std::string_view script, std::string_view display);

  // Adds the '$' at `at` of `text` (with its second '$' when it is "$$") as
  // text outside single quotes; returns the bytes taken.
  size_t addDollar(std::string_view text, size_t at);

  std::string text_;
  std::string script_;
  std::vector<Piece> pieces_;
};

#endif  // TOOLS_COLLECTION_COMMAND_TEMPLATE_H_

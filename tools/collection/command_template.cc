#include "tools/collection/command_template.h"

#include <cstdio>

#include "kit/paths.h"
#include "kit/strings.h"

namespace {

struct PlaceholderName {
  std::string_view text;      // as the template writes it
  std::string_view variable;  // the environment variable that carries it
};

// Index i < 5 is an input placeholder, i + 5 the same part of the output.
constexpr std::array<PlaceholderName, 10> kPlaceholders = {{
    {"{INPUT.PATH}", "BATCHMILL_INPUT_PATH"},
    {"{INPUT.FOLDER}", "BATCHMILL_INPUT_FOLDER"},
    {"{INPUT.FILENAME}", "BATCHMILL_INPUT_FILENAME"},
    {"{INPUT.FILEEXT}", "BATCHMILL_INPUT_FILEEXT"},
    {"{INPUT.FILENAMEWITHEXT}", "BATCHMILL_INPUT_FILENAMEWITHEXT"},
    {"{OUTPUT.PATH}", "BATCHMILL_OUTPUT_PATH"},
    {"{OUTPUT.FOLDER}", "BATCHMILL_OUTPUT_FOLDER"},
    {"{OUTPUT.FILENAME}", "BATCHMILL_OUTPUT_FILENAME"},
    {"{OUTPUT.FILEEXT}", "BATCHMILL_OUTPUT_FILEEXT"},
    {"{OUTPUT.FILENAMEWITHEXT}", "BATCHMILL_OUTPUT_FILENAMEWITHEXT"},
}};

constexpr std::string_view kQuote = "{QUOTE}";

// Returns the index of the placeholder that starts at `at`, or -1.
int placeholderAt(std::string_view text, size_t at) {
  for (size_t i = 0; i < kPlaceholders.size(); ++i) {
    if (text.substr(at).starts_with(kPlaceholders[i].text)) return static_cast<int>(i);
  }
  return -1;
}

bool quoteAt(std::string_view text, size_t at) { return text.substr(at).starts_with(kQuote); }

// Bytes that keep their backslash's meaning inside double quotes.
bool escapableInDoubleQuotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

std::string singleQuoteInner(std::string_view value) { return replaceAll(value, "'", "'\\''"); }

std::string doubleQuoteInner(std::string_view value) {
  std::string text;
  for (char c : value) {
    if (c == '$' || c == '`' || c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text;
}

// Bytes that end a shell word where the template is not quoted.
bool endsWord(char c) { return std::string_view(" \t\n;&|<>()").find(c) != std::string_view::npos; }

// Returns whether `value` is a word the shell reads as it stands wherever a
// word may stand: not empty, and only of [A-Za-z0-9_%+,./:@-].
bool isPlainWord(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("_%+,./:@-").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

}  // namespace

PlaceholderValues expandPlaceholders(std::string_view path) {
  return {std::string(path), directoryPart(path), nameWithoutExtension(path), extensionPart(path),
          fileNamePart(path)};
}

std::string quoteTemplateWord(std::string_view word) {
  if (word.find_first_of(" \t\r\n\"'") == std::string_view::npos) return std::string(word);
  std::string quoted = "'";
  quoted += singleQuoteInner(word);
  quoted += '\'';
  return quoted;
}

bool CommandTemplate::build(const std::vector<std::string>& positionals) {
  std::string text;
  for (size_t i = 2; i < positionals.size(); ++i) {
    if (i > 2) text += ' ';
    text += quoteTemplateWord(positionals[i]);
  }
  setText(text);
  return !text_.empty();
}

void CommandTemplate::addText(std::string_view script, std::string_view display) {
  if (pieces_.empty() || pieces_.back().placeholder >= 0) pieces_.emplace_back();
  pieces_.back().script += script;
  pieces_.back().display += display;
}

size_t CommandTemplate::addDollar(std::string_view text, size_t at) {
  if (text.substr(at).starts_with("$$")) {
    addText("$$", "$$");
    return 2;
  }
  // A placeholder's value is no parameter name: a '$' before it stands for
  // itself, in the script as where the line is shown.
  const std::string_view dollar = placeholderAt(text, at + 1) >= 0 ? "\\$" : "$";
  addText(dollar, dollar);
  return 1;
}

void CommandTemplate::setText(std::string_view text) {
  text_ = std::string(text);
  pieces_.clear();
  Context state = Context::kUnquoted;
  size_t at = 0;
  while (at < text.size()) {
    const int placeholder = placeholderAt(text, at);
    if (placeholder >= 0) {
      const size_t end = at + kPlaceholders[placeholder].text.size();
      Piece piece;
      piece.placeholder = placeholder;
      piece.context = state;
      piece.standsAlone =
          (at == 0 || endsWord(text[at - 1])) && (end == text.size() || endsWord(text[end]));
      pieces_.push_back(piece);
      at = end;
      continue;
    }
    if (quoteAt(text, at)) {
      // A double quote: literal inside single quotes, else it opens or
      // closes a double-quoted stretch.
      if (state == Context::kUnquoted) {
        state = Context::kDoubleQuoted;
      } else if (state == Context::kDoubleQuoted) {
        state = Context::kUnquoted;
      }
      addText("\"", "\"");
      at += kQuote.size();
      continue;
    }
    const char c = text[at];
    switch (state) {
      case Context::kSingleQuoted:
        if (c == '\'') state = Context::kUnquoted;
        addText(text.substr(at, 1), text.substr(at, 1));
        ++at;
        break;
      case Context::kDoubleQuoted:
        if (c == '"') {
          state = Context::kUnquoted;
          addText("\"", "\"");
          ++at;
        } else if (c == '\\' && quoteAt(text, at + 1)) {
          addText("\\\"", "\\\"");
          at += 1 + kQuote.size();
        } else if (c == '\\' && at + 1 < text.size() && escapableInDoubleQuotes(text[at + 1])) {
          addText(text.substr(at, 2), text.substr(at, 2));
          at += 2;
        } else if (c == '\\') {
          // A backslash that escapes nothing is itself; written doubled, it
          // cannot take the '$' of a reference that follows it, nor, where
          // the line is shown, the escape of a value's first byte.
          addText("\\\\", placeholderAt(text, at + 1) >= 0 ? "\\\\" : "\\");
          ++at;
        } else if (c == '$') {
          at += addDollar(text, at);
        } else {
          addText(text.substr(at, 1), text.substr(at, 1));
          ++at;
        }
        break;
      case Context::kUnquoted:
        if (c == '\\' && quoteAt(text, at + 1)) {
          addText("\\\"", "\\\"");
          at += 1 + kQuote.size();
        } else if (c == '\\') {
          // The escaped byte is taken as it stands, also the brace of a
          // placeholder, which then stays in the text as a leftover.
          const size_t length = at + 1 < text.size() ? 2 : 1;
          addText(text.substr(at, length), text.substr(at, length));
          at += length;
        } else if (c == '$') {
          at += addDollar(text, at);
        } else {
          if (c == '\'') state = Context::kSingleQuoted;
          if (c == '"') state = Context::kDoubleQuoted;
          addText(text.substr(at, 1), text.substr(at, 1));
          ++at;
        }
        break;
    }
  }

  script_.clear();
  for (const Piece& piece : pieces_) {
    if (piece.placeholder < 0) {
      script_ += piece.script;
      continue;
    }
    const std::string reference =
        "${" + std::string(kPlaceholders[piece.placeholder].variable) + "}";
    switch (piece.context) {
      case Context::kUnquoted:
        script_ += "\"" + reference + "\"";
        break;
      case Context::kDoubleQuoted:
        script_ += reference;
        break;
      case Context::kSingleQuoted:
        script_ += "'\"" + reference + "\"'";
        break;
    }
  }
}

bool CommandTemplate::contains(std::string_view placeholder) const {
  return text_.find(placeholder) != std::string::npos;
}

bool CommandTemplate::hasLeftoverPlaceholder() const {
  return containsNoCase("{INPUT", script_) || containsNoCase("{OUTPUT", script_);
}

ExpandedCommand CommandTemplate::expand(std::string_view input, std::string_view output) const {
  const PlaceholderValues inputValues = expandPlaceholders(input);
  const PlaceholderValues outputValues = expandPlaceholders(output);
  auto valueOf = [&](int placeholder) -> const std::string& {
    return placeholder < 5 ? inputValues[placeholder] : outputValues[placeholder - 5];
  };

  ExpandedCommand command;
  command.script = script_;
  for (size_t i = 0; i < kPlaceholders.size(); ++i) {
    command.environment.emplace_back(std::string(kPlaceholders[i].variable),
                                     valueOf(static_cast<int>(i)));
  }
  std::string display;
  for (const Piece& piece : pieces_) {
    if (piece.placeholder < 0) {
      display += piece.display;
      continue;
    }
    const std::string& value = valueOf(piece.placeholder);
    switch (piece.context) {
      case Context::kUnquoted:
        // Shown bare only as a word of its own that the shell leaves as
        // it is: next to other text a bare value could become part of an
        // assignment, a tilde or a brace expansion.
        if (piece.standsAlone && isPlainWord(value)) {
          display += value;
        } else {
          display += '"' + doubleQuoteInner(value) + '"';
        }
        break;
      case Context::kDoubleQuoted:
        display += doubleQuoteInner(value);
        break;
      case Context::kSingleQuoted:
        display += singleQuoteInner(value);
        break;
    }
  }
  command.display = escapeControlBytes(display);
  return command;
}

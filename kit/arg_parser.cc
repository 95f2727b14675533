/*
 * Collects program options into `values` (text keyed by option name) and `positionals`, first from
 * one section of a settings file, then from the command line. Options are declared by a pattern
 * whose '*' marks the shortest accepted abbreviation. parse runs the settings, the arguments and
 * the required check in that order, so a command-line value overwrites the same key from the
 * settings. setValue checks Boolean and Number values when they are stored, and getBool and getInt
 * parse the stored text again when it is asked for.
 */
#include "kit/arg_parser.h"

#include <algorithm>
#include <optional>

#include "kit/numbers.h"
#include "kit/paths.h"
#include "kit/settings_file.h"
#include "kit/strings.h"
#include "kit/text_message.h"

namespace {

// Settings keys run from prefix+"1" to prefix+"1000". A missing number is skipped, not taken as
// the end.
constexpr int kMaxStoredPositionals = 1000;

// Returns the message `wording` followed by `suffix` and `subject`.
std::string argMessage(const char* wording, const char* suffix, std::string_view subject) {
  // The translated wording comes first, then the suffix, then the escaped subject.
  std::string message = TextMessage(wording, kArgDomain).textWithSuffix(suffix);
  // What the user typed, or a settings file holds, is quoted escaped.
  message += escapeControlBytes(subject);
  return message;
}

// Length of the common leading run. For example, "lim=5" and "limit" give 3.
size_t sharedPrefix(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Whether only blanks follow `cursor` up to the end of `text`.
bool onlyBlanksAfter(const char* cursor, const std::string& text) {
  skipSpaces(cursor);
  return cursor == text.c_str() + text.size();
}

// A lone "-" is too short, so it is taken as a positional.
bool isOptionArgument(std::string_view argument) {
  return argument.size() >= 2 && argument[0] == '-';
}

}  // namespace

// For example, "lim*it" gives the name "limit" with abbreviationLength 3. A pattern without '*'
// gives 0, which findOption treats as needing the whole name.
void ArgOption::setPattern(std::string_view pattern) {
  size_t star = pattern.find('*');
  abbreviationLength = star == std::string_view::npos ? 0 : static_cast<int>(star);
  name.clear();
  for (char c : pattern) {
    if (c != '*') name += c;
  }
}

void ArgParser::addOption(std::string_view pattern, ArgKind kind, bool valueInNextArgument) {
  ArgOption option;
  option.setPattern(pattern);
  option.kind = kind;
  option.valueInNextArgument = valueInNextArgument;
  options.push_back(option);
}

// && stops at the first failure. Settings positionals come before command-line ones, and
// minPositionals counts both.
bool ArgParser::parse(std::string_view section, int argc, const char* const* argv,
                      const std::string& settingsPath, std::string& errorText) {
  values.clear();
  positionals.clear();
  errorText.clear();
  return readSettings(section, settingsPath, errorText) && parseArgs(argc, argv, errorText) &&
         checkRequired(errorText);
}

bool ArgParser::readSettings(std::string_view section, const std::string& settingsPath,
                             std::string& errorText) {
  errorText.clear();
  // A relative path means the Documents folder is unknown; the current
  // folder must not stand in for it, or anyone could plant settings there.
  if (!isAbsolutePath(settingsPath)) return true;
  SettingsFile settings = SettingsFile::load(settingsPath);
  for (ArgOption& option : options) {
    // A pattern of only '*' leaves an empty name, which is never looked up.
    if (option.name.empty()) continue;
    std::optional<std::string> value = settings.find(section, option.name);
    // Reading stops at the first value that fails its check. Values stored before it stay stored.
    if (value && !setValue(option, *value, errorText)) return false;
  }
  for (int n = 1; n <= kMaxStoredPositionals; ++n) {
    std::optional<std::string> value = settings.find(section, positionalPrefix + toDecimal(n));
    if (value) positionals.push_back(*value);
  }
  return true;
}

bool ArgParser::parseArgs(int argc, const char* const* argv, std::string& errorText) {
  errorText.clear();
  // With argc 0 this stays at argc, so no positional is read and no argument is reported as
  // invalid.
  int next = argc;
  if (argc > 0) {
    programPath = argv[0];
    next = 1;
    // Options are read only up to the first argument that is not an option. Everything after that
    // is positional.
    while (next < argc && isOptionArgument(argv[next])) {
      std::string_view argument = argv[next++];
      std::string_view text = argument.substr(1);
      int index = findOption(text);
      if (index < 0) {
        errorText = argMessage("invalid option", ": ", argument);
        return false;
      }
      ArgOption& option = options[static_cast<size_t>(index)];
      // For "-lim=5": text "lim=5" shares 3 with "limit", text[3] is '=', and the value is "5".
      size_t typed = sharedPrefix(text, option.name);
      if (typed < text.size()) {  // findOption accepted it, so text[typed] is '='
        if (!setValue(option, text.substr(typed + 1), errorText)) return false;
      } else if (option.valueInNextArgument) {
        if (next >= argc) {
          errorText = argMessage("option needs a value parameter", ": -", option.name);
          return false;
        }
        // The next argument is used even when it starts with '-'.
        if (!setValue(option, argv[next++], errorText)) return false;
      } else {
        // A bare option stores a fixed value without going through setValue's check: "1" for
        // Boolean, "0" for Number, or empty text.
        const char* bare = option.kind == ArgKind::Boolean  ? "1"
                           : option.kind == ArgKind::Number ? "0"
                                                            : "";
        values[option.name] = std::string(bare);
        option.given = true;
      }
    }
    // A negative maxPositionals counts as 0. Arguments beyond the cap are left over and reported
    // as invalid below.
    while (next < argc && positionals.size() < static_cast<size_t>(std::max(maxPositionals, 0))) {
      positionals.push_back(argv[next++]);
    }
  }
  if (positionals.size() < static_cast<size_t>(std::max(minPositionals, 0))) {
    errorText = TextMessage("not enough arguments", kArgDomain).text();
    return false;
  }
  if (next < argc) {
    errorText = argMessage("invalid argument", ": ", argv[next]);
    return false;
  }
  return true;
}

// An option counts as given whether it came from the settings or from the command line.
bool ArgParser::checkRequired(std::string& errorText) {
  for (const ArgOption& option : options) {
    if (option.required && !option.given) {
      errorText = argMessage("required option missing", ": -", option.name);
      return false;
    }
  }
  return true;
}

// Accepts an option when the text matches at least its abbreviation length and stops at the text's
// end or at '='. With "v*alues", "val" matches but "valuesx" does not. A later option replaces an
// earlier match only if its name is longer than that match's shared length.
int ArgParser::findOption(std::string_view text) const {
  int best = -1;
  size_t bestLength = 0;
  for (size_t k = 0; k < options.size(); ++k) {
    const ArgOption& option = options[k];
    if (option.name.size() <= bestLength) continue;
    size_t shared = sharedPrefix(text, option.name);
    size_t needed = option.abbreviationLength > 0 ? static_cast<size_t>(option.abbreviationLength)
                                                  : option.name.size();
    if (shared >= needed && (shared == text.size() || text[shared] == '=')) {
      best = static_cast<int>(k);
      bestLength = shared;
    }
  }
  return best;
}

// Text values are stored unchecked, even when empty. Either way the typed text is stored as given,
// not normalized. On failure the previous value stays.
bool ArgParser::setValue(ArgOption& option, std::string_view value, std::string& errorText) {
  std::string text(value);
  if (option.kind == ArgKind::Boolean) {
    const char* cursor = text.c_str();
    bool flag = false;
    if (text.empty() || !parseBool(cursor, flag) || !onlyBlanksAfter(cursor, text)) {
      errorText = argMessage("option needs a value true/false/yes/no/1/0", ": -", option.name);
      return false;
    }
  } else if (option.kind == ArgKind::Number) {
    const char* cursor = text.c_str();
    int32_t number = 0;
    if (text.empty() || !parseUnsigned(cursor, number) || !onlyBlanksAfter(cursor, text)) {
      errorText = argMessage("option needs a number value", ": -", option.name);
      return false;
    }
  }
  values[option.name] = std::move(text);
  option.given = true;
  return true;
}

std::string ArgParser::getValue(std::string_view name, std::string_view defaultValue) const {
  auto found = values.find(name);
  return found == values.end() ? std::string(defaultValue) : found->second;
}

// A missing or empty value is false, as is text that does not parse as a whole boolean.
bool ArgParser::getBool(std::string_view name) const {
  auto found = values.find(name);
  if (found == values.end() || found->second.empty()) return false;
  const char* cursor = found->second.c_str();
  bool flag = false;
  return parseBool(cursor, flag) && onlyBlanksAfter(cursor, found->second) && flag;
}

// Returns -1 when the value is missing, empty or not a whole unsigned number.
int32_t ArgParser::getInt(std::string_view name) const {
  auto found = values.find(name);
  if (found == values.end() || found->second.empty()) return -1;
  int32_t number = -1;
  return parseUnsignedWhole(found->second, number) ? number : -1;
}

// Arbitrary bytes as a settings file read into the options of a program (as
// ledgerout declares them, with a number option besides): reading succeeds
// exactly when every value found passes its option's check, and then stores
// every value found and the stored positionals in number order. The values
// given as "-name=value" on a command line instead must give the same
// result, and a command line given after the settings wins.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/arg_parser.h"
#include "kit/settings_file.h"
#include "kit/strings.h"

namespace {

using fuzz_support::finding;

constexpr char kSection[] = "Settings";

ArgParser declaredParser() {
  ArgParser parser;
  parser.addOption("track*s", ArgKind::Text, true);
  parser.addOption("channel*s", ArgKind::Text, true);
  parser.addOption("v*alues", ArgKind::Boolean);
  parser.addOption("lim*it", ArgKind::Number);
  parser.addOption("?", ArgKind::Boolean);
  parser.addOption("h*elp", ArgKind::Boolean);
  parser.positionalPrefix = "FILES";
  parser.maxPositionals = 2000;
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz_support::scratchPath("settings.ini");
  if (!fuzz_support::writeBytes(path, text)) return 0;
  SettingsFile settings;
  settings.parse(text);

  ArgParser parser = declaredParser();
  std::string errorText;
  const bool read = parser.readSettings(kSection, path, errorText);
  if (read != errorText.empty()) finding("readSettings' result and message disagree");

  // What the settings hold, checked option by option on a parser of its own.
  ArgParser checker = declaredParser();
  std::vector<std::string> arguments = {"program"};
  bool valid = true;
  for (ArgOption& option : checker.options) {
    const std::optional<std::string> value = settings.find(kSection, option.name);
    if (!value) continue;
    std::string checkError;
    if (!checker.setValue(option, *value, checkError)) {
      valid = false;
      break;
    }
    if (read && parser.getValue(option.name, "") != *value) finding("a value is not stored");
    arguments.push_back("-" + option.name + "=" + *value);
  }
  if (read != valid) finding("readSettings fails where every value passes, or the reverse");
  if (!read) return 0;

  std::vector<std::string> positionals;
  for (int n = 1; n <= 1000; ++n) {
    if (auto value = settings.find(kSection, "FILES" + toDecimal(n))) positionals.push_back(*value);
  }
  if (parser.positionals != positionals) finding("the stored positionals differ from the file's");

  // The same values given on the command line, which cannot hold a NUL.
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return 0;
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  ArgParser given = declaredParser();
  if (!given.parseArgs(static_cast<int>(argv.size()), argv.data(), errorText)) {
    finding("a value the settings pass is refused on the command line: " + errorText);
  }
  if (given.values != parser.values) finding("the command line stores other values");

  // The command line wins over the settings.
  ArgParser both = declaredParser();
  const char* const later[] = {"program", "-values=0", "-limit=7", "-tracks", "1-3"};
  if (!both.parse(kSection, 5, later, path, errorText)) {
    finding("a whole parse over valid settings fails: " + errorText);
  }
  if (both.getValue("values", "") != "0" || both.getValue("limit", "") != "7" ||
      both.getValue("tracks", "") != "1-3") {
    finding("a setting wins over the command line");
  }
  return 0;
}

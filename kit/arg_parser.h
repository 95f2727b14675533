// The command-line parser of the console programs. A main declares its
// options by pattern ("track*s": "track" is the shortest accepted form),
// names the settings keys and the bounds of its positional list, and calls
// parse once: values come first from the program's settings file, then from
// the command line, which wins. The first failure leaves one message, worded
// for the user, in the caller's error text; nothing is printed.
//
// Options start with '-'; an argument starting with '/' is a path. Option
// names are case-sensitive. The first argument that is not an option ends
// the options: everything after it is positional, even "-v".
#ifndef KIT_ARG_PARSER_H_
#define KIT_ARG_PARSER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What a bare option stores and which check a value must pass.
enum class ArgKind {
  Text = 0,     // any value; a bare option stores ""
  Boolean = 1,  // a parseBool word or number; a bare option stores "1"
  Number = 2,   // an unsigned number; a bare option stores "0"
};

// One declared option.
struct ArgOption {
  // Sets `name` (the pattern without '*') and `abbreviationLength` (the index
  // of the first '*', or 0 when the whole name must be typed).
  void setPattern(std::string_view pattern);

  std::string name;  // also the option's key in the settings file
  ArgKind kind = ArgKind::Text;
  bool required = false;
  bool given = false;                // a value was stored; never reset by parse
  bool valueInNextArgument = false;  // a bare option takes the next argument
  int abbreviationLength = 0;
};

class ArgParser {
 public:
  // Appends an option made from `pattern`.
  void addOption(std::string_view pattern, ArgKind kind, bool valueInNextArgument = false);

  // The whole parse: empties `values` and `positionals`, then readSettings,
  // parseArgs and checkRequired. Returns false at the first failure, with its
  // message in `errorText`; `errorText` is empty after success.
  bool parse(std::string_view section, int argc, const char* const* argv,
             const std::string& settingsPath, std::string& errorText);

  // Takes option values (key: the option's name) and stored positionals
  // (keys: positionalPrefix + "1" .. "1000", in number order, gaps allowed)
  // from `section` of the settings file. An empty or relative path (no
  // Documents folder), a missing file or section reads nothing. Fails when a
  // value does not pass its option's check.
  bool readSettings(std::string_view section, const std::string& settingsPath,
                    std::string& errorText);

  // Takes options and positionals from the command line; argv[0] is the
  // program. Fails on an unknown option, a missing or bad value, fewer than
  // minPositionals positionals, or more than maxPositionals (stored ones
  // count).
  bool parseArgs(int argc, const char* const* argv, std::string& errorText);

  // Fails when a required option was given no value.
  bool checkRequired(std::string& errorText);

  // Returns the index in `options` of the option that `text` (an argument
  // without its '-', possibly with "=value") selects, or -1. A later option
  // wins only with a longer name that also accepts the text.
  int findOption(std::string_view text) const;

  // Checks `value` against the option's kind, then stores it unchanged and
  // marks the option given. Fails with a message naming the option.
  bool setValue(ArgOption& option, std::string_view value, std::string& errorText);

  // Returns the stored value of the option named `name`, or `defaultValue`.
  std::string getValue(std::string_view name, std::string_view defaultValue) const;
  // Returns true only when a stored, non-empty value reads whole as a
  // boolean that is true.
  bool getBool(std::string_view name) const;
  // Returns the stored value read whole as an unsigned number, or -1 when
  // there is none or it is no such number.
  int32_t getInt(std::string_view name) const;

  std::string positionalPrefix;
  int minPositionals = 0;
  int maxPositionals = 0;
  std::vector<std::string> positionals;                    // stored ones first
  std::map<std::string, std::string, std::less<>> values;  // option name to value text
  std::vector<ArgOption> options;  // declaration order decides abbreviations
  std::string programPath;
};

#endif  // KIT_ARG_PARSER_H_

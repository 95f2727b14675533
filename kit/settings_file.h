// Reading of a program's settings file, an INI text such as
//
//   [Settings]
//   tracks=1-3;5
//   FILES1=/home/me/song.mid
//
// Section and key names are compared without ASCII case; the first matching
// key wins; blanks around keys and values are dropped and one pair of
// surrounding quotes is stripped from a value; only whole lines starting with
// ';' or '#' are comments, so a ';' inside a value is part of it. LF and CR LF
// line ends and a leading UTF-8 byte order mark are accepted. Values are cut
// to kMaxSettingsValue bytes. The suite never writes settings files.
#ifndef KIT_SETTINGS_FILE_H_
#define KIT_SETTINGS_FILE_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

inline constexpr size_t kMaxSettingsValue = 1023;

// The contents of one settings file, read once and then looked up by key.
class SettingsFile {
 public:
  // An empty settings file: every lookup gives its default.
  SettingsFile() = default;

  // Reads the file at `path`. A missing file, one that is not a regular file
  // and one that cannot be read all give an empty settings file.
  static SettingsFile load(const std::string& path);

  // Returns the value of `key` in `section`, or nothing when the file has no
  // such key or its value is empty.
  std::optional<std::string> find(std::string_view section, std::string_view key) const;

  // Returns find(section, key), or `defaultValue` when that gives nothing.
  std::string value(std::string_view section, std::string_view key,
                    std::string_view defaultValue) const;

  // Reads settings from `text`, the contents of a file.
  void parse(std::string_view text);

 private:
  // (lower-case section, lower-case key) to value; the first key wins.
  std::map<std::pair<std::string, std::string>, std::string> values_;
};

// Returns the value of `key` in `section` of the settings file `file`, or
// `defaultValue` when the file, the section, the key or the value is missing
// or empty. A relative file name is read from the current folder.
std::string readIniValue(std::string_view section, std::string_view file, std::string_view key,
                         std::string_view defaultValue);

#endif  // KIT_SETTINGS_FILE_H_

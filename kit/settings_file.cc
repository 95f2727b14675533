#include "kit/settings_file.h"

#include <cstdio>
#include <iterator>

#include "kit/paths.h"
#include "kit/platform.h"
#include "kit/strings.h"

namespace {

std::string lowerCopy(std::string_view text) {
  std::string copy(text);
  toLowerInPlace(copy);
  return copy;
}

void stripSurroundingQuotes(std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
}

}  // namespace

SettingsFile SettingsFile::load(const std::string& path) {
  SettingsFile settings;
  // A FIFO or device would block or never end; only regular files are read.
  // Read through stdio: a stream of the C++ library would bring its locale
  // machinery into every program, which costs each start more than this.
  std::FILE* file = platform::openRegularFileForReading(path);
  if (file == nullptr) return settings;
  std::string text;
  char piece[4096];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return settings;
  settings.parse(text);
  return settings;
}

void SettingsFile::parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string section;
  bool inSection = false;
  std::string line;
  size_t position = 0;
  while (nextLine(text, line, position)) {
    trim(line);  // also drops the CR and LF of the line end
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // A header without its ']' still starts a section, so that the keys
      // below it never count as keys of the section before.
      size_t close = line.find(']');
      section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      trim(section);
      toLowerInPlace(section);
      inSection = true;
      continue;
    }
    if (!inSection) continue;
    std::string key, value;
    if (!splitAtFirst(line, "=", key, value)) continue;
    trim(key);
    if (key.empty()) continue;
    trim(value);
    stripSurroundingQuotes(value);
    if (value.size() > kMaxSettingsValue) value.resize(kMaxSettingsValue);
    toLowerInPlace(key);
    values_.emplace(std::make_pair(section, std::move(key)), std::move(value));
  }
}

std::optional<std::string> SettingsFile::find(std::string_view section,
                                              std::string_view key) const {
  auto found = values_.find(std::make_pair(lowerCopy(section), lowerCopy(key)));
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::string SettingsFile::value(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  return find(section, key).value_or(std::string(defaultValue));
}

std::string readIniValue(std::string_view section, std::string_view file, std::string_view key,
                         std::string_view defaultValue) {
  if (file.empty() || section.empty() || key.empty()) return std::string(defaultValue);
  std::string path = isAbsolutePath(file) ? std::string(file) : fullLongPath(file);
  return SettingsFile::load(path).value(section, key, defaultValue);
}

/*
 * Implements the whole-file helpers on the platform layer: existence checks and removal go to
 * platform calls. readTextLines opens through the platform's regular-file check and strips line
 * ends from each line that readLineChunked returns.
 */
#include "kit/files.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "kit/platform.h"

bool fileExists(const std::string& path) { return platform::isRegularFile(path); }

bool fileExistsCstr(const char* path) { return path != nullptr && fileExists(path); }

bool deleteFileIfPresent(const char* path) {
  // Nothing to delete counts as success. Afterwards, success is judged by whether a regular file
  // remains, not by the removal's own result.
  if (!fileExistsCstr(path)) return true;
  platform::removeFile(path);
  return !fileExists(path);
}

bool deleteFileIfPresentStr(const std::string& path) {
  // Unlike deleteFileIfPresent, an empty string gives false here.
  return !path.empty() && deleteFileIfPresent(path.c_str());
}

bool readTextLines(std::vector<std::string>& lines, const std::string& fileName,
                   std::string& errorText, std::string* reason) {
  lines.clear();
  if (fileName.empty()) {
    errorText = "filename is empty";
    return false;
  }
  std::FILE* file = platform::openRegularFileForReading(fileName, reason);
  if (file == nullptr) {
    errorText = "error opening file";
    return false;
  }
  std::string line;
  while (readLineChunked(file, line)) {
    // Only a CR right before the LF is dropped. A last line without LF keeps its trailing CR.
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    lines.push_back(std::move(line));
  }
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may change it. EIO is used when a failed read left errno
  // at zero.
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    if (reason != nullptr) *reason = std::strerror(readErrno != 0 ? readErrno : EIO);
    lines.clear();
    errorText = "error reading file";
    return false;
  }
  errorText.clear();
  return true;
}

bool readLineChunked(std::FILE* file, std::string& line) { return platform::readLine(file, line); }

bool writeTextFile(const std::string& text, const std::string& fileName) {
  if (fileName.empty()) return false;
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close is checked too, since buffered bytes may fail to reach the file only when it is
  // closed.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

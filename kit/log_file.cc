#include "kit/log_file.h"

#include <cstdio>

#include "kit/paths.h"
#include "kit/platform.h"
#include "kit/strings.h"

QVLogFile::~QVLogFile() { flush(); }

bool QVLogFile::flush() {
  if (buffer_.empty() || fileName_.empty()) return true;
  bool written = false;
  if (std::FILE* file = platform::openForAppend(fileName_)) {
    written = std::fwrite(buffer_.data(), 1, buffer_.size(), file) == buffer_.size();
    written = std::fclose(file) == 0 && written;
  }
  buffer_.clear();
  if (!written) writeFailed_ = true;
  return written;
}

void QVLogFile::logLine(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const size_t added = text.size() + std::string_view(kLineEnd).size();
  if (fileName_.empty() && buffer_.size() + added > kMaxPendingBytes) return;
  buffer_ += text;
  buffer_ += kLineEnd;
  flushIfNeeded();
}

void QVLogFile::flushIfNeeded() {
  if (fileName_.empty()) return;
  if (threshold_ <= 0 || buffer_.size() > static_cast<size_t>(threshold_)) flush();
}

void QVLogFile::setLogFile(const std::string& name) {
  flush();
  fileName_ = name;
  writeFailed_ = false;
  if (name.empty()) return;
  const std::string folder = directoryPart(name);
  if (!folder.empty()) createFolderPath(folder);
}

bool QVLogFile::clear(std::string* reason) {
  buffer_.clear();
  return fileName_.empty() || platform::removeRegularFileOrLink(fileName_, reason);
}

QVLogFile& processLog() {
  static QVLogFile log;
  return log;
}

void logLine(std::string_view text) { processLog().logLine(text); }

void flushLogIfNeeded() { processLog().flushIfNeeded(); }

void setLogFile(const std::string& name) { processLog().setLogFile(name); }

bool clearLogFile(std::string* reason) { return processLog().clear(reason); }

std::string logFileName() { return processLog().fileName(); }

bool logWriteFailed() { return processLog().writeFailed(); }

/*
 * Implements the buffered log: logLine collects text, flushIfNeeded decides when to write, and
 * flush hands the buffer to writeWaitingLines, which writes either through an inherited descriptor
 * or through a file opened on first use and kept open. setLogFile and clear reset that descriptor
 * and its flags, and one function-local instance serves the free functions.
 */
#include "kit/log_file.h"

#include <cstdio>

#include "kit/paths.h"
#include "kit/platform.h"
#include "kit/strings.h"

QVLogFile::~QVLogFile() {
  // Flushing before closing lets lines that are still waiting reach the file at destruction.
  flush();
  platform::closeDescriptor(descriptor_);
}

bool QVLogFile::flush() {
  if (buffer_.empty() || fileName_.empty()) return true;
  const bool written = writeWaitingLines();
  // writeFailed_ is set only here and reset only by setLogFile, so one lost write stays visible
  // until a new file is set.
  buffer_.clear();
  if (!written) writeFailed_ = true;
  return written;
}

bool QVLogFile::writeWaitingLines() {
  if (inherited_) {
    // Lines printed on standard output before these stay before them.
    std::fflush(stdout);
    return platform::writeToDescriptor(*inherited_, buffer_);
  }
  if (descriptor_ < 0) descriptor_ = platform::openLogForAppend(fileName_, createNew_);
  // fileHasName is checked on every write, so once the open file loses its last name each flush
  // fails.
  return descriptor_ >= 0 && platform::fileHasName(descriptor_) &&
         platform::writeToDescriptor(descriptor_, buffer_);
}

void QVLogFile::logLine(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const size_t added = text.size() + std::string_view(kLineEnd).size();
  // The bound applies only while no file is set: with text plus line end of 100 bytes, 10485 lines
  // fit (1048500 bytes) and later ones are dropped.
  if (fileName_.empty() && buffer_.size() + added > kMaxPendingBytes) return;
  buffer_ += text;
  buffer_ += kLineEnd;
  flushIfNeeded();
}

void QVLogFile::flushIfNeeded() {
  if (fileName_.empty()) return;
  // With threshold 10, a first 6-byte line waits; a second brings the buffer to 12 bytes, past the
  // threshold, and both are flushed.
  if (threshold_ <= 0 || buffer_.size() > static_cast<size_t>(threshold_)) flush();
}

void QVLogFile::setLogFile(const std::string& name) {
  flush();
  platform::closeDescriptor(descriptor_);
  descriptor_ = -1;
  createNew_ = false;
  fileName_ = name;
  writeFailed_ = false;
  inherited_.reset();
  if (name.empty()) return;
  inherited_ = platform::inheritedDescriptor(name);
  if (inherited_) return;
  const std::string folder = directoryPart(name);
  if (!folder.empty()) createFolderPath(folder);
}

bool QVLogFile::clear(std::string* reason) {
  buffer_.clear();
  if (fileName_.empty()) return true;
  if (inherited_) {
    if (platform::isOpenForWriting(*inherited_)) return true;
    if (reason != nullptr) *reason = "open only for reading";
    return false;
  }
  platform::closeDescriptor(descriptor_);
  descriptor_ = -1;
  createNew_ = true;
  if (platform::namesADescriptor(fileName_)) {
    if (reason != nullptr) *reason = "not an open descriptor";
    return false;
  }
  return platform::removeRegularFileOrLink(fileName_, reason);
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

/*
 * Writes a tool's output file through a stdio stream. open() notes whether the path is new,
 * commit() flushes and closes it, and discard() or the destructor removes a file that open()
 * created.
 */
#include "tools/table/table_output.h"

#include <cerrno>
#include <cstring>

#include "kit/files.h"
#include "kit/platform.h"

TableOutput::~TableOutput() {
  if (stream_ != nullptr) discard();
}

bool TableOutput::open(const std::string& path) {
  path_ = path;
  // Checked before fopen, which creates the file, so discard() only removes files this object
  // made.
  created_ = !fileExists(path) && !platform::isFolder(path);
  errno = 0;
  stream_ = std::fopen(path.c_str(), "w");
  if (stream_ == nullptr) {
    errorText_ = path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

bool TableOutput::commit() {
  if (stream_ == nullptr) return false;
  errno = 0;
  // ferror also catches write failures that happened before this flush.
  bool failed = std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
  if (std::fclose(stream_) != 0) failed = true;
  stream_ = nullptr;
  if (failed) {
    errorText_ = path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
    if (created_) platform::removeFile(path_);
    return false;
  }
  return true;
}

void TableOutput::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (created_) platform::removeFile(path_);
}

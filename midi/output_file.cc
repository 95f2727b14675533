#include "midi/output_file.h"

#include <cerrno>
#include <cstring>

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
  discard();
  path_ = path;
  errorText_.clear();
  if (path.empty()) {
    errorText_ = ": No such file or directory";
    return false;
  }
  return midi_file_io::openOutput(path, &target_, &errorText_);
}

std::FILE* OutputFile::stream() {
  if (stream_ == nullptr && target_.fd >= 0) stream_ = midi_file_io::writeStreamFor(target_.fd);
  return stream_;
}

bool OutputFile::commit() {
  if (target_.fd < 0) {
    if (errorText_.empty()) errorText_ = path_ + ": output is not open";
    return false;
  }
  bool closed;
  if (stream_ != nullptr) {
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    int flushError = errno;
    closed = std::fclose(stream_) == 0 && flushed;
    if (!flushed) errno = flushError;
    stream_ = nullptr;
  } else {
    closed = midi_file_io::closeFile(target_.fd);
  }
  target_.fd = -1;
  if (!closed) {
    errorText_ = path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
    discard();
    return false;
  }
  if (!midi_file_io::finishOutput(path_, &target_, &errorText_)) {
    discard();
    return false;
  }
  target_ = midi_file_io::OutputTarget{};
  return true;
}

void OutputFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
    target_.fd = -1;
  }
  midi_file_io::abandonOutput(path_, &target_);
}

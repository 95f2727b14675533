#include "midi/output_file.h"

#include <cerrno>
#include <cstring>

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, Access access) {
  discard();
  path_ = path;
  errorText_.clear();
  if (path.empty()) {
    errorText_ = ": No such file or directory";
    return false;
  }
  return midi_file_io::openOutput(path, &target_, &errorText_, access == Access::Positioned);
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
  if (stream_ != nullptr) {
    // The stream writes through a copy of the descriptor: closing it shows
    // every failed write, and the output itself stays open for the sync.
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int flushError = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
      const int failure = !flushed ? flushError : errno;
      errorText_ = path_ + ": " + std::strerror(failure != 0 ? failure : EIO);
      discard();
      return false;
    }
  }
  if (!midi_file_io::finishOutput(path_, &target_, &errorText_)) {
    // The target was emptied and could not be filled: say at once where its
    // new contents are, whatever the program's own message says.
    if (!target_.keptPath.empty()) std::fprintf(stderr, "error: %s\n", errorText_.c_str());
    target_ = midi_file_io::OutputTarget{};
    return false;
  }
  target_ = midi_file_io::OutputTarget{};
  return true;
}

void OutputFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  midi_file_io::abandonOutput(path_, &target_);
}

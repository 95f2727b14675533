#include "midi/output_file.h"

#include <cerrno>
#include <cstring>

#include "midi/message_text.h"

namespace {

// The stream's writes: every byte goes to the output's descriptor, and the
// output counts them. A short count marks the stream failed.
ssize_t writeToOutput(void* output, const char* bytes, size_t length) {
  auto* file = static_cast<OutputFile*>(output);
  if (!midi_file_io::writeAll(file->descriptor(), reinterpret_cast<const uint8_t*>(bytes),
                              length)) {
    file->noteWriteFailed(errno);
    return 0;
  }
  file->noteWritten(length);
  return static_cast<ssize_t>(length);
}

}  // namespace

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
  if (stream_ == nullptr && target_.fd >= 0) {
    cookie_io_functions_t functions = {};
    functions.write = writeToOutput;
    stream_ = fopencookie(this, "wb", functions);
  }
  return stream_;
}

void OutputFile::noteWritten(uint64_t bytes) {
  // Only a new file has its data synced before it is put in place: a
  // temporary file of an in-place target, a device or a pipe has not.
  if (target_.fd >= 0 && !target_.newFilePath.empty()) {
    backgroundSync_.noteWritten(target_.fd, bytes);
  }
}

void OutputFile::noteWriteFailed(int error) {
  if (errorText_.empty()) {
    errorText_ =
        message_text::escapeControlBytes(path_) + ": " + std::strerror(error != 0 ? error : EIO);
  }
}

std::string OutputFile::reason() const {
  const std::string named = message_text::escapeControlBytes(path_) + ": ";
  return errorText_.starts_with(named) ? errorText_.substr(named.size()) : errorText_;
}

bool OutputFile::commit() {
  if (target_.fd < 0) {
    if (errorText_.empty())
      errorText_ = message_text::escapeControlBytes(path_) + ": output is not open";
    return false;
  }
  if (stream_ != nullptr) {
    // Closing the stream writes what it holds; the descriptor stays open
    // for the sync.
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int flushError = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
      const int failure = !flushed ? flushError : errno;
      errorText_ = message_text::escapeControlBytes(path_) + ": " +
                   std::strerror(failure != 0 ? failure : EIO);
      discard();
      return false;
    }
  }
  if (const int failure = backgroundSync_.stop(); failure != 0) {
    // The data already written may be lost, whatever a later sync says.
    errorText_ = message_text::escapeControlBytes(path_) + ": " + std::strerror(failure);
    discard();
    return false;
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
  backgroundSync_.stop();
  midi_file_io::abandonOutput(path_, &target_);
}

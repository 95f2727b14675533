#include "midi/midi_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "midi/message_text.h"
#include "midi/midi_file_io.h"

namespace {

// The first read of a file takes this much (or the whole file when it is
// smaller): enough to find a header that is preceded by a wrapper, so that
// probing many files never reads a large one whole.
constexpr int64_t kFirstPiece = 4096;

// From this size on the contents are read onto large pages.
constexpr int64_t kLargeFile = 4 * 1024 * 1024;

// What a zero-length access points to when there are no contents at all.
const uint8_t kNoBytes[1] = {0};

// A message may quote a text of the file and a path may hold any byte: both
// are escaped, so that the line stays one line and commands no terminal.
void printMessage(std::string_view kind, std::string_view message, const std::string& path) {
  std::string line;
  line.reserve(kind.size() + message.size() + path.size() + 8);
  line.append(kind)
      .append(": ")
      .append(message_text::escapeControlBytes(message))
      .append(" in ")
      .append(message_text::escapeControlBytes(path))
      .append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

MidiBuffer::~MidiBuffer() { close(); }

bool MidiBuffer::open(const std::string& path, Mode mode) {
  close();
  resetState();
  lastError_.clear();
  openErrorText_.clear();
  path_ = path;
  messageName_.clear();
  writeMode_ = mode == Mode::Create;
  outputOpened_ = false;
  fileSize_ = 0;
  windowCapacity_ = kClosedWindow;
  if (path.empty()) return false;

  if (writeMode_) {
    if (!output_.open(path, OutputFile::Access::Positioned)) {
      openErrorText_ = output_.errorText();
      return false;
    }
    fd_ = output_.descriptor();
    outputOpened_ = true;
    writeWindow_.reset(new (std::nothrow) uint8_t[kWriteWindow]);
    windowCapacity_ = writeWindow_ ? kWriteWindow : 0;
    windowOffset_ = 0;
    windowLength_ = 0;
    return true;
  }

  fd_ = midi_file_io::openForReading(path, &fileSize_, &openErrorText_);
  if (fd_ < 0) return false;
  windowCapacity_ = kReadWindow;
  if (mode == Mode::ReadLargeWindow && fileSize_ > 0) {
    windowCapacity_ = static_cast<uint32_t>(std::min<int64_t>(fileSize_, kLargeWindow));
  }
  return true;
}

bool MidiBuffer::close() {
  writeBack();
  if (writeMode_ && output_.isOpen()) {
    // A complete output replaces the old file; after any error the old file
    // stays as it was and the new one is removed.
    if (!lastError_.empty()) {
      output_.discard();
    } else if (!output_.commit()) {
      error("write error (maybe disk full): " + output_.reason());
    }
  } else if (fd_ >= 0) {
    midi_file_io::closeFile(fd_);
  }
  fd_ = -1;
  releaseContents();
  return !(writeMode_ && (!outputOpened_ || !lastError_.empty()));
}

void MidiBuffer::releaseContents() {
  contents_ = nullptr;
  loaded_ = 0;
  storage_.reset();
  retiredStorage_.reset();
  ownedMemory_.clear();
  ownedMemory_.shrink_to_fit();
  memoryOpen_ = false;
  writeWindow_.reset();
  windowOffset_ = 0;
  windowLength_ = 0;
  fileSize_ = 0;
}

void MidiBuffer::openMemory(std::span<const uint8_t> bytes, uint32_t windowCapacity) {
  close();
  useMemory(bytes.data(), static_cast<int64_t>(bytes.size()), windowCapacity);
}

void MidiBuffer::openMemory(std::vector<uint8_t> bytes, uint32_t windowCapacity) {
  close();
  ownedMemory_ = std::move(bytes);
  useMemory(ownedMemory_.data(), static_cast<int64_t>(ownedMemory_.size()), windowCapacity);
}

bool MidiBuffer::openBuffer(MidiBuffer& other) {
  if (&other == this || other.writeMode_) return false;
  int64_t size = other.fileSize_;
  if (size > other.windowCapacity_) return false;
  const uint8_t* bytes = other.bytesAt(static_cast<uint32_t>(size), 0);
  if (bytes == nullptr) return false;
  close();
  useMemory(bytes, size, 0);
  return true;
}

void MidiBuffer::useMemory(const uint8_t* bytes, int64_t length, uint32_t windowCapacity) {
  resetState();
  lastError_.clear();
  openErrorText_.clear();
  path_.clear();
  messageName_.clear();
  writeMode_ = false;
  outputOpened_ = false;
  memoryOpen_ = true;
  contents_ = length > 0 ? bytes : nullptr;
  loaded_ = fileSize_ = contents_ ? length : 0;
  if (windowCapacity != 0) {
    windowCapacity_ = windowCapacity;
  } else {
    // An empty block keeps the small capacity of a closed buffer: a capacity
    // of 0 would read as "no memory for a window".
    windowCapacity_ = fileSize_ > 0
                          ? static_cast<uint32_t>(std::min<int64_t>(fileSize_, UINT32_MAX))
                          : kClosedWindow;
  }
}

void MidiBuffer::error(std::string_view message) {
  lastError_.assign(message);
  printMessage("error", message, messageName_.empty() ? path_ : messageName_);
}

void MidiBuffer::warning(std::string_view message) {
  printMessage("warning", message, messageName_.empty() ? path_ : messageName_);
}

const uint8_t* MidiBuffer::bytesAtSlowly(uint32_t length, int64_t offset) {
  if (writeMode_ || offset < 0 || length > windowCapacity_) return nullptr;
  if (offset > fileSize_ - length) return nullptr;
  int64_t end = offset + length;
  if (length == 0) return contents_ ? contents_ + offset : kNoBytes;
  if (!load(end)) return nullptr;
  return contents_ + offset;
}

std::span<const uint8_t> MidiBuffer::fileBytes(int64_t offset, int64_t length) {
  if (writeMode_ || offset < 0 || length <= 0 || length > fileSize_ - offset) return {};
  if (!load(offset + length)) return {};
  return {contents_ + offset, static_cast<size_t>(length)};
}

void MidiBufferStorageDeleter::operator()(uint8_t* bytes) const {
  if (mappedBytes != 0) {
    midi_file_io::freeLargeBlock(bytes, mappedBytes);
  } else {
    delete[] bytes;
  }
}

bool MidiBuffer::load(int64_t end) {
  if (end <= loaded_) return true;
  if (fd_ < 0) return false;
  int64_t target = end <= kFirstPiece ? std::min(fileSize_, kFirstPiece) : fileSize_;
  Storage grown;
  if (target >= kLargeFile) {
    // A large file costs far fewer page faults on large pages, and only a
    // block aligned to them is on large pages from its first byte to its
    // last.
    const size_t pageSize = midi_file_io::kLargePageSize;
    const size_t bytes = (static_cast<size_t>(target) + pageSize - 1) / pageSize * pageSize;
    grown = Storage(midi_file_io::mapLargeBlock(bytes), MidiBufferStorageDeleter{bytes});
  } else {
    grown = Storage(new (std::nothrow) uint8_t[static_cast<size_t>(target)]);
  }
  if (!grown) {
    // Reported by the readers as "out of memory".
    windowCapacity_ = 0;
    return false;
  }
  if (loaded_ > 0) std::memcpy(grown.get(), storage_.get(), static_cast<size_t>(loaded_));
  if (!midi_file_io::readAt(fd_, grown.get() + loaded_, target - loaded_, loaded_)) return false;
  // Pointers into the first piece stay valid until the buffer closes.
  if (storage_) retiredStorage_ = std::move(storage_);
  storage_ = std::move(grown);
  contents_ = storage_.get();
  loaded_ = target;
  return true;
}

uint8_t* MidiBuffer::writableBytesAtSlowly(uint32_t length, int64_t offset) {
  if (!writeMode_ || !writeWindow_ || length > windowCapacity_) return nullptr;
  if (offset < 0 || offset > fileSize_) return nullptr;
  int64_t end = offset + length;
  if (offset < windowOffset_ || offset > windowOffset_ + windowLength_ ||
      end > windowOffset_ + windowCapacity_) {
    writeBack();
    windowOffset_ = offset;
    windowLength_ = length;
  } else if (end > windowOffset_ + windowLength_) {
    windowLength_ = static_cast<uint32_t>(end - windowOffset_);
  }
  fileSize_ = std::max(fileSize_, end);
  return writeWindow_.get() + (offset - windowOffset_);
}

bool MidiBuffer::writeBack() {
  if (!writeMode_) return true;
  if (!lastError_.empty()) return false;
  if (windowLength_ == 0) return true;
  errno = 0;
  if (fd_ >= 0 && !midi_file_io::writeAt(fd_, writeWindow_.get(), windowLength_, windowOffset_)) {
    error(std::string("write error (maybe disk full): ") + std::strerror(errno != 0 ? errno : EIO));
    return false;
  }
  if (fd_ >= 0) output_.noteWritten(windowLength_);
  windowLength_ = 0;
  return true;
}

// Windowed access to the bytes of a MIDI file, under the reader and the
// writer. Callers ask for a pointer to n bytes at a file offset; the window
// capacity bounds n and so decides which events count as too large to load.
// The buffer also prints the errors and warnings of every reader and writer,
// each naming the file, and puts an output file in place only when it was
// written whole (see midi/output_file.h).
#ifndef MIDI_MIDI_BUFFER_H_
#define MIDI_MIDI_BUFFER_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "midi/output_file.h"

// Gives back the contents of a MidiBuffer: those of a large file are on a
// block of large pages of their own (`mappedBytes` of them), others on the
// heap.
struct MidiBufferStorageDeleter {
  size_t mappedBytes = 0;
  void operator()(uint8_t* bytes) const;
};

class MidiBuffer {
 public:
  enum class Mode {
    Read,             // read through a window of kReadWindow bytes
    ReadLargeWindow,  // read through one window of up to kLargeWindow bytes
    Create,           // create (or empty) the file and write it
  };

  static constexpr uint32_t kReadWindow = 1024;
  static constexpr uint32_t kLargeWindow = 100000;
  static constexpr uint32_t kWriteWindow = 65536;
  // The capacity of a buffer that has no file (and so no bytes at all).
  static constexpr uint32_t kClosedWindow = 16;

  MidiBuffer() = default;
  virtual ~MidiBuffer();
  MidiBuffer(const MidiBuffer&) = delete;
  MidiBuffer& operator=(const MidiBuffer&) = delete;

  // Opens `path` in `mode`, after closing whatever this buffer had open and
  // clearing `lastError`. Returns whether a file is open afterwards. Nothing
  // is printed when opening fails; `openErrorText` then tells why. An empty
  // path opens nothing. Reading refuses anything but a regular file.
  virtual bool open(const std::string& path, Mode mode = Mode::Read);

  // Writes back pending bytes, closes the file and releases the bytes. In
  // write mode a failed write or close reports "write error (maybe disk
  // full)". A complete output replaces the file at its path; after any
  // recorded error the file there is left as it was and the new one is
  // removed (devices and shared files are written in place). Returns false
  // in write mode when the output is not complete
  // (an error was recorded or the file could not be created); true otherwise.
  virtual bool close();

  // Uses `bytes` as the contents of a read-only file without a path. The
  // caller keeps them alive while the buffer uses them. The window spans the
  // whole block unless `windowCapacity` is given (non-zero): then the block
  // reads exactly like a file opened with that window.
  void openMemory(std::span<const uint8_t> bytes, uint32_t windowCapacity = 0);
  // The same, with bytes that the buffer keeps.
  void openMemory(std::vector<uint8_t> bytes, uint32_t windowCapacity = 0);

  // Uses the whole contents of `other` as this buffer's memory (not owned:
  // `other` must stay open while this buffer uses it). Only possible when one
  // window of `other` holds its whole file; returns false (and changes
  // nothing) otherwise.
  bool openBuffer(MidiBuffer& other);

  // Stores `message` as `lastError` and prints "error: <message> in
  // <path>\n" on standard error.
  virtual void error(std::string_view message);
  // Prints "warning: <message> in <path>\n" on standard error; stores nothing.
  virtual void warning(std::string_view message);
  // Makes errors and warnings name `name` in place of the path, until the
  // next open: for a temporary file that stands for another file.
  void setMessageName(std::string name) { messageName_ = std::move(name); }

  // Read mode: returns a pointer to `length` bytes at file `offset`, or null
  // when the range is not wholly inside the file, `length` exceeds the window
  // capacity or the file cannot be read. The pointer stays valid until the
  // buffer is closed or reopened. A zero length at an offset inside the file
  // (or at its end) gives a non-null pointer.
  const uint8_t* bytesAt(uint32_t length, int64_t offset) {
    // Bytes already in memory are served here, without a call: the readers
    // ask for every few bytes of every event.
    if (length > 0 && offset >= 0 && length <= windowCapacity_ && offset <= loaded_ - length) {
      return contents_ + offset;
    }
    return bytesAtSlowly(length, offset);
  }

  // Read mode: returns the `length` bytes at file `offset` whatever the
  // window capacity (for events too large for a window), or an empty span
  // when the range is not wholly inside the file or cannot be read.
  std::span<const uint8_t> fileBytes(int64_t offset, int64_t length);

  // Write mode: returns where the caller must put `length` bytes that belong
  // at file `offset`, or null when `length` exceeds the window capacity or
  // `offset` lies beyond the logical end (no gaps). The window is written
  // back first when the range does not fit it. The pointer is valid until
  // the next call.
  uint8_t* writableBytesAt(uint32_t length, int64_t offset) {
    // Bytes that continue the window at its end are handed out here,
    // without a call: the writer asks for every event.
    if (writeMode_ && writeWindow_ && offset == windowOffset_ + windowLength_ &&
        offset <= fileSize_ && length <= windowCapacity_ - windowLength_) {
      uint8_t* bytes = writeWindow_.get() + windowLength_;
      windowLength_ += length;
      fileSize_ = std::max(fileSize_, offset + length);
      return bytes;
    }
    return writableBytesAtSlowly(length, offset);
  }

  // How many bytes one access can take at `offset`: read mode min(bytes left
  // in the file, window capacity); write mode the capacity when `offset` is
  // not beyond the logical end; 0 for a negative offset.
  uint32_t bytesAvailable(int64_t offset) const {
    if (offset < 0) return 0;
    if (writeMode_) return offset <= fileSize_ ? windowCapacity_ : 0;
    if (offset >= fileSize_) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(fileSize_ - offset, windowCapacity_));
  }

  // Writes the pending window to the file. Does nothing without pending
  // bytes or after a recorded error. Returns false when the write failed
  // (reported as "write error (maybe disk full)").
  bool writeBack();

  // The text of the last error; empty when no error was recorded.
  const std::string& lastError() const { return lastError_; }
  // "path: reason" when the last `open` of a path failed; empty otherwise.
  const std::string& openErrorText() const { return openErrorText_; }
  // The path given to `open`; empty for memory contents.
  const std::string& path() const { return path_; }
  // Whether a file (or a memory block) is open.
  bool isOpen() const { return fd_ >= 0 || memoryOpen_; }
  bool writeMode() const { return writeMode_; }
  // Read mode: the size of the contents. Write mode: the logical end, the
  // highest offset written + 1.
  int64_t fileSize() const { return fileSize_; }
  uint32_t windowCapacity() const { return windowCapacity_; }

 protected:
  // Called at the start of every way of opening, so that a subclass resets
  // its own state with the buffer's.
  virtual void resetState() {}

 private:
  const uint8_t* bytesAtSlowly(uint32_t length, int64_t offset);
  uint8_t* writableBytesAtSlowly(uint32_t length, int64_t offset);
  void releaseContents();
  void useMemory(const uint8_t* bytes, int64_t length, uint32_t windowCapacity);
  // Makes sure the first `end` bytes of the file are in memory.
  bool load(int64_t end);

  std::string lastError_;
  std::string openErrorText_;
  std::string path_;
  std::string messageName_;  // empty: messages name path_
  int fd_ = -1;
  bool memoryOpen_ = false;
  bool writeMode_ = false;
  OutputFile output_;  // write mode: the output, replaced whole on close
  bool outputOpened_ = false;
  uint32_t windowCapacity_ = kClosedWindow;
  int64_t fileSize_ = 0;

  // Read mode: the file is read into memory once, in at most two reads (a
  // first piece that is enough to probe for a header, then the rest), and
  // every window is served from there, so that moving between tracks costs
  // no system call.
  const uint8_t* contents_ = nullptr;
  int64_t loaded_ = 0;  // bytes of the file in `contents_`
  using Storage = std::unique_ptr<uint8_t[], MidiBufferStorageDeleter>;
  Storage storage_;
  Storage retiredStorage_;  // the first piece, once the rest came
  std::vector<uint8_t> ownedMemory_;

  // Write mode: the pending bytes of [windowOffset_, windowOffset_ + windowLength_).
  std::unique_ptr<uint8_t[]> writeWindow_;
  int64_t windowOffset_ = 0;
  uint32_t windowLength_ = 0;
};

#endif  // MIDI_MIDI_BUFFER_H_

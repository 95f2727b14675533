// An append-only text log: lines are collected in memory and appended to a
// log file. Each program has one process-wide log, flushed at normal exit;
// batchmill keeps the log of the commands it runs in it.
#ifndef KIT_LOG_FILE_H_
#define KIT_LOG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QVLogFile final {
 public:
  // While no log file is set, lines wait in memory up to this many bytes;
  // later lines are dropped until a file is set.
  static constexpr size_t kMaxPendingBytes = size_t{1} << 20;

  // `threshold`: flush once more than this many bytes wait; 0 or less means
  // after every line.
  explicit QVLogFile(int32_t threshold = 0) : threshold_(threshold) {}
  QVLogFile(const QVLogFile&) = delete;
  QVLogFile& operator=(const QVLogFile&) = delete;
  // Flushes.
  ~QVLogFile();

  // Appends the waiting lines to the log file and forgets them. Nothing
  // happens (and the lines keep waiting) while no file is set. Lines that
  // cannot be written are lost, so that a broken log never grows. Returns
  // false when opening or writing the file failed; writeFailed() keeps that
  // for the caller that logs through logLine.
  //
  // The file is opened at the first flush that has lines and kept open
  // until the log file is set again or cleared, so that nothing put at its
  // name later (a link, a FIFO) gets the lines: after a clear it must be
  // created anew (with mode 0600: a log of commands may name private files);
  // otherwise an existing regular file is appended to. A final symbolic link
  // is never followed. A log whose file has lost its last name gets no more
  // lines: each flush fails.
  //
  // A name that denotes a descriptor this process holds (/dev/stdout,
  // /dev/fd/N, a link to one; see platform::inheritedDescriptor) is written
  // through that descriptor at its position, after standard output is
  // flushed so that the lines keep their order; it is never opened by name.
  bool flush();

  // Returns whether a flush, also one made by logLine, has failed to write
  // its lines since the log file was last set: a program that keeps a log
  // must not report success when lines of it were lost.
  bool writeFailed() const { return writeFailed_; }

  // Adds `text` up to its first NUL byte, and a line end, to the waiting
  // lines, then flushIfNeeded.
  void logLine(std::string_view text);

  // Flushes when a file is set and the threshold is 0 or less or exceeded.
  void flushIfNeeded();

  // Flushes to the previous file (if one was set) and closes it, then makes
  // `name` the log file, clears writeFailed, tells whether `name` denotes an
  // inherited descriptor, and creates the folder when missing (a failure
  // shows only when the lines are written). An empty name sets no file.
  void setLogFile(const std::string& name);

  // Forgets the waiting lines, closes the log file and deletes it, if one is
  // set and it is a regular file or a symbolic link (the link, never what it
  // names); the next line creates it anew. Returns false, deleting nothing,
  // when the name is taken by anything else (a folder, a device, a FIFO, a
  // socket: none of them is a log to append to) or cannot be deleted;
  // `*reason` (when given) then tells why. A name of an inherited descriptor
  // is never deleted nor cleared: returns whether that descriptor is open
  // for writing ("open only for reading" otherwise); such a name whose
  // descriptor is not open is refused too ("not an open descriptor").
  bool clear(std::string* reason = nullptr);

  // The descriptor that the log file's name denotes, when it names one this
  // process holds open; see flush.
  std::optional<int> inheritedDescriptor() const { return inherited_; }

  const std::string& fileName() const { return fileName_; }

 private:
  std::string buffer_;  // waiting lines, each ending in a line end
  int32_t threshold_;
  // Writes the waiting lines; returns false when they are lost.
  bool writeWaitingLines();

  std::string fileName_;  // empty while no log file is set
  bool writeFailed_ = false;
  std::optional<int> inherited_;  // the descriptor `fileName_` denotes, if any
  int descriptor_ = -1;           // the log file once opened, else -1
  bool createNew_ = false;        // the file was cleared: it must be created anew
};

// The process-wide log.
QVLogFile& processLog();

// The process-wide log's logLine, flushIfNeeded, setLogFile, clear,
// fileName and writeFailed.
void logLine(std::string_view text);
void flushLogIfNeeded();
void setLogFile(const std::string& name);
bool clearLogFile(std::string* reason = nullptr);
std::string logFileName();
bool logWriteFailed();

#endif  // KIT_LOG_FILE_H_

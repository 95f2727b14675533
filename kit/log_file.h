// An append-only text log: lines are collected in memory and appended to a
// log file. Each program has one process-wide log, flushed at normal exit;
// batchmill keeps the log of the commands it runs in it.
#ifndef KIT_LOG_FILE_H_
#define KIT_LOG_FILE_H_

#include <cstddef>
#include <cstdint>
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

  // Appends the waiting lines to the log file (created with mode 0600: a log
  // of commands may name private files) and forgets them. Nothing
  // happens (and the lines keep waiting) while no file is set. Lines that
  // cannot be written are lost, so that a broken log never grows. Returns
  // false when opening, writing or closing the file failed; writeFailed()
  // keeps that for the caller that logs through logLine.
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

  // Flushes to the previous file (if one was set), then makes `name` the log
  // file, clears writeFailed and creates the folder when missing (a failure
  // shows only when the lines are written). An empty name sets no file.
  void setLogFile(const std::string& name);

  // Forgets the waiting lines and deletes the log file, if one is set and
  // it is a regular file or a symbolic link (the link, never what it names).
  // Returns false, deleting nothing, when the name is taken by anything else
  // (a folder, a device, a FIFO, a socket: none of them is a log to append
  // to) or cannot be deleted; `*reason` (when given) then tells why.
  bool clear(std::string* reason = nullptr);

  const std::string& fileName() const { return fileName_; }

 private:
  std::string buffer_;  // waiting lines, each ending in a line end
  int32_t threshold_;
  std::string fileName_;  // empty while no log file is set
  bool writeFailed_ = false;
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

#include "tools/score/score_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "tools/score/score_messages.h"

namespace score_files {
namespace {

// An error text is printed as it stands: the path in it is escaped.
std::string systemErrorText(const std::string& path, int savedErrno) {
  return score_messages::escapeControlBytes(path) + ": " + strerror(savedErrno);
}

// Opens `path` for reading without blocking on a FIFO, and refuses anything
// but a regular file. Returns the descriptor, or -1 with errno set.
int openRegularForReading(const std::string& path, struct stat& status) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    int savedErrno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = savedErrno;
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Follows symbolic links from `path` to the name they finally lead to.
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::string link(4096, '\0');
    ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) break;
    link.resize(static_cast<size_t>(length));
    size_t slash = current.rfind('/');
    if (link[0] == '/' || slash == std::string::npos) {
      current = link;
    } else {
      current = current.substr(0, slash + 1) + link;
    }
  }
  return current;
}

// Reads `fd`, opened on `path` with `status`, from where it stands to its
// end into `text`, sets `identity` and closes `fd`. A regular file's size
// sizes the buffer; a stream grows it as it comes.
bool readOpenFile(int fd, const struct stat& status, const std::string& path, std::string& text,
                  FileIdentity& identity, std::string& errorText) {
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  text.clear();
  // One byte more than the size, so that the read that finds the end needs
  // no larger buffer.
  text.resize(S_ISREG(status.st_mode) ? static_cast<size_t>(status.st_size) + 1 : 65536);
  size_t have = 0;
  for (;;) {
    // The file grew meanwhile, or a stream goes on: the string grows by
    // doubling its capacity, so a long stream costs linear time.
    if (have == text.size()) text.resize(have + 65536);
    ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      errorText = systemErrorText(path, errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  text.resize(have);
  ::close(fd);
  return true;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The mode a file created now would get.
mode_t creationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The system's temporary folder: $TMPDIR when it names an absolute path,
// else /tmp.
std::string temporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}

// The folder part of `path` with its '/' ("" for a bare name), and its name.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes a file's data to the disk; replaced by tests.
DataSyncCall dataSyncCall = fdatasync;

// Temporary files removed when SIGINT, SIGTERM or SIGHUP ends the program.
// The handler reads a fixed table of atomic pointers, without locks or
// allocation; unlink, sigaction and raise are async-signal-safe.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kCleanupSlots = 8;
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler reads the table");
std::atomic<char*> cleanupPaths[kCleanupSlots];

void removeTemporaryFilesAndEnd(int signalNumber) {
  for (std::atomic<char*>& slot : cleanupPaths) {
    if (char* path = slot.load()) unlink(path);
  }
  // Then end as the signal ends a program that does not catch it.
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  raise(signalNumber);
}

// Has `path` removed should a cleanup signal end the program. Only signals
// with their default action are taken: an ignored signal (nohup, a
// background job) stays ignored.
void removeOnSignal(const std::string& path) {
  for (int signalNumber : kCleanupSignals) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction cleanup = {};
    cleanup.sa_handler = removeTemporaryFilesAndEnd;
    sigemptyset(&cleanup.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&cleanup.sa_mask, other);
    sigaction(signalNumber, &cleanup, nullptr);
  }
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return;
  for (std::atomic<char*>& slot : cleanupPaths) {
    char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy)) return;
  }
  free(copy);
}

void keepOnSignal(const std::string& path) {
  for (std::atomic<char*>& slot : cleanupPaths) {
    char* held = slot.load();
    if (held != nullptr && path == held) {
      if (slot.compare_exchange_strong(held, nullptr)) free(held);
      return;
    }
  }
}

// Blocks the cleanup signals while it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kCleanupSignals) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Creates a new hidden file in `folder` ("" for the current one, else
// ending in '/') named after `name`, open for reading and writing, and has
// it removed should a signal end the program. Returns its descriptor and
// name, or -1 with errno set.
int createTemporary(const std::string& folder, std::string name, std::string* newPath) {
  // The new file's name must fit where the target's did: leave room for the
  // decoration within the longest file name.
  if (name.size() > 200) name.resize(200);
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  static unsigned counter = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), counter++);
    std::string candidate = prefix + "." + name + suffix;
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      removeOnSignal(candidate);
      *newPath = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Makes the folder entry of `path` durable; failures are ignored, as the
// file is in place already.
void syncFolderOf(const std::string& path) {
  std::string folder = folderOf(path);
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (fsync(fd) != 0) {
    // See above.
  }
  ::close(fd);
}

// Copies the whole file `from` to the current position of `to`. Returns
// false with errno set when a read or a write fails.
bool copyWhole(int from, int to) {
  std::vector<char> block(size_t{1} << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(from, block.data(), block.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(to, block.data(), static_cast<size_t>(got))) {
      if (errno == 0) errno = EIO;
      return false;
    }
    offset += got;
  }
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& text, FileIdentity& identity,
                   std::string& errorText) {
  struct stat status = {};
  int fd = openRegularForReading(path, status);
  if (fd < 0) {
    errorText = systemErrorText(path, errno);
    return false;
  }
  return readOpenFile(fd, status, path, text, identity, errorText);
}

bool readScoreInput(const std::string& path, std::string& text, FileIdentity& identity,
                    std::string& errorText) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorText = systemErrorText(path, errno);
    return false;
  }
  struct stat status = {};
  const int failure = fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (failure != 0) {
    errorText = systemErrorText(path, failure);
    ::close(fd);
    return false;
  }
  return readOpenFile(fd, status, path, text, identity, errorText);
}

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

long readFileHead(const std::string& path, char* head, size_t size) {
  struct stat status = {};
  int fd = openRegularForReading(path, status);
  if (fd < 0) return -1;
  size_t have = 0;
  while (have < size) {
    ssize_t got = ::read(fd, head + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  return static_cast<long>(have);
}

ReplacingOutput::~ReplacingOutput() { discard(); }

bool ReplacingOutput::open(const std::string& path) {
  discard();
  path_ = path;
  replacedPath_.clear();
  errorText_.clear();
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    int statErrno = errno;
    struct stat linkStatus;
    bool danglingLink =
        statErrno == ENOENT && lstat(path.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode);
    if (statErrno != ENOENT) {
      errorText_ = systemErrorText(path, statErrno);
      return false;
    }
    // A missing file is made beside its name; a dangling link stays a link
    // and the file it names is made beside that name.
    return createBeside(danglingLink ? followLinks(path) : path, -1);
  } else if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
    if (access(path.c_str(), W_OK) != 0) {
      // A read-only target is refused as a plain open would refuse it.
      errorText_ = systemErrorText(path, errno);
      return false;
    }
    // A symbolic link stays a link: the file it names is replaced.
    if (createBeside(followLinks(path), static_cast<int>(status.st_mode & 07777))) return true;
    // A writable file in a folder that takes no new files is written in place.
    if (errno != EACCES && errno != EPERM) return false;
    errorText_.clear();
  }
  // Devices, FIFOs, files with several names and files in a folder that
  // takes no new files are written in place. The target is opened now, so
  // that one that cannot be written is refused before any work, but it is
  // not emptied before the result is complete. O_NONBLOCK: a FIFO without a
  // reader fails at once instead of hanging.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &status) != 0) {
    errorText_ = systemErrorText(path, errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!S_ISREG(status.st_mode)) {
    // A device or FIFO takes the output at the end, in one piece.
    fd_ = fd;
    return true;
  }
  // A regular file gets the result from a temporary file: beside it, or in
  // the temporary folder when its folder takes no new files.
  inPlaceFd_ = fd;
  std::string target = followLinks(path);
  fd_ = createTemporary(folderOf(target), nameOf(target), &stagingPath_);
  if (fd_ < 0) fd_ = createTemporary(temporaryFolder(), nameOf(target), &stagingPath_);
  if (fd_ < 0) {
    errorText_ = score_messages::escapeControlBytes(path) + ": no temporary file can be made (" +
                 systemErrorText(temporaryFolder(), errno) + ")";
    ::close(inPlaceFd_);
    inPlaceFd_ = -1;
    return false;
  }
  return true;
}

bool ReplacingOutput::createBeside(const std::string& target, int mode) {
  fd_ = createTemporary(folderOf(target), nameOf(target), &tempPath_);
  if (fd_ < 0) {
    int savedErrno = errno;
    errorText_ = systemErrorText(path_, savedErrno);
    errno = savedErrno;
    return false;
  }
  replacedPath_ = target;
  if (mode >= 0) {
    fchmod(fd_, static_cast<mode_t>(mode));
  } else {
    fchmod(fd_, creationMode());
  }
  return true;
}

bool ReplacingOutput::write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  if (!writeAll(fd_, static_cast<const char*>(data), size)) {
    errorText_ = systemErrorText(path_, errno == 0 ? EIO : errno);
    return false;
  }
  return true;
}

bool ReplacingOutput::canReadBack() const {
  struct stat status;
  int flags = fd_ >= 0 ? fcntl(fd_, F_GETFL) : -1;
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR && fstat(fd_, &status) == 0 &&
         S_ISREG(status.st_mode);
}

bool ReplacingOutput::writeAt(uint64_t offset, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      errorText_ = systemErrorText(path_, written < 0 ? errno : EIO);
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

bool ReplacingOutput::readAt(uint64_t offset, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = pread(fd_, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      errorText_ = systemErrorText(path_, got < 0 ? errno : EIO);
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool ReplacingOutput::commit() {
  if (fd_ < 0) return false;
  if (!tempPath_.empty()) {
    // The data reaches the disk before the new file takes the target's
    // name: after a crash the name holds the old file or the whole new one.
    bool synced = dataSyncCall(fd_) == 0;
    int failure = errno;
    if (::close(fd_) != 0 && synced) {
      synced = false;
      failure = errno;
    }
    fd_ = -1;
    if (!synced) {
      errorText_ = systemErrorText(path_, failure != 0 ? failure : EIO);
      discard();
      return false;
    }
    if (rename(tempPath_.c_str(), replacedPath_.c_str()) != 0) {
      errorText_ = systemErrorText(path_, errno);
      discard();
      return false;
    }
    keepOnSignal(tempPath_);
    tempPath_.clear();
    syncFolderOf(replacedPath_);
    return true;
  }
  if (inPlaceFd_ < 0) {
    // A device or FIFO: never synced.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      errorText_ = systemErrorText(path_, errno);
      return false;
    }
    return true;
  }
  return fillInPlace();
}

bool ReplacingOutput::fillInPlace() {
  // The signals that remove temporary files wait meanwhile; once the target
  // is emptied the temporary file may hold the only whole copy, so no
  // signal removes it any more.
  SignalsHeld held;
  if (ftruncate(inPlaceFd_, 0) != 0) {
    errorText_ = systemErrorText(path_, errno);
    discard();
    return false;
  }
  keepOnSignal(stagingPath_);
  bool filled = copyWhole(fd_, inPlaceFd_) && dataSyncCall(inPlaceFd_) == 0;
  int failure = errno;
  if (::close(inPlaceFd_) != 0 && filled) {
    filled = false;
    failure = errno;
  }
  inPlaceFd_ = -1;
  ::close(fd_);
  fd_ = -1;
  if (!filled) {
    errorText_ = systemErrorText(path_, failure != 0 ? failure : EIO) +
                 "; the new contents are kept in " + stagingPath_;
    stagingPath_.clear();
    return false;
  }
  unlink(stagingPath_.c_str());
  stagingPath_.clear();
  return true;
}

void ReplacingOutput::discard() {
  if (fd_ >= 0) ::close(fd_);
  if (inPlaceFd_ >= 0) ::close(inPlaceFd_);
  fd_ = -1;
  inPlaceFd_ = -1;
  for (std::string* temporary : {&tempPath_, &stagingPath_}) {
    if (temporary->empty()) continue;
    unlink(temporary->c_str());
    keepOnSignal(*temporary);
    temporary->clear();
  }
}

DataSyncCall replaceDataSyncCall(DataSyncCall call) {
  DataSyncCall previous = dataSyncCall;
  dataSyncCall = call;
  return previous;
}

}  // namespace score_files

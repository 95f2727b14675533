#include "tools/score/score_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <string_view>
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

// The links followed at most before a name counts as a loop, as the system
// counts them.
constexpr int kLinkHops = 40;

// When `path` is a symbolic link: the name it points at, a relative one
// taken from the link's folder. Nothing for anything else.
std::optional<std::string> linkTarget(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  std::string link(4096, '\0');
  ssize_t length = readlink(path.c_str(), link.data(), link.size());
  if (length <= 0 || static_cast<size_t>(length) >= link.size()) return std::nullopt;
  link.resize(static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  if (link[0] == '/' || slash == std::string::npos) return link;
  return path.substr(0, slash + 1) + link;
}

// Follows symbolic links from `path` to the name they finally lead to.
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    std::optional<std::string> next = linkTarget(current);
    if (!next) break;
    current = std::move(*next);
  }
  return current;
}

// The descriptor number that `name` spells when it is one of the names of
// a descriptor ("/dev/stdout", "/dev/fd/N", "/proc/self/fd/N", ...); -1
// for a number no descriptor can have. Nothing for any other name.
std::optional<int> descriptorNumber(std::string_view name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  const std::string ownFolder = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view(ownFolder)}) {
    if (name.size() <= folder.size() || name.substr(0, folder.size()) != folder) continue;
    long long number = 0;
    for (char digit : name.substr(folder.size())) {
      if (digit < '0' || digit > '9') return std::nullopt;
      if (number <= INT_MAX) number = number * 10 + (digit - '0');
    }
    return number > INT_MAX ? -1 : static_cast<int>(number);
  }
  return std::nullopt;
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

// A message on `path` for the system's error `savedErrno`, the path quoted
// as every message quotes it.
std::string quotedErrorText(const std::string& path, int savedErrno) {
  return score_messages::escapeControlBytes(path) + ": " + strerror(savedErrno);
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

int reserveKeepingSize(int fd, int64_t length) {
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}
int cutToSize(int fd, int64_t length) { return ftruncate(fd, static_cast<off_t>(length)); }

// The calls that put a result into a regular in-place target; replaced by
// tests.
PlacingCalls placingCalls = {fsync, flock, reserveKeepingSize, cutToSize};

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

// Makes the folder entry of `path` durable. Failures are ignored: the file
// is in place already, or synced itself.
void syncFolderOf(const std::string& path) {
  std::string folder = folderOf(path);
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (placingCalls.syncFolder(fd) != 0) {
    // See above.
  }
  ::close(fd);
}

// Copies the whole file `from` to `to` from its offset 0 on. Returns false
// with errno set when a read or a write fails.
bool copyWhole(int from, int to) {
  std::vector<char> block(size_t{1} << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(from, block.data(), block.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t written =
          pwrite(to, block.data() + done, static_cast<size_t>(got - done), offset + done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = EIO;
        return false;
      }
      done += written;
    }
    offset += got;
  }
}

// Takes the exclusive lock of the in-place target `fd`. Another run that
// writes the same file holds it while it copies: this one says so and
// waits, with the cleanup signals free to end it. A file system without
// locks is written unlocked. Returns false with errno set when the lock
// fails otherwise.
bool lockTarget(const std::string& path, int fd) {
  if (placingCalls.lock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    std::fprintf(stderr, "%s: waiting for another run that writes this file\n",
                 score_messages::escapeControlBytes(path).c_str());
    int locked = placingCalls.lock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR) locked = placingCalls.lock(fd, LOCK_EX);
    if (locked == 0) return true;
  }
  return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
}

// Creates the temporary file of an in-place target named `name` in the
// temporary folder, or in /tmp when that takes no new file. Returns -1
// with errno set and the last folder tried in `*folder` when neither does.
int createInTemporaryFolder(const std::string& name, std::string* newPath, std::string* folder) {
  *folder = temporaryFolder();
  int fd = createTemporary(*folder, name, newPath);
  if (fd < 0 && *folder != "/tmp") {
    *folder = "/tmp";
    fd = createTemporary(*folder, name, newPath);
  }
  return fd;
}

}  // namespace

std::optional<int> inheritedDescriptor(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    if (const std::optional<int> number = descriptorNumber(current)) {
      if (*number >= 0 && fcntl(*number, F_GETFD) != -1) return number;
      return std::nullopt;
    }
    std::optional<std::string> next = linkTarget(current);
    if (!next) return std::nullopt;
    current = std::move(*next);
  }
  return std::nullopt;
}

bool holdsBytes(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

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
  specialMode_ = 0;
  replacedPath_.clear();
  errorText_.clear();
  if (const std::optional<int> descriptor = inheritedDescriptor(path)) {
    // Written through a copy of the descriptor, which shares its position
    // and flags, at commit(); closing the copy leaves it open.
    const int flags = fcntl(*descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      errorText_ =
          score_messages::escapeControlBytes(path) + ": the descriptor is open only for reading";
      return false;
    }
    fd_ = flags < 0 ? -1 : fcntl(*descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
      errorText_ = systemErrorText(path, errno);
      return false;
    }
    inherited_ = true;
    return true;
  }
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
    // A symbolic link stays a link: the file it names is replaced. The
    // special bits stay only on a file of the same owner and group (one
    // user's file must not become a set-user-ID file of another), and go on
    // at commit(): a write would clear them.
    if (createBeside(followLinks(path), static_cast<int>(status.st_mode & 0777))) {
      struct stat created;
      if ((status.st_mode & 07000) != 0 && fstat(fd_, &created) == 0 &&
          created.st_uid == status.st_uid && created.st_gid == status.st_gid) {
        specialMode_ = status.st_mode & 07777;
      }
      return true;
    }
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
  std::string temporary;
  if (fd_ < 0) fd_ = createInTemporaryFolder(nameOf(target), &stagingPath_, &temporary);
  if (fd_ < 0) {
    errorText_ = score_messages::escapeControlBytes(path) + ": no temporary file can be made (" +
                 systemErrorText(temporary, errno) + ")";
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
  return !inherited_ && flags >= 0 && (flags & O_ACCMODE) == O_RDWR && fstat(fd_, &status) == 0 &&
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
    if (specialMode_ != 0) fchmod(fd_, specialMode_);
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
    // A device, a FIFO or an inherited descriptor: never synced.
    int fd = fd_;
    fd_ = -1;
    inherited_ = false;
    if (::close(fd) != 0) {
      errorText_ = systemErrorText(path_, errno);
      return false;
    }
    return true;
  }
  return fillInPlace();
}

bool ReplacingOutput::fillInPlace() {
  // The result reaches the disk, with its name, before the target is
  // touched: should the copy be cut short, it is there whole.
  struct stat staged;
  if (dataSyncCall(fd_) != 0 || fstat(fd_, &staged) != 0) {
    errorText_ = systemErrorText(path_, errno != 0 ? errno : EIO);
    discard();
    return false;
  }
  syncFolderOf(stagingPath_);
  const int64_t size = static_cast<int64_t>(staged.st_size);
  if (!lockTarget(path_, inPlaceFd_)) {
    errorText_ = quotedErrorText(path_, errno);
    discard();
    return false;
  }
  // The signals that remove temporary files wait meanwhile; once the target
  // is written over the temporary file may hold the only whole copy, so no
  // signal removes it any more. The target is written over, never emptied
  // first, so that the room reserved for it stays reserved.
  SignalsHeld held;
  if (size > 0 && placingCalls.reserve(inPlaceFd_, size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    errorText_ = quotedErrorText(path_, errno);
    placingCalls.lock(inPlaceFd_, LOCK_UN);
    discard();
    return false;
  }
  keepOnSignal(stagingPath_);
  bool filled = copyWhole(fd_, inPlaceFd_) && placingCalls.cut(inPlaceFd_, size) == 0 &&
                dataSyncCall(inPlaceFd_) == 0;
  int failure = errno;
  placingCalls.lock(inPlaceFd_, LOCK_UN);
  if (::close(inPlaceFd_) != 0 && filled) {
    filled = false;
    failure = errno;
  }
  inPlaceFd_ = -1;
  ::close(fd_);
  fd_ = -1;
  if (!filled) {
    errorText_ = systemErrorText(path_, failure != 0 ? failure : EIO) +
                 "; the new contents are kept in " +
                 score_messages::escapeControlBytes(stagingPath_);
    stagingPath_.clear();
    return false;
  }
  unlink(stagingPath_.c_str());
  stagingPath_.clear();
  return true;
}

void ReplacingOutput::discard() {
  inherited_ = false;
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

PlacingCalls replacePlacingCalls(const PlacingCalls& calls) {
  PlacingCalls previous = placingCalls;
  placingCalls = calls;
  return previous;
}

}  // namespace score_files

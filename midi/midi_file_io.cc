#include "midi/midi_file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "midi/message_text.h"

namespace midi_file_io {
namespace {

// The block in which a finished output is copied into an in-place target.
constexpr size_t kCopyBlock = 1 << 16;

// An error text is printed as it stands: the path in it is escaped.
std::string systemErrorText(const std::string& path, int savedErrno) {
  return message_text::escapeControlBytes(path) + ": " + strerror(savedErrno);
}

// The folder of `path` ("." for a bare name) and its file name.
void splitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder->assign(1, '.');
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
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
  const ssize_t length = readlink(path.c_str(), link.data(), link.size());
  if (length <= 0 || static_cast<size_t>(length) >= link.size()) return std::nullopt;
  link.resize(static_cast<size_t>(length));
  if (link[0] == '/') return link;
  std::string folder;
  std::string name;
  splitPath(path, &folder, &name);
  return folder == "/" ? "/" + link : folder + "/" + link;
}

// Follows symbolic links from `path` to the file they finally name. Stops
// (and answers the last name reached) at anything that is not a link.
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
  std::string_view digits;
  for (std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view(ownFolder)}) {
    if (name.size() > folder.size() && name.substr(0, folder.size()) == folder) {
      digits = name.substr(folder.size());
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  int64_t number = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number > INT_MAX ? number : number * 10 + (digit - '0');
  }
  return number > INT_MAX ? -1 : static_cast<int>(number);
}

// The mode a file created now would get.
mode_t creationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The system's temporary folder: $TMPDIR when it names an absolute path,
// else /tmp.
std::string temporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}

// Writes the data of a file to the disk; replaced by tests. Atomic, as a
// background sync may call it while a test puts another in place.
std::atomic<DataSyncCall> dataSyncCall{fdatasync};

int reserveKeepingSize(int fd, int64_t length) {
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}
int cutToSize(int fd, int64_t length) { return ftruncate(fd, static_cast<off_t>(length)); }

// The calls that put a result into a regular in-place target; replaced by
// tests, never while an output is being put in place.
PlacingCalls placingCalls = {fsync, flock, reserveKeepingSize, cutToSize};

// ---- Temporary files removed when a signal ends the program ----
//
// The paths sit in a fixed table of atomic pointers, so that the handler
// reads them without locks or allocation; unlink, sigaction and raise are
// all async-signal-safe.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kCleanupSlots = 32;
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler reads the table");
std::atomic<char*> cleanupPaths[kCleanupSlots];

void removeTemporaryFilesAndEnd(int signalNumber) {
  for (std::atomic<char*>& slot : cleanupPaths) {
    if (char* path = slot.load()) unlink(path);
  }
  // Then end as the signal ends a program that does not catch it; the
  // signal is blocked until this handler returns.
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  raise(signalNumber);
}

// Takes the cleanup signals that still have their default action. A signal
// that is ignored (nohup, a background job) stays ignored, and a program
// that handles a signal itself keeps its handler.
void installCleanupHandlers() {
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
}

// Blocks the cleanup signals while it lives: a signal that arrives meanwhile
// takes effect when it ends.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kCleanupSignals) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Creates a new, hidden file in `folder` named after `name`, open for
// reading and writing, with `mode`, and has it removed should a signal end
// the program. Returns its descriptor and name, or -1 with errno set.
int createTemporary(const std::string& folder, std::string name, mode_t mode,
                    std::string* newPath) {
  static unsigned counter = 0;
  // Leave room for the decoration within the longest file name.
  if (name.size() > 200) name.resize(200);
  const std::string prefix = (folder == "/" ? "/." : folder + "/.") + name + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        prefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".new";
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      removeOnSignal(candidate);
      if (fchmod(fd, mode) != 0) {
        // A file of our own takes any mode; should it not, the output is
        // still complete, only less open than the one it replaces.
      }
      *newPath = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Creates a new, hidden file beside `target` (see createTemporary).
int createBeside(const std::string& target, mode_t mode, std::string* newPath) {
  std::string folder;
  std::string name;
  splitPath(target, &folder, &name);
  return createTemporary(folder, name, mode, newPath);
}

// Creates the temporary file of the output `path` in the temporary folder,
// or in /tmp when that takes no new file (see createTemporary). Returns -1
// with "path: no temporary file can be made (folder: reason)" in
// `*errorText` when neither does.
int createInTemporaryFolder(const std::string& path, std::string* newPath, std::string* errorText) {
  std::string folder;
  std::string name;
  splitPath(path, &folder, &name);
  std::string temporary = temporaryFolder();
  int fd = createTemporary(temporary, name, 0600, newPath);
  if (fd < 0 && temporary != "/tmp") {
    temporary = "/tmp";
    fd = createTemporary(temporary, name, 0600, newPath);
  }
  if (fd < 0) {
    *errorText = message_text::escapeControlBytes(path) + ": no temporary file can be made (" +
                 systemErrorText(temporary, errno) + ")";
  }
  return fd;
}

// The mode with special bits that the new file `fd` takes once written in
// place of the file that had `old`, or 0 when its permission bits are all
// it keeps. The set-user-ID, set-group-ID and sticky bits stay only when
// the new file has the old one's owner and group: a file of one user must
// not turn into a set-user-ID file of another.
unsigned specialModeKept(int fd, const struct stat& old) {
  struct stat created;
  if ((old.st_mode & 07000) != 0 && fstat(fd, &created) == 0 && created.st_uid == old.st_uid &&
      created.st_gid == old.st_gid) {
    return old.st_mode & 07777;
  }
  return 0;
}

// Makes the folder entry of `path` durable. Returns false with errno set
// when the folder cannot be synced.
bool syncFolderOf(const std::string& path) {
  std::string folder;
  std::string name;
  splitPath(path, &folder, &name);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = placingCalls.syncFolder(fd) == 0;
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return synced;
}

// Copies the whole file `from` to `to`: from `toOffset` on, or at the
// current position of `to` when `toOffset` is negative. Returns false with
// errno set when a read or a write fails.
bool copyWhole(int from, int to, int64_t toOffset) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlock]);
  if (block == nullptr) {
    errno = ENOMEM;
    return false;
  }
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(from, block.get(), kCopyBlock, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    const bool written = toOffset < 0 ? writeAll(to, block.get(), static_cast<size_t>(got))
                                      : writeAt(to, block.get(), got, toOffset + offset);
    if (!written) {
      if (errno == 0) errno = EIO;
      return false;
    }
    offset += got;
  }
}

// Takes the exclusive lock of the in-place target `fd`. Another run that
// writes the same file holds it while it copies: this one says so and
// waits, with the cleanup signals free to end it. A file system without
// locks is written unlocked. Returns false with "path: reason" in
// `*errorText` when the lock fails otherwise.
bool lockTarget(const std::string& path, int fd, std::string* errorText) {
  if (placingCalls.lock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    std::fprintf(stderr, "%s: waiting for another run that writes this file\n",
                 message_text::escapeControlBytes(path).c_str());
    int locked = placingCalls.lock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR) locked = placingCalls.lock(fd, LOCK_EX);
    if (locked == 0) return true;
  }
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
  *errorText = message_text::escapeControlBytes(path) + ": " + strerror(errno);
  return false;
}

// Closes an in-place target and its temporary file after the copy, which
// `copied` tells succeeded (errno set when not); a failed close of the
// target fails the copy. Returns whether both succeeded, with errno set
// when not.
bool closeAfterCopy(OutputTarget* target, bool copied) {
  int failure = errno;
  if (!closeFile(target->inPlaceFd) && copied) {
    copied = false;
    failure = errno;
  }
  target->inPlaceFd = -1;
  closeFile(target->fd);
  target->fd = -1;
  errno = copied ? 0 : failure != 0 ? failure : EIO;
  return copied;
}

// Copies the result of a device, a pipe or an inherited descriptor at its
// current position and closes both; such a target is never locked, cut or
// synced, and its temporary file has no name (see openOutput).
bool copyIntoStream(const std::string& path, OutputTarget* target, std::string* errorText) {
  CleanupSignalsHeld held;
  const bool copied = copyWhole(target->fd, target->inPlaceFd, -1);
  if (closeAfterCopy(target, copied)) return true;
  *errorText = systemErrorText(path, errno);
  return false;
}

// Fills a regular in-place target from the output's temporary file (see
// finishOutput for the order). The target is written over, never emptied
// first, so that the room reserved for it stays reserved. Once its first
// byte is written no signal removes the temporary file, which then may
// hold the only whole copy: a target that could not be filled keeps it
// (`keptPath`). Every earlier failure leaves the target untouched.
bool fillInPlace(const std::string& path, OutputTarget* target, std::string* errorText) {
  struct stat staged;
  if (syncData(target->fd) != 0 || fstat(target->fd, &staged) != 0) {
    *errorText = systemErrorText(path, errno != 0 ? errno : EIO);
    return false;  // the caller removes the temporary file
  }
  if (!syncFolderOf(target->stagingPath)) {
    // The result is on the disk, only its name may not be: the copy that
    // follows is synced on its own.
  }
  const int64_t size = static_cast<int64_t>(staged.st_size);
  if (!lockTarget(path, target->inPlaceFd, errorText)) return false;
  CleanupSignalsHeld held;
  if (size > 0 && placingCalls.reserve(target->inPlaceFd, size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    *errorText = message_text::escapeControlBytes(path) + ": " + strerror(errno);
    placingCalls.lock(target->inPlaceFd, LOCK_UN);
    return false;
  }
  keepOnSignal(target->stagingPath);
  const bool copied = copyWhole(target->fd, target->inPlaceFd, 0) &&
                      placingCalls.cut(target->inPlaceFd, size) == 0 &&
                      syncData(target->inPlaceFd) == 0;
  const int failure = errno;
  placingCalls.lock(target->inPlaceFd, LOCK_UN);
  errno = failure;
  if (!closeAfterCopy(target, copied)) {
    *errorText = systemErrorText(path, errno) + "; the new contents are kept in " +
                 message_text::escapeControlBytes(target->stagingPath);
    target->keptPath = std::move(target->stagingPath);
    target->stagingPath.clear();
    return false;
  }
  unlink(target->stagingPath.c_str());
  target->stagingPath.clear();
  return true;
}

// Opens the output `path` that denotes the inherited descriptor
// `descriptor` (see openOutput).
bool openInherited(const std::string& path, int descriptor, OutputTarget* target,
                   std::string* errorText, bool positioned) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
    *errorText =
        message_text::escapeControlBytes(path) + ": the descriptor is open only for reading";
    return false;
  }
  // A copy of the descriptor shares its position and flags; closing it
  // leaves the descriptor open for the rest of the program.
  const int fd = flags < 0 ? -1 : fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *errorText = systemErrorText(path, errno);
    return false;
  }
  if (!positioned) {
    target->fd = fd;
    return true;
  }
  target->inPlaceFd = fd;
  target->fd = createInTemporaryFolder(path, &target->stagingPath, errorText);
  if (target->fd < 0) {
    ::close(fd);
    target->inPlaceFd = -1;
    return false;
  }
  unlink(target->stagingPath.c_str());
  keepOnSignal(target->stagingPath);
  target->stagingPath.clear();
  return true;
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

int openForReading(const std::string& path, int64_t* size, std::string* errorText) {
  *size = 0;
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the file
  // is refused right after anyway unless it is a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *errorText = systemErrorText(path, errno);
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *errorText = systemErrorText(path, errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    *errorText = S_ISDIR(status.st_mode)
                     ? systemErrorText(path, EISDIR)
                     : message_text::escapeControlBytes(path) + ": not a regular file";
    ::close(fd);
    return -1;
  }
  int fileFlags = fcntl(fd, F_GETFL);
  if (fileFlags >= 0) fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
  *size = static_cast<int64_t>(status.st_size);
  return fd;
}

int openTextForReading(const std::string& path, int64_t* size, std::string* errorText) {
  *size = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *errorText = systemErrorText(path, errno);
    return -1;
  }
  struct stat status;
  const int failure = fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (failure != 0) {
    *errorText = systemErrorText(path, failure);
    ::close(fd);
    return -1;
  }
  *size = S_ISREG(status.st_mode) ? static_cast<int64_t>(status.st_size) : -1;
  return fd;
}

int64_t readSome(int fd, uint8_t* dest, int64_t length) {
  for (;;) {
    const ssize_t got = ::read(fd, dest, static_cast<size_t>(length));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool openOutput(const std::string& path, OutputTarget* target, std::string* errorText,
                bool positioned) {
  *target = OutputTarget{};
  if (const std::optional<int> descriptor = inheritedDescriptor(path)) {
    return openInherited(path, *descriptor, target, errorText, positioned);
  }
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    struct stat linkStatus;
    const bool danglingLink =
        errno == ENOENT && lstat(path.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode);
    if (errno != ENOENT && !danglingLink) {
      *errorText = systemErrorText(path, errno);
      return false;
    }
    // A missing target, also one that a symbolic link names: the new file
    // goes where the link points, so that the link names it afterwards.
    std::string created = danglingLink ? followLinks(path) : path;
    target->fd = createBeside(created, creationMode(), &target->newFilePath);
    if (target->fd < 0) {
      *errorText = systemErrorText(path, errno);
      return false;
    }
    target->replacedPath = std::move(created);
    return true;
  } else if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
    if (access(path.c_str(), W_OK) != 0) {
      *errorText = systemErrorText(path, errno);
      return false;
    }
    std::string replaced = followLinks(path);
    target->fd = createBeside(replaced, status.st_mode & 0777, &target->newFilePath);
    if (target->fd >= 0) {
      target->specialMode = specialModeKept(target->fd, status);
      target->replacedPath = std::move(replaced);
      return true;
    }
    // A writable file in a folder that takes no new files is written in
    // place (below); anything else is a real failure.
    if (errno != EACCES && errno != EPERM) {
      *errorText = systemErrorText(path, errno);
      return false;
    }
  }
  // Written in place: a device, a FIFO, a file with several names, or a file
  // whose folder takes no new files. The target is opened now, so that one
  // that cannot be written is refused before any work, but it is not emptied
  // yet. O_NONBLOCK: a FIFO without a reader fails at once instead of
  // hanging; the flag is cleared for the writes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &status) != 0) {
    *errorText = systemErrorText(path, errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  const int fileFlags = fcntl(fd, F_GETFL);
  if (fileFlags >= 0) fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
  const bool regular = S_ISREG(status.st_mode);
  if (!regular && !positioned) {
    // A stream to a device or a pipe is written as the data comes.
    target->fd = fd;
    return true;
  }
  // The result waits in a temporary file until it is complete: beside a
  // regular target when its folder takes new files, else in the temporary
  // folder (never beside a device in /dev).
  target->inPlaceFd = fd;
  target->syncInPlace = regular;
  target->fd = regular ? createBeside(followLinks(path), 0600, &target->stagingPath) : -1;
  if (target->fd < 0) {
    target->fd = createInTemporaryFolder(path, &target->stagingPath, errorText);
    if (target->fd < 0) {
      ::close(fd);
      target->inPlaceFd = -1;
      return false;
    }
  }
  if (!regular) {
    // Nothing keeps the data for a device or pipe once the copy has begun,
    // and a pipe whose reader goes away ends the program by SIGPIPE: the
    // file waits without a name, so that no way of ending leaves it behind.
    unlink(target->stagingPath.c_str());
    keepOnSignal(target->stagingPath);
    target->stagingPath.clear();
  }
  return true;
}

bool isReplacedWhole(const std::string& path) {
  if (inheritedDescriptor(path)) return false;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

bool finishOutput(const std::string& path, OutputTarget* target, std::string* errorText) {
  if (target->fd < 0) {
    *errorText = message_text::escapeControlBytes(path) + ": output is not open";
    return false;
  }
  if (!target->newFilePath.empty()) {
    // The data reaches the disk before the new file takes the target's
    // name: after a crash the name holds the old file or the whole new one,
    // on every file system. Write errors of delayed allocation show here.
    // Special bits go on last: a write would clear them.
    if (target->specialMode != 0 && fchmod(target->fd, target->specialMode) != 0) {
      // The file keeps its permission bits; it is complete all the same.
    }
    bool closed = syncData(target->fd) == 0;
    int failure = errno;
    if (!closeFile(target->fd) && closed) {
      closed = false;
      failure = errno;
    }
    target->fd = -1;
    if (!closed) {
      *errorText = systemErrorText(path, failure != 0 ? failure : EIO);
      abandonOutput(path, target);
      return false;
    }
    // A plain rename over the target: the name never stands empty, and the
    // old file is never left under another name.
    if (rename(target->newFilePath.c_str(), target->replacedPath.c_str()) != 0) {
      *errorText = systemErrorText(path, errno);
      abandonOutput(path, target);
      return false;
    }
    keepOnSignal(target->newFilePath);
    target->newFilePath.clear();
    if (!syncFolderOf(target->replacedPath)) {
      // Nothing to do: the file is in place already and must not be undone.
    }
    return true;
  }
  if (target->inPlaceFd < 0) {
    // Written in place as it came: a device or a pipe, never synced.
    const bool closed = closeFile(target->fd);
    if (!closed) *errorText = systemErrorText(path, errno);
    target->fd = -1;
    return closed;
  }
  const bool filled = target->syncInPlace ? fillInPlace(path, target, errorText)
                                          : copyIntoStream(path, target, errorText);
  if (!filled) {
    abandonOutput(path, target);
    return false;
  }
  return true;
}

void abandonOutput(const std::string& path, OutputTarget* target) {
  (void)path;
  if (target->fd >= 0) ::close(target->fd);
  if (target->inPlaceFd >= 0) ::close(target->inPlaceFd);
  target->fd = -1;
  target->inPlaceFd = -1;
  for (std::string* temporary : {&target->newFilePath, &target->stagingPath}) {
    if (temporary->empty()) continue;
    unlink(temporary->c_str());
    keepOnSignal(*temporary);
    temporary->clear();
  }
}

void removeOnSignal(const std::string& path) {
  installCleanupHandlers();
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return;
  for (std::atomic<char*>& slot : cleanupPaths) {
    char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy)) return;
  }
  // More temporary files at once than the table holds: this one is not
  // covered.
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

DataSyncCall replaceDataSyncCall(DataSyncCall call) { return dataSyncCall.exchange(call); }

int syncData(int fd) { return dataSyncCall.load()(fd); }

PlacingCalls replacePlacingCalls(const PlacingCalls& calls) {
  const PlacingCalls previous = placingCalls;
  placingCalls = calls;
  return previous;
}

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t done = ::write(fd, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

bool readAt(int fd, uint8_t* dest, int64_t length, int64_t offset) {
  while (length > 0) {
    ssize_t got = pread(fd, dest, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dest += got;
    length -= got;
    offset += got;
  }
  return true;
}

bool writeAt(int fd, const uint8_t* bytes, int64_t length, int64_t offset) {
  while (length > 0) {
    ssize_t done = pwrite(fd, bytes, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    length -= done;
    offset += done;
  }
  return true;
}

bool closeFile(int fd) {
  // After a failed close the descriptor is gone on Linux, also after EINTR;
  // closing again could close a descriptor someone else just opened.
  return ::close(fd) == 0;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat statusA;
  struct stat statusB;
  if (stat(a.c_str(), &statusA) != 0 || stat(b.c_str(), &statusB) != 0) return false;
  return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
}

}  // namespace midi_file_io

void midi_file_io::adviseLargePages(void* memory, size_t size) {
  constexpr uintptr_t kLargePage = 2 * 1024 * 1024;
  const uintptr_t start =
      (reinterpret_cast<uintptr_t>(memory) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + size) & ~(kLargePage - 1);
#ifdef MADV_HUGEPAGE
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

uint8_t* midi_file_io::mapLargeBlock(size_t bytes) {
  // Mapped with a large page to spare, then cut to the aligned part.
  const size_t span = bytes + kLargePageSize;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t start = (first + kLargePageSize - 1) & ~(uintptr_t{kLargePageSize} - 1);
  if (start > first) munmap(mapped, start - first);
  const uintptr_t end = start + bytes;
  if (first + span > end) munmap(reinterpret_cast<void*>(end), first + span - end);
  auto* block = reinterpret_cast<uint8_t*>(start);
  adviseLargePages(block, bytes);
  return block;
}

void midi_file_io::freeLargeBlock(uint8_t* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

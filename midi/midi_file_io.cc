#include "midi/midi_file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>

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

// Follows symbolic links from `path` to the file they finally name. Stops
// (and answers the last name reached) at anything that is not a link.
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::string link(4096, '\0');
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) break;
    link.resize(static_cast<size_t>(length));
    if (link[0] == '/') {
      current = link;
    } else {
      std::string folder;
      std::string name;
      splitPath(current, &folder, &name);
      current = folder == "/" ? "/" + link : folder + "/" + link;
    }
  }
  return current;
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

// Makes the folder entry of `path` durable. Failures are ignored: the file
// is in place already and must not be undone.
void syncFolderOf(const std::string& path) {
  std::string folder;
  std::string name;
  splitPath(path, &folder, &name);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (fsync(fd) != 0) {
    // Nothing to do: see above.
  }
  ::close(fd);
}

// Copies the whole file `from` to the current position of `to`. Returns
// false with errno set when a read or a write fails.
bool copyWhole(int from, int to) {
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
    if (!writeAll(to, block.get(), static_cast<size_t>(got))) return false;
    offset += got;
  }
}

// Fills an in-place target from the output's temporary file: empties it,
// copies the result, syncs a regular file and closes both. The cleanup
// signals are blocked meanwhile, and once the target is emptied no signal
// removes the temporary file: it may then hold the only whole copy. A
// regular target that could not be filled keeps the temporary file
// (`keptPath`); that of a device or pipe has no name (see openOutput).
bool fillInPlace(const std::string& path, OutputTarget* target, std::string* errorText) {
  CleanupSignalsHeld held;
  if (target->syncInPlace && ftruncate(target->inPlaceFd, 0) != 0) {
    *errorText = systemErrorText(path, errno);
    return false;  // the target is as it was; the caller removes the rest
  }
  if (target->syncInPlace) keepOnSignal(target->stagingPath);
  bool filled = copyWhole(target->fd, target->inPlaceFd);
  if (filled && target->syncInPlace && syncData(target->inPlaceFd) != 0) filled = false;
  int failure = errno;
  if (!closeFile(target->inPlaceFd) && filled) {
    filled = false;
    failure = errno;
  }
  target->inPlaceFd = -1;
  closeFile(target->fd);
  target->fd = -1;
  if (!filled) {
    *errorText = systemErrorText(path, failure != 0 ? failure : EIO);
    // A device or pipe had no contents to lose; an emptied file did, and its
    // new contents must still be found.
    if (!target->syncInPlace) return false;
    *errorText +=
        "; the new contents are kept in " + message_text::escapeControlBytes(target->stagingPath);
    target->keptPath = std::move(target->stagingPath);
    target->stagingPath.clear();
    return false;
  }
  if (!target->stagingPath.empty()) unlink(target->stagingPath.c_str());
  target->stagingPath.clear();
  return true;
}
}  // namespace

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
    target->fd = createBeside(replaced, status.st_mode & 07777, &target->newFilePath);
    if (target->fd >= 0) {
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
  std::string name;
  std::string folder;
  splitPath(path, &folder, &name);
  target->fd = regular ? createBeside(followLinks(path), 0600, &target->stagingPath) : -1;
  if (target->fd < 0) {
    const std::string temporary = temporaryFolder();
    target->fd = createTemporary(temporary, name, 0600, &target->stagingPath);
    if (target->fd < 0) {
      *errorText = message_text::escapeControlBytes(path) + ": no temporary file can be made (" +
                   systemErrorText(temporary, errno) + ")";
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
    syncFolderOf(target->replacedPath);
    return true;
  }
  if (target->inPlaceFd < 0) {
    // Written in place as it came: a device or a pipe, never synced.
    const bool closed = closeFile(target->fd);
    if (!closed) *errorText = systemErrorText(path, errno);
    target->fd = -1;
    return closed;
  }
  if (!fillInPlace(path, target, errorText)) {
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

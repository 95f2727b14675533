#include "midi/midi_file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace midi_file_io {
namespace {

std::string systemErrorText(const std::string& path, int savedErrno) {
  return path + ": " + strerror(savedErrno);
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

// Creates a new, hidden file beside `target` for writing, with `mode`.
// Returns its descriptor and name, or -1 with errno set.
int createBeside(const std::string& target, mode_t mode, std::string* newPath) {
  static unsigned counter = 0;
  std::string folder;
  std::string name;
  splitPath(target, &folder, &name);
  // Leave room for the decoration within the longest file name.
  if (name.size() > 200) name.resize(200);
  const std::string prefix = (folder == "/" ? "/." : folder + "/.") + name + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        prefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".new";
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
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
    *errorText =
        S_ISDIR(status.st_mode) ? systemErrorText(path, EISDIR) : path + ": not a regular file";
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

int openForWriting(const std::string& path, bool* created, std::string* errorText) {
  *created = false;
  // Try to create the file first, so that we know whether it existed: only a
  // file this process created may be deleted after a failed write. The loop
  // covers a file that appears or vanishes between the two attempts.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) break;
    // O_NONBLOCK: an existing FIFO without a reader fails at once instead of
    // hanging; the flag is cleared for the writes.
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      int fileFlags = fcntl(fd, F_GETFL);
      if (fileFlags >= 0) fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENOENT) break;
  }
  *errorText = systemErrorText(path, errno);
  return -1;
}

bool openOutput(const std::string& path, OutputTarget* target, std::string* errorText) {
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
    // A writable file in a folder that takes no new files can still be
    // written as a plain open would; anything else is a real failure.
    if (errno != EACCES && errno != EPERM) {
      *errorText = systemErrorText(path, errno);
      return false;
    }
  }
  target->fd = openForWriting(path, &target->createdInPlace, errorText);
  return target->fd >= 0;
}

bool isReplacedWhole(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

bool finishOutput(const std::string& path, OutputTarget* target, std::string* errorText) {
  if (target->newFilePath.empty()) return true;
  // Swapped with the old file, which then goes: as atomic as renaming over
  // it, but ext4 writes a file renamed over another out at once, in the
  // rename, which would cost a small run more than all its work.
  if (renameat2(AT_FDCWD, target->newFilePath.c_str(), AT_FDCWD, target->replacedPath.c_str(),
                RENAME_EXCHANGE) == 0) {
    unlink(target->newFilePath.c_str());
    target->newFilePath.clear();
    return true;
  }
  if (rename(target->newFilePath.c_str(), target->replacedPath.c_str()) != 0) {
    *errorText = systemErrorText(path, errno);
    unlink(target->newFilePath.c_str());
    target->newFilePath.clear();
    return false;
  }
  target->newFilePath.clear();
  return true;
}

void abandonOutput(const std::string& path, OutputTarget* target) {
  if (target->fd >= 0) {
    ::close(target->fd);
    target->fd = -1;
  }
  if (!target->newFilePath.empty()) {
    unlink(target->newFilePath.c_str());
    target->newFilePath.clear();
  } else if (target->createdInPlace) {
    unlink(path.c_str());
  }
  target->createdInPlace = false;
}

std::FILE* writeStreamFor(int fd) { return fdopen(fd, "wb"); }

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

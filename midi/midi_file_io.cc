#include "midi/midi_file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace midi_file_io {
namespace {

std::string systemErrorText(const std::string& path, int savedErrno) {
  return path + ": " + strerror(savedErrno);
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

#include "tools/score/score_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace score_files {
namespace {

std::string systemErrorText(const std::string& path, int savedErrno) {
  return path + ": " + strerror(savedErrno);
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
  // Devices, FIFOs and files with several names are written in place.
  // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
  // Regular files are opened for reading too, so that written bytes can be
  // read back.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    createdInPlace_ = true;
    return true;
  }
  if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    fd_ = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  }
  if (fd_ < 0) fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    errorText_ = systemErrorText(path, errno);
    return false;
  }
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool ReplacingOutput::createBeside(const std::string& target, int mode) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // The new file's name must fit where the target's did: leave room for the
  // decoration within the longest file name.
  if (name.size() > 200) name.resize(200);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), attempt);
    std::string candidate = folder + "." + name + suffix;
    fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      tempPath_ = candidate;
      replacedPath_ = target;
      if (mode >= 0) fchmod(fd_, static_cast<mode_t>(mode));
      return true;
    }
    if (errno != EEXIST) break;
  }
  int savedErrno = errno;
  errorText_ = systemErrorText(path_, savedErrno);
  errno = savedErrno;
  return false;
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
  int fd = fd_;
  fd_ = -1;
  bool createdInPlace = createdInPlace_;
  createdInPlace_ = false;
  if (::close(fd) != 0) {
    errorText_ = systemErrorText(path_, errno);
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
    if (createdInPlace) unlink(followLinks(path_).c_str());
    tempPath_.clear();
    return false;
  }
  if (!tempPath_.empty()) {
    if (rename(tempPath_.c_str(), replacedPath_.c_str()) != 0) {
      errorText_ = systemErrorText(path_, errno);
      unlink(tempPath_.c_str());
      tempPath_.clear();
      return false;
    }
    tempPath_.clear();
  }
  return true;
}

void ReplacingOutput::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    if (createdInPlace_) unlink(followLinks(path_).c_str());
  }
  fd_ = -1;
  createdInPlace_ = false;
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
}

}  // namespace score_files

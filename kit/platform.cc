#include "kit/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

bool statOf(const std::string& path, struct stat& info) {
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string currentFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
}

std::string documentsFolder() {
  std::optional<std::string> documents = environment("XDG_DOCUMENTS_DIR");
  if (documents && isAbsolute(*documents)) return *documents;
  std::optional<std::string> home = environment("HOME");
  if (home && isAbsolute(*home)) {
    std::string folder = *home;
    if (folder.back() != '/') folder += '/';
    return folder + "Documents";
  }
  return "";
}

bool isFolder(const std::string& path) {
  struct stat info;
  return statOf(path, info) && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  return statOf(path, info) && S_ISREG(info.st_mode);
}

bool makeFolder(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  // Someone else may have made it in the meantime.
  return errno == EEXIST && isFolder(path);
}

FileState fileState(const std::string& path) {
  FileState state;
  struct stat info;
  if (!statOf(path, info)) return state;
  state.exists = true;
  state.isRegularFile = S_ISREG(info.st_mode);
  state.isFolder = S_ISDIR(info.st_mode);
  state.device = static_cast<uint64_t>(info.st_dev);
  state.inode = static_cast<uint64_t>(info.st_ino);
  state.size = static_cast<int64_t>(info.st_size);
  state.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                     static_cast<int64_t>(info.st_mtim.tv_nsec);
  state.changedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 +
                    static_cast<int64_t>(info.st_ctim.tv_nsec);
  return state;
}

bool sameObject(const FileState& a, const FileState& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace platform

// Files and folders of the kit's file, folder-listing, temp-file and log
// helpers.
namespace platform {

std::FILE* openRegularFileForReading(const std::string& path, std::string* failure) {
  auto fail = [failure](std::string reason) -> std::FILE* {
    if (failure != nullptr) *failure = std::move(reason);
    return nullptr;
  };
  if (path.empty()) return fail(std::strerror(ENOENT));
  // O_NONBLOCK keeps open() from waiting for the writer of a FIFO; such a
  // file is refused anyway once fstat shows what it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  return file;
}

std::FILE* openTextInput(const std::string& path, std::string* failure) {
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *failure = std::strerror(path.empty() ? ENOENT : errno);
    return nullptr;
  }
  struct stat info;
  const int error = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  std::FILE* file = error == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    *failure = std::strerror(error != 0 ? error : errno);
    ::close(fd);
  }
  return file;
}

bool readLine(std::FILE* file, std::string& line) {
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t length = ::getline(&buffer, &capacity, file);
  if (length > 0) {
    line.assign(buffer, static_cast<size_t>(length));
  } else {
    line.clear();
  }
  std::free(buffer);
  return length > 0;
}

NewFileResult createNewFile(const std::string& path) {
  if (path.empty()) return NewFileResult::kFailed;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? NewFileResult::kExists : NewFileResult::kFailed;
  ::close(fd);
  return NewFileResult::kCreated;
}

int openLogForAppend(const std::string& path, bool createNew) {
  if (path.empty()) return -1;
  const int access = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (createNew) return ::open(path.c_str(), access | O_EXCL, 0600);
  // O_NONBLOCK keeps open() from waiting for the reader of a FIFO, which is
  // refused anyway once fstat shows what it is.
  const int fd = ::open(path.c_str(), access | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat info;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool fileHasName(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

bool removeFile(const std::string& path) {
  return !path.empty() && (::unlink(path.c_str()) == 0 || errno == ENOENT);
}

bool removeRegularFileOrLink(const std::string& path, std::string* failure) {
  const auto fail = [failure](const char* reason) {
    if (failure != nullptr) *failure = reason;
    return false;
  };
  if (path.empty()) return fail(std::strerror(ENOENT));
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT || fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return fail("not a regular file");
  // A link that names a device, FIFO, socket or folder (/dev/stdout is one)
  // is no log either: removing it would break the link for everyone else.
  struct stat named;
  if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    return fail("not a regular file");
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
  return true;
}

bool readFolder(const std::string& folder, std::vector<FolderItem>& items, std::string* failure) {
  items.clear();
  if (failure != nullptr) failure->clear();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    if (failure != nullptr && errno != ENOENT && errno != ENOTDIR) *failure = std::strerror(errno);
    return false;
  }
  // The first real failure to examine an entry or to read on. An entry
  // gone meanwhile (ENOENT), a dangling link and a link loop (ELOOP) are no
  // failures: such entries are simply not listed.
  int entryError = 0;
  const auto noteFailure = [&entryError](int error) {
    if (entryError == 0 && error != ENOENT && error != ELOOP) entryError = error;
  };
  const int dirFd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      noteFailure(errno);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info;
    if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      noteFailure(errno);
      continue;
    }
    FolderItem item;
    item.name = name;
    if (S_ISDIR(info.st_mode)) {
      item.isFolder = true;
    } else {
      // A link counts as what it points to, but only a file is followed.
      if (S_ISLNK(info.st_mode) && ::fstatat(dirFd, name, &info, 0) != 0) {
        noteFailure(errno);
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      item.isRegularFile = true;
    }
    item.size = static_cast<int64_t>(info.st_size);
    item.modified = static_cast<int64_t>(info.st_mtime);
    items.push_back(std::move(item));
  }
  ::closedir(dir);
  if (entryError != 0 && failure != nullptr) *failure = std::strerror(entryError);
  return true;
}

namespace {

// Returns the number that `digits` spells when it is one or more decimal
// digits and nothing else: -1 for a number too large to be a descriptor.
std::optional<int> descriptorNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = std::min<int64_t>(number * 10 + (c - '0'), int64_t{1} << 40);
  }
  return number > std::numeric_limits<int>::max() ? -1 : static_cast<int>(number);
}

// Returns the descriptor number that `name` spells as a name of a
// descriptor of this process, -1 for such a name with a number too large,
// or nothing for any other name.
std::optional<int> spelledDescriptor(std::string_view name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const std::string_view folder :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (name.starts_with(folder)) return descriptorNumber(name.substr(folder.size()));
  }
  const std::string ownFolder = "/proc/" + std::to_string(::getpid()) + "/fd/";
  if (name.starts_with(ownFolder)) return descriptorNumber(name.substr(ownFolder.size()));
  return std::nullopt;
}

// Returns the descriptor number that `path` spells, or that the chain of
// symbolic links from it ends in (see inheritedDescriptor), whether or not
// it is open: -1 for a number too large to be a descriptor.
std::optional<int> descriptorNameAtEndOfLinks(const std::string& path) {
  constexpr int kMaxLinks = 40;
  std::string name = path;
  for (int step = 0; step < kMaxLinks; ++step) {
    if (const std::optional<int> fd = spelledDescriptor(name)) return fd;
    struct stat info;
    if (name.empty() || ::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return std::nullopt;
    }
    std::vector<char> target(static_cast<size_t>(info.st_size) + 256);
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
    std::string next(target.data(), static_cast<size_t>(length));
    if (!next.starts_with('/')) {
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) next = name.substr(0, slash + 1) + next;
    }
    name = std::move(next);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> inheritedDescriptor(const std::string& path) {
  const std::optional<int> fd = descriptorNameAtEndOfLinks(path);
  if (!fd || *fd < 0 || ::fcntl(*fd, F_GETFD) < 0) return std::nullopt;
  return fd;
}

bool namesADescriptor(const std::string& path) {
  return descriptorNameAtEndOfLinks(path).has_value();
}

bool writeToDescriptor(int fd, std::string_view text, std::string* failure) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (failure != nullptr) *failure = std::strerror(errno);
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool isOpenForWriting(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

int64_t processId() { return static_cast<int64_t>(::getpid()); }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace platform

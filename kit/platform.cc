#include "kit/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace platform

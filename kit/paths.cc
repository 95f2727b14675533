/*
 * Path helpers that treat '/' as the only separator, built mostly from text alone: combinePath
 * relies on addTrailingSeparator, and nameWithoutExtension is fileNamePart followed by
 * stripExtension. The platform layer supplies the current folder, the Documents folder, the folder
 * test and folder creation. fullLongPath normalises a path by splitting it on '/' and resolving
 * "." and "..", and documentsFolder passes its result through it. createFolderPath recurses to the
 * topmost missing parent first and then creates each level on the way back down.
 */
#include "kit/paths.h"

#include <vector>

#include "kit/platform.h"

namespace {

bool endsWithSeparator(std::string_view path) { return !path.empty() && path.back() == '/'; }

// Whether `c` may stand in a shell word without quotes.
bool isShellSafe(char c) {
  // A char from 0x80 up lies in none of these ranges and is not in the list, so such bytes always
  // force quoting.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_%+,./:=@-").find(c) != std::string_view::npos;
}

}  // namespace

std::string pathSeparator() { return "/"; }

bool isAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string combinePath(std::string_view folder, std::string_view name) {
  // With an empty folder a relative name stays relative; an absolute name ignores the folder, as
  // in ("/dir", "/y.mid") giving "/y.mid".
  if (folder.empty() || isAbsolutePath(name)) return std::string(name);
  std::string path(folder);
  addTrailingSeparator(path);
  path += name;
  return path;
}

void addTrailingSeparator(std::string& path) {
  if (!path.empty() && !endsWithSeparator(path)) path += '/';
}

void stripTrailingSeparator(std::string& path) {
  // The size check keeps the root "/" whole, and only one '/' goes, so "a//" becomes "a/".
  if (path.size() > 1 && endsWithSeparator(path)) path.pop_back();
}

std::string fileNamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  // A path ending in '/' yields substr past its end, that is "".
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extensionPart(std::string_view path) {
  // The dot is searched only within the file name, so a dot in a folder such as "/music.old/song"
  // gives no extension.
  std::string name = fileNamePart(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string directoryPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
}

std::string stripExtension(std::string_view text) {
  size_t dot = text.rfind('.');
  // A '/' after the last dot means the dot belongs to a folder name, so the text is kept whole.
  if (dot == std::string_view::npos || text.find('/', dot) != std::string_view::npos) {
    return std::string(text);
  }
  return std::string(text.substr(0, dot));
}

std::string nameWithoutExtension(std::string_view path) {
  return stripExtension(fileNamePart(path));
}

std::string documentsFolder() {
  std::string folder = platform::documentsFolder();
  if (folder.empty()) return "";
  // The '/' is added first because fullLongPath keeps a trailing '/' only when its input has one.
  addTrailingSeparator(folder);
  return fullLongPath(folder);
}

std::string documentsPath(std::string_view name) {
  if (name.empty()) return documentsFolder();
  // With no documents folder, combinePath receives an empty folder and returns the name unchanged.
  return combinePath(documentsFolder(), name);
}

std::string getDocumentsPath(std::string_view name) { return documentsPath(name); }

std::string fullLongPath(std::string_view path) {
  if (path.empty()) return "";
  std::string absolute;
  if (isAbsolutePath(path)) {
    absolute = path;
  } else {
    std::string current = platform::currentFolder();
    // When the current folder is unknown, a relative path comes back unchanged.
    if (current.empty()) return std::string(path);
    absolute = combinePath(current, path);
  }
  std::vector<std::string_view> parts;
  std::string_view rest = absolute;
  // The parts between '/' are visited in turn; empty parts from the leading '/' or from "//" are
  // skipped, and ".." on an empty list pops nothing, so "/../.." gives "/". Trace for
  // "/a/b/../c/": a, b, then b is popped, then c, giving "/a/c".
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  // An empty result is the root. The trailing '/' follows the original argument, so "." gives the
  // current folder without one.
  if (result.empty() || endsWithSeparator(path)) result += '/';
  return result;
}

bool isFolder(std::string_view path) {
  if (path.empty()) return false;
  std::string stripped(path);
  // The trailing '/' is stripped before asking the platform; the root "/" keeps its single '/'.
  stripTrailingSeparator(stripped);
  return platform::isFolder(stripped);
}

bool createFolderPath(std::string_view path) {
  if (path.empty()) return false;
  if (isFolder(path)) return true;
  // The parent is everything up to the '/' before the last name; a trailing
  // '/' is not a level of its own.
  std::string_view withoutTrailing = path;
  if (endsWithSeparator(withoutTrailing)) withoutTrailing.remove_suffix(1);
  size_t slash = withoutTrailing.rfind('/');
  // slash > 0 stops the recursion at the root. The parent passed on keeps its '/' ("a/b/c" asks
  // for "a/b/", which in turn asks for "a/"), so each level ends up created from the top down.
  if (slash != std::string_view::npos && slash > 0) {
    if (!createFolderPath(path.substr(0, slash + 1))) return false;
  }
  // A failed parent returns false before this call, so no level is attempted below a level that
  // failed.
  return platform::makeFolder(std::string(path));
}

std::string quoteArgument(std::string_view argument) {
  // An empty argument is never left plain, so it becomes "" and still counts as one shell word.
  bool plain = !argument.empty();
  for (char c : argument) {
    if (!isShellSafe(c)) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(argument);
  std::string quoted = "\"";
  for (char c : argument) {
    // Inside double quotes /bin/sh gives special meaning only to these four bytes, so escaping
    // them keeps every other byte, newlines included, literal.
    if (c == '$' || c == '`' || c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

/*
 * Lists one folder through platform::readFolder, sorts the raw items by name, and splits them into
 * file and folder entries whose paths join the folder with each name. A folder that cannot be read
 * leaves both lists empty and still returns true.
 */
#include "kit/folder_listing.h"

#include <algorithm>
#include <utility>

#include "kit/paths.h"
#include "kit/platform.h"
#include "kit/strings.h"

namespace {

// ASCII letters without case first, then by bytes.
bool namesInOrder(const platform::FolderItem& a, const platform::FolderItem& b) {
  const auto lowerLess = [](char x, char y) {
    return static_cast<unsigned char>(asciiLower(x)) < static_cast<unsigned char>(asciiLower(y));
  };
  const bool lowerA = std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(),
                                                   b.name.end(), lowerLess);
  const bool lowerB = std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(),
                                                   a.name.end(), lowerLess);
  // Case-folded order decides unless the names are equal without case; then bytes decide, so
  // "A.mid" comes before "a.mid", and "b.mid" comes before "Zed.kar" although 'Z' is the smaller
  // byte.
  if (lowerA != lowerB) return lowerA;
  return a.name < b.name;
}

}  // namespace

bool listFolder(std::vector<FolderEntry>& files, std::vector<FolderEntry>& folders,
                const std::string& folder, bool wantFiles, bool wantFolders,
                std::string* unreadable) {
  files.clear();
  folders.clear();
  std::vector<platform::FolderItem> items;
  if (!platform::readFolder(folder, items, unreadable)) return true;
  std::sort(items.begin(), items.end(), namesInOrder);
  for (platform::FolderItem& item : items) {
    if (item.isFolder ? !wantFolders : !wantFiles) continue;
    FolderEntry entry;
    entry.path = combinePath(folder, item.name);
    entry.isDir = item.isFolder;
    entry.isFile = item.isRegularFile;
    entry.size = item.size;
    entry.modified = item.modified;
    (item.isFolder ? folders : files).push_back(std::move(entry));
  }
  return true;
}

// Lists one folder into its files and its subfolders; the collection tools
// walk folder trees with it one level at a time.
#ifndef KIT_FOLDER_LISTING_H_
#define KIT_FOLDER_LISTING_H_

#include <cstdint>
#include <string>
#include <vector>

// One listed entry.
struct FolderEntry {
  std::string path;      // the listed folder combined with the entry's name
  bool isDir = false;    // a folder
  bool isFile = false;   // a regular file
  int64_t size = 0;      // bytes
  int64_t modified = 0;  // time of the last write, seconds since 1970-01-01 UTC
};

// Empties `files` and `folders`, then lists `folder` into them: regular
// files (also through a symbolic link) into `files` when `wantFiles`, real
// folders into `folders` when `wantFolders`. "." and ".." never appear. A
// folder reached through a symbolic link is not listed, so a walk over the
// folders never enters one twice or loops; FIFOs, sockets, devices and
// dangling links are not listed either. Each list is sorted by name, ASCII
// letters without case first, then by bytes, so every listing is the same on
// every run. `listFolder("")` lists the current folder with bare names.
//
// Returns true; a missing or unreadable folder gives two empty lists. A folder
// that exists but cannot be read also stores the system's reason in
// `*unreadable` (when given), which is emptied otherwise; so does a folder
// with an entry that cannot be examined (a folder readable but not
// searchable, a name too long, an I/O error), whose other entries are still
// listed. Callers report a non-empty `*unreadable` as "cannot read folder".
// An entry that vanished meanwhile, a dangling link and a link loop are no
// failure.
bool listFolder(std::vector<FolderEntry>& files, std::vector<FolderEntry>& folders,
                const std::string& folder, bool wantFiles = true, bool wantFolders = true,
                std::string* unreadable = nullptr);

#endif  // KIT_FOLDER_LISTING_H_

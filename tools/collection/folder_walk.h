// The steps that shelflist and shelfseek take alike at each folder of a
// walk: which files count, and the listing of one folder with a word on
// standard error for a folder that cannot be read.
#ifndef TOOLS_COLLECTION_FOLDER_WALK_H_
#define TOOLS_COLLECTION_FOLDER_WALK_H_

#include <string>
#include <vector>

#include "kit/folder_listing.h"
#include "tools/collection/walk_status.h"

// Whether the walk takes the file at `path`: with an empty mask a file
// matching "*.mid" or "*.kar", else a file matching the mask.
bool isWalkedFile(const std::string& path, const std::string& mask);

// Shows "searching in <folder>" on the status line and lists `folder` into
// `files` and `folders`. A folder that exists but cannot be read gives empty
// lists and "warning: cannot read folder <folder>: <reason>" on standard
// error; the walk goes on.
void listWalkedFolder(const std::string& folder, WalkStatus& status,
                      std::vector<FolderEntry>& files, std::vector<FolderEntry>& folders);

#endif  // TOOLS_COLLECTION_FOLDER_WALK_H_

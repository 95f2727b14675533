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
// error, and so does one with entries that cannot be examined (the others
// are listed); the walk goes on. Control bytes of names are shown escaped.
void listWalkedFolder(const std::string& folder, WalkStatus& status,
                      std::vector<FolderEntry>& files, std::vector<FolderEntry>& folders);

// Prints "warning: cannot open <path>: <reason>" on standard error for a file
// of the walk that could not be opened, after clearing the status line;
// `openErrorText` is the reader's "<path>: <reason>". The walk goes on.
void warnCannotOpen(WalkStatus& status, const std::string& path, const std::string& openErrorText);

#endif  // TOOLS_COLLECTION_FOLDER_WALK_H_

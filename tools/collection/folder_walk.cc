/*
 * Decides which files a folder walk takes and lists one folder while the status line shows the
 * search. It prints warnings for unreadable folders and unopenable files, clearing the status line
 * first so that the warning does not run into it.
 */
#include "tools/collection/folder_walk.h"

#include <cstdio>

#include "kit/strings.h"
#include "kit/wildcards.h"

bool isWalkedFile(const std::string& path, const std::string& mask) {
  // An empty mask takes files matching either "*.mid" or "*.kar".
  if (mask.empty()) return matchFileMask(path, "*.mid") || matchFileMask(path, "*.kar");
  return matchFileMask(path, mask);
}

void listWalkedFolder(const std::string& folder, WalkStatus& status,
                      std::vector<FolderEntry>& files, std::vector<FolderEntry>& folders) {
  status.show("searching in " + folder);
  std::string unreadable;
  // Any reason the folder or its entries could not be read lands in `unreadable`; an empty string
  // means no warning.
  listFolder(files, folders, folder, true, true, &unreadable);
  if (!unreadable.empty()) {
    status.clear();
    std::fprintf(stderr, "warning: cannot read folder %s: %s\n", escapeControlBytes(folder).c_str(),
                 unreadable.c_str());
  }
}

void warnCannotOpen(WalkStatus& status, const std::string& path, const std::string& openErrorText) {
  status.clear();
  // When the reader gave no text, the warning uses the path with "No such file or directory".
  const std::string& text =
      openErrorText.empty() ? path + ": No such file or directory" : openErrorText;
  std::fprintf(stderr, "warning: cannot open %s\n", escapeControlBytes(text).c_str());
}

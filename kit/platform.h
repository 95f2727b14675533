// The kit's thin layer over the operating system: environment, current
// folder, file status and folder creation. Everything else in the suite
// reaches the system through these functions (and the MIDI file buffer), so
// no other file includes a POSIX header.
//
// Paths are byte strings passed to the system unchanged.
#ifndef KIT_PLATFORM_H_
#define KIT_PLATFORM_H_

#include <optional>
#include <string>

namespace platform {

// Environment and folders.

// Returns the value of the environment variable `name`, or nothing when it is
// not set.
std::optional<std::string> environment(const std::string& name);

// Returns the absolute path of the current folder, or "" when the system
// cannot tell it (for example after the folder was removed).
std::string currentFolder();

// Returns the user's Documents folder as the environment names it:
// $XDG_DOCUMENTS_DIR, else $HOME/Documents; the folder need not exist.
// Returns "" when neither names an absolute path, so that a relative value
// never makes the current folder stand in for it.
std::string documentsFolder();

// File status. Both follow symbolic links and give false for a path the
// system cannot stat.

// Returns whether `path` names an existing folder.
bool isFolder(const std::string& path);

// Returns whether `path` names an existing regular file.
bool isRegularFile(const std::string& path);

// Creates the folder `path` (one level; its parent must exist). Returns true
// when the folder exists afterwards, also when it existed already.
bool makeFolder(const std::string& path);

}  // namespace platform

#endif  // KIT_PLATFORM_H_

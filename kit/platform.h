// The kit's thin layer over the operating system: environment, current
// folder, file status and folder creation. Everything else in the suite
// reaches the system through these functions (and the MIDI file buffer), so
// no other file includes a POSIX header.
//
// Paths are byte strings passed to the system unchanged.
#ifndef KIT_PLATFORM_H_
#define KIT_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the system tells of a path (following symbolic links): enough to tell
// two names of one file apart from two files, and to see that a file was
// replaced or written to.
struct FileState {
  bool exists = false;  // the path could be stat'ed
  bool isRegularFile = false;
  bool isFolder = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // time of the last write, nanoseconds since 1970
  // Time of the last change to the file or its status, nanoseconds since
  // 1970: every write moves it, and no program can set it back.
  int64_t changedNs = 0;
};

// Returns the state of `path`; `exists` is false for "" and for a path the
// system cannot stat.
FileState fileState(const std::string& path);

// Returns whether both states exist and name one file system object (same
// device and inode).
bool sameObject(const FileState& a, const FileState& b);

}  // namespace platform

// Files and folders of the kit's file, folder-listing, temp-file and log
// helpers.
namespace platform {

// Opens `path` for binary reading. Returns null when it cannot be opened or
// is not a regular file (a folder, FIFO, socket or device); then a non-null
// `failure` holds the reason ("Is a directory", "not a regular file" or the
// system's). Opening a FIFO never waits for a writer. The caller closes the
// stream with fclose.
std::FILE* openRegularFileForReading(const std::string& path, std::string* failure = nullptr);

// Opens the text input `path` for binary reading: a regular file, or a
// stream read once to its end (a FIFO, a character device, /dev/stdin).
// Opening a FIFO waits for its writer, as any reader of a FIFO does. Returns
// null when it cannot be opened or is a folder; then `*failure` holds the
// system's reason ("Is a directory" for a folder). The caller closes the
// stream with fclose.
std::FILE* openTextInput(const std::string& path, std::string* failure);

// Reads the next line of `file` into `line`, with its LF when it has one, in
// one pass over the bytes (NUL bytes included). Returns false, with `line`
// empty, at the end of the file or when reading fails (ferror tells which)
// before any byte of a line.
bool readLine(std::FILE* file, std::string& line);

enum class NewFileResult { kCreated, kExists, kFailed };

// Creates `path` as a new empty file with mode 0600, refusing any existing
// name, a dangling symbolic link included (O_CREAT | O_EXCL). kExists:
// something of that name is there; kFailed: any other error (a missing
// folder, no permission, an empty path).
NewFileResult createNewFile(const std::string& path);

// Opens `path` for appending and returns the descriptor (closed on exec),
// or -1 when it cannot be opened. A final symbolic link is never followed.
// `createNew`: `path` must not exist and is created with mode 0600
// (O_CREAT | O_EXCL), so that whatever was put at that name is refused.
// Otherwise an existing regular file is appended to (keeping its mode) and a
// missing one created with mode 0600; anything else (a FIFO, a device, a
// folder) is refused without waiting for a reader. The caller closes the
// descriptor with closeDescriptor.
int openLogForAppend(const std::string& path, bool createNew);

// Returns whether the file open on `fd` still has a name in some folder (its
// link count is above 0); false when the system cannot tell.
bool fileHasName(int fd);

// Closes `fd`, when it is not negative.
void closeDescriptor(int fd);

// Removes the directory entry `path` (a file or a symbolic link, never a
// folder). Returns true when it was removed or was not there.
bool removeFile(const std::string& path);

// Removes `path` when it names a regular file or a symbolic link to a regular
// file or to nothing (the link itself, never what it names). Returns true when
// it was removed or was not there. Returns false, removing nothing, when it
// names anything else (a folder, a device, a FIFO, a socket, or a link to one
// of them) or the system refuses; `*failure`
// (when given) then holds "not a regular file" or the system's reason.
bool removeRegularFileOrLink(const std::string& path, std::string* failure = nullptr);

// One entry of a folder as readFolder lists it.
struct FolderItem {
  std::string name;
  bool isRegularFile = false;  // a regular file, also through a symbolic link
  bool isFolder = false;       // a real folder, not reached through a link
  int64_t size = 0;
  int64_t modified = 0;  // seconds since 1970-01-01 UTC
};

// Lists the folder `folder` ("" for the current folder) into `items`, in the
// order the system gives, without "." and ".."; keeps only regular files and
// real folders: a symbolic link to a folder, a dangling link, FIFOs, sockets
// and devices are left out. Returns false, with `items` empty, when the folder
// cannot be opened; then `*failure` (when given) holds the system's reason,
// or stays empty when the folder does not exist or is no folder. Returns
// true when it could be opened; `*failure` then holds the reason of the
// first entry that could not be examined (a folder that may be read but not
// searched, a name too long) or of a failed read, and stays empty when every
// entry was examined. An entry that vanished meanwhile, a dangling link and
// a link loop leave no reason: they are simply not listed.
bool readFolder(const std::string& folder, std::vector<FolderItem>& items,
                std::string* failure = nullptr);

// Returns the descriptor that `path` denotes when it names one this process
// holds open: "/dev/stdin" (0), "/dev/stdout" (1), "/dev/stderr" (2),
// "/dev/fd/N", "/proc/self/fd/N" or "/proc/<this process's id>/fd/N" (N one
// or more decimal digits), or a chain of symbolic links, at most 40, that
// ends in one of those names. The chain is read link by link (a relative
// target taken from the link's folder) and the name it ends in is told
// apart before it would be followed: the system resolves it to the file
// behind the descriptor, which is no name of that file. Returns nothing for
// any other path, a name whose descriptor is not open, and a path that
// cannot be examined. Opens nothing.
std::optional<int> inheritedDescriptor(const std::string& path);

// Returns whether `path` is, or leads through symbolic links to, one of the
// names of a descriptor that inheritedDescriptor tells, whether or not that
// descriptor is open: such a name is never a file to replace (with the
// descriptor closed, /dev/stdout is a link to nothing).
bool namesADescriptor(const std::string& path);

// Writes `text` whole through the descriptor `fd`, at its position, without
// changing its flags; resumes after a signal. Returns false, with the
// system's reason in `*failure` (when given), when a write fails.
bool writeToDescriptor(int fd, std::string_view text, std::string* failure = nullptr);

// Returns whether the descriptor `fd` is open for writing.
bool isOpenForWriting(int fd);

// Returns the id of this process.
int64_t processId();

// Returns whether standard error goes to a terminal (and not to a file or a
// pipe), where a rewritten status line makes sense.
bool standardErrorIsTerminal();

}  // namespace platform

#endif  // KIT_PLATFORM_H_

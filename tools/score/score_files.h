// The file calls of prosein: reading score texts, telling whether two paths
// are one file, and the output that replaces its target whole or not at all.
// This is the only file of the score compiler that talks to the system.
#ifndef TOOLS_SCORE_SCORE_FILES_H_
#define TOOLS_SCORE_SCORE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace score_files {

// Identifies a file on this machine: device and inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Reads the whole regular file `path` into `text` and sets `identity`: the
// reader of included files. Returns false with "path: reason" in `errorText`
// when the file cannot be opened or read; folders, FIFOs and devices are
// refused like a missing file, so that an include never waits on a FIFO.
bool readWholeFile(const std::string& path, std::string& text, FileIdentity& identity,
                   std::string& errorText);

// Reads the score `path` given on the command line into `text` and sets
// `identity`, as readWholeFile does, but also takes a FIFO, a character
// device or /dev/stdin, read once to its end (opening a FIFO waits for its
// writer). A folder is refused with "path: Is a directory".
bool readScoreInput(const std::string& path, std::string& text, FileIdentity& identity,
                    std::string& errorText);

// Returns whether `a` and `b` name one existing file (same device and inode).
bool isSameFile(const std::string& a, const std::string& b);

// Reads up to `size` bytes from the start of `path` into `head`. Returns the
// number of bytes read, or -1 when `path` cannot be opened for reading.
// Anything but a regular file gives -1 without blocking.
long readFileHead(const std::string& path, char* head, size_t size);

// Returns the descriptor that `path` denotes when it names one the program
// holds open: "/dev/stdin", "/dev/stdout", "/dev/stderr" (0, 1, 2),
// "/dev/fd/N", "/proc/self/fd/N" or "/proc/<this process>/fd/N", or a chain
// of up to 40 symbolic links that ends at such a name (a relative link is
// read from the folder of the link). The name is told apart before it is
// followed: the link behind "/proc/self/fd/1" names the file or pipe the
// descriptor is open on, never another descriptor. Nothing is opened.
// Returns nothing for any other name, and for such a name whose descriptor
// is not open.
std::optional<int> inheritedDescriptor(const std::string& path);

// Whether the open descriptor `fd` is a regular file that holds bytes
// already (what is written through it goes after them). False for an empty
// file, a pipe, a terminal or any other device.
bool holdsBytes(int fd);

// A named output that replaces its target whole or not at all. A missing
// target or a regular file with one link is written to a new file beside it
// (same folder, O_EXCL) that commit() syncs to the disk and renames over the
// target, keeping the old file's permission bits (and its set-user-ID,
// set-group-ID and sticky bits when the new file has its owner and group);
// a symbolic link stays a link and the file it names is replaced. A name of
// an inherited descriptor (inheritedDescriptor) is written through that
// descriptor at its position at commit(), as standard output is: never
// reopened, replaced, cut, locked or synced. Anything else is written in
// place, but only when the result is complete: a regular file (several
// names, or a folder that takes no new files) gets the result from a
// temporary file beside it, in $TMPDIR or in /tmp; a device or FIFO gets it
// at commit(). Temporary files are removed should SIGINT, SIGTERM or SIGHUP
// end the program (a signal that was ignored stays ignored).
class ReplacingOutput {
 public:
  ReplacingOutput() = default;
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;
  ~ReplacingOutput();  // discards an output not committed

  // Opens the output for `path`. Returns false with "path: reason" in
  // errorText() when it cannot be written (also an inherited descriptor
  // open only for reading), or when an in-place target gets no temporary
  // file.
  bool open(const std::string& path);
  // Writes `size` bytes; returns false (errorText()) when a write fails.
  bool write(const void* data, size_t size);
  // Whether the output is a regular file open for reading too, which takes
  // the positioned writes and reads below (devices, FIFOs and inherited
  // descriptors do not).
  bool canReadBack() const;
  // Writes or reads `size` bytes at `offset`; false (errorText()) on failure.
  bool writeAt(uint64_t offset, const void* data, size_t size);
  bool readAt(uint64_t offset, void* data, size_t size);
  // Puts the output into place: syncs the new file, closes it, renames it
  // over the target and syncs the folder; or fills an in-place regular
  // target from its temporary file: syncs the temporary file and its
  // folder, locks the target (waiting, and saying so, while another run
  // holds the lock), then with the cleanup signals held back reserves the
  // new size, writes over the target from its start, cuts it to the new
  // size, syncs it and unlocks it. A reservation refused for lack of space
  // fails with the target untouched. Devices, FIFOs and inherited
  // descriptors are never synced. Returns false (errorText()) on any
  // failure; then the old file is as it was and no new file is left, except
  // when the copy into an in-place target failed after it began: its
  // temporary file is then kept and named in errorText().
  bool commit();
  // Drops the output: removes its temporary file; the target is left as it
  // was.
  void discard();

  const std::string& errorText() const { return errorText_; }

 private:
  // Creates the new file beside `target` with `mode` (-1: as a new file
  // gets it). Returns false with errno set.
  bool createBeside(const std::string& target, int mode);
  // Copies the temporary file into the in-place target (see commit()).
  bool fillInPlace();

  int fd_ = -1;               // where the output is written
  int inPlaceFd_ = -1;        // an in-place regular target, filled at commit()
  std::string path_;          // the name given
  std::string replacedPath_;  // the file the new one replaces (links followed)
  std::string tempPath_;      // the new file beside it; empty when in place
  std::string stagingPath_;   // the temporary file of an in-place target
  unsigned specialMode_ = 0;  // the new file's mode with special bits, set at commit()
  bool inherited_ = false;    // fd_ is a copy of an inherited descriptor
  std::string errorText_;
};

// The call that writes a file's data to the disk before it takes a name
// (fdatasync). Tests put a failing one in its place; returns the call that
// was in force.
using DataSyncCall = int (*)(int fd);
DataSyncCall replaceDataSyncCall(DataSyncCall call);

// The calls that put the result into a regular in-place target, besides the
// data sync: `syncFolder` makes a folder's entries durable (fsync), `lock`
// takes or releases a whole-file lock (flock and its operations), `reserve`
// reserves room for `length` bytes without changing the size (fallocate
// with FALLOC_FL_KEEP_SIZE) and `cut` sets the size (ftruncate). Each
// returns 0, or -1 with errno set. Tests put their own in place to see the
// order of the calls or to make one fail; returns the calls in force.
struct PlacingCalls {
  int (*syncFolder)(int fd);
  int (*lock)(int fd, int operation);
  int (*reserve)(int fd, int64_t length);
  int (*cut)(int fd, int64_t length);
};
PlacingCalls replacePlacingCalls(const PlacingCalls& calls);

}  // namespace score_files

#endif  // TOOLS_SCORE_SCORE_FILES_H_

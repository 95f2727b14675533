// The file access under the MIDI file buffer: the only code of the MIDI core
// that talks to the operating system. Files are plain descriptors; every
// operation reports failure instead of throwing, and reads and writes are
// positioned, so callers never depend on a shared file offset.
#ifndef MIDI_MIDI_FILE_IO_H_
#define MIDI_MIDI_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace midi_file_io {

// Opens `path` for reading. Only regular files are accepted: a folder, a
// FIFO (opened without blocking), a device or a socket is refused like a
// file that cannot be opened. Returns the descriptor and stores the file's
// size in `*size`, or returns -1 and stores "path: reason" (the system's
// reason) in `*errorText`.
int openForReading(const std::string& path, int64_t* size, std::string* errorText);

// Opens the text input `path` for reading: a regular file, whose size goes
// to `*size`, or a stream to be read once to its end with readSome (a FIFO,
// a character device, /dev/stdin), for which `*size` is -1. Opening a FIFO
// waits for its writer, as any reader of a FIFO does. A folder is refused
// with "path: Is a directory". Returns the descriptor, or -1 with "path:
// reason" in `*errorText`.
int openTextForReading(const std::string& path, int64_t* size, std::string* errorText);

// Reads up to `length` bytes from the current position of `fd` into
// `dest`. Returns the number read, 0 at the end of the input, or -1 when
// reading failed.
int64_t readSome(int fd, uint8_t* dest, int64_t length);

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

// How a named output is being written (see openOutput).
struct OutputTarget {
  // Where the output is written: the new file beside the target, the
  // temporary file of an in-place target, or a device, a pipe or an
  // inherited descriptor itself (a copy of that descriptor).
  int fd = -1;
  // Replaced whole: the new file beside the target that finishOutput renames
  // over it, and the file it replaces: the output's path with symbolic links
  // followed, so that a link keeps pointing at the replaced file.
  std::string newFilePath;
  std::string replacedPath;
  // The mode the new file takes once written, when it keeps special bits
  // (a write by an unprivileged user clears them); 0 when it has its mode.
  unsigned specialMode = 0;
  // Written in place from a temporary file: the target, opened at the start
  // but written only when the result is complete; the temporary file holding
  // the result; and whether the target is a regular file opened by name
  // (which is locked, reserved, written from its start, cut and synced).
  int inPlaceFd = -1;
  std::string stagingPath;
  bool syncInPlace = false;
  // After a failed copy into an in-place target: the temporary file that
  // still holds the whole result, kept so that it can be found.
  std::string keptPath;
};

// Opens the named output `path`.
// - Through an inherited descriptor: a name that denotes one (see
//   inheritedDescriptor) is written through a copy of it, at its current
//   position, as standard output is; it is never reopened, emptied, synced,
//   locked or replaced, and its flags stay as they are. A stream gets the
//   data as it comes; a `positioned` output waits whole in a temporary file
//   without a name and is copied at the end. A descriptor open only for
//   reading is refused.
// - Replaced whole: when `path` is missing, or is a regular file with one
//   link (either also through symbolic links: a link to a missing file gets
//   that file, the link kept), a new file is created beside it (in the same
//   folder, exclusively) with the mode the target has, or would get when
//   created; the target itself is not touched until finishOutput. The
//   set-user-ID, set-group-ID and sticky bits are kept only when the new
//   file has the old one's owner and group.
// - In place: anything else (a device, a FIFO, a file with several links, a
//   file whose folder takes no new files) is opened now without being
//   emptied. A regular target, and a device or pipe when `positioned` (the
//   writer patches bytes it wrote before), gets the result in a temporary
//   file first (beside a regular target, else in $TMPDIR or, should that
//   take no file, /tmp), which finishOutput copies into it; a device or pipe
//   written as a stream gets the data as it comes.
// A target that exists but cannot be written is refused, as a plain open
// would refuse it, and so is an in-place target for which no temporary file
// can be made. Every temporary file is removed should SIGINT, SIGTERM or
// SIGHUP end the program. Returns false with "path: reason" in `*errorText`.
bool openOutput(const std::string& path, OutputTarget* target, std::string* errorText,
                bool positioned);

// Whether openOutput would write `path` beside it and replace it whole: the
// path names nothing (yet), or a regular file with one link. False for what
// is written in place: a device, a FIFO, a file with several links, and for
// a name that denotes an inherited descriptor.
bool isReplacedWhole(const std::string& path);

// Puts a completely written output in place and closes it (everything
// written through other descriptors must be flushed and closed before).
// - Replaced whole: syncs the new file's data, closes it, renames it over
//   the target and syncs the target's folder (a failure of that last step
//   is ignored: the file is in place).
// - In place from a temporary file into a regular file: syncs the temporary
//   file and its folder, so that it holds the whole result should the copy
//   be cut short; takes an exclusive lock on the target, waiting (and saying
//   so on standard error) while another run holds it, a wait that SIGINT,
//   SIGTERM and SIGHUP still end; then, with those signals held back,
//   reserves the new size, writes the result over the target from its
//   start, cuts it to the new size, syncs it, releases the lock and removes
//   the temporary file. A reservation refused for lack of space fails with
//   the target untouched; a file system that reserves nothing is written
//   all the same.
// - In place into a device, a pipe or an inherited descriptor: copies the
//   result at the current position; never locked, cut or synced.
// Returns false with "path: reason" in `*errorText` when any of it fails.
// The target is then as it was and the output is abandoned, except when the
// copy into a regular in-place target failed after it began: the temporary
// file is then kept, named in `*errorText` and in `target->keptPath` (for a
// device or pipe it is removed).
bool finishOutput(const std::string& path, OutputTarget* target, std::string* errorText);

// Gives up an output after a failure: closes what is still open and removes
// its temporary file. The target is left as it was.
void abandonOutput(const std::string& path, OutputTarget* target);

// Has the file at `path` removed should SIGINT, SIGTERM or SIGHUP end the
// program (the program then ends as the signal would end it), until
// keepOnSignal(path). A signal that was ignored, or that the program handles
// itself, is left alone. Covers up to 32 files at once.
void removeOnSignal(const std::string& path);
void keepOnSignal(const std::string& path);

// The call that writes a file's data to the disk before it takes a name
// (fdatasync). Tests put a failing one in its place; returns the call that
// was in force.
using DataSyncCall = int (*)(int fd);
DataSyncCall replaceDataSyncCall(DataSyncCall call);

// Writes the data of `fd` to the disk with the sync call in force. Returns
// 0, or -1 with errno set. Safe to call from any thread.
int syncData(int fd);

// The calls that put a result into a regular in-place target, besides the
// data sync: `syncFolder` makes a folder's entries durable (fsync), `lock`
// takes or releases a whole-file lock (flock and its operations), `reserve`
// reserves room for `length` bytes without changing the size (fallocate
// with FALLOC_FL_KEEP_SIZE) and `cut` sets the size (ftruncate). Each
// returns 0, or -1 with errno set. Tests put their own in place to see the
// order of the calls or to make one fail; returns the calls that were in
// force.
struct PlacingCalls {
  int (*syncFolder)(int fd);
  int (*lock)(int fd, int operation);
  int (*reserve)(int fd, int64_t length);
  int (*cut)(int fd, int64_t length);
};
PlacingCalls replacePlacingCalls(const PlacingCalls& calls);

// Writes exactly `length` bytes at the current position of `fd`, resuming
// after interruptions. Returns false with errno set when not every byte was
// written.
bool writeAll(int fd, const uint8_t* bytes, size_t length);

// Reads exactly `length` bytes at `offset` into `dest`. Returns false when
// fewer bytes could be read (end of file or a read error).
bool readAt(int fd, uint8_t* dest, int64_t length, int64_t offset);

// Writes exactly `length` bytes at `offset`. Returns false when not every
// byte was written.
bool writeAt(int fd, const uint8_t* bytes, int64_t length, int64_t offset);

// Closes `fd`. Returns false when the system reports a failure (for a file
// being written this may be the first sign of a failed write).
bool closeFile(int fd);

// Deletes the file at `path`. Returns false when it could not be deleted.
bool removeFile(const std::string& path);

// Returns whether `a` and `b` name the same existing file (also through
// links or different spellings of the path).
bool isSameFile(const std::string& a, const std::string& b);

// Asks the system to back the memory at [memory, memory + size) with large
// pages where whole ones fit: filling hundreds of megabytes of events then
// costs a few hundred page faults instead of tens of thousands. Only a
// hint; nothing happens where the system has no such pages.
void adviseLargePages(void* memory, size_t size);

// The size of a large page; blocks of large pages come in multiples of it.
constexpr size_t kLargePageSize = size_t{2} << 20;

// Maps `bytes` (a multiple of kLargePageSize) of fresh memory, aligned to a
// large page and asked to be backed by large pages. Returns null when no
// memory can be had. The block goes back with freeLargeBlock.
uint8_t* mapLargeBlock(size_t bytes);

// Gives back a block of `bytes` made by mapLargeBlock.
void freeLargeBlock(uint8_t* block, size_t bytes);

}  // namespace midi_file_io

#endif  // MIDI_MIDI_FILE_IO_H_

// The file access under the MIDI file buffer: the only code of the MIDI core
// that talks to the operating system. Files are plain descriptors; every
// operation reports failure instead of throwing, and reads and writes are
// positioned, so callers never depend on a shared file offset.
#ifndef MIDI_MIDI_FILE_IO_H_
#define MIDI_MIDI_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Opens `path` for writing, emptying it. `*created` tells whether this call
// created the file (it did not exist before), which decides whether a failed
// output may be deleted later. Returns the descriptor, or -1 with "path:
// reason" in `*errorText`.
int openForWriting(const std::string& path, bool* created, std::string* errorText);

// How a named output is being written (see openOutput).
struct OutputTarget {
  int fd = -1;
  // The new file beside the target that finishOutput renames over it; empty
  // when the target is written in place.
  std::string newFilePath;
  // The file that the new file replaces: the output's path with symbolic
  // links followed, so that a link keeps pointing at the replaced file.
  std::string replacedPath;
  // Whether an in-place target was created by this open (and so may be
  // deleted when the output fails).
  bool createdInPlace = false;
};

// Opens the named output `path`. When `path` is missing, or is a regular
// file with one link (either also through symbolic links: a link to a
// missing file gets that file, the link kept), a new file is created
// beside it (in the same folder, exclusively) with the mode the target has,
// or would get when created; the target itself is not touched until
// finishOutput. Anything else (a device, a FIFO, a file with several links)
// is opened in place and emptied. A target that exists but cannot be written
// is refused, as a plain open would refuse it. Returns false with "path:
// reason" in `*errorText`.
bool openOutput(const std::string& path, OutputTarget* target, std::string* errorText);

// Whether openOutput would write `path` beside it and replace it whole: the
// path names nothing (yet), or a regular file with one link. False for what
// is written in place: a device, a FIFO, a file with several links.
bool isReplacedWhole(const std::string& path);

// Puts a completely written and closed output in place: renames its new
// file over `path`. Returns false with "path: reason" when that fails; the
// new file is then removed and the old target is as it was.
bool finishOutput(const std::string& path, OutputTarget* target, std::string* errorText);

// Gives up an output after a failure: closes it when still open, removes its
// new file, or deletes an in-place target that this output created.
void abandonOutput(const std::string& path, OutputTarget* target);

// A buffered stdio stream writing to `fd`, which it then owns (fclose closes
// the descriptor). Returns null when none can be made.
std::FILE* writeStreamFor(int fd);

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

}  // namespace midi_file_io

#endif  // MIDI_MIDI_FILE_IO_H_

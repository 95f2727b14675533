// The file access under the MIDI file buffer: the only code of the MIDI core
// that talks to the operating system. Files are plain descriptors; every
// operation reports failure instead of throwing, and reads and writes are
// positioned, so callers never depend on a shared file offset.
#ifndef MIDI_MIDI_FILE_IO_H_
#define MIDI_MIDI_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace midi_file_io {

// Opens `path` for reading. Only regular files are accepted: a folder, a
// FIFO (opened without blocking), a device or a socket is refused like a
// file that cannot be opened. Returns the descriptor and stores the file's
// size in `*size`, or returns -1 and stores "path: reason" (the system's
// reason) in `*errorText`.
int openForReading(const std::string& path, int64_t* size, std::string* errorText);

// Opens `path` for writing, emptying it. `*created` tells whether this call
// created the file (it did not exist before), which decides whether a failed
// output may be deleted later. Returns the descriptor, or -1 with "path:
// reason" in `*errorText`.
int openForWriting(const std::string& path, bool* created, std::string* errorText);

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

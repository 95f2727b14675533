// A named output file that replaces what was there whole or not at all. A
// program writes a new file beside the target and puts it in place only
// after every write, the flush, a sync to the disk and the close succeeded;
// after a failure the old file is as it was and no new file is left behind.
// Targets written in place (files with several links, files in a folder that
// takes no new files, devices and FIFOs) are written only when the result is
// complete. A name of an inherited descriptor ("/dev/stdout") is written
// through it, as standard output is. A signal that ends the program leaves
// no temporary file.
#ifndef MIDI_OUTPUT_FILE_H_
#define MIDI_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "midi/background_sync.h"
#include "midi/midi_file_io.h"

class OutputFile {
 public:
  OutputFile() = default;
  // Discards an output that was opened and not committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // How the output is written: as a stream, or with positioned writes that
  // may patch bytes written before (which a pipe cannot take).
  enum class Access { Stream, Positioned };

  // Opens `path` for writing, after discarding whatever this object had
  // open. A name of an inherited descriptor is written through that
  // descriptor at its position, never replaced (a Positioned output waits
  // whole in a temporary file until `commit`). A missing target, or a regular file with one link
  // (also reached through symbolic links), gets a new file beside it, which `commit` renames over
  // it keeping the old file's mode (a new target gets the mode a created file gets). Anything else
  // is written in place: it is opened now but not emptied, and the result waits in a temporary file
  // (beside the target, or in $TMPDIR or /tmp) until `commit` copies it in, under a lock that
  // serialises runs writing the same file; only a device or pipe written as a Stream gets the data
  // as it comes. A target that cannot be written, or an in-place one for which no temporary file
  // can be made, is refused. Returns false with "path: reason" in errorText().
  bool open(const std::string& path, Access access = Access::Stream);

  // The descriptor to write to (positioned writes are fine when opened
  // Positioned); -1 when closed.
  int descriptor() const { return target_.fd; }

  // A buffered stream over the descriptor, made on the first call; null when
  // no output is open or no stream can be made. Writes through it must be
  // checked by the caller as usual; `commit` flushes and checks it too.
  std::FILE* stream();

  // Counts `bytes` written straight to descriptor(). A file replaced whole
  // is synced to the disk in the background as it grows (see
  // BackgroundSync), through the stream or after this call; `commit` then
  // waits only for the rest.
  void noteWritten(uint64_t bytes);

  // Completes the output: flushes it, syncs it to the disk, closes it and
  // puts it in place (see midi_file_io::finishOutput). Returns false, with
  // "path: reason" in errorText(), when any of it failed (a failed write
  // shown only by the flush, a background sync, the sync or the close
  // counts); the output is then
  // discarded and the target is as it was. Only when the copy into a
  // regular in-place target failed is the temporary file kept: errorText()
  // then names it, and it is printed on standard error at once. Returns
  // false when nothing is open.
  bool commit();

  // Drops the output: closes it and removes its temporary file; the target
  // is left as it was. Harmless when nothing is open.
  void discard();

  // Keeps "path: reason" in errorText() for a write to the output that
  // failed with the system error `error`, unless a failure is kept already.
  // The stream's writes call it; so may a caller that writes to descriptor().
  void noteWriteFailed(int error);

  bool isOpen() const { return target_.fd >= 0; }
  const std::string& path() const { return path_; }
  const std::string& errorText() const { return errorText_; }
  // The reason of the failure kept in errorText(), without the path that
  // begins it ("No space left on device"); empty when nothing failed.
  std::string reason() const;

 private:
  std::string path_;
  std::string errorText_;
  midi_file_io::OutputTarget target_;
  std::FILE* stream_ = nullptr;
  BackgroundSync backgroundSync_;
};

#endif  // MIDI_OUTPUT_FILE_H_

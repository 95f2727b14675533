// A named output file that replaces what was there whole or not at all. A
// program writes a new file beside the target and puts it in place only
// after every write, the flush and the close succeeded; after a failure the
// old file is as it was and no new file is left behind. Devices, FIFOs and
// files with several links are written in place, as a plain open would.
#ifndef MIDI_OUTPUT_FILE_H_
#define MIDI_OUTPUT_FILE_H_

#include <cstdio>
#include <string>

#include "midi/midi_file_io.h"

class OutputFile {
 public:
  OutputFile() = default;
  // Discards an output that was opened and not committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path` for writing, after discarding whatever this object had
  // open. A missing target, or a regular file with one link (also reached
  // through symbolic links), gets a new file beside it, which `commit`
  // renames over it keeping the old file's mode (a new target gets the mode
  // a created file gets). Anything else is opened in place and emptied. A
  // target that cannot be written is refused as a plain open refuses it.
  // Returns false with "path: reason" in errorText().
  bool open(const std::string& path);

  // The descriptor to write to (positioned writes are fine); -1 when closed.
  int descriptor() const { return target_.fd; }

  // A buffered stream over the descriptor, made on the first call; null when
  // no output is open or no stream can be made. Writes through it must be
  // checked by the caller as usual; `commit` flushes and checks it too.
  std::FILE* stream();

  // Completes the output: flushes and closes it, then puts the new file in
  // place. Returns false, with "path: reason" in errorText(), when any of it
  // failed (a failed write shown only by the flush or close counts); the
  // output is then discarded. Returns false when nothing is open.
  bool commit();

  // Drops the output: closes it, removes the new file, or deletes an
  // in-place target that this object created. Harmless when nothing is open.
  void discard();

  bool isOpen() const { return target_.fd >= 0; }
  const std::string& path() const { return path_; }
  const std::string& errorText() const { return errorText_; }

 private:
  std::string path_;
  std::string errorText_;
  midi_file_io::OutputTarget target_;
  std::FILE* stream_ = nullptr;
};

#endif  // MIDI_OUTPUT_FILE_H_

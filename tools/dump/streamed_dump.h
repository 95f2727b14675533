// ledgerout's way through a file it can dump while reading it: the events
// go to the dump text one by one as the loader delivers them, instead of
// into a list of the whole file first, so that memory stays small whatever
// the size of the file. A first quick pass over the file collects its time
// signatures (the dump needs the measures ahead of the events) and checks
// that the file holds nothing that would make the list differ from the
// order of delivery; a file that does is loaded whole as before, which
// gives the same text.
#ifndef TOOLS_DUMP_STREAMED_DUMP_H_
#define TOOLS_DUMP_STREAMED_DUMP_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "midi/time_table.h"
#include "tools/dump/dump_writer.h"

class MidiRead;

class StreamedDump {
 public:
  StreamedDump();
  ~StreamedDump();

  // Reads the file at `path` once, without a word on any output. Returns
  // true when its dump can be written while it loads: a MIDI file that
  // reads without any warning or error, every time below 2^31 units and
  // milliseconds. Otherwise the caller loads the file whole, which reports
  // what is wrong with it. Even a small file takes less memory this way:
  // its events live only until they are written.
  bool prepare(const std::string& path);

  // Loads the file given to a successful `prepare` (from the bytes that
  // `prepare` read, not from the file again) and writes its dump to
  // `out` as the events come (see writeDump). Returns false after an
  // "out of memory" or a reader's message (`*loadFailed` tells: what was
  // written is then only a part of the dump), or when the dump failed
  // (`*outputFailed` tells whether a write to `out` did, passedLimit()
  // whether the dump would have passed the options' byte limit).
  bool write(std::FILE* out, const DumpOptions& options, bool* outputFailed, bool* loadFailed);

  bool passedLimit() const { return passedLimit_; }

 private:
  std::string path_;
  // The reader of the first pass, kept open after a successful `prepare`:
  // `write` reads the same bytes.
  std::unique_ptr<MidiRead> source_;
  TimeTable table_;
  bool passedLimit_ = false;
};

#endif  // TOOLS_DUMP_STREAMED_DUMP_H_

// tonebake keeps a note list's events packed per track: arbitrary bytes are
// read as a note list file, in small pieces, once into the whole list and
// once into packed tracks, and both must give the same MIDI file, or both
// no file. Any difference aborts.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "midi/packed_tracks.h"
#include "tools/notelist/note_list_reader.h"

namespace {

// Files for one input, named once per process and removed after every
// input.
struct Paths {
  std::string base = fuzz_support::scratchPath("song");
  std::string list = base + ".txt";
  std::string listMidi = base + ".list.mid";
  std::string packedMidi = base + ".packed.mid";
};

// Sends standard output and error to /dev/null while it lives: the reader
// reports skipped lines there, which would flood the fuzzer's log.
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = dup(1);
    err_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
      close(null);
    }
  }
  ~Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (out_ >= 0) dup2(out_, 1), close(out_);
    if (err_ >= 0) dup2(err_, 2), close(err_);
  }

 private:
  int out_;
  int err_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Paths p;
  std::FILE* file = std::fopen(p.list.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return 0;
  constexpr size_t kPieceSize = 7;
  EventInfoList list;
  PackedTracks tracks;
  bool listRead = false;
  bool packedRead = false;
  bool headersAgree = true;
  bool listWritten = false;
  bool packedWritten = false;
  {
    Quiet quiet;
    listRead = readNoteList(p.list, list, kPieceSize);
    packedRead = readNoteList(p.list, tracks, kPieceSize);
    const bool header = !list.empty() && list[0]->typeLetter() == 'H';
    headersAgree = header == tracks.hasHeader();
    if (listRead && header && list.maxEndUnit() <= MidiWrite::kMaxVarLen) {
      listWritten = writeEventList(p.listMidi, list);
      packedWritten = tracks.write(p.packedMidi);
    }
  }
  // Any difference aborts here, where the fuzzer's report can be seen.
  if (!headersAgree || listRead != packedRead || listWritten != packedWritten) std::abort();
  if (listWritten && fuzz_support::readBytes(p.listMidi) != fuzz_support::readBytes(p.packedMidi))
    std::abort();
  std::remove(p.listMidi.c_str());
  std::remove(p.packedMidi.c_str());
  std::remove(p.list.c_str());
  return 0;
}

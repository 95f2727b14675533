// The two ways through a large file must give what the whole list gives:
// arbitrary bytes are read as a MIDI file, and when the dump can be written
// while the file loads, that dump must equal the dump of the loaded list,
// with the options that a hash of the input picks (a byte limit, tracks,
// channels, numbers for names); neither may pass the byte limit. Then the
// dump of the list (also of a file that cannot be streamed, and also one
// cut short by the limit) is compiled by ledgerin (events packed per track)
// and must give the file that writeEventList gives for the list the dump
// reader makes. Any difference aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/numbers.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_write.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/dump_writer.h"
#include "tools/dump/ledgerin.h"
#include "tools/dump/streamed_dump.h"

namespace {

// Files for one input, in the scratch folder, removed after every input.
struct Paths {
  std::string midi = fuzz_support::scratchPath("song.mid");
  std::string streamed = midi + ".streamed.txt";
  std::string listed = midi + ".listed.txt";
  std::string packedMidi = midi + ".packed.mid";
  std::string listMidi = midi + ".list.mid";
};
const Paths& paths() {
  static const Paths p;
  return p;
}

using fuzz_support::finding;
using fuzz_support::readBytes;
using fuzz_support::writeBytes;

// The options that the bits of `hash` pick: a byte limit (always one: a
// small file holding a note over millions of empty measures dumps to
// gigabytes, which only ledgerout's limit stops; here at most 256 KiB, so
// that compiling the dump back stays quick: that, 256 bytes for each byte
// of the file below it, or small limits that stop in the first lines), none
// or a few tracks and channels, names or numbers.
DumpOptions pickOptions(uint32_t hash, size_t size) {
  constexpr uint64_t kMostBytes = uint64_t{256} << 10;
  DumpOptions options;
  switch (hash & 3) {
    case 0:
      options.byteLimit = kMostBytes;
      break;
    case 1:
      options.byteLimit = std::clamp<uint64_t>(uint64_t{256} * size, 1, kMostBytes);
      break;
    case 2:
      options.byteLimit = 1 + (hash >> 8) % 4096;
      break;
    case 3:
      options.byteLimit = 1 + (hash >> 8) % 200;
      break;
  }
  const int32_t track = static_cast<int32_t>((hash >> 2) & 3);
  if ((hash >> 4) & 1)
    options.tracks = NumberSet({{track, track + static_cast<int32_t>((hash >> 12) & 1)}});
  const int32_t channel = static_cast<int32_t>((hash >> 16) % 17);
  if ((hash >> 5) & 1)
    options.channels = NumberSet({{channel, channel}, {0, (hash >> 13) & 1 ? 0 : -1}});
  options.values = (hash >> 6) & 1;
  return options;
}

// Writes a dump of `path` into `out`: streamed (after a successful prepare)
// or from the whole list. `passedLimit` tells whether it stopped at the
// byte limit.
bool dumpInto(const std::string& out, StreamedDump* streamed, const std::string& path,
              const DumpOptions& options, bool& passedLimit) {
  std::FILE* file = std::fopen(out.c_str(), "w");
  if (file == nullptr) return false;
  bool written = false;
  if (streamed != nullptr) {
    bool outputFailed = false;
    bool loadFailed = false;
    written = streamed->write(file, options, &outputFailed, &loadFailed);
    passedLimit = streamed->passedLimit();
  } else {
    EventInfoList list;
    if (MidiLoadEvents::load(path, list)) {
      DumpTextWriter writer(file, options);
      written = writer.writeDump(list);
      passedLimit = writer.passedLimit();
    }
  }
  std::fclose(file);
  return written;
}

void checkLimit(const std::string& dump, const DumpOptions& options, bool written, bool passedLimit,
                const char* way) {
  const std::string text = readBytes(dump);
  if (options.byteLimit != 0 && text.size() > options.byteLimit) {
    finding(std::string(way) + " dump passes its byte limit");
  }
  if (written && passedLimit) finding(std::string(way) + " dump passed its limit and succeeded");
}

void compareDumps(const Paths& p, const DumpOptions& options) {
  bool listedPassed = false;
  const bool listedWritten = dumpInto(p.listed, nullptr, p.midi, options, listedPassed);
  checkLimit(p.listed, options, listedWritten, listedPassed, "the listed");
  StreamedDump streamed;
  if (!streamed.prepare(p.midi)) return;
  bool streamedPassed = false;
  const bool streamedWritten = dumpInto(p.streamed, &streamed, p.midi, options, streamedPassed);
  checkLimit(p.streamed, options, streamedWritten, streamedPassed, "the streamed");
  if (streamedWritten != listedWritten) finding("streamed and listed dumps differ in success");
  if (streamedPassed != listedPassed) finding("streamed and listed dumps differ at the limit");
  if (readBytes(p.streamed) != readBytes(p.listed)) finding("streamed and listed dumps differ");
}
void compareCompiledFiles(const Paths& p) {
  std::string errorText;
  EventInfoList list;
  if (!readDumpFile(p.listed, list, errorText)) return;
  std::string listFailure;
  const bool listWritten = writeEventList(p.listMidi, list, &listFailure);
  const bool packedWritten = convertDumpFile(p.listed, p.packedMidi, errorText);
  if (listWritten != packedWritten) finding("packed and listed files differ in success");
  if (listWritten && readBytes(p.listMidi) != readBytes(p.packedMidi)) {
    finding("packed and listed files differ");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& p = paths();
  // FNV-1a: options that follow every byte, so that each mutation may
  // change them.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (writeBytes(p.midi, data, size)) {
    compareDumps(p, pickOptions(hash, size));
    compareCompiledFiles(p);
  }
  for (const std::string* path : {&p.midi, &p.streamed, &p.listed, &p.packedMidi, &p.listMidi}) {
    std::remove(path->c_str());
  }
  return 0;
}

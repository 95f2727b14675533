// The two ways through a large file must give what the whole list gives:
// arbitrary bytes are read as a MIDI file, and when the dump can be written
// while the file loads, that dump must equal the dump of the loaded list;
// then the dump is compiled by ledgerin (events packed per track) and must
// give the file that writeEventList gives for the list the dump reader
// makes. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/temp_files.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_write.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/dump_writer.h"
#include "tools/dump/ledgerin.h"
#include "tools/dump/streamed_dump.h"

namespace {

// Files for one input, named once per process (the name of the MIDI file
// is made when the first input comes) and removed after every input.
struct Paths {
  std::string midi = tempMidiFileName();
  std::string base = midi;
  std::string streamed = base + ".streamed.txt";
  std::string listed = base + ".listed.txt";
  std::string packedMidi = base + ".packed.mid";
  std::string listMidi = base + ".list.mid";
};
const Paths& paths() {
  static const Paths p;
  return p;
}

using fuzz_support::finding;
using fuzz_support::readBytes;
using fuzz_support::writeBytes;

// Writes a dump of `path` into `out`: streamed or from the whole list.
bool dumpInto(const std::string& out, bool streamedWay, const std::string& path) {
  std::FILE* file = std::fopen(out.c_str(), "w");
  if (file == nullptr) return false;
  bool written = false;
  if (streamedWay) {
    StreamedDump streamed;
    bool outputFailed = false;
    bool loadFailed = false;
    written = streamed.prepare(path) && streamed.write(file, {}, &outputFailed, &loadFailed);
  } else {
    EventInfoList list;
    written = MidiLoadEvents::load(path, list) && writeDump(list, file, {});
  }
  std::fclose(file);
  return written;
}

void compareDumps(const Paths& p) {
  StreamedDump streamed;
  if (!streamed.prepare(p.midi)) return;
  const bool streamedWritten = dumpInto(p.streamed, true, p.midi);
  const bool listedWritten = dumpInto(p.listed, false, p.midi);
  if (streamedWritten != listedWritten) finding("streamed and listed dumps differ in success");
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
  if (p.midi.empty()) return 0;
  if (writeBytes(p.midi, data, size)) {
    compareDumps(p);
    compareCompiledFiles(p);
  }
  for (const std::string* path : {&p.midi, &p.streamed, &p.listed, &p.packedMidi, &p.listMidi}) {
    std::remove(path->c_str());
  }
  return 0;
}

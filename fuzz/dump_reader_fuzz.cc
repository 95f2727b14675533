// Reads arbitrary bytes as a dump text, split into lines as the dump file
// reader splits them, so that the sanitizers see any read outside a line and
// any unit that overflows. Whatever the reader accepts is then written as a
// MIDI file, as ledgerin writes it, and loaded back: a dump that the reader
// takes must give a file that the MIDI reader reads without error. The bytes
// are also saved as a dump file and compiled the way ledgerin really does
// (events packed per track): that must give the file that writeEventList
// writes for the list the file reader makes, or fail where it fails. The
// file reader decodes text blocks where their lines stand; the list of
// lines joins them: both must give the same events, or the same message.
//
// Not findings: the writer's deliberate refusals (deltas and lengths beyond
// four-byte numbers, a time signature numerator beyond one byte, an F0
// packet that holds an F7 its readers would stop at), the MIDI reader's
// refusal of times past its 32-bit fields (a slow tempo takes a far event
// past 2^32 milliseconds) and the warnings that exist by design (huge
// pauses, after which the MIDI reader drops the rest of the track, so the
// events need not come back alike).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/files.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_write.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/dump_test_util.h"
#include "tools/dump/ledgerin.h"

namespace {

// Whether the writer refused the list on purpose, or for want of memory or
// disk, rather than because the reader let through what cannot be written.
bool isDeliberateRefusal(const std::string& failure) {
  return failure.find(" too large for a MIDI file") != std::string::npos ||
         failure.starts_with("time signature numerator ") ||
         failure.starts_with("sysex F0 packet holds F7") || failure == "out of memory" ||
         failure.starts_with("write error") || failure.starts_with("cannot create file");
}

// Whether the file at `path` loads back, or is refused only for a time
// past the MIDI reader's 32-bit fields.
bool loadsBack(const std::string& path) {
  EventInfoList loaded;
  MidiLoadEvents loader(path, loaded);
  return loader.read() || loader.lastError() == "event time beyond 32 bits";
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

// The file every input is written to, named once per process (its name is
// made when the first input is written) and removed after every input.
const std::string& outputPath() {
  static const std::string path = fuzz_support::scratchPath("song.mid");
  return path;
}

// Compiles the dump text `text` saved as a file, packed as ledgerin does,
// and from the whole list: both must give the same file. The file's list
// must be the one its `lines` give.
void comparePackedPath(std::string_view text, const std::vector<std::string>& lines) {
  const std::string dump = fuzz_support::scratchPath("dump.txt");
  const std::string packedMidi = fuzz_support::scratchPath("packed.mid");
  const std::string listMidi = fuzz_support::scratchPath("list.mid");
  if (!fuzz_support::writeBytes(dump, text)) return;
  EventInfoList list;
  std::string errorText;
  const bool fileRead = readDumpFile(dump, list, errorText);
  EventInfoList fromLines;
  std::string linesError;
  const bool linesRead = parseDumpText(lines, fromLines, linesError);
  if (fileRead != linesRead || errorText != linesError ||
      dump_test::describeAll(list) != dump_test::describeAll(fromLines)) {
    finding("the file and its lines read differently: " + errorText + " / " + linesError);
  }
  if (fileRead) {
    std::string listFailure;
    const bool listWritten = writeEventList(listMidi, list, &listFailure);
    const bool packedWritten = convertDumpFile(dump, packedMidi, errorText);
    if (listWritten != packedWritten) {
      finding("packed and listed files differ in success: " + listFailure + " / " + errorText);
    }
    if (listWritten && fuzz_support::readBytes(listMidi) != fuzz_support::readBytes(packedMidi)) {
      finding("packed and listed files differ");
    }
  }
  for (const std::string* path : {&dump, &packedMidi, &listMidi}) std::remove(path->c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  comparePackedPath(text, lines);
  EventInfoList list;
  std::string errorText;
  if (!parseDumpText(lines, list, errorText)) return 0;

  const std::string& path = outputPath();
  if (path.empty()) finding("no temporary file");
  std::string failure;
  const bool written = writeEventList(path, list, &failure);
  const bool loadedBack = written && loadsBack(path);
  deleteFileIfPresentStr(path);
  if (!written && !isDeliberateRefusal(failure)) {
    finding("the writer refused what the dump reader accepted: " + failure);
  }
  if (written && !loadedBack) finding("the written file does not load back");
  return 0;
}

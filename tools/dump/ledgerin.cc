#include "tools/dump/ledgerin.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/arg_parser.h"
#include "kit/files.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "kit/temp_files.h"
#include "midi/event_list.h"
#include "midi/midi_file_io.h"
#include "midi/midi_names.h"
#include "midi/midi_write.h"
#include "midi/packed_events.h"
#include "midi/packed_memory.h"
#include "midi/packed_tracks.h"
#include "tools/dump/dump_reader.h"

namespace {

constexpr char kUsage[] =
    "ledgerin [-listprograms] [-listcontrols] [-listtexttypes] [-listmetatypes] "
    "[-listnotenames] input.dmp output.mid\n";

// Writes `text` to standard output; false when the write fails.
bool writeOut(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

void appendEntry(std::string& out, int number, std::string_view name) {
  out += toDecimal(number);
  out += ": ";
  out += name;
  out += kLineEnd;
}

std::string programList() {
  std::string out = "program numbers and names:\non channels 1-9,11-16:\n";
  for (int number = 1; number <= 128; ++number) {
    appendEntry(out, number, instrumentName(0, number - 1));
  }
  out += "on channel 10:\nGM Drums\n";
  return out;
}

std::string controlList() {
  std::string out = "control numbers and names:\n";
  for (uint32_t controller = 0; controller < 128; ++controller) {
    std::string name = controllerName(controller);
    if (!name.empty()) appendEntry(out, static_cast<int>(controller), name);
  }
  return out;
}

std::string textTypeList() {
  std::string out = "text type numbers and names:\n";
  for (uint32_t type = 1; type <= 15; ++type) {
    appendEntry(out, static_cast<int>(type), textTypeName(type));
  }
  return out;
}

std::string metaTypeList() {
  std::string out = "meta type numbers and names:\n";
  for (uint32_t type = 0; type < 128; ++type) {
    // Tempo and the end of track have keywords of their own; a META line
    // of the end-of-track type is refused.
    if (type == 81 || type == 47) continue;
    appendEntry(out, static_cast<int>(type), metaTypeName(type));
  }
  return out;
}

std::string noteNameList() {
  std::string out = "note numbers and names:\n";
  for (int key = 0; key < 128; ++key) appendEntry(out, key, noteName(static_cast<uint8_t>(key)));
  return out;
}

// The events of a dump, packed per track as they are read: a dump lists
// the events by time, and the MIDI file needs them track after track, so
// every event is held until the end; packed, a large dump takes a fraction
// of the memory of an event list. Writing hands a track in time order to
// the writer an event at a time, and makes any other track whole again (see
// PackedTrackWriter). The file written is the one writeEventList writes for
// the list of the dump's events.
//
// A format 0 file is one track of every event, sorted across the tracks of
// the dump: its events are held in a list as they are, which packing could
// not make smaller.
class PackedDump : public DumpEventSink {
 public:
  EventArena& arena() override { return wholeFile_ ? whole_.arena() : scratch_.arena(); }

  bool add(EventPtr event) override {
    const int32_t track = event->track;
    if (!header_ && event->typeLetter() == 'H') {
      const auto& header = static_cast<const HeaderInfo&>(*event);
      header_.emplace(header.format, header.division, header.trackCount);
      if (header.format == 0) {
        wholeFile_ = true;
        return whole_.add(event->clone());
      }
    }
    if (wholeFile_) return whole_.add(std::move(event));
    highestTrack_ = std::max(highestTrack_, track);
    // The reader refuses tracks above kMaxDumpTrack; the header is track
    // 0, which the file leaves out unless it has one track only.
    const size_t index =
        track >= 0 && track <= kMaxDumpTrack ? static_cast<size_t>(track) : size_t{0};
    while (index >= tracks_.size()) tracks_.emplace_back(memory_);
    tracks_[index].add(*event);
    // A text is packed: its memory serves the next one.
    if (event->typeLetter() == 't') spareText_ = std::move(static_cast<TextInfo&>(*event).text);
    event.reset();
    // The reader makes one event at a time and this one is packed and gone:
    // the next is made in the same memory, which stays in the cache and is
    // touched for the first time once.
    scratch_.arena().rewind();
    return true;
  }

  std::string spareText() override {
    std::string text = std::move(spareText_);
    text.clear();
    return text;
  }

  // Writes the MIDI file `path` (see writeEventList, which takes the same
  // `failure` and `messageName`). Returns false after the writer's message.
  bool write(const std::string& path, std::string* failure = nullptr,
             const std::string& messageName = {}) {
    if (!header_ || wholeFile_) {
      // Without a header the list is refused as having none.
      return writeEventList(path, whole_, failure, messageName);
    }
    header_->trackCount = std::max<int32_t>(0, highestTrack_);
    return writeTrackChunkPieces(
        path, *header_,
        [&](int32_t track, const TrackChunkWriter& write) {
          if (static_cast<size_t>(track) < tracks_.size()) {
            writer_.write(tracks_[static_cast<size_t>(track)], write);
          }
        },
        failure, messageName);
  }

 private:
  std::optional<HeaderInfo> header_;
  bool wholeFile_ = false;  // format 0: the events go to whole_
  EventInfoList whole_;
  int32_t highestTrack_ = 0;
  PackedMemory memory_;  // the tracks' packed bytes
  std::vector<PackedEvents> tracks_;
  EventInfoList scratch_;
  std::string spareText_;  // the memory of the last text packed
  PackedTrackWriter writer_;
};

// Checks the dump by writing it to a new temporary file, which is removed
// again whatever the outcome. The temporary file is never named: the
// writer's messages name the dump, and a refusal is reported by its reason.
bool checkDumpFile(const std::string& dumpPath, std::string& errorText) {
  std::string tempPath = tempMidiFileName();
  // A $TMPDIR that takes no file: /tmp, as for every temporary file.
  std::string folderTried = tempFolder();
  if (tempPath.empty() && folderTried != "/tmp/") {
    folderTried = "/tmp/";
    tempPath = uniqueNewFileName(folderTried, ".mid");
  }
  if (tempPath.empty()) {
    errorText = "cannot create a temporary file in " + folderTried;
    return false;
  }
  midi_file_io::removeOnSignal(tempPath);
  PackedDump dump;
  bool converted = readDumpFile(dumpPath, dump, errorText);
  if (converted) {
    std::string failure;
    converted = dump.write(tempPath, &failure, dumpPath);
    if (!converted) errorText = failure;
  }
  deleteFileIfPresentStr(tempPath);
  midi_file_io::keepOnSignal(tempPath);
  return converted;
}

}  // namespace

bool convertDumpFile(const std::string& dumpPath, const std::string& midiPath,
                     std::string& errorText) {
  PackedDump dump;
  if (!readDumpFile(dumpPath, dump, errorText)) return false;
  // The writer has printed its reason, with the path, on standard error;
  // the message here names the file as the reader's message names the dump,
  // and the reason once more, since it goes to standard output.
  std::string failure;
  if (!dump.write(midiPath, &failure)) {
    errorText = "cannot write output file " + midiPath;
    if (!failure.empty()) errorText += ": " + failure;
    return false;
  }
  return true;
}

int ledgerinMain(int argc, char** argv) {
  ArgParser parser;
  parser.addOption("listprog*rams", ArgKind::Boolean);
  parser.addOption("listcontr*ols", ArgKind::Boolean);
  parser.addOption("listtext*types", ArgKind::Boolean);
  parser.addOption("listmeta*types", ArgKind::Boolean);
  parser.addOption("listnote*names", ArgKind::Boolean);
  parser.positionalPrefix = "FILES";
  parser.minPositionals = 0;
  parser.maxPositionals = 2;
  const std::string settingsPath = combinePath(getDocumentsPath(""), "ledgerin.ini");

  std::string errorText;
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }

  std::string lists;
  if (parser.getBool("listprograms")) lists += programList();
  if (parser.getBool("listcontrols")) lists += controlList();
  if (parser.getBool("listtexttypes")) lists += textTypeList();
  if (parser.getBool("listmetatypes")) lists += metaTypeList();
  if (parser.getBool("listnotenames")) lists += noteNameList();
  if (!lists.empty()) return writeOut(lists) ? 0 : 1;

  if (parser.positionals.empty()) return writeOut(kUsage) ? 0 : 1;

  const std::string& dumpPath = parser.positionals[0];
  bool done = false;
  if (parser.positionals.size() < 2) {
    if (checkDumpFile(dumpPath, errorText)) {
      writeOut("dump file is valid. No output specified\n");
      return 1;
    }
  } else {
    const std::string& midiPath = parser.positionals[1];
    // Writing would empty the dump before it is read, under whatever name
    // (a link, another spelling of the path) the output reaches it.
    if (midi_file_io::isSameFile(dumpPath, midiPath)) {
      errorText = "output file " + midiPath + " is the input file";
    } else {
      done = convertDumpFile(dumpPath, midiPath, errorText);
    }
  }
  if (done) return 0;
  writeOut("error: " + escapeControlBytes(errorText) + kLineEnd);
  return 1;
}

int ledgerinEntry(int argc, char** argv) {
  if (argc <= 1 && !writeOut("ledgerin v2.0 (Mar 24 2025)\n")) return 1;
  return ledgerinMain(argc, argv);
}

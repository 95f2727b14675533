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
// PackedTrackWriter). A format 0 file is one chunk of the tracks' events
// merged: a single track in time order goes to the writer the same way.
// The file written is the one writeEventList writes for the list of the
// dump's events.
//
// A tied note comes as a note-off from a TIE line at the top of a measure,
// while the sort puts it at its end, after the events read up to then: it
// waits beside its track until an event of that track reaches its time,
// so that the track stays in time order.
class PackedDump : public DumpEventSink {
 public:
  EventArena& arena() override { return scratch_.arena(); }

  bool add(EventPtr event) override {
    const int32_t track = event->track;
    const char letter = event->typeLetter();
    if (!header_ && letter == 'H') {
      const auto& header = static_cast<const HeaderInfo&>(*event);
      header_.emplace(header.format, header.division, header.trackCount);
      if (header.format == 0) {
        // The chunk's header goes first among the events (see write).
        if (!headers_.add(event->clone())) return false;
        event.reset();
        scratch_.arena().rewind();
        return true;
      }
    }
    highestTrack_ = std::max(highestTrack_, track);
    // The reader refuses tracks above kMaxDumpTrack; the header is track
    // 0, which the file leaves out unless it has one track only.
    const size_t index =
        track >= 0 && track <= kMaxDumpTrack ? static_cast<size_t>(track) : size_t{0};
    while (index >= tracks_.size()) tracks_.emplace_back(memory_);
    if (letter == 'N' && !static_cast<const NoteInfo&>(*event).onSeen) {
      hold(index, static_cast<const NoteInfo&>(*event));
    } else {
      if (index < held_.size() && !held_[index].empty()) {
        release(index, SortKey::of(*event, letter == 'H'));
      }
      tracks_[index].add(*event);
    }
    // A text is packed: its memory serves the next one.
    if (letter == 't') spareText_ = std::move(static_cast<TextInfo&>(*event).text);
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
    if (!header_) {
      // The list is refused as having no header.
      return writeEventList(path, headers_, failure, messageName);
    }
    for (size_t index = 0; index < held_.size(); ++index) release(index, SortKey::last());
    if (header_->format == 0) {
      return writeTrackChunkPieces(
          path, *header_,
          [&](int32_t, const TrackChunkWriter& write) {
            writer_.writeOneChunk(headers_, tracks_, write);
          },
          failure, messageName);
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
  // Where the sort puts an event: by start, at one start a header first,
  // then by track; events of equal keys keep their order.
  struct SortKey {
    uint32_t unit;
    uint32_t notHeader;
    int32_t track;

    static SortKey of(const EventInfo& event, bool header) {
      return {event.startUnit, header ? 0u : 1u, header ? 0 : event.track};
    }
    // A note without a note-on starts at its note-off.
    static SortKey of(const NoteInfo& note) { return {note.offUnit, 1, note.track}; }
    static SortKey last() { return {UINT32_MAX, UINT32_MAX, INT32_MAX}; }
    bool operator<=(const SortKey& other) const {
      if (unit != other.unit) return unit < other.unit;
      if (notHeader != other.notHeader) return notHeader < other.notHeader;
      return track <= other.track;
    }
  };

  // A tied note's note-off waiting for its time, with the place it was
  // read at among the others.
  struct HeldNote {
    SortKey key;
    uint64_t order;
    NoteInfo note;
  };
  // Whether `a` goes to its track after `b`: the heaps put the first one
  // due on top.
  static bool dueLater(const HeldNote& a, const HeldNote& b) {
    if (a.key.unit != b.key.unit || a.key.track != b.key.track) return !(a.key <= b.key);
    return a.order > b.order;
  }

  void hold(size_t index, const NoteInfo& note) {
    if (index >= held_.size()) held_.resize(index + 1);
    std::vector<HeldNote>& held = held_[index];
    held.push_back(HeldNote{SortKey::of(note), nextOrder_++, note});
    std::push_heap(held.begin(), held.end(), dueLater);
  }

  // Packs the held notes of track `index` that the sort puts before an
  // event of `key` read now, in the order it puts them.
  void release(size_t index, const SortKey& key) {
    std::vector<HeldNote>& held = held_[index];
    while (!held.empty() && held.front().key <= key) {
      std::pop_heap(held.begin(), held.end(), dueLater);
      tracks_[index].add(held.back().note);
      held.pop_back();
    }
  }

  std::optional<HeaderInfo> header_;
  EventInfoList headers_;  // format 0: the header, which the tracks do not hold
  int32_t highestTrack_ = 0;
  PackedMemory memory_;  // the tracks' packed bytes
  std::vector<PackedEvents> tracks_;
  std::vector<std::vector<HeldNote>> held_;  // at the index of the track
  uint64_t nextOrder_ = 0;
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

#include "tools/table/csv_packed_tracks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "midi/event_list.h"
#include "midi/midi_write.h"

namespace {

// The rows make their events in a scratch list's arena, one at a time; a
// new list now and then gives back the memory of those packed.
constexpr size_t kScratchBytes = size_t{1} << 20;

constexpr uint8_t kOnSeen = 1;
constexpr uint8_t kOffSeen = 2;

// Prints "error: <message> in <path>" as writeEventList does. Returns false.
bool failWriting(const std::string& path, const std::string& message) {
  std::string line = "error: " + message + " in " + path + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return false;
}

}  // namespace

CsvPackedTracks::CsvPackedTracks() : scratch_(std::make_unique<EventInfoList>()) {}

CsvPackedTracks::~CsvPackedTracks() = default;

EventArena& CsvPackedTracks::arena() {
  if (scratch_->arena().reservedBytes() >= kScratchBytes) {
    scratch_ = std::make_unique<EventInfoList>();
  }
  return scratch_->arena();
}

void CsvPackedTracks::addHeader(std::unique_ptr<HeaderInfo> header) {
  headers_.push_back(std::move(header));
}

void CsvPackedTracks::add(EventPtr event) {
  // Rows give tracks 1 and above.
  const size_t index = event->track > 0 ? static_cast<size_t>(event->track - 1) : 0;
  if (index >= tracks_.size()) tracks_.resize(index + 1);
  Track& track = tracks_[index];
  Packed packed{event->startUnit, 0, event->typeLetter(), event->channel, 0, 0, 0, 0};
  switch (packed.letter) {
    case 'N': {
      const auto& note = static_cast<const NoteInfo&>(*event);
      packed.extra = note.offUnit;
      packed.a = note.key;
      packed.b = note.onVelocity;
      packed.c = note.offVelocity;
      packed.flags =
          static_cast<uint8_t>((note.onSeen ? kOnSeen : 0) | (note.offSeen ? kOffSeen : 0));
      break;
    }
    case 'C': {
      const auto& control = static_cast<const ControlInfo&>(*event);
      packed.a = control.controller;
      packed.b = control.value;
      break;
    }
    case 'P':
      packed.a = static_cast<const ProgramInfo&>(*event).program;
      break;
    case 'p':
      packed.extra = static_cast<uint32_t>(static_cast<const PitchbendInfo&>(*event).value);
      break;
    case 'a':
      packed.a = static_cast<const AftertouchInfo&>(*event).pressure;
      break;
    case 'A': {
      const auto& poly = static_cast<const PolyAftertouchInfo&>(*event);
      packed.a = poly.key;
      packed.b = poly.pressure;
      break;
    }
    case 'T':
      packed.extra = static_cast<const TempoInfo&>(*event).tempo;
      break;
    case 'E':
      break;
    case 't': {
      const auto& text = static_cast<const TextInfo&>(*event);
      // A text type fits a byte and an offset 32 bits; else the text stays
      // whole.
      if (text.textType >= 0 && text.textType <= 255 && track.texts.size() <= UINT32_MAX - 4 &&
          text.text.size() <= UINT32_MAX - 4 - track.texts.size()) {
        packed.extra = static_cast<uint32_t>(track.texts.size());
        packed.a = static_cast<uint8_t>(text.textType);
        const auto length = static_cast<uint32_t>(text.text.size());
        char bytes[4];
        std::memcpy(bytes, &length, 4);
        track.texts.append(bytes, 4);
        track.texts.append(text.text);
        break;
      }
      [[fallthrough]];
    }
    default:
      packed.letter = 0;
      packed.extra = static_cast<uint32_t>(track.others.size());
      track.others.push_back(toEventPtr(event->clone()));
      break;
  }
  track.events.push_back(packed);
}

void CsvPackedTracks::unpackInto(Track& track, int32_t number, EventInfoList& list) {
  EventArena& arena = list.arena();
  for (const Packed& packed : track.events) {
    EventPtr event;
    switch (packed.letter) {
      case 'N': {
        auto note = arena.make<NoteInfo>();
        note->offUnit = packed.extra;
        note->key = packed.a;
        note->onVelocity = packed.b;
        note->offVelocity = packed.c;
        note->onSeen = (packed.flags & kOnSeen) != 0;
        note->offSeen = (packed.flags & kOffSeen) != 0;
        event = std::move(note);
        break;
      }
      case 'C': {
        auto control = arena.make<ControlInfo>();
        control->controller = packed.a;
        control->value = packed.b;
        event = std::move(control);
        break;
      }
      case 'P': {
        auto program = arena.make<ProgramInfo>();
        program->program = packed.a;
        event = std::move(program);
        break;
      }
      case 'p': {
        auto bend = arena.make<PitchbendInfo>();
        bend->value = static_cast<int32_t>(packed.extra);
        event = std::move(bend);
        break;
      }
      case 'a': {
        auto pressure = arena.make<AftertouchInfo>();
        pressure->pressure = packed.a;
        event = std::move(pressure);
        break;
      }
      case 'A': {
        auto poly = arena.make<PolyAftertouchInfo>();
        poly->key = packed.a;
        poly->pressure = packed.b;
        event = std::move(poly);
        break;
      }
      case 'T':
        event = arena.make<TempoInfo>(packed.extra);
        break;
      case 'E':
        event = arena.make<EndTrackInfo>();
        break;
      case 't': {
        uint32_t length = 0;
        std::memcpy(&length, track.texts.data() + packed.extra, 4);
        event = arena.make<TextInfo>(
            packed.a, std::string_view(track.texts.data() + packed.extra + 4, length));
        break;
      }
      default:
        event = std::move(track.others[packed.extra]);
        break;
    }
    event->track = number;
    event->channel = packed.channel;
    event->startUnit = packed.unit;
    if (!list.add(std::move(event))) throw std::bad_alloc();
  }
  track = Track();
}

bool CsvPackedTracks::write(const std::string& path) {
  scratch_.reset();
  std::unique_ptr<HeaderInfo> header =
      headers_.empty() ? std::make_unique<HeaderInfo>(1, 96, 0) : std::move(headers_.back());
  int32_t highestTrack = 0;
  for (size_t i = tracks_.size(); i-- > 0;) {
    if (!tracks_[i].events.empty()) {
      highestTrack = static_cast<int32_t>(i + 1);
      break;
    }
  }
  if (header->format == 0) {
    // One track of every event, sorted across the tracks: the list of them
    // all, the headers first as the rows left them. Sorting by time and
    // track keeps the order of each track's events, so they may go in track
    // after track.
    EventInfoList list;
    if (!list.add(std::move(header))) throw std::bad_alloc();
    for (size_t i = headers_.size() - (headers_.empty() ? 0 : 1); i-- > 0;) {
      if (!list.add(std::move(headers_[i]))) throw std::bad_alloc();
    }
    for (size_t i = 0; i < tracks_.size(); ++i) {
      unpackInto(tracks_[i], static_cast<int32_t>(i + 1), list);
    }
    return writeEventList(path, list);
  }
  headers_.clear();

  header->trackCount = highestTrack;
  std::string problem = headerProblem(header->division, header->format, highestTrack);
  if (!problem.empty()) return failWriting(path, problem);
  MidiWrite writer(path);
  if (!writer.isOpen()) {
    writer.finish();
    // The open error reads "path: reason"; the path is printed anyway.
    std::string reason = writer.openErrorText();
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    return failWriting(path,
                       reason.empty() ? "cannot create file" : "cannot create file: " + reason);
  }
  writer.writeHeader(header->division, header->format, 0);
  std::vector<const EventInfo*> pointers;
  for (int32_t number = 1; number <= highestTrack && !writer.failed(); ++number) {
    EventInfoList list;
    unpackInto(tracks_[static_cast<size_t>(number - 1)], number, list);
    // As sorting the whole list would: notes without a note-on start at
    // their note-off (also in a track of one event, which sort leaves
    // alone), the track's end moves to its last event, and the events go in
    // time order.
    if (list.size() < 2) list.fixNoteStarts();
    list.sort();
    pointers.clear();
    for (const EventPtr& event : list) pointers.push_back(event.get());
    writer.writeTrack(std::span<const EventInfo* const>(pointers));
  }
  return writer.finish();
}

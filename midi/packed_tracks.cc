#include "midi/packed_tracks.h"

#include <new>
#include <utility>

#include "midi/event_list.h"
#include "midi/midi_write.h"

namespace {

// The events are made in a scratch list's arena, one at a time; a new list
// now and then gives back the memory of those packed.
constexpr size_t kScratchBytes = size_t{1} << 20;

}  // namespace

PackedTracks::PackedTracks() : scratch_(std::make_unique<EventInfoList>()) {}

PackedTracks::~PackedTracks() = default;

EventArena& PackedTracks::arena() {
  if (scratch_->arena().reservedBytes() >= kScratchBytes) {
    scratch_ = std::make_unique<EventInfoList>();
  }
  return scratch_->arena();
}

void PackedTracks::addHeader(std::unique_ptr<HeaderInfo> header) {
  headers_.push_back(std::move(header));
}

void PackedTracks::add(EventPtr event) {
  const size_t index = event->track > 0 ? static_cast<size_t>(event->track - 1) : 0;
  if (index >= tracks_.size()) tracks_.resize(index + 1);
  tracks_[index].add(*event);
}

bool PackedTracks::write(const std::string& path) {
  scratch_.reset();
  std::unique_ptr<HeaderInfo> header =
      headers_.empty() ? std::make_unique<HeaderInfo>(1, 96, 0) : std::move(headers_.back());
  if (header->format == 0) {
    // One track of every event, sorted across the tracks: the list of them
    // all, the headers first as they were taken. Sorting by time and track
    // keeps the order of each track's events, so they may go in track after
    // track.
    EventInfoList list;
    if (!list.add(std::move(header))) throw std::bad_alloc();
    for (size_t i = headers_.size() - (headers_.empty() ? 0 : 1); i-- > 0;) {
      if (!list.add(std::move(headers_[i]))) throw std::bad_alloc();
    }
    for (const PackedEvents& track : tracks_) track.unpackInto(list);
    tracks_.clear();
    return writeEventList(path, list);
  }
  headers_.clear();
  // The tracks grow only for an event, so the last one is the highest used.
  header->trackCount = static_cast<int32_t>(tracks_.size());
  EventInfoList list;
  std::vector<const EventInfo*> pointers;
  auto trackEvents = [&](int32_t number) {
    // The memory of the track before serves this one.
    list.clear();
    list.arena().rewind();
    PackedEvents& track = tracks_[static_cast<size_t>(number - 1)];
    track.unpackInto(list);
    track = PackedEvents();
    // As sorting the whole list would: notes without a note-on start at
    // their note-off (also in a track of one event, which sort leaves
    // alone), the track's end moves to its last event, and the events go in
    // time order.
    if (list.size() < 2) list.fixNoteStarts();
    list.sort();
    pointers.clear();
    for (const EventPtr& event : list) pointers.push_back(event.get());
    return TrackChunkEvents(pointers);
  };
  return writeTrackChunks(path, *header, trackEvents);
}

#include "midi/packed_tracks.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "midi/event_list.h"
#include "midi/midi_write.h"

PackedTracks::PackedTracks() : scratch_(std::make_unique<EventInfoList>()) {}

PackedTracks::~PackedTracks() = default;

EventArena& PackedTracks::arena() {
  // The event made before is packed or gone by now: every event is made in
  // the same memory, which stays in the cache and is touched for the first
  // time once.
  scratch_->arena().rewind();
  return scratch_->arena();
}

void PackedTracks::addHeader(std::unique_ptr<HeaderInfo> header) {
  headers_.push_back(std::move(header));
}

void PackedTracks::add(const EventInfo& event) {
  const size_t index = event.track > 0 ? static_cast<size_t>(event.track - 1) : 0;
  while (index >= tracks_.size()) tracks_.emplace_back(memory_);
  tracks_[index].add(event);
}

bool PackedTracks::write(const std::string& path) {
  scratch_.reset();
  std::unique_ptr<HeaderInfo> header =
      headers_.empty() ? std::make_unique<HeaderInfo>(1, 96, 0) : std::move(headers_.back());
  if (header->format == 0) {
    // One track of every event, sorted across the tracks: the headers go
    // first as they were taken.
    const HeaderInfo written = *header;
    EventInfoList headers;
    if (!headers.add(std::move(header))) throw std::bad_alloc();
    for (size_t i = headers_.size() - (headers_.empty() ? 0 : 1); i-- > 0;) {
      if (!headers.add(std::move(headers_[i]))) throw std::bad_alloc();
    }
    headers_.clear();
    return writeTrackChunkPieces(path, written, [&](int32_t, const TrackChunkWriter& write) {
      writer_.writeOneChunk(headers, tracks_, write);
    });
  }
  headers_.clear();
  // The tracks grow only for an event, so the last one is the highest used.
  header->trackCount = static_cast<int32_t>(tracks_.size());
  return writeTrackChunkPieces(path, *header, [&](int32_t number, const TrackChunkWriter& write) {
    writer_.write(tracks_[static_cast<size_t>(number - 1)], write);
  });
}

void PackedTrackWriter::write(PackedEvents& track, const TrackChunkWriter& write) {
  if (track.inSortOrder()) {
    // Each event goes to the writer as it is made, texts straight from the
    // packed bytes: no records are kept and no text is copied.
    struct Writing final : PackedEvents::Visitor {
      explicit Writing(const TrackChunkWriter& write) : write(write) {}
      bool visit(const EventInfo& event, std::span<const uint8_t> payload) override {
        return write(event, payload);
      }
      const TrackChunkWriter& write;
    } writing(write);
    track.visitSorted(writing);
  } else {
    list_.clear();
    list_.arena().rewind();
    track.unpackInto(list_);
    track = PackedEvents();
    // A track of one event is left alone by sort, but its note still
    // starts at its note-off.
    if (list_.size() < 2) list_.fixNoteStarts();
    list_.sort();
    pointers_.clear();
    for (const EventPtr& event : list_) pointers_.push_back(event.get());
    write(TrackChunkEvents(pointers_));
    list_.clear();
    list_.arena().rewind();
  }
  track = PackedEvents();
}

void PackedTrackWriter::writeOneChunk(EventInfoList& headers, std::vector<PackedEvents>& tracks,
                                      const TrackChunkWriter& write) {
  PackedEvents* only = nullptr;
  size_t filled = 0;
  for (PackedEvents& track : tracks) {
    if (!track.empty()) {
      only = &track;
      ++filled;
    }
  }
  // A header of a track would take part in that track's end.
  const bool trackless = std::all_of(headers.begin(), headers.end(),
                                     [](const EventPtr& header) { return header->track < 1; });
  if (filled == 1 && only->inSortOrder() && trackless && headers.size() + only->size() >= 2) {
    // A header goes before every event that does not start earlier; the
    // headers keep their order among themselves.
    std::vector<const EventInfo*> sorted;
    for (const EventPtr& header : headers) sorted.push_back(header.get());
    std::stable_sort(sorted.begin(), sorted.end(), [](const EventInfo* a, const EventInfo* b) {
      return a->startUnit < b->startUnit;
    });
    struct Writing final : PackedEvents::Visitor {
      Writing(const TrackChunkWriter& write, std::span<const EventInfo* const> headers)
          : write(write), headers(headers) {}
      bool visit(const EventInfo& event, std::span<const uint8_t> payload) override {
        size_t due = 0;
        while (due < headers.size() && headers[due]->startUnit <= event.startUnit) ++due;
        if (due > 0) {
          if (!write(headers.first(due))) return false;
          headers = headers.subspan(due);
        }
        return write(event, payload);
      }
      const TrackChunkWriter& write;
      std::span<const EventInfo* const> headers;
    } writing(write, sorted);
    if (only->visitSorted(writing) && !writing.headers.empty()) write(writing.headers);
  } else {
    for (const PackedEvents& track : tracks) track.unpackInto(headers);
    tracks.clear();
    headers.sort();
    pointers_.clear();
    for (const EventPtr& event : headers) pointers_.push_back(event.get());
    write(TrackChunkEvents(pointers_));
  }
  tracks.clear();
}

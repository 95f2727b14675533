#include "midi/event_list.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>

namespace {

// Makes room for one more entry without moving any, so that a failure to
// grow leaves both the list and the caller's event as they were.
bool reserveOneMore(EventInfoList::Entries& entries) {
  if (entries.size() < entries.capacity()) return true;
  try {
    entries.reserve(std::max<size_t>(16, entries.capacity() * 2));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

bool isHeader(const EventInfo& event) { return event.typeLetter() == 'H'; }

// True when `a` must come before `b`: the earlier start unit first; at equal
// units a header before anything else, then the lower track. Two headers at
// one time are equal, whatever their tracks.
bool sortsBefore(const std::unique_ptr<EventInfo>& a, const std::unique_ptr<EventInfo>& b) {
  if (a->startUnit != b->startUnit) return a->startUnit < b->startUnit;
  const bool aHeader = isHeader(*a);
  const bool bHeader = isHeader(*b);
  if (aHeader || bHeader) return aHeader && !bHeader;
  return a->track < b->track;
}

}  // namespace

bool EventInfoList::add(std::unique_ptr<EventInfo>&& event) {
  if (!event || !reserveOneMore(entries_)) return false;
  entries_.push_back(std::move(event));
  return true;
}

bool EventInfoList::insertFront(std::unique_ptr<EventInfo>&& event) {
  if (!event || !reserveOneMore(entries_)) return false;
  entries_.insert(entries_.begin(), std::move(event));
  return true;
}

std::unique_ptr<EventInfo> EventInfoList::removeAt(size_t index) {
  if (index >= entries_.size()) return nullptr;
  std::unique_ptr<EventInfo> event = std::move(entries_[index]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  return event;
}

uint32_t EventInfoList::maxEndUnit() const {
  uint32_t latest = 0;
  for (const auto& event : entries_) {
    latest = std::max(latest, event->hasEnd() ? event->endUnit() : event->startUnit);
  }
  return latest;
}

void EventInfoList::fixNoteStarts() {
  for (const auto& event : entries_) {
    if (!event->hasStart()) {
      event->startUnit = event->endUnit();
      event->startMs = event->endMs();
    }
  }
}

void EventInfoList::fixTrackEnds() {
  struct TrackEnd {
    uint32_t unit = 0;
    uint32_t ms = 0;
    EventInfo* endOfTrack = nullptr;
  };
  // Keyed by the tracks present: track numbers may come from text files and
  // be anything.
  std::unordered_map<int32_t, TrackEnd> ends;
  for (const auto& event : entries_) {
    TrackEnd& end = ends[event->track];
    const bool known = event->hasEnd();
    const uint32_t unit = known ? event->endUnit() : event->startUnit;
    if (unit > end.unit) {
      end.unit = unit;
      end.ms = known ? event->endMs() : event->startMs;
    }
    if (event->typeLetter() == 'E') end.endOfTrack = event.get();
  }
  for (const auto& [track, end] : ends) {
    if (track < 1 || end.endOfTrack == nullptr) continue;
    if (end.endOfTrack->startUnit != end.unit) {
      end.endOfTrack->startUnit = end.unit;
      end.endOfTrack->startMs = end.ms;
    }
  }
}

void EventInfoList::sort() {
  if (entries_.size() < 2) return;
  fixNoteStarts();
  fixTrackEnds();
  std::stable_sort(entries_.begin(), entries_.end(), sortsBefore);
}

void EventInfoList::setHeaderTrackCount() {
  if (entries_.empty() || !isHeader(*entries_.front())) return;
  static_cast<HeaderInfo&>(*entries_.front()).trackCount =
      std::max<int32_t>(0, highestTrackNumber(*this));
}

int32_t highestTrackNumber(const EventInfoList& list) {
  if (list.empty()) return 0;
  int32_t highest = list[0]->track;
  for (const auto& event : list) highest = std::max(highest, event->track);
  return highest;
}

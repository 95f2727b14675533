#include "midi/event_list.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "midi/midi_file_io.h"

namespace {

// A reservation from this size on is worth large pages.
constexpr size_t kLargeReserve = 8 * 1024 * 1024;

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

// What the sort compares of an event, with its place in the list: the start
// unit; at equal units a header before anything else, then the lower track.
// Two headers at one time are equal, whatever their tracks.
struct SortKey {
  uint32_t unit;
  uint32_t notHeader;  // 0 for a header
  int32_t track;       // 0 for a header
  uint32_t index;
};

SortKey sortKeyOf(const EventInfo& event, bool header, size_t index) {
  return SortKey{event.startUnit, header ? 0u : 1u, header ? 0 : event.track,
                 static_cast<uint32_t>(index)};
}

bool keyBefore(const SortKey& a, const SortKey& b) {
  if (a.unit != b.unit) return a.unit < b.unit;
  if (a.notHeader != b.notHeader) return a.notHeader < b.notHeader;
  return a.track < b.track;
}

// Returns an empty vector with room for `count` keys; a large one on large
// pages, as a big list is sorted in fresh memory.
std::vector<SortKey> largeBuffer(size_t count) {
  std::vector<SortKey> keys;
  keys.reserve(count);
  const size_t bytes = count * sizeof(SortKey);
  if (bytes >= kLargeReserve) midi_file_io::adviseLargePages(keys.data(), bytes);
  return keys;
}

// With more ordered stretches than this the list counts as shuffled.
constexpr size_t kMaxMergedRuns = 256;

// Orders `keys` stably by keyBefore: finds the stretches that are in order
// already and merges neighbours until one is left, so that k stretches cost
// about log2(k) passes.
void mergeOrderedRuns(std::vector<SortKey>& keys) {
  std::vector<size_t> starts;
  starts.push_back(0);
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keyBefore(keys[i], keys[i - 1])) starts.push_back(i);
  }
  if (starts.size() == 1) return;
  if (starts.size() > kMaxMergedRuns) {
    std::stable_sort(keys.begin(), keys.end(), keyBefore);
    return;
  }
  starts.push_back(keys.size());
  // Each pass merges neighbouring stretches into the other buffer; one
  // buffer for all passes, so that no pass asks for fresh memory.
  std::vector<SortKey> other = largeBuffer(keys.size());
  other.resize(keys.size());
  using Offset = std::vector<SortKey>::difference_type;
  while (starts.size() > 2) {
    std::vector<size_t> merged;
    merged.reserve(starts.size() / 2 + 2);
    size_t i = 0;
    for (; i + 2 < starts.size(); i += 2) {
      // The earlier stretch wins ties, which keeps equal keys in list order.
      std::merge(keys.begin() + static_cast<Offset>(starts[i]),
                 keys.begin() + static_cast<Offset>(starts[i + 1]),
                 keys.begin() + static_cast<Offset>(starts[i + 1]),
                 keys.begin() + static_cast<Offset>(starts[i + 2]),
                 other.begin() + static_cast<Offset>(starts[i]), keyBefore);
      merged.push_back(starts[i]);
    }
    if (i + 1 < starts.size()) {
      std::copy(keys.begin() + static_cast<Offset>(starts[i]), keys.end(),
                other.begin() + static_cast<Offset>(starts[i]));
    }
    for (; i < starts.size(); ++i) merged.push_back(starts[i]);
    keys.swap(other);
    starts.swap(merged);
  }
}

// Gives a note without a note-on the start of its note-off.
void fixNoteStart(EventInfo& event) {
  if (!event.hasStart()) {
    event.startUnit = event.endUnit();
    event.startMs = event.endMs();
  }
}

// The latest time of each track, ends of events included, and its last
// end-of-track event, gathered event by event.
class TrackEnds {
 public:
  // Takes in `event` (of kind `letter`, at `index` in the list).
  void see(const EventInfo& event, char letter, size_t index) {
    TrackEnd& end = endOf(event.track);
    const bool known = event.hasEnd();
    const uint32_t unit = known ? event.endUnit() : event.startUnit;
    if (unit > end.unit) {
      end.unit = unit;
      end.ms = known ? event.endMs() : event.startMs;
    }
    if (letter == 'E') end.endOfTrack = index;
  }

  // Moves the end-of-track event of every track from 1 on to the track's
  // latest time, when that differs; calls `moved` with the index of each
  // event moved.
  template <typename Moved>
  void moveEndsOfTracks(const EventInfoList::Entries& entries, Moved moved) const {
    auto move = [&](int32_t track, const TrackEnd& end) {
      if (track < 1 || end.endOfTrack == kNone) return;
      EventInfo& event = *entries[end.endOfTrack];
      if (event.startUnit != end.unit) {
        event.startUnit = end.unit;
        event.startMs = end.ms;
        moved(end.endOfTrack);
      }
    };
    for (size_t track = 0; track < indexed_.size(); ++track) {
      move(static_cast<int32_t>(track), indexed_[track]);
    }
    for (const auto& [track, end] : others_) move(track, end);
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Track numbers may come from text files and be anything: the usual ones
  // are looked up by index, the others by key.
  static constexpr int32_t kIndexedTracks = 65536;

  struct TrackEnd {
    uint32_t unit = 0;
    uint32_t ms = 0;
    size_t endOfTrack = kNone;
  };

  TrackEnd& endOf(int32_t track) {
    if (track < 0 || track >= kIndexedTracks) return others_[track];
    if (static_cast<size_t>(track) >= indexed_.size()) indexed_.resize(track + 1);
    return indexed_[static_cast<size_t>(track)];
  }

  std::vector<TrackEnd> indexed_;
  std::unordered_map<int32_t, TrackEnd> others_;
};

}  // namespace

bool EventInfoList::add(std::unique_ptr<EventInfo>&& event) {
  if (!event || !reserveOneMore(entries_)) return false;
  entries_.push_back(toEventPtr(std::move(event)));
  return true;
}

bool EventInfoList::add(EventPtr&& event) {
  if (!event || !reserveOneMore(entries_)) return false;
  entries_.push_back(std::move(event));
  return true;
}

bool EventInfoList::reserveMore(size_t count) {
  try {
    if (count > entries_.max_size() - entries_.size()) return false;
    entries_.reserve(entries_.size() + count);
    const size_t bytes = entries_.capacity() * sizeof(EventPtr);
    if (bytes >= kLargeReserve) midi_file_io::adviseLargePages(entries_.data(), bytes);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

bool EventInfoList::insertFront(std::unique_ptr<EventInfo>&& event) {
  if (!event || !reserveOneMore(entries_)) return false;
  entries_.insert(entries_.begin(), toEventPtr(std::move(event)));
  return true;
}

std::unique_ptr<EventInfo> EventInfoList::removeAt(size_t index) {
  if (index >= entries_.size()) return nullptr;
  EventPtr& entry = entries_[index];
  // The caller may keep the event longer than the list and its arena.
  std::unique_ptr<EventInfo> event =
      entry->inArena() ? entry->clone() : std::unique_ptr<EventInfo>(entry.release());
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
  for (const auto& event : entries_) fixNoteStart(*event);
}

void EventInfoList::fixTrackEnds() {
  TrackEnds ends;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const EventInfo& event = *entries_[i];
    ends.see(event, event.typeLetter(), i);
  }
  ends.moveEndsOfTracks(entries_, [](size_t) {});
}

void EventInfoList::sort() {
  if (entries_.size() < 2) return;
  // The fix-ups and the order check in one pass over the events: in a
  // large list each visit of an event is a cache miss, and a list in order
  // (as the loader delivers it) needs no keys at all.
  TrackEnds ends;
  auto keyAt = [this](size_t index) {
    return sortKeyOf(*entries_[index], isHeader(*entries_[index]), index);
  };
  // The keys are kept from the first entry out of order on; the entries
  // before it are visited once more then, as few as they are.
  std::vector<SortKey> keys;
  bool ordered = true;
  SortKey previous{};
  for (size_t i = 0; i < entries_.size(); ++i) {
    EventInfo& event = *entries_[i];
    fixNoteStart(event);
    const char letter = event.typeLetter();
    ends.see(event, letter, i);
    const SortKey key = sortKeyOf(event, letter == 'H', i);
    if (ordered && i > 0 && keyBefore(key, previous)) {
      ordered = false;
      keys = largeBuffer(entries_.size());
      for (size_t before = 0; before < i; ++before) keys.push_back(keyAt(before));
    }
    if (!ordered) keys.push_back(key);
    previous = key;
  }
  // An end-of-track event that moves may leave the order only between its
  // neighbours.
  ends.moveEndsOfTracks(entries_, [&](size_t index) {
    if (!keys.empty()) {
      keys[index] = keyAt(index);
      return;
    }
    if (!ordered) return;
    if (index > 0 && keyBefore(keyAt(index), keyAt(index - 1))) ordered = false;
    if (index + 1 < entries_.size() && keyBefore(keyAt(index + 1), keyAt(index))) ordered = false;
  });
  if (ordered) return;

  // Otherwise usually as a few ordered stretches, one per track: the keys
  // are merged stretch by stretch.
  if (keys.empty()) {
    keys = largeBuffer(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) keys.push_back(keyAt(i));
  }
  mergeOrderedRuns(keys);
  // Entry i takes the event at keys[i].index. The entries are gathered
  // into a fresh vector rather than permuted in place: in place each move
  // waits for the one before it, and in a large list every move is a cache
  // miss; gathered, the loads do not depend on each other and overlap.
  Entries sorted;
  sorted.reserve(entries_.size());
  const size_t bytes = entries_.size() * sizeof(EventPtr);
  if (bytes >= kLargeReserve) midi_file_io::adviseLargePages(sorted.data(), bytes);
  for (const SortKey& key : keys) sorted.push_back(std::move(entries_[key.index]));
  // The moved-from entries are all null: dropping them frees nothing.
  entries_.swap(sorted);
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

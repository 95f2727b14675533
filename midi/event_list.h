// The owning list of events in which every program holds the events of a
// file, with the fix-ups and the stable time sort that writers apply before
// output. The list never holds a null entry. Its events live on the heap or
// in the list's own arena (where the loader makes them).
#ifndef MIDI_EVENT_LIST_H_
#define MIDI_EVENT_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "midi/event_arena.h"
#include "midi/event_info.h"

class EventInfoList {
 public:
  using Entries = std::vector<EventPtr>;

  EventInfoList() = default;
  EventInfoList(EventInfoList&&) = default;
  // The events go before the arena that holds some of them.
  EventInfoList& operator=(EventInfoList&& other) noexcept {
    entries_.clear();
    arena_ = std::move(other.arena_);
    entries_ = std::move(other.entries_);
    return *this;
  }
  EventInfoList(const EventInfoList&) = delete;
  EventInfoList& operator=(const EventInfoList&) = delete;

  // Appends `event`. Returns false, leaving the list unchanged and `event`
  // with the caller, when `event` is null or the list cannot grow; on success
  // the list owns the event and `event` is null.
  bool add(std::unique_ptr<EventInfo>&& event);
  // The same for an event on the heap or in this list's arena.
  bool add(EventPtr&& event);

  // Makes room for `count` more events, so that adding them moves no
  // entries. Returns false, changing nothing, when the memory cannot be had.
  bool reserveMore(size_t count);

  // Where events are made that are to join this list: they cost no heap
  // allocation each. REQUIRES: an event made there is added to this list or
  // destroyed before the list is. The memory is given back with the list.
  EventArena& arena() { return arena_; }

  // Puts `event` before all others (used to place the header first). Fails
  // like `add`, with the same guarantee.
  bool insertFront(std::unique_ptr<EventInfo>&& event);

  // Takes the entry at `index` out of the list without deleting it (an
  // event of the arena comes out as a heap copy); the later entries move
  // down by one. Returns null, changing nothing, when `index` is not below
  // size().
  std::unique_ptr<EventInfo> removeAt(size_t index);

  // Deletes every event. The arena keeps its memory until the list goes.
  void clear() { entries_.clear(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The event at `index`; REQUIRES index < size(). The list keeps ownership.
  EventInfo* at(size_t index) const { return entries_[index].get(); }
  EventInfo* operator[](size_t index) const { return entries_[index].get(); }

  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }

  // Returns the latest time in units: the end of every event with a known
  // end, the start of the others; 0 for an empty list.
  uint32_t maxEndUnit() const;

  // Gives every note without a note-on the start of its note-off.
  void fixNoteStarts();

  // Moves each track's end-of-track event (the last one of the track, when
  // there are several) to the latest time of any event of that track, ends
  // of notes included. It only ever moves later; a track without one gets
  // none; events of track 0 and below are left alone.
  void fixTrackEnds();

  // With two entries or more: fixNoteStarts, fixTrackEnds, then a stable sort
  // by start unit, at equal units the header first, then the lower track
  // number; equal keys keep their order.
  void sort();

  // When the first entry is a HeaderInfo, sets its track count to the
  // highest track number of all events (at least 0).
  void setHeaderTrackCount();

 private:
  // Declared first, so that it goes after the events in it.
  EventArena arena_;
  Entries entries_;
};

// Returns the highest track number of any event in `list`; 0 for an empty
// list.
int32_t highestTrackNumber(const EventInfoList& list);

#endif  // MIDI_EVENT_LIST_H_

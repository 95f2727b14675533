// The events of a text form, kept packed per track while the text is read,
// for writing them as a MIDI file. A text lists the events by time and the
// MIDI file needs them track after track, so every event is held until the
// text ends, packed (see PackedEvents). Writing makes the records of one
// track at a time again (see PackedTrackWriter), and a format 0 file's one
// chunk of a track in time order an event at a time. The file written is
// the one writeEventList writes for the list of the same events with the
// last header added first.
#ifndef MIDI_PACKED_TRACKS_H_
#define MIDI_PACKED_TRACKS_H_

#include <memory>
#include <string>
#include <vector>

#include "midi/event_arena.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "midi/packed_events.h"
#include "midi/packed_memory.h"

class EventInfoList;

// Hands packed tracks to a MIDI writer one after the other, each as
// EventInfoList::sort orders and fixes the events of one track (notes
// without a note-on start at their note-off, even alone; the track's last
// end-of-track event moves to its latest time; time order). A track whose
// events came in that order goes to the writer an event at a time, each
// made again in a record of its kind that serves every event of the kind,
// and texts straight from the packed bytes; any other is made whole and
// sorted. The memory of one track serves the next.
class PackedTrackWriter {
 public:
  // Passes the events of `track` to `write` (see writeTrackChunkPieces)
  // and empties `track`. Throws std::bad_alloc when the records cannot be
  // made.
  void write(PackedEvents& track, const TrackChunkWriter& write);

  // Passes the one track chunk of a format 0 file to `write`: the events of
  // the list `headers` then those of `tracks` one track after the other,
  // ordered and fixed as EventInfoList::sort leaves that list. With one
  // track holding events, in sort order, and the headers of no track, the
  // track goes to the writer an event at a time as write sends it, the
  // headers among its events at their times; any other list is made whole
  // in `headers` and sorted. `tracks` is emptied. Throws std::bad_alloc
  // like write.
  void writeOneChunk(EventInfoList& headers, std::vector<PackedEvents>& tracks,
                     const TrackChunkWriter& write);

 private:
  EventInfoList list_;
  std::vector<const EventInfo*> pointers_;
};

class PackedTracks {
 public:
  PackedTracks();
  ~PackedTracks();
  PackedTracks(const PackedTracks&) = delete;
  PackedTracks& operator=(const PackedTracks&) = delete;

  // Where the events to add are made. REQUIRES: an event made there is
  // added or destroyed before the next one is made.
  EventArena& arena();

  // Takes an event (not a header) of track 1 and above; events of track 0
  // and below go with track 1's, which only format 0 writes. Throws
  // std::bad_alloc when it cannot be kept.
  void add(EventPtr event) { add(*event); }
  // The same for an event that the caller keeps: it is packed at once.
  void add(const EventInfo& event);

  // Takes a header; the one taken last counts, the others are written as
  // events of a format 0 file are. Throws std::bad_alloc like add.
  void addHeader(std::unique_ptr<HeaderInfo> header);

  bool hasHeader() const { return !headers_.empty(); }

  // Writes the MIDI file `path`: the header taken last (format 1, division
  // 96 without one), its track count the highest track used. Returns false
  // after the writer's message on standard error, as writeEventList prints
  // it. The events are gone afterwards.
  bool write(const std::string& path);

 private:
  std::unique_ptr<EventInfoList> scratch_;            // where the events are made
  std::vector<std::unique_ptr<HeaderInfo>> headers_;  // the last one counts
  PackedMemory memory_;                               // the tracks' packed bytes
  std::vector<PackedEvents> tracks_;                  // at track number - 1
  PackedTrackWriter writer_;
};

#endif  // MIDI_PACKED_TRACKS_H_

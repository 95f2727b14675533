// Event records packed into a few bytes each, for a program that must
// gather every event of a file before it can write any (the tracks of a
// MIDI file are written one after the other, while a text form lists them
// by time): a packed note takes about 14 bytes, against some 60 as a record
// in a list. Events are packed one after the other and made again, in the
// same order, with every field but the device name.
#ifndef MIDI_PACKED_EVENTS_H_
#define MIDI_PACKED_EVENTS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "midi/event_info.h"
#include "midi/packed_memory.h"

class EventInfoList;
struct PackedChunk;

class PackedEvents {
 public:
  // Packs into memory of its own.
  PackedEvents() = default;
  // Packs into `memory`, which the packed events of other tracks may share
  // and which must outlive these.
  explicit PackedEvents(PackedMemory& memory) : memory_(&memory) {}
  PackedEvents(PackedEvents&& other) noexcept;
  PackedEvents& operator=(PackedEvents&& other) noexcept;
  PackedEvents(const PackedEvents&) = delete;
  PackedEvents& operator=(const PackedEvents&) = delete;
  ~PackedEvents() = default;

  // Appends `event`, of any kind that has a letter (see
  // EventInfo::typeLetter). Its device name is not kept. Throws
  // std::bad_alloc when the memory cannot be had.
  void add(const EventInfo& event);

  // Makes the events again, in the order they were added, in `list`'s arena
  // and appends them to it. Throws std::bad_alloc like add.
  void unpackInto(EventInfoList& list) const;

  // Whether EventInfoList::sort would leave these events in the order they
  // were added, fixed up as it fixes them: they share one track number,
  // their starts never fall (a note without a note-on starts at its
  // note-off; a header goes first among events of its time), and the
  // track's last end-of-track event is the last event or stays where it is.
  bool inSortOrder() const;

  // Takes the events that visitSorted makes, one at a time.
  class Visitor {
   public:
    // `event` lives for the call only. A text, meta or sysex event comes
    // with its text or data in `payload`, and its own left empty. Returns
    // false to have no more events.
    virtual bool visit(const EventInfo& event, std::span<const uint8_t> payload) = 0;

   protected:
    ~Visitor() = default;
  };

  // Passes every event to `visitor`, in the order and with the times that
  // unpackSorted gives them, as records that live for one call: nothing is
  // made in a list and no text is copied. Returns false when the visitor
  // stopped it. REQUIRES inSortOrder().
  bool visitSorted(Visitor& visitor) const;

  // Where unpackSorted goes on.
  struct Cursor {
    const PackedChunk* chunk = nullptr;  // null for the first
    size_t offset = 0;                   // in the chunk's bytes
    size_t index = 0;                    // of the next event
    uint32_t unit = 0;                   // start of the event before it, as packed
    uint32_t ms = 0;                     // its start in milliseconds
    int32_t track = 0;                   // its track and port
    int32_t port = 0;
  };

  // Makes the events from `cursor` on, until `count` or `bytes` packed
  // bytes are taken (at least one event while any are left), in `list`'s
  // arena, appends them to it and moves `cursor` past them. They come as
  // EventInfoList::sort leaves them: notes without a note-on start at their
  // note-off and the track's last end-of-track event sits at its latest
  // time. Returns false when no event was left. REQUIRES inSortOrder().
  // Throws std::bad_alloc like add.
  bool unpackSorted(EventInfoList& list, Cursor& cursor, size_t count, size_t bytes) const;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Bytes the packed events take.
  size_t packedBytes() const;

 private:
  // The most bytes the fields of an event but its payload take: 14
  // numbers of at most 10 bytes.
  static constexpr size_t kMaxFixedBytes = 140;

  // Appends events from `cursor` on, as unpackSorted says (see there for
  // the limits), with their times as packed unless `sorted`.
  void unpackFrom(EventInfoList& list, Cursor& cursor, size_t count, size_t bytes,
                  bool sorted) const;

  // Makes the events from `cursor` on again, up to the limits unpackFrom
  // takes, and calls `visit(letter, record, payload)` for each (see
  // Visitor) until it returns false. With `sorted` their times are fixed
  // as unpackSorted fixes them.
  template <typename Visit>
  void decode(Cursor& cursor, size_t count, size_t bytes, bool sorted, Visit&& visit) const;

  // Keeps what inSortOrder and unpackSorted need of `event`.
  void noteOrder(const EventInfo& event, char letter);

  // Makes room for `count` more bytes of the event being added, which
  // stays whole in one chunk: a new chunk takes what of it is written.
  void makeRoom(size_t count);
  void appendPayload(std::span<const uint8_t> payload);

  // The bytes are a chain of chunks taken from `memory_`, each event whole
  // in one of them; the chunks grow with the bytes, so that a small track
  // takes little memory and a large one few chunks.
  PackedMemory* memory_ = nullptr;
  std::unique_ptr<PackedMemory> ownMemory_;  // memory_, when not shared
  PackedChunk* first_ = nullptr;
  PackedChunk* last_ = nullptr;
  uint8_t* end_ = nullptr;         // where the next byte goes, in last_
  uint8_t* limit_ = nullptr;       // the end of last_
  uint8_t* eventStart_ = nullptr;  // of the event being added
  size_t size_ = 0;                // bytes of the events in chunks before last_
  size_t count_ = 0;
  // Start of the event added last, in units and in milliseconds: starts are
  // kept as steps.
  uint32_t lastUnit_ = 0;
  uint32_t lastMs_ = 0;
  // Track and port of the event added last: an event of the same leaves
  // them out.
  int32_t lastTrack_ = 0;
  int32_t lastPort_ = 0;

  // What inSortOrder and unpackSorted need, gathered as events are added:
  // the sort key of the event added last, whether the keys never fell and
  // the tracks never changed, the latest time of the track (as
  // EventInfoList::fixTrackEnds finds it) and the last end-of-track event.
  static constexpr size_t kNoEnd = static_cast<size_t>(-1);
  int32_t track_ = 0;
  uint32_t lastKeyUnit_ = 0;
  bool lastKeyHeader_ = false;
  bool keysInOrder_ = true;
  uint32_t latestUnit_ = 0;
  uint32_t latestMs_ = 0;
  size_t lastEnd_ = kNoEnd;  // index of the last end-of-track event
  uint32_t lastEndUnit_ = 0;
};

#endif  // MIDI_PACKED_EVENTS_H_

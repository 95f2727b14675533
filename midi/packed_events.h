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

class EventInfoList;

class PackedEvents {
 public:
  // Appends `event`, of any kind that has a letter (see
  // EventInfo::typeLetter). Its device name is not kept. Throws
  // std::bad_alloc when the memory cannot be had.
  void add(const EventInfo& event);

  // Makes the events again, in the order they were added, in `list`'s arena
  // and appends them to it. Throws std::bad_alloc like add.
  void unpackInto(EventInfoList& list) const;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Bytes the packed events take.
  size_t packedBytes() const { return size_; }

 private:
  // The most bytes the fields of an event but its payload take: 14
  // numbers of at most 10 bytes.
  static constexpr size_t kMaxFixedBytes = 140;

  // Makes room for `count` more bytes.
  void makeRoom(size_t count);
  void appendPayload(std::span<const uint8_t> payload);

  // The bytes are taken with malloc, so that growing may extend them in
  // place rather than copy them.
  struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };

  std::unique_ptr<uint8_t, FreeBytes> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t count_ = 0;
  uint32_t lastUnit_ = 0;  // start of the event added last: starts are kept as steps
};

#endif  // MIDI_PACKED_EVENTS_H_

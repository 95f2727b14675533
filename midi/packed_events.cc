/*
 * Packs MIDI event objects into compact variable-length records held in a chain of chunks, and
 * rebuilds them either as event objects in an EventInfoList or as a walk over a visitor. Add
 * writes one record per event, storing times as differences from the event before and leaving out
 * track and port when they repeat. makeRoom takes each new chunk from memory_, creating memory of
 * its own when none was given, and moves a half-written record into the new chunk so that no
 * record spans two chunks. While adding, noteOrder gathers what inSortOrder needs to tell whether
 * the events already stand in sort order. Decode walks the records from a Cursor and saves its
 * place, times and source back into that Cursor, so unpackSorted can take a large list in several
 * calls.
 */
#include "midi/packed_events.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "midi/event_list.h"

namespace {

// Numbers are written as base-128 groups, low group first; signed ones
// zigzag-coded first, so that small negative numbers stay short. The fixed
// part of an event goes straight into the packed bytes, which have room
// for the largest one (kMaxFixedBytes) whenever an event starts.
class Writer {
 public:
  explicit Writer(uint8_t* at) : at_(at) {}

  // Seven bits go in each byte, and every byte but the last has its high bit set. For example, 300
  // is written as 0xAC then 0x02, and any value below 128 takes a single byte.
  void number(uint64_t value) {
    while (value >= 0x80) {
      *at_++ = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    *at_++ = static_cast<uint8_t>(value);
  }
  // Zigzag coding turns 0, -1, 1, -2 into 0, 1, 2, 3, so -1 takes one byte instead of ten. The
  // arithmetic shift by 63 gives all ones for a negative value and zero otherwise.
  void signedNumber(int64_t value) {
    number((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
  }
  void byte(uint8_t value) { *at_++ = value; }
  uint8_t* end() const { return at_; }

 private:
  uint8_t* at_;
};

// Reads what the put functions wrote, in the same order.
class Reader {
 public:
  explicit Reader(const uint8_t* bytes) : at_(bytes) {}

  // Undoes Writer::number by reading until it meets a byte below 0x80. For example, 0xAC then 0x02
  // gives 0x2C plus 2 shifted left by 7, that is 300.
  uint64_t number() {
    uint64_t value = 0;
    int shift = 0;
    for (;;) {
      const uint8_t byte = *at_++;
      value |= uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return value;
      shift += 7;
    }
  }
  // Undoes the zigzag coding: 3 gives 1 XOR all ones, that is -2, and an even value gives its
  // half.
  int64_t signedNumber() {
    const uint64_t value = number();
    return static_cast<int64_t>((value >> 1) ^ (0 - (value & 1)));
  }
  uint8_t byte() { return *at_++; }
  const uint8_t* position() const { return at_; }
  // A payload is stored as its length, written as a number, followed by that many bytes. The span
  // returned points into the packed bytes themselves.
  std::span<const uint8_t> bytes() {
    const size_t size = static_cast<size_t>(number());
    std::span<const uint8_t> result(at_, size);
    at_ += size;
    return result;
  }

 private:
  const uint8_t* at_;
};

// The bytes of a chunk follow its header. A track's first chunk is small,
// and each one after takes an eighth of the bytes packed so far: little of
// the last one is left unused, and a large track is a chain of few chunks.
// Set in an event's letter byte when its track and port are those of the
// event before (the first event is taken to follow one of track and port 0).
constexpr uint8_t kSameSource = 0x80;

// A chunk holds at least 1 KiB of event bytes, and at most 64 KiB unless one event needs more;
// makeRoom picks a size between these bounds.
constexpr size_t kFirstChunk = size_t{1} << 10;
constexpr size_t kLargestChunk = size_t{64} << 10;

template <typename To>
To narrow(int64_t value) {
  return static_cast<To>(value);
}

}  // namespace

// This header sits at the front of a block taken from the packed memory, with the chunk's bytes
// starting right after it. Chunks form a singly linked list from first_ to last_.
struct PackedChunk {
  PackedChunk* next = nullptr;
  size_t used = 0;  // bytes of events, known once the next chunk is taken

  // this + 1 is the first byte past the header; makeRoom sized the block to hold the header plus
  // the room it chose.
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

PackedEvents::PackedEvents(PackedEvents&& other) noexcept { *this = std::move(other); }

// Every pointer and counter is taken over, and the other object's are reset to their starting
// values, including keysInOrder_ true and lastEnd_ kNoEnd. The moved-from object therefore counts
// and packs as a new empty one. The move constructor is built on this assignment.
PackedEvents& PackedEvents::operator=(PackedEvents&& other) noexcept {
  if (this == &other) return *this;
  // The moved-from events are left empty, packing into memory of their own.
  memory_ = std::exchange(other.memory_, nullptr);
  ownMemory_ = std::move(other.ownMemory_);
  first_ = std::exchange(other.first_, nullptr);
  last_ = std::exchange(other.last_, nullptr);
  end_ = std::exchange(other.end_, nullptr);
  limit_ = std::exchange(other.limit_, nullptr);
  eventStart_ = std::exchange(other.eventStart_, nullptr);
  size_ = std::exchange(other.size_, 0);
  count_ = std::exchange(other.count_, 0);
  lastUnit_ = std::exchange(other.lastUnit_, 0);
  lastMs_ = std::exchange(other.lastMs_, 0);
  lastTrack_ = std::exchange(other.lastTrack_, 0);
  lastPort_ = std::exchange(other.lastPort_, 0);
  track_ = std::exchange(other.track_, 0);
  lastKeyUnit_ = std::exchange(other.lastKeyUnit_, 0);
  lastKeyHeader_ = std::exchange(other.lastKeyHeader_, false);
  keysInOrder_ = std::exchange(other.keysInOrder_, true);
  latestUnit_ = std::exchange(other.latestUnit_, 0);
  latestMs_ = std::exchange(other.latestMs_, 0);
  lastEnd_ = std::exchange(other.lastEnd_, kNoEnd);
  lastEndUnit_ = std::exchange(other.lastEndUnit_, 0);
  return *this;
}

// Adds the bytes of all finished chunks (size_) to what the last chunk holds up to end_, including
// any part of the event being written. The result is zero before the first chunk exists.
size_t PackedEvents::packedBytes() const {
  return last_ == nullptr ? 0 : size_ + static_cast<size_t>(end_ - last_->bytes());
}

// Ensures count free bytes after end_. A new chunk gets the bytes of the event in progress
// (eventStart_ to end_) copied in, so no event spans two chunks, and the old chunk's events end
// where that event began.
void PackedEvents::makeRoom(size_t count) {
  if (static_cast<size_t>(limit_ - end_) >= count) return;
  if (memory_ == nullptr) {
    ownMemory_ = std::make_unique<PackedMemory>();
    memory_ = ownMemory_.get();
  }
  const size_t written = static_cast<size_t>(end_ - eventStart_);
  // The room is an eighth of the packed bytes, held between 1 KiB and 64 KiB, but never less than
  // the event needs. For example, with 100000 bytes packed a chunk gets 12500 bytes, and with 1
  // MiB packed it gets 65536.
  const size_t room =
      std::max(std::clamp(packedBytes() / 8, kFirstChunk, kLargestChunk), written + count);
  auto* chunk = new (memory_->take(sizeof(PackedChunk) + room)) PackedChunk;
  if (written > 0) std::memcpy(chunk->bytes(), eventStart_, written);
  if (last_ == nullptr) {
    first_ = chunk;
  } else {
    // used is fixed only now. Decode finds a finished chunk's end through used, while the last
    // chunk's end stays open until the next chunk is taken.
    last_->used = static_cast<size_t>(eventStart_ - last_->bytes());
    size_ += last_->used;
    last_->next = chunk;
  }
  last_ = chunk;
  eventStart_ = chunk->bytes();
  end_ = eventStart_ + written;
  limit_ = eventStart_ + room;
}

// Called after the fixed part is written and end_ is set past it. If room runs out, makeRoom
// carries that fixed part into the new chunk ahead of the payload.
void PackedEvents::appendPayload(std::span<const uint8_t> payload) {
  makeRoom(payload.size());
  if (!payload.empty()) std::memcpy(end_, payload.data(), payload.size());
  end_ += payload.size();
}

// Made in place in add, which runs for every event.
inline void PackedEvents::noteOrder(const EventInfo& event, char letter) {
  // Only a note has a start and an end of its own; the sort starts a note
  // without a note-on at its note-off.
  uint32_t start = event.startUnit;
  uint32_t startMs = event.startMs;
  uint32_t end = start;
  uint32_t endMs = startMs;
  if (letter == 'N') {
    const auto& note = static_cast<const NoteInfo&>(event);
    if (!note.onSeen) {
      start = note.offUnit;
      startMs = note.offMs;
    }
    end = note.offSeen ? note.offUnit : start;
    endMs = note.offSeen ? note.offMs : startMs;
  }
  const bool header = letter == 'H';
  // Sort order here requires three things: every event is on the first event's track, start keys
  // never fall, and at an equal start a header comes before any other event. One break clears
  // keysInOrder_, and nothing here sets it again.
  if (count_ == 0) {
    track_ = event.track;
  } else if (event.track != track_ || start < lastKeyUnit_ ||
             (start == lastKeyUnit_ && header && !lastKeyHeader_)) {
    keysInOrder_ = false;
  }
  lastKeyUnit_ = start;
  lastKeyHeader_ = header;
  // latestUnit_ is the latest end of any event; a note ends at its note-off when one was seen.
  if (end > latestUnit_) {
    latestUnit_ = end;
    latestMs_ = endMs;
  }
  // Keeps the last end-of-track event and its start, so that inSortOrder and decode can place it
  // at latestUnit_.
  if (letter == 'E') {
    lastEnd_ = count_;
    lastEndUnit_ = start;
  }
}

// Each call writes one record: the letter byte, the track if it changed, the channel, start and ms
// as signed differences from the event before, the port if it changed, then the fields of the
// event's kind. For example, an event on the same track and port starting 10 units after the one
// before takes the letter byte with 0x80 set, the channel byte, and 0x14 for the zigzagged 10.
void PackedEvents::add(const EventInfo& event) {
  // Marks where this event begins, so that a chunk change in makeRoom moves all of it. Asking for
  // kMaxFixedBytes up front lets Writer write the fixed part without checks.
  eventStart_ = end_;
  makeRoom(kMaxFixedBytes);
  Writer out(end_);
  const char letter = event.typeLetter();
  noteOrder(event, letter);
  // Letters are below 0x80: the high bit of the first byte tells that the
  // event has the track and port of the one before, which most have, and
  // leaves both out.
  const bool sameSource = event.track == lastTrack_ && event.port == lastPort_;
  out.byte(static_cast<uint8_t>(letter | (sameSource ? kSameSource : 0)));
  if (!sameSource) out.signedNumber(event.track);
  out.byte(event.channel);
  // The first event's difference is taken from 0. An event added earlier in time than the one
  // before gives a negative difference.
  out.signedNumber(int64_t{event.startUnit} - lastUnit_);
  out.signedNumber(int64_t{event.startMs} - lastMs_);
  if (!sameSource) out.signedNumber(event.port);
  lastTrack_ = event.track;
  lastPort_ = event.port;
  switch (letter) {
    case 'N': {
      const auto& note = static_cast<const NoteInfo&>(event);
      out.byte(note.key);
      out.byte(note.onVelocity);
      out.byte(note.offVelocity);
      // Bit 0 records that the note-on was seen and bit 1 that the note-off was seen; decode reads
      // them back the same way.
      out.byte(static_cast<uint8_t>(note.onSeen | note.offSeen << 1));
      // The note-off is stored relative to the note's own start, and decode adds it back to the
      // decoded start.
      out.signedNumber(int64_t{note.offUnit} - note.startUnit);
      out.signedNumber(int64_t{note.offMs} - note.startMs);
      break;
    }
    case 'P':
      out.byte(static_cast<const ProgramInfo&>(event).program);
      break;
    case 'C': {
      const auto& control = static_cast<const ControlInfo&>(event);
      out.byte(control.controller);
      out.byte(control.value);
      break;
    }
    case 'H': {
      const auto& header = static_cast<const HeaderInfo&>(event);
      out.signedNumber(header.format);
      out.signedNumber(header.division);
      out.signedNumber(header.trackCount);
      break;
    }
    case 'T':
      out.number(static_cast<const TempoInfo&>(event).tempo);
      break;
    case 'B': {
      const auto& tact = static_cast<const TactInfo&>(event);
      out.signedNumber(tact.numerator);
      out.signedNumber(tact.denominator);
      out.signedNumber(tact.clocksPerClick);
      out.signedNumber(tact.notes32PerQuarter);
      out.byte(tact.flag);
      break;
    }
    case 't': {
      const auto& text = static_cast<const TextInfo&>(event);
      out.signedNumber(text.textType);
      out.number(text.text.size());
      // end_ must move past the fixed part before appendPayload, because makeRoom copies
      // eventStart_ to end_ into any new chunk. Writer's pointer may be stale after that, so this
      // case finishes its bookkeeping and returns here instead of at the bottom.
      end_ = out.end();
      appendPayload({reinterpret_cast<const uint8_t*>(text.text.data()), text.text.size()});
      lastUnit_ = event.startUnit;
      lastMs_ = event.startMs;
      ++count_;
      return;
    }
    case 'p':
      out.signedNumber(static_cast<const PitchbendInfo&>(event).value);
      break;
    case 'a':
      out.byte(static_cast<const AftertouchInfo&>(event).pressure);
      break;
    case 'A': {
      const auto& poly = static_cast<const PolyAftertouchInfo&>(event);
      out.byte(poly.key);
      out.byte(poly.pressure);
      break;
    }
    case 'k': {
      const auto& key = static_cast<const KeyInfo&>(event);
      out.signedNumber(key.sharpsFlats);
      out.signedNumber(key.minor);
      break;
    }
    case 'x': {
      const auto& sysex = static_cast<const SysexInfo&>(event);
      out.byte(static_cast<uint8_t>(sysex.kind));
      out.signedNumber(sysex.channelPrefix);
      out.number(sysex.data.size());
      end_ = out.end();
      appendPayload(sysex.data);
      lastUnit_ = event.startUnit;
      lastMs_ = event.startMs;
      ++count_;
      return;
    }
    case 'M': {
      const auto& meta = static_cast<const MetaInfo&>(event);
      out.signedNumber(meta.metaType);
      out.signedNumber(meta.channelPrefix);
      out.number(meta.data.size());
      end_ = out.end();
      appendPayload(meta.data);
      lastUnit_ = event.startUnit;
      lastMs_ = event.startMs;
      ++count_;
      return;
    }
    case 'R': {
      const auto& realtime = static_cast<const RealtimeInfo&>(event);
      out.signedNumber(realtime.status);
      out.signedNumber(realtime.value);
      break;
    }
    default:  // 'E' has no fields of its own
      break;
  }
  end_ = out.end();
  lastUnit_ = event.startUnit;
  lastMs_ = event.startMs;
  ++count_;
}

// True when the stored order is already the order that decode gives in sorted mode.
bool PackedEvents::inSortOrder() const {
  if (!keysInOrder_) return false;
  // With fewer than two events, a track below 1, or no end-of-track event, no end is moved.
  if (count_ < 2 || track_ < 1 || lastEnd_ == kNoEnd) return true;
  // The moved end keeps its place only if it is already the last event or its start already equals
  // latestUnit_.
  return lastEnd_ == count_ - 1 || lastEndUnit_ == latestUnit_;
}

// Rebuilds every event with its times as stored; a fresh cursor starts at the first chunk.
void PackedEvents::unpackInto(EventInfoList& list) const {
  Cursor cursor;
  unpackFrom(list, cursor, count_, packedBytes(), false);
}

// Rebuilds up to count more events, stopping earlier once about `bytes` packed bytes have been
// passed from the cursor. It returns false only when the cursor has already passed the last event,
// so a caller can loop until false.
bool PackedEvents::unpackSorted(EventInfoList& list, Cursor& cursor, size_t count,
                                size_t bytes) const {
  if (cursor.index >= count_) return false;
  unpackFrom(list, cursor, count, bytes, true);
  return true;
}

// Hands each event to the visitor in sorted form. The record given is reused for the next event,
// and the payload span points into the packed bytes. Returns false when the visitor stopped the
// walk.
bool PackedEvents::visitSorted(Visitor& visitor) const {
  Cursor cursor;
  bool stopped = false;
  decode(cursor, count_, packedBytes(), true,
         [&](char, const EventInfo& event, std::span<const uint8_t> payload) {
           stopped = !visitor.visit(event, payload);
           return !stopped;
         });
  return !stopped;
}

namespace {

// Gives `to` the fields every event has, as `from` holds them.
void copyCommonFields(const EventInfo& from, EventInfo& to) {
  to.track = from.track;
  to.channel = from.channel;
  to.startUnit = from.startUnit;
  to.startMs = from.startMs;
  to.port = from.port;
}

template <typename Kind>
EventPtr copyIn(EventArena& arena, const EventInfo& record) {
  return arena.make<Kind>(static_cast<const Kind&>(record));
}

}  // namespace

void PackedEvents::unpackFrom(EventInfoList& list, Cursor& cursor, size_t count, size_t bytes,
                              bool sorted) const {
  const size_t left = count_ - std::min(cursor.index, count_);
  // Space is reserved for no more than the events left, so a count beyond what remains asks for
  // nothing extra. A failed reservation throws instead of returning.
  if (!list.reserveMore(std::min(count, left))) throw std::bad_alloc();
  EventArena& arena = list.arena();
  decode(cursor, count, bytes, sorted,
         [&](char letter, const EventInfo& record, std::span<const uint8_t> payload) {
           EventPtr event;
           switch (letter) {
             case 'N':
               // Kinds without a payload are copied whole from the reused record, fields set by
               // decode included. Text, sysex and meta events are built from the payload and get
               // the common fields copied afterwards.
               event = copyIn<NoteInfo>(arena, record);
               break;
             case 'P':
               event = copyIn<ProgramInfo>(arena, record);
               break;
             case 'C':
               event = copyIn<ControlInfo>(arena, record);
               break;
             case 'H':
               event = copyIn<HeaderInfo>(arena, record);
               break;
             case 'T':
               event = copyIn<TempoInfo>(arena, record);
               break;
             case 'B':
               event = copyIn<TactInfo>(arena, record);
               break;
             case 't': {
               auto text = arena.make<TextInfo>(
                   static_cast<const TextInfo&>(record).textType,
                   std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
               copyCommonFields(record, *text);
               event = std::move(text);
               break;
             }
             case 'p':
               event = copyIn<PitchbendInfo>(arena, record);
               break;
             case 'a':
               event = copyIn<AftertouchInfo>(arena, record);
               break;
             case 'A':
               event = copyIn<PolyAftertouchInfo>(arena, record);
               break;
             case 'k':
               event = copyIn<KeyInfo>(arena, record);
               break;
             case 'x': {
               const auto& fields = static_cast<const SysexInfo&>(record);
               auto sysex = arena.make<SysexInfo>(payload, fields.kind);
               sysex->channelPrefix = fields.channelPrefix;
               copyCommonFields(record, *sysex);
               event = std::move(sysex);
               break;
             }
             case 'M': {
               const auto& fields = static_cast<const MetaInfo&>(record);
               auto meta = arena.make<MetaInfo>(fields.metaType, payload);
               meta->channelPrefix = fields.channelPrefix;
               copyCommonFields(record, *meta);
               event = std::move(meta);
               break;
             }
             case 'R':
               event = copyIn<RealtimeInfo>(arena, record);
               break;
             default:
               event = copyIn<EndTrackInfo>(arena, record);
               break;
           }
           list.add(std::move(event));
           return true;
         });
}

namespace {

// One record of every kind, filled again for each event made. A text, meta
// or sysex record keeps its text or data empty: that goes beside it.
struct Records {
  NoteInfo note;
  ProgramInfo program;
  ControlInfo control;
  HeaderInfo header{0, 0, 0};
  TempoInfo tempo{0};
  TactInfo tact{0, 0, 0, 0};
  TextInfo text{0, std::string_view()};
  PitchbendInfo bend;
  AftertouchInfo aftertouch;
  PolyAftertouchInfo poly;
  KeyInfo key{0, 0};
  SysexInfo sysex{std::span<const uint8_t>()};
  MetaInfo meta{0, std::span<const uint8_t>()};
  RealtimeInfo realtime;
  EndTrackInfo end;
};

}  // namespace

// Walks the records from the cursor, rebuilding times and source from their differences, and calls
// visit with the letter, a reused record and the payload. It stops after count events, once
// `bytes` have been passed, or when visit returns false.
template <typename Visit>
void PackedEvents::decode(Cursor& cursor, size_t count, size_t bytes, bool sorted,
                          Visit&& visit) const {
  // Nothing has been added yet, so there is no chunk to start from.
  if (first_ == nullptr) return;
  // The sort moves the track's last end-of-track event to its latest time.
  const bool moveEnd = sorted && count_ >= 2 && track_ >= 1 && lastEnd_ != kNoEnd &&
                       lastEndUnit_ != latestUnit_;
  // One record per kind is refilled for each event, so a record from an earlier event no longer
  // holds its values after the next visit.
  Records records;
  // A fresh cursor has no chunk and starts at first_.
  const PackedChunk* chunk = cursor.chunk != nullptr ? cursor.chunk : first_;
  const uint8_t* start = chunk->bytes() + cursor.offset;
  Reader in(start);
  // Where the events of `chunk` end; null for the last chunk, whose end
  // is known only from the count of events.
  const auto endOf = [](const PackedChunk* of) {
    return of->next != nullptr ? of->bytes() + of->used : nullptr;
  };
  const uint8_t* chunkEnd = endOf(chunk);
  // The events to make: no more than are left, and `bytes` counts only
  // when it stops before the last packed byte.
  const size_t stop = cursor.index + std::min(count, count_ - std::min(cursor.index, count_));
  // unpackInto and visitSorted pass packedBytes(), so only unpackSorted can set a byte limit.
  const bool limitBytes = bytes < packedBytes();
  size_t passed = 0;  // bytes taken in the chunks before `chunk`
  uint32_t unit = cursor.unit;
  uint32_t ms = cursor.ms;
  int32_t track = cursor.track;
  int32_t port = cursor.port;
  bool more = true;
  // Example: with the cursor at index 10, count 5 and 12 events packed, 2 events are left, so stop
  // is 12. The index advances even after a visit that returns false, so that event counts as
  // taken.
  for (bool first = true; more && cursor.index < stop; first = false, ++cursor.index) {
    // The byte limit is measured from where this call began and checked before every event but the
    // first. Each call therefore makes at least one event, and may pass the limit by the last
    // event's bytes.
    if (limitBytes && !first && passed + static_cast<size_t>(in.position() - start) >= bytes) {
      break;
    }
    // A while loop, so a cursor saved at the very end of a chunk moves to the next chunk before
    // reading. The last chunk's end is null, so the loop never leaves it.
    while (in.position() == chunkEnd) {
      passed += static_cast<size_t>(in.position() - start);
      chunk = chunk->next;
      chunkEnd = endOf(chunk);
      start = chunk->bytes();
      in = Reader(start);
    }
    const uint8_t head = in.byte();
    const char letter = static_cast<char>(head & ~kSameSource);
    const bool sameSource = (head & kSameSource) != 0;
    if (!sameSource) track = narrow<int32_t>(in.signedNumber());
    const uint8_t channel = in.byte();
    unit = static_cast<uint32_t>(unit + in.signedNumber());
    ms = static_cast<uint32_t>(ms + in.signedNumber());
    if (!sameSource) port = narrow<int32_t>(in.signedNumber());
    // The running unit and ms follow the stored starts, while startUnit and startMs may change for
    // this event only. A moved start therefore does not shift the events after it.
    uint32_t startUnit = unit;
    uint32_t startMs = ms;
    EventInfo* record;
    std::span<const uint8_t> payload;
    switch (letter) {
      case 'N': {
        NoteInfo& note = records.note;
        note.key = in.byte();
        note.onVelocity = in.byte();
        note.offVelocity = in.byte();
        const uint8_t seen = in.byte();
        note.onSeen = (seen & 1) != 0;
        note.offSeen = (seen & 2) != 0;
        note.offUnit = static_cast<uint32_t>(unit + in.signedNumber());
        note.offMs = static_cast<uint32_t>(ms + in.signedNumber());
        // This happens only in sorted mode; unpackInto keeps the stored start.
        if (sorted && !note.onSeen) {
          // The sort starts a note without a note-on at its note-off.
          startUnit = note.offUnit;
          startMs = note.offMs;
        }
        record = &note;
        break;
      }
      case 'P':
        records.program.program = in.byte();
        record = &records.program;
        break;
      case 'C':
        records.control.controller = in.byte();
        records.control.value = in.byte();
        record = &records.control;
        break;
      case 'H':
        records.header.format = narrow<int32_t>(in.signedNumber());
        records.header.division = narrow<int32_t>(in.signedNumber());
        records.header.trackCount = narrow<int32_t>(in.signedNumber());
        record = &records.header;
        break;
      case 'T':
        records.tempo.tempo = static_cast<uint32_t>(in.number());
        record = &records.tempo;
        break;
      case 'B': {
        TactInfo& tact = records.tact;
        tact.numerator = narrow<int32_t>(in.signedNumber());
        tact.denominator = narrow<int32_t>(in.signedNumber());
        tact.clocksPerClick = narrow<int32_t>(in.signedNumber());
        tact.notes32PerQuarter = narrow<int32_t>(in.signedNumber());
        tact.flag = in.byte();
        record = &tact;
        break;
      }
      case 't':
        records.text.textType = narrow<int32_t>(in.signedNumber());
        payload = in.bytes();
        record = &records.text;
        break;
      case 'p':
        records.bend.value = narrow<int32_t>(in.signedNumber());
        record = &records.bend;
        break;
      case 'a':
        records.aftertouch.pressure = in.byte();
        record = &records.aftertouch;
        break;
      case 'A':
        records.poly.key = in.byte();
        records.poly.pressure = in.byte();
        record = &records.poly;
        break;
      case 'k':
        records.key.sharpsFlats = narrow<int32_t>(in.signedNumber());
        records.key.minor = narrow<int32_t>(in.signedNumber());
        record = &records.key;
        break;
      case 'x':
        records.sysex.kind = static_cast<SysexKind>(in.byte());
        records.sysex.channelPrefix = narrow<int32_t>(in.signedNumber());
        payload = in.bytes();
        record = &records.sysex;
        break;
      case 'M':
        records.meta.metaType = narrow<int32_t>(in.signedNumber());
        records.meta.channelPrefix = narrow<int32_t>(in.signedNumber());
        payload = in.bytes();
        record = &records.meta;
        break;
      case 'R':
        records.realtime.status = narrow<int32_t>(in.signedNumber());
        records.realtime.value = narrow<int32_t>(in.signedNumber());
        record = &records.realtime;
        break;
      default:
        record = &records.end;
        break;
    }
    // Only the last end-of-track event moves, to the latest end seen while adding.
    if (moveEnd && cursor.index == lastEnd_) {
      startUnit = latestUnit_;
      startMs = latestMs_;
    }
    record->track = track;
    record->channel = channel;
    record->startUnit = startUnit;
    record->startMs = startMs;
    record->port = port;
    more = visit(letter, *record, payload);
  }
  // Saved after any stop, because the chunk, offset, times, track and port are what the next
  // record's differences and same-source bit build on.
  cursor.chunk = chunk;
  cursor.offset = static_cast<size_t>(in.position() - chunk->bytes());
  cursor.unit = unit;
  cursor.ms = ms;
  cursor.track = track;
  cursor.port = port;
}

// Owning pointers to event records, and the arena in which an event list
// keeps the events that its loader makes: blocks filled one event after the
// other, so that an event costs no heap allocation of its own and the events
// of a file lie together in memory.
#ifndef MIDI_EVENT_ARENA_H_
#define MIDI_EVENT_ARENA_H_

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "midi/event_info.h"

// Ends the life of an event. A heap event is deleted; an arena event is
// destroyed and its memory stays with the arena, which gives it back when
// the arena itself goes. The event itself tells which it is, so that an
// owning pointer is no larger than a plain one.
struct EventDeleter {
  void operator()(EventInfo* event) const;
};

// An owned event, on the heap or in an arena.
template <typename Kind>
using OwnedEvent = std::unique_ptr<Kind, EventDeleter>;
using EventPtr = OwnedEvent<EventInfo>;

// Returns `event`, a heap event, as an EventPtr; null stays null.
inline EventPtr toEventPtr(std::unique_ptr<EventInfo> event) { return EventPtr(event.release()); }

class EventArena {
 public:
  EventArena() = default;
  EventArena(EventArena&&) = default;
  EventArena& operator=(EventArena&&) = default;
  EventArena(const EventArena&) = delete;
  EventArena& operator=(const EventArena&) = delete;

  // Makes a `Kind` from `args` in the arena. Throws std::bad_alloc when no
  // block can be had. REQUIRES: the arena outlives the returned event (the
  // pointer destroys the event; only the arena frees its memory).
  template <typename Kind, typename... Args>
  OwnedEvent<Kind> make(Args&&... args) {
    static_assert(alignof(Kind) <= kAlign);
    void* memory = allocate(sizeof(Kind));
    Kind* event = ::new (memory) Kind(std::forward<Args>(args)...);
    event->arenaMark_.place = EventInfo::MemoryPlace::Arena;
    return OwnedEvent<Kind>(event);
  }

  // Every event kind needs no more alignment than this (its pointers).
  static constexpr size_t kAlign = alignof(EventInfo);

  // Bytes taken from the heap for blocks so far.
  size_t reservedBytes() const { return reservedBytes_; }

  // Bytes of the blocks taken for events since the arena was made or last
  // rewound: those before the current block whole, and the part of the
  // current block given out.
  size_t usedBytes() const;

  // Makes the memory of every block free for new events, keeping the
  // blocks, so that a list filled again and again takes no new memory.
  // REQUIRES: no event made in the arena is alive.
  void rewind();

 private:
  // Returns `size` bytes, aligned to kAlign, from the current block or a
  // new one.
  void* allocate(size_t size) {
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > left_) return allocateInNewBlock(size);
    void* memory = next_;
    next_ += size;
    left_ -= size;
    return memory;
  }
  // Starts a new block and takes `size` bytes (a multiple of kAlign) from it.
  void* allocateInNewBlock(size_t size);

  // Gives a block back with the alignment it was taken with.
  struct BlockDeleter {
    std::align_val_t alignment;
    void operator()(std::byte* block) const { ::operator delete(block, alignment); }
  };

  std::vector<std::unique_ptr<std::byte, BlockDeleter>> blocks_;
  std::vector<size_t> blockSizes_;  // by block
  size_t current_ = 0;              // the block events are taken from
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t reservedBytes_ = 0;
};

// Makes events in blocks that each go back to the heap with the last of
// their events, for events that come and go in about the order they were
// made (a file's events on their way from the reader to a text that is
// written as they come): far cheaper than a heap allocation per event, and
// the memory stays near what is alive. An event may outlive the pool.
class EventPool {
 public:
  EventPool() = default;
  // The current block goes once its last event has.
  ~EventPool() { retire(); }
  EventPool(const EventPool&) = delete;
  EventPool& operator=(const EventPool&) = delete;

  // Makes a `Kind` from `args` in the pool. Throws std::bad_alloc when no
  // block can be had.
  template <typename Kind, typename... Args>
  OwnedEvent<Kind> make(Args&&... args) {
    static_assert(alignof(Kind) <= kAlign && sizeof(Kind) <= kLargestEvent);
    void* memory = allocate(sizeof(Kind));
    Kind* event = ::new (memory) Kind(std::forward<Args>(args)...);
    event->arenaMark_.place = EventInfo::MemoryPlace::Pool;
    return OwnedEvent<Kind>(event);
  }

  // Gives back the memory of a pool event that has been destroyed.
  static void release(void* memory);

  // Blocks are aligned to their size. A block of one page keeps the memory
  // of a short file's events to the few pages its live events need: a
  // block is only taken again once all of its events are gone, and every
  // page first touched costs more than the many block changes of a long
  // file.
  static constexpr size_t kBlockSize = 4 * 1024;

 private:
  static constexpr size_t kAlign = alignof(EventInfo);
  static constexpr size_t kLargestEvent = 512;

  // At the start of each block.
  struct alignas(kAlign) BlockHeader {
    size_t live = 0;       // events made and not yet given back
    bool retired = false;  // no more events are made here
  };

  void* allocate(size_t size) {
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > left_) startBlock();
    void* memory = next_;
    next_ += size;
    left_ -= size;
    ++block_->live;
    return memory;
  }
  // Retires the current block and starts a new one.
  void startBlock();
  // Makes no more events in the current block; frees it when it holds none.
  void retire();
  static void freeBlock(BlockHeader* block);

  BlockHeader* block_ = nullptr;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
};

#endif  // MIDI_EVENT_ARENA_H_

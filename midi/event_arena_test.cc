#include "midi/event_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Events of a pool go back to their blocks in any order, also after the
// pool itself is gone; the sanitizers tell a block freed too early or never.
TEST(EventPoolTest, EventsOutliveThePoolAndGoInAnyOrder) {
  std::vector<EventPtr> events;
  {
    EventPool pool;
    for (int i = 0; i < 10000; ++i) {  // many blocks
      if (i % 3 == 0) {
        auto text = pool.make<TextInfo>(5, std::string(40, 'x'));  // a payload on the heap
        events.push_back(std::move(text));
      } else {
        auto note = pool.make<NoteInfo>();
        note->key = static_cast<uint8_t>(i);
        events.push_back(std::move(note));
      }
    }
    EXPECT_TRUE(events[0]->inPool());
    EXPECT_TRUE(events[0]->inArena());
    // Every other event goes while the pool is there, the first ones first.
    for (size_t i = 0; i < events.size(); i += 2) events[i].reset();
  }
  // The rest after it, the last ones first.
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i]) {
      if (events[i]->typeLetter() == 'N') {
        EXPECT_EQ(static_cast<NoteInfo&>(*events[i]).key, static_cast<uint8_t>(i));
      }
      events[i].reset();
    }
  }
}

TEST(EventPoolTest, CopiesAreOnTheHeap) {
  EventPool pool;
  auto note = pool.make<NoteInfo>();
  std::unique_ptr<EventInfo> copy = note->clone();
  EXPECT_FALSE(copy->inArena());
  EXPECT_FALSE(copy->inPool());
  EventArena arena;
  auto inArena = arena.make<ControlInfo>();
  EXPECT_TRUE(inArena->inArena());
  EXPECT_FALSE(inArena->inPool());
}

TEST(EventArenaTest, RewindServesNewEventsFromTheBlocksKept) {
  EventArena arena;
  std::vector<EventPtr> events;
  for (int i = 0; i < 100000; ++i) events.push_back(arena.make<NoteInfo>());
  const size_t reserved = arena.reservedBytes();
  const EventInfo* first = events.front().get();
  for (int round = 0; round < 3; ++round) {
    events.clear();
    arena.rewind();
    for (int i = 0; i < 100000; ++i) events.push_back(arena.make<NoteInfo>());
    EXPECT_EQ(events.front().get(), first);
    EXPECT_EQ(arena.reservedBytes(), reserved);
  }
  // Beyond the blocks kept, new ones are taken.
  for (int i = 0; i < 100000; ++i) events.push_back(arena.make<NoteInfo>());
  EXPECT_GT(arena.reservedBytes(), reserved);
}

}  // namespace

#include "midi/event_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::unique_ptr<EventInfo> tempoAt(uint32_t unit, int32_t track, int32_t id = 0) {
  auto event = std::make_unique<TempoInfo>(500000);
  event->startUnit = unit;
  event->startMs = unit;
  event->track = track;
  event->port = id;
  return event;
}

std::unique_ptr<EventInfo> headerAt(uint32_t unit, int32_t id = 0) {
  auto event = std::make_unique<HeaderInfo>(1, 480, 0);
  event->startUnit = unit;
  event->port = id;
  return event;
}

std::unique_ptr<NoteInfo> noteAt(uint32_t unit, uint32_t offUnit, int32_t track, int32_t id = 0) {
  auto note = std::make_unique<NoteInfo>();
  note->startUnit = unit;
  note->startMs = unit * 2;
  note->offUnit = offUnit;
  note->offMs = offUnit * 2;
  note->onSeen = true;
  note->offSeen = true;
  note->track = track;
  note->port = id;
  return note;
}

std::unique_ptr<EventInfo> endOfTrackAt(uint32_t unit, int32_t track, int32_t id = 0) {
  auto event = std::make_unique<EndTrackInfo>();
  event->startUnit = unit;
  event->startMs = unit * 2;
  event->track = track;
  event->port = id;
  return event;
}

// The letters and tracks of a list, as "H0 T1 N2".
std::string describe(const EventInfoList& list) {
  std::string text;
  for (const auto& event : list) {
    if (!text.empty()) text += ' ';
    text += event->typeLetter();
    text += std::to_string(event->track);
  }
  return text;
}

TEST(EventInfoListTest, AddInsertFrontAndRemoveAt) {
  EventInfoList list;
  std::unique_ptr<EventInfo> none;
  EXPECT_FALSE(list.add(std::move(none)));
  EXPECT_FALSE(list.insertFront(std::move(none)));
  EXPECT_TRUE(list.empty());

  for (int i = 0; i < 250; ++i) ASSERT_TRUE(list.add(tempoAt(i, 1, i)));
  std::unique_ptr<EventInfo> header = headerAt(0);
  ASSERT_TRUE(list.insertFront(std::move(header)));
  EXPECT_EQ(header, nullptr);
  ASSERT_EQ(list.size(), 251u);
  EXPECT_EQ(list[0]->typeLetter(), 'H');
  EXPECT_EQ(list[1]->port, 0);
  EXPECT_EQ(list[250]->port, 249);

  EXPECT_EQ(list.removeAt(static_cast<size_t>(-1)), nullptr);
  EXPECT_EQ(list.removeAt(list.size()), nullptr);
  EXPECT_EQ(list.size(), 251u);

  std::unique_ptr<EventInfo> taken = list.removeAt(5);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->port, 4);
  EXPECT_EQ(list.size(), 250u);
  EXPECT_EQ(list[5]->port, 5);
  while (list.size() > 1) ASSERT_NE(list.removeAt(list.size() - 1), nullptr);
  EXPECT_EQ(describe(list), "H0");

  list.clear();
  EXPECT_TRUE(list.empty());
}

// Events made in the list's arena live as long as the list, whatever moves
// the list goes through; one taken out is a copy the caller may keep longer.
// (AddressSanitizer reports any event used or destroyed after its memory.)
TEST(EventInfoListTest, ArenaEventsSurviveMovesAndRemoval) {
  std::unique_ptr<EventInfo> taken;
  EventInfoList kept;
  {
    EventInfoList list;
    list.add(tempoAt(0, 1, 0));  // a heap event among them
    for (int i = 1; i < 3000; ++i) {
      OwnedEvent<TextInfo> text = list.arena().make<TextInfo>(1, std::string(40, 'a' + i % 26));
      text->port = i;
      text->deviceName = std::make_shared<const std::string>("device");
      ASSERT_TRUE(list.add(std::move(text)));
    }
    EXPECT_GT(list.arena().reservedBytes(), 3000 * sizeof(TextInfo) - 1);
    // Made and dropped before it joins: it goes, its memory stays.
    list.arena().make<TempoInfo>(1u);

    taken = list.removeAt(2);
    EventInfoList moved(std::move(list));
    kept.add(tempoAt(0, 1, -1));
    kept.add(kept.arena().make<TempoInfo>(1u));
    kept = std::move(moved);
  }
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->port, 2);
  EXPECT_EQ(static_cast<const TextInfo&>(*taken).text, std::string(40, 'c'));
  ASSERT_EQ(kept.size(), 2999u);
  EXPECT_EQ(kept[0]->port, 0);
  EXPECT_EQ(kept[2998]->port, 2999);
  EXPECT_EQ(*kept[2998]->deviceName, "device");

  // Past the small blocks the arena takes blocks of whole large pages.
  for (int i = 0; i < 60000; ++i) ASSERT_TRUE(kept.add(kept.arena().make<TempoInfo>(500000u)));
  EXPECT_GE(kept.arena().reservedBytes(), 4u * 1024 * 1024);
  EXPECT_EQ(static_cast<const TempoInfo&>(*kept[62998]).tempo, 500000u);

  // A copy of an arena event is a heap event, which its owner deletes
  // (the leak checker sees one that is only destroyed).
  EXPECT_TRUE(kept[1]->inArena());
  EXPECT_FALSE(kept[0]->inArena());
  EXPECT_FALSE(taken->inArena());
  ASSERT_TRUE(kept.add(toEventPtr(kept[1]->clone())));
  EXPECT_FALSE(kept[kept.size() - 1]->inArena());
}
TEST(EventInfoListTest, SortOrdersByUnitThenHeaderThenTrack) {
  EventInfoList list;
  list.add(tempoAt(0, 1));
  list.add(headerAt(0));
  list.add(noteAt(0, 10, 2));
  list.add(noteAt(0, 10, 1));
  list.sort();
  EXPECT_EQ(describe(list), "H0 T1 N1 N2");

  // The unit decides before the header; equal keys keep their order.
  EventInfoList later;
  later.add(tempoAt(5, 1, 1));
  later.add(headerAt(10));
  later.add(tempoAt(5, 1, 2));
  later.add(tempoAt(0, 3, 3));
  later.add(tempoAt(5, 0, 4));
  later.sort();
  EXPECT_EQ(describe(later), "T3 T0 T1 T1 H0");
  EXPECT_EQ(later[2]->port, 1);
  EXPECT_EQ(later[3]->port, 2);

  // Units above 0x7FFFFFFF are compared as unsigned numbers, and tracks far
  // apart by their values, not by a difference that wraps.
  EventInfoList wide;
  wide.add(tempoAt(0xFFFFFF00u, 1));
  wide.add(tempoAt(1, 2));
  wide.add(tempoAt(0x80000000u, 3));
  wide.add(tempoAt(1, 2000000000));
  wide.add(tempoAt(1, -2000000000));
  wide.sort();
  EXPECT_EQ(describe(wide), "T-2000000000 T2 T2000000000 T3 T1");

  // A list in order until its end of track moves behind a later event.
  EventInfoList moved;
  moved.add(headerAt(0));
  moved.add(noteAt(0, 100, 1));
  moved.add(endOfTrackAt(10, 1));
  moved.add(tempoAt(50, 2));
  moved.sort();
  EXPECT_EQ(describe(moved), "H0 N1 T2 E1");
  EXPECT_EQ(moved[3]->startUnit, 100u);
}

TEST(EventInfoListTest, SortGivesNoteOffOnlyNotesTheirEndAsStart) {
  EventInfoList list;
  list.add(tempoAt(1000, 1));
  auto orphan = noteAt(NoteInfo::kStartMissing, 960, 1);
  orphan->onSeen = false;
  list.add(std::move(orphan));
  list.sort();
  EXPECT_EQ(describe(list), "N1 T1");
  EXPECT_EQ(list[0]->startUnit, 960u);
  EXPECT_EQ(list[0]->startMs, 1920u);
}

// The list's sort must give exactly what an insertion sort that moves an
// entry before its predecessor only when the predecessor must come after it
// gives; that is how lists of this system have always been ordered. Shuffled
// lists and lists made of a few ordered stretches (one track after the
// other, as a dump in track order reads) take different ways through it.
TEST(EventInfoListTest, SortMatchesInsertionSortOnRandomLists) {
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    const bool inStretches = round >= 4;
    EventInfoList list;
    EventInfoList reference;
    for (int id = 0; id < 5000; ++id) {
      const uint32_t unit = inStretches ? static_cast<uint32_t>(id % 1000) : random() % 200;
      const int32_t track = inStretches ? 4 - id / 1000 : static_cast<int32_t>(random() % 5);
      std::unique_ptr<EventInfo> event;
      switch (random() % 5) {
        case 0:
          event = headerAt(unit, id);
          break;
        case 1:
          event = endOfTrackAt(unit, track, id);
          break;
        case 2: {
          auto note = noteAt(unit, unit + random() % 300, track, id);
          if (random() % 4 == 0) note->onSeen = false;
          event = std::move(note);
          break;
        }
        default:
          event = tempoAt(unit, track, id);
      }
      reference.add(event->clone());
      list.add(std::move(event));
    }
    list.sort();

    reference.fixNoteStarts();
    reference.fixTrackEnds();
    std::vector<EventInfo*> order;
    for (const auto& event : reference) order.push_back(event.get());
    auto predecessorMovesAfter = [](const EventInfo* p, const EventInfo* e) {
      if (p->startUnit != e->startUnit) return p->startUnit > e->startUnit;
      if (p->typeLetter() == 'H') return false;
      if (e->typeLetter() == 'H') return true;
      return p->track - e->track > 0;
    };
    for (size_t i = 1; i < order.size(); ++i) {
      for (size_t j = i; j > 0 && predecessorMovesAfter(order[j - 1], order[j]); --j) {
        std::swap(order[j - 1], order[j]);
      }
    }

    ASSERT_EQ(list.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(list[i]->port, order[i]->port) << "at " << i;
      ASSERT_EQ(list[i]->startUnit, order[i]->startUnit) << "at " << i;
      ASSERT_EQ(list[i]->startMs, order[i]->startMs) << "at " << i;
    }
  }
}

TEST(EventInfoListTest, FixTrackEndsMovesEndOfTrackOnlyLater) {
  struct Case {
    const char* name;
    uint32_t endOfTrackUnit;
    uint32_t expectedUnit;
    uint32_t expectedMs;
  };
  const Case kCases[] = {
      {"before the last note-off", 1000, 1920, 3840},
      {"after it", 3000, 3000, 6000},
      {"exactly at it", 1920, 1920, 3840},
  };
  for (const Case& c : kCases) {
    EventInfoList list;
    list.add(noteAt(0, 1920, 2));
    list.add(endOfTrackAt(c.endOfTrackUnit, 2));
    list.add(noteAt(2500, 5000, 1));  // another track does not count
    list.fixTrackEnds();
    EXPECT_EQ(list[1]->startUnit, c.expectedUnit) << c.name;
    EXPECT_EQ(list[1]->startMs, c.expectedMs) << c.name;
  }

  // The last end-of-track event of a track is the one moved; tracks of any
  // number are handled, track 0 is left alone, a track without one gets none.
  EventInfoList list;
  list.add(endOfTrackAt(10, 2000000000, 1));
  list.add(endOfTrackAt(10, 2000000000, 2));
  list.add(noteAt(0, 700, 2000000000));
  list.add(endOfTrackAt(5, 0, 3));
  list.add(tempoAt(900, 0));
  list.add(noteAt(0, 800, 7));
  list.fixTrackEnds();
  EXPECT_EQ(list[0]->startUnit, 10u);
  EXPECT_EQ(list[1]->startUnit, 700u);
  EXPECT_EQ(list[3]->startUnit, 5u);
  EXPECT_EQ(list.size(), 6u);
}

TEST(EventInfoListTest, MaxEndUnitHighestTrackAndHeaderTrackCount) {
  EventInfoList list;
  EXPECT_EQ(list.maxEndUnit(), 0u);
  EXPECT_EQ(highestTrackNumber(list), 0);

  list.add(headerAt(0));
  EXPECT_EQ(highestTrackNumber(list), 0);
  auto open = noteAt(100, NoteInfo::kOffMissing, 3);
  open->offSeen = false;  // an unknown end does not count, its start does
  list.add(std::move(open));
  list.add(noteAt(50, 400, 2));
  list.add(tempoAt(300, 1));
  EXPECT_EQ(list.maxEndUnit(), 400u);
  EXPECT_EQ(highestTrackNumber(list), 3);
  list.setHeaderTrackCount();
  EXPECT_EQ(static_cast<const HeaderInfo*>(list[0])->trackCount, 3);

  EventInfoList headerLater;
  headerLater.add(tempoAt(0, 4));
  headerLater.add(headerAt(0));
  headerLater.setHeaderTrackCount();
  EXPECT_EQ(static_cast<const HeaderInfo*>(headerLater[1])->trackCount, 0);
}

}  // namespace

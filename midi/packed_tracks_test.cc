#include "midi/packed_tracks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "testing/temp_folder.h"

namespace {

std::unique_ptr<EventInfo> at(std::unique_ptr<EventInfo> event, int32_t track, uint32_t unit) {
  event->track = track;
  event->channel = 1;
  event->startUnit = unit;
  event->startMs = unit * 2 + 1;
  return event;
}

// A note from `on` to `off`; a missing side is left out (-1).
std::unique_ptr<EventInfo> note(int32_t track, int64_t on, int64_t off, uint8_t key = 60) {
  auto made = std::make_unique<NoteInfo>();
  made->key = key;
  made->onVelocity = 100;
  made->offVelocity = 20;
  made->onSeen = on >= 0;
  made->offSeen = off >= 0;
  made->offUnit = off >= 0 ? static_cast<uint32_t>(off) : NoteInfo::kOffMissing;
  made->offMs = off >= 0 ? static_cast<uint32_t>(off) * 2 + 1 : NoteInfo::kOffMissing;
  return at(std::move(made), track, on >= 0 ? static_cast<uint32_t>(on) : 7);
}

std::unique_ptr<EventInfo> text(int32_t track, uint32_t unit, size_t length) {
  return at(std::make_unique<TextInfo>(5, std::string(length, 'a' + unit % 26)), track, unit);
}

std::unique_ptr<EventInfo> end(int32_t track, uint32_t unit) {
  return at(std::make_unique<EndTrackInfo>(), track, unit);
}

std::unique_ptr<EventInfo> header(int32_t track, uint32_t unit) {
  return at(std::make_unique<HeaderInfo>(1, 96, 0), track, unit);
}

using Events = std::vector<std::unique_ptr<EventInfo>>;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PackedTracksTest : public testing_support::TempFolderTest {
 protected:
  // The file of `events` written through PackedTracks and the one
  // writeEventList writes for the list of them, with a format 1 header.
  void expectFileOfTheList(const Events& events) {
    EventInfoList list;
    list.add(std::make_unique<HeaderInfo>(1, 96, 0));
    PackedTracks packed;
    packed.addHeader(std::make_unique<HeaderInfo>(1, 96, 0));
    for (const auto& event : events) {
      list.add(event->clone());
      packed.add(toEventPtr(event->clone()));
    }
    ASSERT_TRUE(writeEventList(path("list.mid"), list));
    ASSERT_TRUE(packed.write(path("packed.mid")));
    EXPECT_EQ(fileText(path("packed.mid")), fileText(path("list.mid")));
  }
};

// Each case is written both ways; the comment says which path a track takes.
TEST_F(PackedTracksTest, TracksInOrderOrNotGiveTheFileOfTheWholeList) {
  struct Case {
    const char* name;
    Events (*make)();
  };
  const Case cases[] = {
      {"long track in order: notes and texts across many pieces",
       [] {
         Events events;
         for (uint32_t i = 0; i < 3000; ++i) {
           // Notes that outlast several pieces, so note-offs stay queued
           // from one piece to the next.
           events.push_back(note(1, i, i + 700, static_cast<uint8_t>(i % 128)));
           if (i % 3 == 0) events.push_back(text(1, i, 40 + i % 500));
         }
         events.push_back(end(1, 2999));  // moves to the last note-off
         events.push_back(note(2, 5, 9));
         return events;
       }},
      {"notes without a note-on, in order of their note-offs; one alone",
       [] {
         Events events;
         events.push_back(note(1, 0, 4));
         events.push_back(note(1, -1, 4));
         events.push_back(note(1, 4, -1));
         events.push_back(note(1, -1, 9));
         events.push_back(note(2, -1, 30));
         return events;
       }},
      {"note without a note-on whose note-off comes before the event before",
       [] {
         Events events;
         events.push_back(note(1, 10, 12));
         events.push_back(note(1, -1, 3));
         return events;
       }},
      {"end of track before the last event, moved: sorted",
       [] {
         Events events;
         events.push_back(note(1, 0, 50));
         events.push_back(end(1, 10));
         events.push_back(note(1, 20, 30));
         return events;
       }},
      {"end of track before the last event, staying; two ends",
       [] {
         Events events;
         events.push_back(end(1, 0));
         events.push_back(note(1, 0, 50));
         events.push_back(end(1, 50));
         events.push_back(text(1, 50, 3));
         return events;
       }},
      {"starts that fall: sorted",
       [] {
         Events events;
         events.push_back(text(1, 9, 2));
         events.push_back(text(1, 4, 2));
         events.push_back(end(1, 1));
         events.push_back(text(2, 5, 2));
         return events;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    expectFileOfTheList(test.make());
  }
}

TEST(PackedEventsOrderTest, TellsWhetherTheSortKeepsTheOrder) {
  struct Case {
    const char* name;
    Events (*make)();
    bool inOrder;
  };
  const Case cases[] = {
      {"empty", [] { return Events(); }, true},
      {"note without a note-on alone",
       [] {
         Events events;
         events.push_back(note(1, -1, 3));
         return events;
       },
       true},
      {"starts that rise and stay",
       [] {
         Events events;
         events.push_back(note(1, 0, 90));
         events.push_back(text(1, 0, 1));
         events.push_back(note(1, -1, 2));
         events.push_back(end(1, 2));  // moves to 90, as the last event
         return events;
       },
       true},
      {"a note-off start that falls",
       [] {
         Events events;
         events.push_back(note(1, 5, 9));
         events.push_back(note(1, -1, 4));
         return events;
       },
       false},
      {"two tracks",
       [] {
         Events events;
         events.push_back(text(0, 1, 1));
         events.push_back(text(1, 1, 1));
         return events;
       },
       false},
      {"a header after an event of its time",
       [] {
         Events events;
         events.push_back(text(1, 1, 1));
         events.push_back(header(1, 1));
         return events;
       },
       false},
      {"an end that moves before the last event",
       [] {
         Events events;
         events.push_back(note(1, 0, 9));
         events.push_back(end(1, 1));
         events.push_back(text(1, 2, 1));
         return events;
       },
       false},
      {"an end that would move, of track 0",
       [] {
         Events events;
         events.push_back(note(0, 0, 9));
         events.push_back(end(0, 1));
         events.push_back(text(0, 2, 1));
         return events;
       },
       true},
  };
  for (const Case& test : cases) {
    PackedEvents packed;
    for (const auto& event : test.make()) packed.add(*event);
    EXPECT_EQ(packed.inSortOrder(), test.inOrder) << test.name;
  }
}

}  // namespace

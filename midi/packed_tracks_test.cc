/*
 * The tests put the same events into two writers, an EventInfoList written by writeEventList and a
 * PackedTracks written by its own write, and compare the bytes of the two files. They cover format
 * 1 and format 0, tracks that arrive in sort order and tracks that do not, and events the writer
 * refuses; for those, both writers must fail with the same messages and leave no file. One test
 * bounds the heap peak of a long format 0 write. The last test checks PackedEvents::inSortOrder
 * case by case.
 */
#include "midi/packed_tracks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "testing/heap_peak.h"
#include "testing/temp_folder.h"

namespace {

// Gives an event the fields both writers read: its track, channel 1 and its start, with startMs
// derived as unit * 2 + 1, so unit 10 gives 11. Callers that need another channel set it
// afterwards, as the refused-event test does.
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
  // A missing note-off puts kOffMissing in both offUnit and offMs; otherwise offMs follows the
  // rule of at, so off 4 gives 9.
  made->offUnit = off >= 0 ? static_cast<uint32_t>(off) : NoteInfo::kOffMissing;
  made->offMs = off >= 0 ? static_cast<uint32_t>(off) * 2 + 1 : NoteInfo::kOffMissing;
  // A note without a note-on still needs a start, and it gets unit 7; per the writer's contract
  // such a note starts at its note-off, so the 7 must not reach either file.
  return at(std::move(made), track, on >= 0 ? static_cast<uint32_t>(on) : 7);
}

std::unique_ptr<EventInfo> text(int32_t track, uint32_t unit, size_t length) {
  // A type 5 text of `length` copies of one letter picked by the unit, 'a' + unit % 26, so unit 27
  // gives "b…" and texts at nearby times differ.
  return at(std::make_unique<TextInfo>(5, std::string(length, 'a' + unit % 26)), track, unit);
}

std::unique_ptr<EventInfo> end(int32_t track, uint32_t unit) {
  return at(std::make_unique<EndTrackInfo>(), track, unit);
}

std::unique_ptr<EventInfo> header(int32_t track, uint32_t unit) {
  // A header with the same fields as the tests' format 1 header, placed at a track and time so
  // format 0 cases can put it among the events.
  return at(std::make_unique<HeaderInfo>(1, 96, 0), track, unit);
}

// Counts up from `first` and masks each byte to 7 bits, so every byte stays below 0x80: length 3
// from 126 gives 126, 127, 0.
std::vector<uint8_t> bytes(size_t length, uint8_t first) {
  std::vector<uint8_t> made(length);
  for (size_t i = 0; i < length; ++i) made[i] = static_cast<uint8_t>((first + i) & 0x7F);
  return made;
}

using Events = std::vector<std::unique_ptr<EventInfo>>;

// One event of every kind at `unit` on track 1, with payloads short enough
// for one piece of the writer's and longer ones.
void addEveryKind(Events& events, uint32_t unit, size_t payload) {
  auto program = std::make_unique<ProgramInfo>();
  program->program = 5;
  events.push_back(at(std::move(program), 1, unit));
  auto control = std::make_unique<ControlInfo>();
  control->controller = 7;
  control->value = 100;
  events.push_back(at(std::move(control), 1, unit));
  auto bend = std::make_unique<PitchbendInfo>();
  bend->value = -8192;
  events.push_back(at(std::move(bend), 1, unit));
  auto touch = std::make_unique<AftertouchInfo>();
  touch->pressure = 3;
  events.push_back(at(std::move(touch), 1, unit));
  auto poly = std::make_unique<PolyAftertouchInfo>();
  poly->key = 60;
  poly->pressure = 4;
  events.push_back(at(std::move(poly), 1, unit));
  events.push_back(at(std::make_unique<KeyInfo>(-3, 1), 1, unit));
  events.push_back(at(std::make_unique<TempoInfo>(500000), 1, unit));
  auto bar = std::make_unique<TactInfo>(3, 8, 24, 8);
  bar->flag = 1;
  events.push_back(at(std::move(bar), 1, unit));
  // Each sysex kind gets its own first byte, so payloads of equal length still differ between the
  // three.
  events.push_back(at(std::make_unique<SysexInfo>(bytes(payload, 1)), 1, unit));
  events.push_back(
      at(std::make_unique<SysexInfo>(bytes(payload, 2), SysexKind::F0Packet), 1, unit));
  events.push_back(
      at(std::make_unique<SysexInfo>(bytes(payload, 3), SysexKind::F7Packet), 1, unit));
  // Meta type 0x7F carries a channel prefix of 3, so the prefix is written along with the data.
  auto meta = std::make_unique<MetaInfo>(0x7F, bytes(payload, 4));
  meta->channelPrefix = 3;
  events.push_back(at(std::move(meta), 1, unit));
  events.push_back(text(1, unit, payload));
  // Realtime events: 0xF2 takes 300, which needs more than one 7-bit byte; the other two take 9.
  for (int32_t status : {0xF2, 0xF3, 0xF8}) {
    auto realtime = std::make_unique<RealtimeInfo>();
    realtime->status = status;
    realtime->value = status == 0xF2 ? 300 : 9;
    events.push_back(at(std::move(realtime), 1, unit));
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture's path() names files in a temporary folder, so each case's two files are written
// side by side.
class PackedTracksTest : public testing_support::TempFolderTest {
 protected:
  // The file of `events` written through PackedTracks and the one
  // writeEventList writes for the list of them, with a format 1 header.
  // With `format` 0 the headers `extraHeaders` are taken before the last
  // one, which the list holds first and the others after it, the last
  // taken first.
  void expectFileOfTheList(const Events& events, int32_t format = 1,
                           const Events& extraHeaders = {}) {
    // The list holds the counting header first, then the extra headers with the last one taken
    // coming first. For extras A, B, C the list is header, C, B, A.
    EventInfoList list;
    list.add(std::make_unique<HeaderInfo>(format, 96, 0));
    for (size_t i = extraHeaders.size(); i-- > 0;) list.add(extraHeaders[i]->clone());
    PackedTracks packed;
    // The extras are taken first and the format header last, so in PackedTracks the format header
    // is the one that counts.
    for (const auto& extra : extraHeaders) {
      packed.addHeader(
          std::unique_ptr<HeaderInfo>(static_cast<HeaderInfo*>(extra->clone().release())));
    }
    packed.addHeader(std::make_unique<HeaderInfo>(format, 96, 0));
    for (const auto& event : events) {
      // Each writer gets its own clone, so neither shares an event with the other or with
      // `events`.
      list.add(event->clone());
      packed.add(toEventPtr(event->clone()));
    }
    ASSERT_TRUE(writeEventList(path("list.mid"), list));
    ASSERT_TRUE(packed.write(path("packed.mid")));
    // Equal bytes mean the packed path matched the list path in order, deltas and every payload.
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
         // 3000 notes, each lasting 700 units, plus a text every third unit with lengths from 40
         // to 539, make a track long enough to span many of the writer's pieces.
         for (uint32_t i = 0; i < 3000; ++i) {
           // Notes that outlast several pieces, so note-offs stay queued
           // from one piece to the next.
           events.push_back(note(1, i, i + 700, static_cast<uint8_t>(i % 128)));
           if (i % 3 == 0) events.push_back(text(1, i, 40 + i % 500));
         }
         // The end at 2999 moves to the last note-off, 2999 + 700 = 3698, and stays the last
         // event, so the track is still in order.
         events.push_back(end(1, 2999));  // moves to the last note-off
         // A second track makes the format 1 file hold two track chunks.
         events.push_back(note(2, 5, 9));
         return events;
       }},
      {"notes without a note-on, in order of their note-offs; one alone",
       [] {
         Events events;
         events.push_back(note(1, 0, 4));
         // The note without a note-on starts at its off time 4, after the note at 0, so the order
         // still rises. The next note has a start but no note-off.
         events.push_back(note(1, -1, 4));
         events.push_back(note(1, 4, -1));
         events.push_back(note(1, -1, 9));
         // Track 2 holds only a note without a note-on.
         events.push_back(note(2, -1, 30));
         return events;
       }},
      {"note without a note-on whose note-off comes before the event before",
       [] {
         Events events;
         events.push_back(note(1, 10, 12));
         // This note starts at its note-off, 3, before the previous start of 10, so the track must
         // be sorted.
         events.push_back(note(1, -1, 3));
         return events;
       }},
      {"end of track before the last event, moved: sorted",
       [] {
         Events events;
         events.push_back(note(1, 0, 50));
         // The end at 10 moves to 50, past the note that starts at 20, so the track is out of
         // order.
         events.push_back(end(1, 10));
         events.push_back(note(1, 20, 30));
         return events;
       }},
      {"end of track before the last event, staying; two ends",
       [] {
         Events events;
         // The first end does not move. The last one sits at 50, which is already the latest time,
         // and a text at 50 still follows it.
         events.push_back(end(1, 0));
         events.push_back(note(1, 0, 50));
         events.push_back(end(1, 50));
         events.push_back(text(1, 50, 3));
         return events;
       }},
      {"every kind in order, with payloads of 0 to 300 bytes",
       [] {
         Events events;
         uint32_t unit = 0;
         // The payload sizes lie on both sides of 127/128, where a length stops fitting in one
         // variable-length byte.
         for (size_t payload : {0, 1, 5, 6, 127, 128, 300}) {
           events.push_back(note(1, unit, unit + 30));
           addEveryKind(events, unit + 1, payload);
           unit += 200;  // deltas of two bytes
         }
         events.push_back(end(1, unit));
         return events;
       }},
      {"starts that fall: sorted",
       [] {
         Events events;
         // Starts of 9, 4, then 1 fall, so track 1 goes to the sort. Track 2 holds one text.
         events.push_back(text(1, 9, 2));
         events.push_back(text(1, 4, 2));
         events.push_back(end(1, 1));
         events.push_back(text(2, 5, 2));
         return events;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Both files are written with the default format 1 header and no extra headers.
    expectFileOfTheList(test.make());
  }
}

// A format 0 file is one chunk of every track's events, sorted across the
// tracks: one track in order goes to the writer as it is decoded, with the
// headers among its events; the others are sorted whole.
TEST_F(PackedTracksTest, FormatZeroGivesTheFileOfTheWholeList) {
  struct Case {
    const char* name;
    Events (*make)();
    Events (*headers)();
  };
  // A case with no headers, or only the header, uses this empty maker.
  const auto none = [] { return Events(); };
  const Case cases[] = {
      {"one track in order: notes without a note-on, an end that moves, texts",
       [] {
         Events events;
         for (uint32_t i = 0; i < 2000; ++i) {
           // Notes every 3 units last 400. Every seventh step adds a note without a note-on, and
           // every fifth step adds a text.
           events.push_back(note(1, i * 3, i * 3 + 400, static_cast<uint8_t>(i % 128)));
           if (i % 7 == 0) events.push_back(note(1, -1, i * 3 + 1));
           if (i % 5 == 0) events.push_back(text(1, i * 3 + 1, 30 + i % 200));
         }
         // The last note-off is 1999 * 3 + 400 = 6397, so the end at 6000 moves there.
         events.push_back(end(1, 6000));  // moves to the last note-off
         return events;
       },
       none},
      {"one track in order, headers taken before the last at 0, amid and after the events",
       [] {
         Events events;
         events.push_back(text(1, 0, 2));
         events.push_back(note(1, 5, 90));
         events.push_back(text(1, 20, 2));
         events.push_back(end(1, 20));
         return events;
       },
       [] {
         Events headers;
         // Headers of tracks 0 and -1 at 20, 0, 5 and 200 are written among the events at their
         // times. The one at 200 falls after every event, whose last note-off is 90.
         headers.push_back(header(0, 20));
         headers.push_back(header(0, 0));
         headers.push_back(header(0, 5));
         headers.push_back(header(-1, 200));
         return headers;
       }},
      {"a header of track 1",
       [] {
         Events events;
         events.push_back(note(1, 0, 90));
         events.push_back(end(1, 20));
         return events;
       },
       [] {
         Events headers;
         // This header is of track 1, not track 0 or below.
         headers.push_back(header(1, 100));
         return headers;
       }},
      {"one track out of order",
       [] {
         Events events;
         events.push_back(note(1, 10, 40));
         // The note without a note-on starts at 30, and the text at 20 comes after it, so the
         // order falls.
         events.push_back(note(1, -1, 30));
         events.push_back(text(1, 20, 4));
         return events;
       },
       none},
      {"tracks 0 and 1 in one list",
       [] {
         Events events;
         // Events of track 0 go with track 1's, so this one list mixes two tracks.
         events.push_back(text(0, 0, 3));
         events.push_back(note(1, 0, 10));
         events.push_back(text(0, 5, 3));
         events.push_back(end(1, 5));
         return events;
       },
       none},
      {"three tracks, each in order",
       [] {
         Events events;
         // Tracks are added from 3 down to 1. Each track's end at 10 moves to its last note-off at
         // 55.
         for (int32_t track = 3; track >= 1; --track) {
           for (uint32_t unit = 0; unit < 50; unit += 10) {
             events.push_back(note(track, unit, unit + 15, static_cast<uint8_t>(track)));
           }
           events.push_back(end(track, 10));
         }
         return events;
       },
       none},
      {"one note alone",
       [] {
         Events events;
         events.push_back(note(1, -1, 30));
         return events;
       },
       none},
      {"only the header", none, none},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Format 0, with each case's headers taken before the last one.
    expectFileOfTheList(test.make(), 0, test.headers());
  }
}

// A format 0 file of one track in order takes the memory of the packed
// events and of the writer only, however long the track: no record is
// kept per event.
TEST_F(PackedTracksTest, FormatZeroOfOneTrackIsWrittenWithoutARecordPerEvent) {
  PackedTracks packed;
  // Format 0 with division 960.
  packed.addHeader(std::make_unique<HeaderInfo>(0, 960, 1));
  constexpr uint32_t kEvents = 100000;
  for (uint32_t i = 0; i < kEvents; ++i) {
    const auto made =
        i % 2 == 0 ? note(1, i, i + 900, static_cast<uint8_t>(i % 128)) : text(1, i, 3);
    // The event is packed at once by add(const EventInfo&), and `made` is destroyed on each pass,
    // so only the packed bytes remain.
    packed.add(*made);
  }
  bool written = false;
  // heapPeakOf gives no value when the allocator does not report allocations; the test is then
  // skipped below.
  const std::optional<size_t> peak =
      testing_support::heapPeakOf([&] { written = packed.write(path("one.mid")); });
  EXPECT_TRUE(written);
  if (!peak) GTEST_SKIP() << "the allocator does not report allocations";
  // A record of each event would take more than 40 bytes of it.
  EXPECT_LT(*peak, size_t{kEvents} * 4);
}

// An event the writer refuses, amid others of a track in order and of one
// that is sorted: the packed tracks fail with the message and the output
// of the whole list.
TEST_F(PackedTracksTest, RefusedEventsFailAsInTheWholeList) {
  struct Case {
    const char* name;
    std::unique_ptr<EventInfo> (*make)();
    // Events keep channel 1 unless a case sets another.
    uint8_t channel = 1;
  };
  const Case cases[] = {
      {"pitch bend out of range",
       [] {
         auto bend = std::make_unique<PitchbendInfo>();
         // 8192 is one past the top of the 14-bit signed range of -8192 to 8191; -8192 is written
         // above without complaint.
         bend->value = 8192;
         return std::unique_ptr<EventInfo>(std::move(bend));
       }},
      {"meta of type 47",
       [] { return std::unique_ptr<EventInfo>(std::make_unique<MetaInfo>(47, bytes(3, 0))); }},
      {"text of type 47",
       [] { return std::unique_ptr<EventInfo>(std::make_unique<TextInfo>(47, "end")); }},
      {"sysex F0 packet with an F7 inside",
       [] {
         const std::vector<uint8_t> data = {1, 0xF7, 2};
         return std::unique_ptr<EventInfo>(std::make_unique<SysexInfo>(data, SysexKind::F0Packet));
       }},
      {"note on channel 0", [] { return note(1, 0, 5); }, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    for (bool sorted : {false, true}) {
      Events events;
      events.push_back(note(1, 0, 40));
      events.push_back(text(1, 1, 20));
      // The refused event sits at 20, between a text at 1 and a note at 30.
      events.push_back(at(test.make(), 1, 20));
      events.back()->channel = test.channel;
      events.push_back(note(1, 30, 50));
      // A later start before the refused event's sends the track to the sort.
      if (sorted) events.push_back(text(1, 2, 3));
      EventInfoList list;
      list.add(std::make_unique<HeaderInfo>(1, 96, 0));
      PackedTracks packed;
      for (const auto& event : events) {
        list.add(event->clone());
        packed.add(toEventPtr(event->clone()));
      }
      // Both streams are captured for each writer and joined stderr first, so the messages compare
      // together.
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const bool listWritten = writeEventList(path("out.mid"), list);
      const std::string listMessages =
          testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const bool packedWritten = packed.write(path("out.mid"));
      const std::string packedMessages =
          testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
      EXPECT_FALSE(listWritten);
      EXPECT_EQ(packedWritten, listWritten);
      EXPECT_EQ(packedMessages, listMessages);
      EXPECT_NE(packedMessages.find("error: "), std::string::npos);
      // Neither writer leaves a file at the path after a failure.
      EXPECT_FALSE(testing_support::pathExists(path("out.mid")));
    }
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
         // The end at 2 moves to 90 as the last event, which keeps the order.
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
         // Events of two tracks in one PackedEvents are not in sort order.
         events.push_back(text(1, 1, 1));
         return events;
       },
       false},
      {"a header after an event of its time",
       [] {
         Events events;
         events.push_back(text(1, 1, 1));
         // A header after an event of the same time is not in order.
         events.push_back(header(1, 1));
         return events;
       },
       false},
      {"an end that moves before the last event",
       [] {
         Events events;
         events.push_back(note(1, 0, 9));
         // The end would move to 9, past the text at 2, which breaks the order.
         events.push_back(end(1, 1));
         events.push_back(text(1, 2, 1));
         return events;
       },
       false},
      {"an end that would move, of track 0",
       [] {
         Events events;
         // The same events as the previous case, but on track 0, count as in order.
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

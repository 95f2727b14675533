#include "midi/midi_load_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::varLen;

// The letters and tracks of a list, as "H0 N1 E1".
std::string describe(const EventInfoList& list) {
  std::string text;
  for (const auto& event : list) {
    if (!text.empty()) text += ' ';
    text += event->typeLetter();
    text += std::to_string(event->track);
  }
  return text;
}

const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

class MidiLoadEventsTest : public testing_support::TempFolderTest {
 protected:
  // Two tracks (division 96): a note and a text in track 1, a program
  // change on channel 2 in track 2.
  std::string song() {
    SmfBuilder()
        .header(1, 2, 96)
        .track(cat({{0x00, 0x90, 0x3C, 0x40},
                    {0x60, 0x80, 0x3C, 0x00},
                    {0x00, 0xFF, 0x01, 0x01, 'x'},
                    kEnd}))
        .track(cat({{0x30, 0xC1, 0x05}, kEnd}))
        .writeTo(path("song.mid"));
    return path("song.mid");
  }
};

TEST_F(MidiLoadEventsTest, LoadsInDeliveryOrderAfterWhatTheListHolds) {
  EventInfoList list;
  ASSERT_TRUE(MidiLoadEvents::load(song(), list));
  EXPECT_EQ(describe(list), "H0 N1 P2 E2 t1 E1");
  ASSERT_TRUE(MidiLoadEvents::load(song(), list));
  EXPECT_EQ(describe(list), "H0 N1 P2 E2 t1 E1 H0 N1 P2 E2 t1 E1");
}

TEST_F(MidiLoadEventsTest, PairingAndKindLetters) {
  struct Case {
    const char* name;
    bool pairNotes;
    std::optional<std::string> types;
    const char* loaded;
  };
  const Case kCases[] = {
      {"without pairing", false, std::nullopt, "H0 N1 P2 E2 N1 t1 E1"},
      {"texts only", true, "t", "t1"},
      {"lyrics tool kinds", false, "HTBtxM", "H0 t1"},
      {"header alone", true, "H", "H0"},
  };
  for (const Case& c : kCases) {
    EventInfoList list;
    EXPECT_TRUE(MidiLoadEvents::load(song(), list, c.pairNotes, c.types)) << c.name;
    EXPECT_EQ(describe(list), c.loaded) << c.name;
  }
}

TEST_F(MidiLoadEventsTest, DropsEventsByChannelTimeAndFilter) {
  struct NoTexts : EventFilter {
    bool acceptEvent(const EventInfo& event) override { return event.typeLetter() != 't'; }
  };
  NoTexts noTexts;
  EventInfoList list;
  MidiLoadEvents loader(song(), list);
  loader.channelEnabled[2] = false;
  loader.fromMs = 1;
  loader.toMs = 500;  // exclusive: the note-off time 500 ms is out
  EXPECT_TRUE(loader.read());
  EXPECT_EQ(describe(list), "E2");

  EventInfoList filtered;
  MidiLoadEvents filteredLoader(song(), filtered);
  filteredLoader.filter = &noTexts;
  EXPECT_TRUE(filteredLoader.read());
  EXPECT_EQ(describe(filtered), "H0 N1 P2 E2 E1");
}

TEST_F(MidiLoadEventsTest, RefusesFilesThatAreNoMidiFilesSilently) {
  testing_support::writeFileText(path("notes.txt"), "just some text\n");
  EventInfoList list;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(MidiLoadEvents::load(path("notes.txt"), list));
  EXPECT_FALSE(MidiLoadEvents::load(path("missing.mid"), list));
  EXPECT_FALSE(MidiLoadEvents::load(folder(), list));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(list.empty());
}

TEST_F(MidiLoadEventsTest, TruncatedFileKeepsWhatWasReadAndFails) {
  // The track claims more bytes than the file holds; its first note is
  // complete before the bytes run out.
  SmfBuilder()
      .header(0, 1, 96)
      .chunk("MTrk", 100,
             {0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x00, 0x00, 0xC0, 0x01, 0x10, 0x90})
      .writeTo(path("cut.mid"));
  EventInfoList list;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(MidiLoadEvents::load(path("cut.mid"), list));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("error: unexpected end of file in " + path("cut.mid")), std::string::npos)
      << messages;
  EXPECT_EQ(describe(list), "H0 N1");
}

// Events of any size are kept, also those larger than the reader's window
// and those whose last byte is the last byte of the file.
TEST_F(MidiLoadEventsTest, KeepsEventsOfEverySize) {
  auto sysex = [](uint32_t length) {
    return cat({{0x00, 0xF0}, varLen(length), Bytes(length - 1, 0x11), {0xF7}});
  };
  struct Case {
    const char* name;
    Bytes track;
    const char* loaded;  // letter, track and payload size of each event
  };
  const Case kCases[] = {
      {"1023-byte sysex", cat({sysex(1023), kEnd}), "H0 x1:1023 E1"},
      {"1024-byte sysex", cat({sysex(1024), kEnd}), "H0 x1:1024 E1"},
      {"2000-byte sysex", cat({sysex(2000), kEnd}), "H0 x1:2000 E1"},
      {"1500-byte lyric", cat({{0x00, 0xFF, 0x05}, varLen(1500), Bytes(1500, 'a'), kEnd}),
       "H0 t1:1500 E1"},
      {"sysex ending the file", sysex(3), "H0 x1:3"},
      {"sysex of 2000 bytes ending the file", sysex(2000), "H0 x1:2000"},
  };
  for (const Case& c : kCases) {
    SmfBuilder().header(0, 1, 96).track(c.track).writeTo(path("large.mid"));
    EventInfoList list;
    EXPECT_TRUE(MidiLoadEvents::load(path("large.mid"), list)) << c.name;
    std::string loaded;
    for (const auto& event : list) {
      if (!loaded.empty()) loaded += ' ';
      loaded += event->typeLetter() + std::to_string(event->track);
      if (event->typeLetter() == 'x') {
        loaded += ":" + std::to_string(static_cast<const SysexInfo&>(*event).data.size());
      } else if (event->typeLetter() == 't') {
        loaded += ":" + std::to_string(static_cast<const TextInfo&>(*event).text.size());
      }
    }
    EXPECT_EQ(loaded, c.loaded) << c.name;
  }
}

// Texts after long pauses: the first at 0, one after each of `longPauses`
// deltas of 0x0FFFFFFF units, and one more `lastDelta` units later when that
// is not 0.
Bytes textsAfterLongPauses(int longPauses, uint32_t lastDelta) {
  Bytes track = {0x00, 0xFF, 0x01, 0x01, 'a'};
  for (int i = 1; i <= longPauses; ++i) {
    track = cat({track, varLen(0x0FFFFFFF), {0xFF, 0x01, 0x01, static_cast<uint8_t>('a' + i)}});
  }
  if (lastDelta != 0) track = cat({track, varLen(lastDelta), {0xFF, 0x01, 0x01, 'z'}});
  return cat({track, kEnd});
}

// Times up to the last unit and millisecond that the records hold keep
// every event in its order; none is dropped by a default time window.
TEST_F(MidiLoadEventsTest, KeepsTimesUpToTheLimitsOfTheirFields) {
  // Division 1 at 1000 microseconds per quarter: one unit is one millisecond,
  // and 16 * 0x0FFFFFFF + 0x0F units are 0xFFFFFFFF.
  Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x03, 0xE8};
  SmfBuilder()
      .header(1, 2, 1)
      .track(cat({tempo, textsAfterLongPauses(16, 0x0F)}))
      .track(cat({{0x05, 0xC0, 0x01}, kEnd}))
      .writeTo(path("long.mid"));
  EventInfoList list;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(MidiLoadEvents::load(path("long.mid"), list));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages.find("error"), std::string::npos) << messages;
  std::vector<std::string> times;
  for (const auto& event : list) {
    times.push_back(std::string(1, event->typeLetter()) + std::to_string(event->track) + "@" +
                    std::to_string(event->startUnit) + "/" + std::to_string(event->startMs));
  }
  std::vector<std::string> expected = {"H0@0/0", "T1@0/0", "t1@0/0", "P2@5/5", "E2@5/5"};
  for (uint32_t i = 1; i <= 16; ++i) {
    const std::string at = std::to_string(i * 0x0FFFFFFFu);
    expected.push_back("t1@" + at + "/" + at);
  }
  expected.push_back("t1@4294967295/4294967295");
  expected.push_back("E1@4294967295/4294967295");
  EXPECT_EQ(times, expected);
}

// A time past what a record holds fails the load with the reader's error
// rather than wrapping round.
TEST_F(MidiLoadEventsTest, RefusesTimesBeyondTheirFields) {
  struct Case {
    const char* name;
    uint16_t division;
    Bytes tempo;
    int longPauses;
  };
  const Case kCases[] = {
      // One microsecond per quarter: the units pass 2^32 long before the
      // milliseconds.
      {"units", 1, {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01}, 17},
      // The default tempo at division 96: the milliseconds pass 2^32 first.
      {"milliseconds", 96, {}, 18},
  };
  for (const Case& c : kCases) {
    SmfBuilder()
        .header(0, 1, c.division)
        .track(cat({c.tempo, textsAfterLongPauses(c.longPauses, 0)}))
        .writeTo(path("too_long.mid"));
    EventInfoList list;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(MidiLoadEvents::load(path("too_long.mid"), list)) << c.name;
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("error: event time beyond 32 bits in " + path("too_long.mid")),
              std::string::npos)
        << c.name << ": " << messages;
  }
}

TEST_F(MidiLoadEventsTest, HeaderOfNoTracksLoadsAlone) {
  SmfBuilder().header(1, 0, 96).writeTo(path("empty.mid"));
  EventInfoList list;
  EXPECT_TRUE(MidiLoadEvents::load(path("empty.mid"), list));
  EXPECT_EQ(describe(list), "H0");
}

}  // namespace

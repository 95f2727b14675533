#include "midi/midi_load_events.h"

#include <gtest/gtest.h>

#include <string>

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

TEST_F(MidiLoadEventsTest, HeaderOfNoTracksLoadsAlone) {
  SmfBuilder().header(1, 0, 96).writeTo(path("empty.mid"));
  EventInfoList list;
  EXPECT_TRUE(MidiLoadEvents::load(path("empty.mid"), list));
  EXPECT_EQ(describe(list), "H0");
}

}  // namespace

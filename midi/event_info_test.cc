/*
 * Tests the event kinds. Each kind is checked for its one-letter code, its display name, the
 * defaults of its base fields, and a clone of the same kind. A bare base event is checked as
 * complete and ending at its own start. A table of NoteInfo cases ties completeness and length to
 * which ends were seen. Text and sysex payloads must keep their exact bytes, and a meta clone must
 * copy its payload while sharing the device-name string.
 */
#include "midi/event_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(EventInfoTest, EveryKindAnswersItsLetterAndName) {
  const uint8_t bytes[] = {1, 2};
  std::vector<std::unique_ptr<EventInfo>> events;
  events.push_back(std::make_unique<NoteInfo>());
  events.push_back(std::make_unique<ProgramInfo>());
  events.push_back(std::make_unique<ControlInfo>());
  events.push_back(std::make_unique<HeaderInfo>(1, 480, 2));
  events.push_back(std::make_unique<TempoInfo>(500000));
  events.push_back(std::make_unique<TactInfo>(4, 4, 24, 8));
  events.push_back(std::make_unique<TextInfo>(1, "x"));
  events.push_back(std::make_unique<PitchbendInfo>());
  events.push_back(std::make_unique<AftertouchInfo>());
  events.push_back(std::make_unique<PolyAftertouchInfo>());
  events.push_back(std::make_unique<KeyInfo>(-2, 1));
  events.push_back(std::make_unique<SysexInfo>(bytes));
  events.push_back(std::make_unique<MetaInfo>(0x7F, bytes));
  events.push_back(std::make_unique<RealtimeInfo>());
  events.push_back(std::make_unique<EndTrackInfo>());

  // letters[i] and names[i] describe events[i], so all three must stay in the same order. The
  // letters are case-sensitive: 'T' is Tempo and 't' is Text, 'P' is Program and 'p' is Pitch.
  const std::string letters = "NPCHTBtpaAkxMRE";
  const char* const names[] = {"Note", "Program", "Control", "Header",     "Tempo",
                               "Bar",  "Text",    "Pitch",   "Aftertouch", "Polyaftertouch",
                               "Key",  "Sysex",   "Meta",    "Realtime",   "EndTrk"};
  ASSERT_EQ(events.size(), letters.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]->typeLetter(), letters[i]);
    EXPECT_EQ(events[i]->typeName(), names[i]);
    // Base fields start at their defaults whatever the kind.
    EXPECT_EQ(events[i]->track, 0);
    EXPECT_EQ(events[i]->channel, 0);
    EXPECT_EQ(events[i]->port, -1);
    EXPECT_EQ(events[i]->deviceName, nullptr);
    // A clone is of the same kind.
    EXPECT_EQ(events[i]->clone()->typeLetter(), letters[i]);
  }
}

TEST(EventInfoTest, BaseAnswersNoLetterAndEndsAtItsStart) {
  // Bare overrides only clone, so this test sees the base class's own letter, name, completeness
  // and end times.
  struct Bare : EventInfo {
    std::unique_ptr<EventInfo> clone() const override { return std::make_unique<Bare>(*this); }
  };
  Bare bare;
  bare.startUnit = 7;
  bare.startMs = 9;
  EXPECT_EQ(bare.typeLetter(), 0);
  EXPECT_TRUE(bare.typeName().empty());
  EXPECT_TRUE(bare.isComplete());
  // With no end of its own, the base event ends at its start: 7 units and 9 ms.
  EXPECT_EQ(bare.endUnit(), 7u);
  EXPECT_EQ(bare.endMs(), 9u);
}

TEST(NoteInfoTest, CompletenessAndLengthFollowTheSeenEnds) {
  struct Case {
    const char* name;
    bool onSeen;
    bool offSeen;
    uint32_t startUnit;
    uint32_t offUnit;
    bool complete;
    uint32_t length;
  };
  // The rows show a note as incomplete only where the time of its unseen end still holds that
  // end's missing marker. A real time counts as complete even when that end was not seen, as in
  // the "ended at its start" row.
  const Case kCases[] = {
      {"both ends", true, true, 100, 250, true, 150},
      {"note-on only, off pending", true, false, 100, NoteInfo::kOffMissing, false, 0},
      {"note-on only, ended at its start", true, false, 100, 100, true, 0},
      {"note-off only, start taken", false, true, 960, 960, true, 0},
      {"note-off only, start missing", false, true, NoteInfo::kStartMissing, 960, false, 0},
      {"neither, both times real", false, false, 5, 5, true, 0},
  };
  for (const Case& c : kCases) {
    NoteInfo note;
    note.onSeen = c.onSeen;
    note.offSeen = c.offSeen;
    note.startUnit = c.startUnit;
    note.offUnit = c.offUnit;
    // Times in ms are set to half the units, so lengthMs must be length / 2; for example, 100 to
    // 250 units gives 150 units and 75 ms.
    note.startMs = c.startUnit / 2;
    note.offMs = c.offUnit / 2;
    EXPECT_EQ(note.isComplete(), c.complete) << c.name;
    EXPECT_EQ(note.lengthUnits(), c.length) << c.name;
    EXPECT_EQ(note.lengthMs(), c.length / 2) << c.name;
    EXPECT_EQ(note.hasStart(), c.onSeen) << c.name;
    EXPECT_EQ(note.hasEnd(), c.offSeen) << c.name;
    // endUnit gives offUnit whether or not the note-off was seen.
    EXPECT_EQ(note.endUnit(), c.offUnit) << c.name;
  }

  NoteInfo pending;
  pending.onSeen = true;
  pending.offUnit = NoteInfo::kOffMissing;
  EXPECT_FALSE(pending.isComplete());
  // Setting offSeen alone makes the note complete, even though offUnit still holds kOffMissing.
  pending.offSeen = true;
  EXPECT_TRUE(pending.isComplete());
}

TEST(EventInfoTest, PayloadsKeepTheirExactBytes) {
  // The length argument keeps the zero byte in the middle; a plain literal would stop at it.
  const TextInfo text(5, std::string("a\0b", 3));
  EXPECT_EQ(text.textType, 5);
  EXPECT_EQ(text.text, std::string("a\0b", 3));

  const TextInfo empty(1, std::string_view());
  EXPECT_TRUE(empty.text.empty());

  const uint8_t bytes[] = {0x41, 0x00, 0xF7};
  const SysexInfo sysex(bytes);
  EXPECT_EQ(sysex.data, std::vector<uint8_t>({0x41, 0x00, 0xF7}));
  // A sysex built from bytes alone starts with no channel prefix, -1.
  EXPECT_EQ(sysex.channelPrefix, -1);
}

TEST(EventInfoTest, CloneCopiesPayloadAndSharesDeviceName) {
  const uint8_t bytes[] = {0x10, 0x20, 0x30};
  auto meta = std::make_unique<MetaInfo>(0x7F, bytes);
  meta->track = 3;
  meta->channel = 0;
  meta->startUnit = 480;
  meta->startMs = 500;
  meta->port = 2;
  meta->channelPrefix = 10;
  meta->deviceName = std::make_shared<const std::string>("Synth");

  std::unique_ptr<EventInfo> copy = meta->clone();
  // The shared pointer is kept before meta is destroyed, which shows that the clone holds the same
  // string object and not a copy.
  const DeviceName name = meta->deviceName;
  meta.reset();

  ASSERT_EQ(copy->typeLetter(), 'M');
  // The cast relies on the letter having been asserted as 'M' just above.
  const auto& clone = static_cast<const MetaInfo&>(*copy);
  EXPECT_EQ(clone.metaType, 0x7F);
  EXPECT_EQ(clone.data, std::vector<uint8_t>({0x10, 0x20, 0x30}));
  EXPECT_EQ(clone.channelPrefix, 10);
  EXPECT_EQ(clone.track, 3);
  EXPECT_EQ(clone.startUnit, 480u);
  EXPECT_EQ(clone.startMs, 500u);
  EXPECT_EQ(clone.port, 2);
  EXPECT_EQ(clone.deviceName.get(), name.get());
}

}  // namespace

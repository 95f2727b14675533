/*
 * Checks how candidate lyric texts are collected from events, loaded from files, counted to choose
 * a source, and built into elements. Items and elements are copied into plain comparable structs,
 * so one EXPECT_EQ compares whole lists, and gtest prints them on failure through the PrintTo
 * overloads. Choice cases are built from repeated runs joined together; load cases write a real
 * single-track file and a companion "song.lrc" into a temporary folder.
 */
#include "tools/lyrics/lyric_sources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;
using testing_support::writeFileText;

// A comparable copy of LyricItem; the defaulted == compares time, kind and text.
struct Item {
  int32_t ms;
  LyricKind kind;
  std::string text;
  bool operator==(const Item&) const = default;
};

// gtest finds this overload by name, so a failed comparison shows each item as {ms, kind number,
// quoted text}.
void PrintTo(const Item& item, std::ostream* os) {
  *os << "{" << item.ms << ", " << static_cast<int>(item.kind) << ", "
      << testing::PrintToString(item.text) << "}";
}

std::vector<Item> itemsOf(const LyricItemList& items) {
  std::vector<Item> out;
  for (const LyricItem& item : items) out.push_back({item.ms, item.kind, item.text});
  return out;
}

// `count` items of `kind`, one per 100 ms from `firstMs`.
LyricItemList repeated(int count, LyricKind kind, int32_t firstMs = 100,
                       const std::string& text = "la", int32_t stepMs = 100) {
  LyricItemList items;
  for (int i = 0; i < count; ++i) items.push_back({firstMs + i * stepMs, kind, text});
  return items;
}

LyricItemList join(std::initializer_list<LyricItemList> parts) {
  LyricItemList all;
  for (const LyricItemList& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The mark is at 0 ms, so it never counts itself; it only makes isKarFile true, letting the Text
// items of a case count.
const LyricItemList kKaraokeMark = {{0, LyricKind::Text, "@KMIDI KARAOKE FILE"}};

TEST(LyricChoiceTest, ChoosesTheKindWithTheMostCountedItems) {
  struct Case {
    const char* name;
    LyricItemList items;
    LyricKind kind;
  };
  const Case kCases[] = {
      {"nothing", {}, LyricKind::None},
      {"lyrics win a tie with karaoke texts",
       join({kKaraokeMark, repeated(100, LyricKind::Lyric), repeated(100, LyricKind::Text)}),
       LyricKind::Lyric},
      {"more karaoke texts win",
       join({kKaraokeMark, repeated(99, LyricKind::Lyric), repeated(100, LyricKind::Text)}),
       LyricKind::Text},
      {"texts of a file without @K never count", repeated(500, LyricKind::Text), LyricKind::None},
      {"@K must begin the text",
       join({{{0, LyricKind::Text, " @K"}}, repeated(3, LyricKind::Text)}), LyricKind::None},
      {"79 markers are no lyrics", repeated(79, LyricKind::Marker), LyricKind::None},
      {"80 markers are", repeated(80, LyricKind::Marker), LyricKind::Marker},
      {"markers only when nothing else counts",
       join({repeated(200, LyricKind::Marker), repeated(1, LyricKind::Lyric)}), LyricKind::Lyric},
      {"items at 0 ms never count", repeated(5, LyricKind::Lyric, 0, "la", 0), LyricKind::None},
      {"untimed items never count", repeated(5, LyricKind::Companion, -1, "la", 0),
       LyricKind::None},
      {"blank items never count", repeated(5, LyricKind::Lyric, 100, " \t"), LyricKind::None},
      {"sysex wins a tie with texts",
       join({kKaraokeMark, repeated(3, LyricKind::Sysex), repeated(3, LyricKind::Text)}),
       LyricKind::Sysex},
      {"lyrics win a tie with sysex",
       join({repeated(3, LyricKind::Sysex), repeated(3, LyricKind::Lyric)}), LyricKind::Lyric},
      {"more sysex texts win", join({repeated(4, LyricKind::Sysex), repeated(3, LyricKind::Lyric)}),
       LyricKind::Sysex},
      {"texts win a tie with companion lines",
       join({kKaraokeMark, repeated(3, LyricKind::Companion), repeated(3, LyricKind::Text)}),
       LyricKind::Text},
      {"more companion lines win",
       join({repeated(4, LyricKind::Companion), repeated(3, LyricKind::Lyric)}),
       LyricKind::Companion},
  };
  // The case name is streamed into each failure, so a failing case names itself.
  for (const Case& c : kCases) EXPECT_EQ(chooseLyricKind(c.items), c.kind) << c.name;
}

struct Element {
  int32_t time;
  std::string text;
  int32_t index;
  bool operator==(const Element&) const = default;
};

void PrintTo(const Element& e, std::ostream* os) {
  *os << "{" << e.time << ", " << testing::PrintToString(e.text) << ", " << e.index << "}";
}

// Starts from a list that already holds an "old" element; its absence from every result shows that
// buildLyricElements replaces the contents.
std::vector<Element> built(const LyricItemList& items, LyricKind kind) {
  LyricElementList list;
  list.add(std::make_unique<LyricElement>(1, "old", 0));
  buildLyricElements(items, list, kind);
  std::vector<Element> out;
  for (size_t i = 0; i < list.size(); ++i)
    out.push_back({list[i].time, list[i].text, list[i].index});
  return out;
}

TEST(LyricBuildTest, FollowsTheKaraokeConventions) {
  const LyricItemList karaoke = {
      {0, LyricKind::Text, "@K"},         {0, LyricKind::Text, "@Tname"},
      {1000, LyricKind::Text, "\\Hello"}, {1500, LyricKind::Text, "/world"},
      {1600, LyricKind::Lyric, "other"},
  };
  // "@K" and "@Tname" are karaoke header texts and are dropped; the lyric at 1600 ms is of another
  // kind. Each mark becomes its own element at its item's time.
  EXPECT_EQ(built(karaoke, LyricKind::Text),
            (std::vector<Element>{
                {1000, "\n\n", 0}, {1000, "Hello", 1}, {1500, "\n", 2}, {1500, "world", 3}}));

  // Marks work for every kind; '@' texts are lyrics outside karaoke texts.
  const LyricItemList lyrics = {
      {100, LyricKind::Lyric, "@at"},
      {200, LyricKind::Lyric, "/"},
      {300, LyricKind::Lyric, " "},
      {400, LyricKind::Lyric, "\\x"},
  };
  // " " stays an element: only counting trims blanks, and building does not.
  EXPECT_EQ(built(lyrics, LyricKind::Lyric),
            (std::vector<Element>{
                {100, "@at", 0}, {200, "\n", 1}, {300, " ", 2}, {400, "\n\n", 3}, {400, "x", 4}}));
  // None yields an empty list, the "old" element included.
  EXPECT_EQ(built(lyrics, LyricKind::None), std::vector<Element>{});
}

template <typename Event>
void addEvent(EventInfoList& list, std::unique_ptr<Event> event, uint32_t ms) {
  // The start is set before the event is moved into the list, while it is still reachable as the
  // derived type.
  event->startMs = ms;
  list.add(std::unique_ptr<EventInfo>(std::move(event)));
}

void addText(EventInfoList& list, uint32_t ms, int32_t type, const std::string& text) {
  addEvent(list, std::make_unique<TextInfo>(type, text), ms);
}

void addSysex(EventInfoList& list, uint32_t ms, const Bytes& data) {
  addEvent(list, std::make_unique<SysexInfo>(data), ms);
}

// Type 3 (track name), "[Am]" and the five blank, "?" or chord annotations at 80 ms give no item.
// Of the sysex messages, 90 has fifth byte 01, 120 holds nothing but F7, 130 has no byte after the
// prefix and 140 matches neither form, so only 100 and 110 remain.
TEST(LyricCollectTest, KeepsLyricTextsAndDropsChordAnnotations) {
  EventInfoList events;
  addText(events, 10, 5, "Hel");
  addText(events, 20, 1, "text");
  addText(events, 30, 6, "marker");
  addText(events, 40, 3, "track name");
  addText(events, 50, 5, "[Am]");
  addText(events, 60, 5, "[Chorus]");
  addText(events, 70, 5, "(Chorus)");
  for (const char* none : {"[]", "[?]", "%", "\"", " (F#m7)"}) addText(events, 80, 5, none);
  addSysex(events, 90, {0x00, 0x20, 0x24, 0x00, 0x01, 'x', 0xF7});
  addSysex(events, 100, {0x00, 0x20, 0x24, 0x00, 0x02, 'a', 'b', 0xF7});
  addSysex(events, 110, {0x00, 0x20, 0x0B, 0x10, 0x7D, 'c'});
  addSysex(events, 120, {0x00, 0x20, 0x0B, 0x10, 0x7D, 0xF7});
  addSysex(events, 130, {0x00, 0x20, 0x0B, 0x10, 0x7D});
  addSysex(events, 140, {0x00, 0x20, 0x0B, 0x10, 0x7E, 'd', 0xF7});
  LyricItemList items;
  EXPECT_TRUE(collectLyricItems(events, items));
  EXPECT_EQ(itemsOf(items), (std::vector<Item>{{10, LyricKind::Lyric, "Hel"},
                                               {20, LyricKind::Text, "text"},
                                               {30, LyricKind::Marker, "marker"},
                                               {60, LyricKind::Lyric, "[Chorus]"},
                                               {70, LyricKind::Lyric, "(Chorus)"},
                                               {100, LyricKind::Sysex, "ab"},
                                               {110, LyricKind::Sysex, "c"}}));
}

// A meta event as track bytes: delta time, FF, type, text length, text.
Bytes meta(uint32_t delta, uint8_t type, const std::string& text) {
  return cat(
      {varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(text.size())), textBytes(text)});
}

const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

class LyricLoadTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    song = path("song.mid");
  }
  void writeSong(const Bytes& events) {
    // header(0, 1, 96) gives one track at division 96, and every song is closed with an
    // end-of-track event.
    ASSERT_TRUE(SmfBuilder().header(0, 1, 96).track(cat({events, kEndOfTrack})).writeTo(song));
  }
  LyricLoadResult load() { return loadLyricItems(song, items); }

  std::string song;
  LyricItemList items;
};

TEST_F(LyricLoadTest, ReadsTheCompanionFileOnlyWhenTheSongHasNoCandidates) {
  // The song has no events, so the companion file next to it is read; its time tags become the
  // items' ms values.
  writeFileText(path("song.lrc"), "[00:01.00]a\n[00:02.00]b\r\n\n[00:03.00]\n");
  writeSong({});
  EXPECT_EQ(load(), LyricLoadResult::Found);
  // Each line break is shortened: "\r" for one byte, "\n" for more.
  EXPECT_EQ(itemsOf(items), (std::vector<Item>{{1000, LyricKind::Companion, "a\r"},
                                               {2000, LyricKind::Companion, "b\r"}}));

  // Lyrics at 0 ms do not count, but they are candidates: no companion.
  writeSong(meta(0, 0x05, "zero"));
  // The 0 ms lyric is a candidate, which keeps the companion file unread, yet it does not count,
  // so no kind is chosen.
  EXPECT_EQ(load(), LyricLoadResult::Found);
  EXPECT_EQ(itemsOf(items), (std::vector<Item>{{0, LyricKind::Lyric, "zero"}}));
  EXPECT_EQ(chooseLyricKind(items), LyricKind::None);
}

TEST_F(LyricLoadTest, TellsAFailedLoadFromASongWithoutLyrics) {
  // A track-name text (type 3) is no candidate, and no companion file exists yet: Nothing, with no
  // items.
  writeSong(meta(0, 0x03, "name only"));
  EXPECT_EQ(load(), LyricLoadResult::Nothing);
  EXPECT_TRUE(items.empty());

  // A broken track after a good header: no items, and no companion read.
  writeFileText(path("song.lrc"), "[00:01.00]a\n");
  // The track's last lyric event declares more text than follows, so loading fails even though the
  // header is good.
  ASSERT_TRUE(SmfBuilder()
                  .header(0, 1, 96)
                  .chunk("MTrk", 40, cat({meta(96, 0x05, "lost"), {0x00, 0xFF, 0x05, 0x20}}))
                  .writeTo(song));
  // The loader prints its own "error: " message; capturing it keeps the output clean and checks
  // that it was printed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load(), LyricLoadResult::LoadFailed);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error: "), std::string::npos);
  EXPECT_TRUE(items.empty());

  // A missing file is a failed load, not a song without lyrics; an empty path gives Nothing
  // without opening anything.
  EXPECT_EQ(loadLyricItems(path("missing.mid"), items), LyricLoadResult::LoadFailed);
  EXPECT_EQ(loadLyricItems("", items), LyricLoadResult::Nothing);
}

}  // namespace

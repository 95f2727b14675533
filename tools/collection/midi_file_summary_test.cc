// What shelflist learns of one file: title, format, tracks, reset modes,
// lyrics kind and playing time, from files built byte by byte.
#include "tools/collection/midi_file_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/time_table.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/collection/midi_file_load.h"
#include "tools/collection/shelf_lister.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// An end-of-track meta event at delta 0, which oneTrack appends to every track.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Builds a meta event as delta, FF, type, length and data, with the delta and length as
// variable-length numbers.
Bytes meta(uint32_t delta, uint8_t type, const Bytes& data) {
  return cat({varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data});
}

// Builds a sysex event as delta, F0, length and data; the data carries its own closing F7.
Bytes sysex(uint32_t delta, const Bytes& data) {
  return cat({varLen(delta), {0xF0}, varLen(static_cast<uint32_t>(data.size())), data});
}

// Joins `count` copies of the event; a count of 0 or less gives no bytes.
Bytes repeated(int count, const Bytes& event) {
  Bytes all;
  for (int i = 0; i < count; ++i) all.insert(all.end(), event.begin(), event.end());
  return all;
}

// The bytes after F0 of the four reset messages, which must equal the summary's templates exactly.
const Bytes kGm = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
const Bytes kGm2 = {0x7E, 0x7F, 0x09, 0x03, 0xF7};
const Bytes kGs = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const Bytes kXg = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

class MidiFileSummaryTest : public testing_support::TempFolderTest {
 protected:
  // Writes `bytes` and loads them; fails the test when they do not load.
  void load(const Bytes& bytes) {
    // Each case starts from an empty list.
    list.clear();
    testing_support::writeFileBytes(path("song.mid"), bytes);
    // ASSERT_EQ returns only from this helper, so the calling test goes on after a failed load.
    ASSERT_EQ(loadMidiFile(path("song.mid"), list, true), FileLoad::Loaded);
  }
  Bytes oneTrack(const Bytes& events) {
    // A format-0 file with one track at 96 units per quarter note.
    return SmfBuilder().header(0, 1, 96).track(cat({events, kEnd})).bytes();
  }

  EventInfoList list;
};

TEST_F(MidiFileSummaryTest, FindsResetModesBeforeTheFirstMelodyNote) {
  struct Case {
    Bytes events;
    const char* modes;
  };
  // Status 0x90 is a note on a melody channel and ends the reset search; 0x99 is a drum note,
  // which the search passes over.
  const Bytes note1 = {0x00, 0x90, 0x3C, 0x40};
  const Bytes drum = {0x00, 0x99, 0x24, 0x40};
  // The case with 0x11 in place of 0x10 differs in one byte and matches no template. The F7 escape
  // packet carries GM bytes but is not a whole message, so it matches nothing either.
  const Case kCases[] = {
      {sysex(0, kGm), "GM"},
      {sysex(0, kGm2), "GM2"},
      {sysex(0, kGs), "GS"},
      {sysex(0, kXg), "XG"},
      {cat({note1, sysex(0, kGs)}), ""},
      {cat({drum, sysex(0, kGs)}), "GS"},
      {sysex(0, {0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}), ""},
      {cat({sysex(0, kXg), sysex(480, kGm)}), "XG,GM"},
      {cat({sysex(0, kGm), sysex(0, kXg)}), "XG"},
      {cat({sysex(0, kGs), sysex(0, kGm)}), "GS"},
      {{0x00, 0xF7, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, ""},  // an escape packet
      {{}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.modes);
    load(oneTrack(c.events));
    EXPECT_EQ(specialModes(list), c.modes);
  }
}

TEST_F(MidiFileSummaryTest, NamesTheKindOfLyrics) {
  const Bytes lyric = meta(10, 0x05, textBytes("la"));
  const Bytes text = meta(10, 0x01, textBytes("la"));
  // This event begins with the four-byte mark and holds more than six bytes, so it counts as a
  // sysex text.
  const Bytes sysexText = sysex(10, cat({{0x00, 0x20, 0x24, 0x00, 0x01}, textBytes("la"), {0xF7}}));
  struct Case {
    Bytes events;
    const char* kind;
  };
  const Case kCases[] = {
      {cat({repeated(9, lyric), repeated(9, text), repeated(9, sysexText)}), "no lyrics"},
      {repeated(10, lyric), "Lyrics"},
      {meta(0, 0x01, textBytes("@KMIDI KARAOKE FILE")), "Karaoke"},
      {cat({repeated(12, lyric), repeated(15, text), repeated(11, sysexText)}),
       "Lyrics Text Sysex"},
      {cat({repeated(12, lyric), repeated(15, text), repeated(11, sysexText),
            meta(0, 0x01, textBytes("@TSong"))}),
       "Lyrics Karaoke Sysex"},
      {meta(0, 0x01, textBytes("@k lower case")), "no lyrics"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    load(oneTrack(c.events));
    EXPECT_EQ(lyricsKind(list), c.kind);
  }
  EventInfoList empty;
  // An empty list is "no lyrics" without any counting.
  EXPECT_EQ(lyricsKind(empty), "no lyrics");
}

TEST_F(MidiFileSummaryTest, TakesTheTitleFromTheFirstTrackOnly) {
  // Track 1 has an empty name, which is skipped, and then "A\0B", which is cut at the NUL. The
  // "Other" of track 2 never counts, though highestTrackNumber still sees two tracks.
  load(SmfBuilder()
           .header(1, 2, 96)
           .track(cat({meta(0, 0x03, textBytes("")), meta(0, 0x03, Bytes{'A', 0, 'B'}), kEnd}))
           .track(cat({meta(0, 0x03, textBytes("Other")), kEnd}))
           .bytes());
  EXPECT_EQ(songTitle(list), "A");
  EXPECT_EQ(fileFormat(list), 1);
  EXPECT_EQ(highestTrackNumber(list), 2);

  // A name only in track 2 leaves the title empty.
  load(SmfBuilder()
           .header(1, 2, 96)
           .track(kEnd)
           .track(cat({meta(0, 0x03, textBytes("Real song")), kEnd}))
           .bytes());
  EXPECT_EQ(songTitle(list), "");
}

TEST_F(MidiFileSummaryTest, ReadsEveryFormat) {
  // Formats 0, 1 and 2 come back as written in the header.
  for (uint16_t format : {0, 1, 2}) {
    load(SmfBuilder().header(format, 1, 96).track(kEnd).bytes());
    EXPECT_EQ(fileFormat(list), format);
  }
}

TEST_F(MidiFileSummaryTest, BlanksGenericAndGarbledTitles) {
  struct Case {
    const char* title;
    bool generic;
  };
  const Case kCases[] = {
      {"", true},
      {"My Song", false},
      {"untitled", true},
      {"Untitled 3", true},
      {"Produced by the Conductor", true},
      {"please call our BBS", true},
      {"ab@cd.com", true},
      {"see http://x", true},
      {"Caf\xE9 \xE9t\xE9", true},
      {"Caf\xE9 \xE9t", false},
      {"tab\there", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(isGenericTitle(c.title), c.generic) << c.title;
  }
}

TEST_F(MidiFileSummaryTest, PlaysUpToTheLastEventUnderTheTempoMap) {
  // 96 units at 120 bpm, then 192 units at 60 bpm: 500 + 2000 ms.
  load(oneTrack(cat({meta(0, 0x51, {0x07, 0xA1, 0x20}),
                     {0x00, 0x90, 0x3C, 0x40},
                     meta(96, 0x51, {0x0F, 0x42, 0x40}),
                     {0x81, 0x40, 0x80, 0x3C, 0x00}})));
  EXPECT_EQ(lastEventUnit(list), 288u);
  EXPECT_EQ(durationMs(list), 2500);
  TimeTable table;
  table.fillFromEvents(list);
  uint32_t remainder = 0;
  // durationMs equals a direct conversion by a TimeTable built from the same list.
  EXPECT_EQ(durationMs(list), table.unitsToMs(288, &remainder));

  // A track with only an end of track gives a last unit of 0, and so a playing time of 0.
  load(oneTrack({}));
  EXPECT_EQ(durationMs(list), 0);
}

TEST_F(MidiFileSummaryTest, TellsMidiFilesFromOthersAndFailedLoads) {
  testing_support::writeFileText(path("text.mid"), "just text\n");
  EventInfoList other;
  EXPECT_EQ(loadMidiFile(path("text.mid"), other, true), FileLoad::NotMidi);
  // A file that cannot be opened is no file without a header: the caller
  // hears why.
  std::string openErrorText;
  EXPECT_EQ(loadMidiFile(path("missing.mid"), other, true, std::nullopt, &openErrorText),
            FileLoad::CannotOpen);
  EXPECT_EQ(openErrorText, path("missing.mid") + ": No such file or directory");
  // A header deep inside the file does not make it a MIDI file.
  Bytes deep(5000, 'x');
  Bytes song = SmfBuilder().header(0, 1, 96).track(kEnd).bytes();
  deep.insert(deep.end(), song.begin(), song.end());
  testing_support::writeFileBytes(path("deep.mid"), deep);
  EXPECT_EQ(loadMidiFile(path("deep.mid"), other, true), FileLoad::NotMidi);
  // A header and then a track that breaks off.
  testing_support::writeFileBytes(
      path("cut.mid"), SmfBuilder().header(0, 1, 96).chunk("MTrk", 100, {0x00, 0x90}).bytes());
  EXPECT_EQ(loadMidiFile(path("cut.mid"), other, true), FileLoad::LoadFailed);
}

TEST_F(MidiFileSummaryTest, FormatsListingLines) {
  ShelfLister lister;
  ListingRow row;
  row.name = "music/a.mid";
  row.title = "My \"Song\"; live";
  // 1025 bytes round up to (1025 + 1023) / 1024 = 2 kb. The 61001 ms round up to 62 s, shown as
  // "1:02" and as 62 in CSV.
  row.size = 1025;
  row.format = 1;
  row.tracks = 1;
  row.specialModes = "GM";
  row.lyricsKind = "no lyrics";
  row.durationMs = 61001;
  lister.showDuration = true;
  EXPECT_EQ(lister.formatRow(row),
            "music/a.mid\t\"My \"Song\"; live\" (2 kb, format 1, 1 track, GM, no lyrics, 1:02)");
  lister.csv = true;
  // In CSV the separator ';' and each quote of the title become blanks, so "My \"Song\"; live"
  // turns into "My  Song   live".
  EXPECT_EQ(lister.formatRow(row),
            "\"music/a.mid\";\"My  Song   live\";1025;1;1;\"\";\"GM\";\"no lyrics\";62");
  EXPECT_EQ(lister.csvHeader(),
            "Filename;Title/Artist;Filesize;Format;Tracks;Error;Specialmode;Text;Duration");

  ListingRow failed;
  failed.name = "x\"y\n.mid";
  failed.size = 1;
  failed.error = "error loading MIDI file";
  // The newline in the name is escaped to \n before csvName sees it, and only the quote is
  // doubled.
  EXPECT_EQ(lister.formatRow(failed),
            "\"x\"\"y\\n.mid\";\"\";1;0;0;\"error loading MIDI file\";\"\";\"\";0");
  lister.csv = false;
  // An empty title is shown as "" by csvQuote.
  EXPECT_EQ(lister.formatRow(failed),
            "x\"y\\n.mid\t\"\" (1 kb, format 0, 0 tracks, error loading MIDI file, 0:00)");
  row.title = "\"quoted\" title";
  row.durationMs = 0;
  lister.showDuration = false;
  row.size = 1024;
  // A title that already starts with a quote is printed as it is, and 1024 bytes give exactly 1
  // kb.
  EXPECT_EQ(lister.formatRow(row),
            "music/a.mid\t\"quoted\" title (1 kb, format 1, 1 track, GM, no lyrics)");
}

TEST_F(MidiFileSummaryTest, FormatsPlayingTimes) {
  EXPECT_EQ(formatMinSecMs(0), "0:00.000");
  EXPECT_EQ(formatMinSecMs(61001), "1:01.001");
  // Minutes are not folded into hours: 75 minutes stay "75:00.000".
  EXPECT_EQ(formatMinSecMs(75 * 60000), "75:00.000");
  EXPECT_EQ(csvQuote(""), "\"\"");
  // csvQuote leaves text beginning with a quote untouched, so "\"x" stays "\"x".
  EXPECT_EQ(csvQuote("\"x"), "\"x");
  EXPECT_EQ(csvQuote("a\"b"), "\"a\"b\"");
  EXPECT_EQ(replaceChars("\n\r\t", "a\tb\nc", " "), "a b c");
  EXPECT_EQ(replaceChars("", "abc", "-"), "abc");
}

}  // namespace

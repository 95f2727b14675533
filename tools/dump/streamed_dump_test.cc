#include "tools/dump/streamed_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_writer.h"
#include "tools/dump/ledgerout.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::readFileText;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

Bytes meta(uint32_t delta, uint8_t type, const Bytes& data) {
  return cat({varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data});
}

Bytes endOfTrack(uint32_t delta) { return meta(delta, 0x2F, {}); }

// A track of `count` texts, each after the longest pause that is no huge
// one.
Bytes longPauses(int count) {
  Bytes events;
  for (int i = 0; i < count; ++i) events = cat({events, meta(0x4FFFFFF, 0x01, textBytes("x"))});
  return cat({events, endOfTrack(0)});
}

// A song of one track: a note, then `events` (deltas and messages) after
// a one-byte delta, then the end of the track.
Bytes channelRun(const Bytes& events) {
  return SmfBuilder()
      .header(0, 1, 96)
      .track(cat({{0x00, 0x90, 0x30, 0x40, 0x01}, events, endOfTrack(0)}))
      .bytes();
}

class StreamedDumpTest : public testing_support::TempFolderTest {
 protected:
  // The dump of `file` written while it loads, and the dump of its whole
  // list, with `options`.
  void expectSameDump(const Bytes& file, const DumpOptions& options = {}) {
    const std::string input = path("song.mid");
    ASSERT_TRUE(testing_support::writeFileBytes(input, file));

    StreamedDump streamed;
    ASSERT_TRUE(streamed.prepare(input));
    std::FILE* out = std::fopen(path("streamed.txt").c_str(), "w");
    ASSERT_NE(out, nullptr);
    bool outputFailed = true;
    bool loadFailed = true;
    EXPECT_TRUE(streamed.write(out, options, &outputFailed, &loadFailed));
    EXPECT_FALSE(outputFailed);
    EXPECT_FALSE(loadFailed);
    std::fclose(out);

    EventInfoList list;
    ASSERT_TRUE(MidiLoadEvents::load(input, list));
    out = std::fopen(path("list.txt").c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(writeDump(list, out, options));
    std::fclose(out);

    const std::string expected = readFileText(path("list.txt"));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(readFileText(path("streamed.txt")), expected);
  }

  bool prepares(const Bytes& file) {
    const std::string input = path("song.mid");
    if (!testing_support::writeFileBytes(input, file)) return false;
    StreamedDump streamed;
    return streamed.prepare(input);
  }
};

// Division 96. Track 1: 4/4, then 3/4 in the middle of measure 2, 5/8 on a
// bar line, a tempo change, texts. Track 2: a note tied over several bar
// lines and signature changes, a chord held over a bar line, a note-off
// without note-on, a note-on that its track's end closes, running status.
// Track 3 ends early and holds a note that starts on a bar line.
Bytes signatureChanges() {
  Bytes conductor = cat({
      meta(0, 0x03, textBytes("Streamed")),
      meta(0, 0x58, {0x04, 0x02, 0x18, 0x08}),
      meta(0, 0x51, {0x07, 0xA1, 0x20}),
      meta(576, 0x58, {0x03, 0x02, 0x18, 0x08}),  // 3/4 at 576, inside measure 2
      meta(288, 0x58, {0x05, 0x03, 0x18, 0x08}),  // 5/8 at 864, on a bar line
      meta(100, 0x51, {0x06, 0x1A, 0x80}),
      meta(0, 0x05, textBytes("la")),
      endOfTrack(2000),
  });
  Bytes notes = cat({
      {0x00, 0xC0, 0x05},
      {0x10, 0x90, 0x3C, 0x64},  // held until 1500
      {0x20, 0x40, 0x50},        // running status
      {0x00, 0x43, 0x50},
      {0x60, 0x40, 0x00},  // velocity 0 ends it
      {0x81, 0x00, 0x43, 0x00},
      {0x10, 0x80, 0x30, 0x40},  // note-off without note-on
      {0x00, 0xB0, 0x40, 0x7F},
      {0x00, 0xE0, 0x00, 0x50},
      {0x00, 0xA0, 0x3C, 0x20},
      {0x00, 0xD0, 0x10},
      {0x89, 0x0C, 0x80, 0x3C, 0x00},  // the held note ends at 1500
      {0x00, 0x90, 0x48, 0x64},        // closed by the end of the track
      endOfTrack(10),
  });
  Bytes shortTrack = cat({
      {0x83, 0x00, 0x91, 0x30, 0x64},  // at 384, on a bar line
      {0x83, 0x00, 0x81, 0x30, 0x00},
      {0x00, 0xF0, 0x03, 0x41, 0x42, 0xF7},
      endOfTrack(0),
  });
  return SmfBuilder().header(1, 3, 96).track(conductor).track(notes).track(shortTrack).bytes();
}

TEST_F(StreamedDumpTest, WritesWhatTheWholeListGives) {
  const Bytes song = signatureChanges();
  expectSameDump(song);
  DumpOptions values;
  values.values = true;
  expectSameDump(song, values);
  DumpOptions selection;
  selection.tracks = NumberSet({{2, 2}});
  selection.channels = NumberSet({{0, 1}});
  expectSameDump(song, selection);
}

// Runs of channel messages after one-byte deltas, running status across
// kinds, data bytes that only pitch bends and aftertouch take as they are,
// and a message that runs past the end of its chunk.
TEST_F(StreamedDumpTest, WritesRunsOfChannelMessagesAsTheWholeList) {
  const Bytes run = cat({
      {0x00, 0x91, 0x3C, 0x40, 0x01, 0x3E, 0x40, 0x7F, 0x3C, 0x00},
      {0x00, 0xE1, 0x85, 0xFF, 0x05, 0x00, 0x40},  // pitch bends, the first with top bits
      {0x02, 0xD1, 0x90, 0x00, 0x20},              // aftertouch with a top bit
      {0x00, 0xA1, 0x3E, 0xA0, 0x81, 0x00, 0xB1, 0x07, 0x64, 0x00, 0x0A, 0x20},
      {0x00, 0xC1, 0x10, 0x03, 0x11, 0x00, 0x81, 0x3E, 0x00},
      endOfTrack(5),
  });
  const Bytes next = cat({{0x40, 0x90, 0x41, 0x40, 0x10, 0x41, 0x00}, endOfTrack(0)});
  // The last byte of the note-off lies after its chunk, the last one.
  const Bytes cutNote = {0x00, 0x90, 0x40, 0x40, 0x10, 0x80, 0x40, 0x00};
  const Bytes song = SmfBuilder()
                         .header(1, 3, 96)
                         .track(run)
                         .track(next)
                         .chunk("MTrk", static_cast<uint32_t>(cutNote.size() - 1), cutNote)
                         .bytes();
  expectSameDump(song);
}

// The second pass reads the first pass's bytes through the same window as
// the file: events larger than the window are read from the whole file.
TEST_F(StreamedDumpTest, WritesEventsLargerThanTheReadersWindow) {
  const Bytes longText(3000, 'a');
  Bytes sysex = {0x00, 0xF0};
  sysex = cat({sysex, varLen(2001), Bytes(2000, 0x11), {0xF7}});
  const Bytes track = cat({meta(0, 0x01, longText), sysex, {0x10, 0x90, 0x3C, 0x64},
                           {0x10, 0x80, 0x3C, 0x00}, meta(0, 0x05, longText), endOfTrack(0)});
  expectSameDump(SmfBuilder().header(0, 1, 96).track(track).bytes());
}

TEST_F(StreamedDumpTest, WritesFilesOfUnusualMeasures) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"no time signature, a note ending far later",
       SmfBuilder()
           .header(0, 1, 96)
           .track(cat({{0x00, 0x90, 0x3C, 0x40}, {0x8F, 0x00, 0x3C, 0x00}, endOfTrack(0)}))
           .bytes()},
      // 1/8 at division 1 makes measures of 0 units: one measure lasts up
      // to the next signature, or for ever.
      {"measures of no length",
       SmfBuilder()
           .header(1, 2, 1)
           .track(cat({meta(0, 0x58, {0x01, 0x03, 0x18, 0x08}),
                       meta(40, 0x58, {0x04, 0x02, 0x18, 0x08}),
                       meta(9, 0x58, {0x01, 0x03, 0x18, 0x08}), endOfTrack(30)}))
           .track(cat({{0x05, 0x90, 0x3C, 0x40}, {0x3C, 0x3C, 0x00}, endOfTrack(50)}))
           .bytes()},
      {"many short measures and a tie over all of them",
       SmfBuilder()
           .header(1, 2, 480)
           .track(cat({meta(0, 0x58, {0x01, 0x08, 0x18, 0x08}), endOfTrack(3000)}))
           .track(cat({{0x00, 0x90, 0x3C, 0x40}, {0x97, 0x00, 0x3C, 0x00}, endOfTrack(0)}))
           .bytes()},
      {"empty tracks", SmfBuilder().header(1, 2, 96).track({}).track(endOfTrack(0)).bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameDump(c.file);
  }
}

// ledgerout itself, on a file whose events fill many blocks of the pool.
TEST_F(StreamedDumpTest, LedgeroutDumpsALargeFileAsItsWholeList) {
  Bytes notes = meta(0, 0x58, {0x03, 0x02, 0x18, 0x08});
  for (int i = 0; i < 20000; ++i) {
    const auto key = static_cast<uint8_t>(36 + i % 48);
    notes.insert(notes.end(), {0x00, 0x90, key, 0x40, 0x81, 0x00, key, 0x00,  // a note
                               0x00, 0xFF, 0x05, 0x02, 'l', 'a'});            // a lyric
  }
  const Bytes file = SmfBuilder().header(1, 1, 96).track(cat({notes, endOfTrack(0)})).bytes();
  ASSERT_TRUE(testing_support::writeFileBytes(path("large.mid"), file));
  StreamedDump streamed;
  EXPECT_TRUE(streamed.prepare(path("large.mid")));

  ASSERT_TRUE(dumpToFile(path("large.mid"), path("large.txt"), {}));
  EventInfoList list;
  ASSERT_TRUE(MidiLoadEvents::load(path("large.mid"), list));
  std::FILE* out = std::fopen(path("list.txt").c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(writeDump(list, out, {}));
  std::fclose(out);
  EXPECT_EQ(readFileText(path("large.txt")), readFileText(path("list.txt")));
}

// Both ways stop before the byte limit, at a whole block of lines, and say
// so; a limit the dump stays within changes nothing.
TEST_F(StreamedDumpTest, StopsBeforePassingTheByteLimit) {
  const std::string input = path("song.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(input, signatureChanges()));
  for (const bool streamedWay : {true, false}) {
    SCOPED_TRACE(streamedWay ? "streamed" : "whole list");
    for (const uint64_t limit : {uint64_t{1}, uint64_t{100}, uint64_t{1} << 20}) {
      DumpOptions options;
      options.byteLimit = limit;
      std::FILE* out = std::fopen(path("out.txt").c_str(), "w");
      ASSERT_NE(out, nullptr);
      bool written = false;
      bool passed = false;
      if (streamedWay) {
        StreamedDump streamed;
        ASSERT_TRUE(streamed.prepare(input));
        bool outputFailed = true;
        bool loadFailed = true;
        written = streamed.write(out, options, &outputFailed, &loadFailed);
        EXPECT_FALSE(outputFailed);
        EXPECT_FALSE(loadFailed);
        passed = streamed.passedLimit();
      } else {
        EventInfoList list;
        ASSERT_TRUE(MidiLoadEvents::load(input, list));
        DumpTextWriter writer(out, options);
        written = writer.writeDump(list);
        EXPECT_FALSE(writer.outputFailed());
        passed = writer.passedLimit();
      }
      std::fclose(out);
      const std::string text = readFileText(path("out.txt"));
      EXPECT_NE(written, passed) << limit;
      EXPECT_EQ(passed, limit < (1u << 20)) << limit;
      // The whole dump is one block of lines: all of it or nothing.
      EXPECT_EQ(text.empty(), passed) << limit;
    }
  }
}

TEST_F(StreamedDumpTest, LeavesFilesWithWarningsOrFarTimesToTheWholeList) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      // Events after the end of a track move its end-of-track event.
      {"garbage after the end of a track",
       SmfBuilder().header(0, 1, 96).track(cat({endOfTrack(0), {0x60, 0x90, 0x3C, 0x40}})).bytes()},
      {"a huge pause", SmfBuilder()
                           .header(0, 1, 96)
                           .track(cat({varLen(0x5000000), {0x90, 0x3C, 0x40}, endOfTrack(0)}))
                           .bytes()},
      {"times from 2^31 units on", SmfBuilder().header(0, 1, 0x7FFF).track(longPauses(26)).bytes()},
      {"times from 2^31 milliseconds on",
       SmfBuilder().header(0, 1, 96).track(longPauses(6)).bytes()},
      // Channel messages the reader warns about, each inside a run of
      // messages after one-byte deltas, and one first in its track.
      {"a key above 127 by running status",
       channelRun({0x90, 0x3C, 0x40, 0x00, 0xBC, 0x40, 0x00, 0x3C, 0x00})},
      {"a velocity above 127", channelRun({0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x80})},
      {"a control value above 127", channelRun({0xB0, 0x07, 0x40, 0x00, 0x07, 0x90})},
      {"a program above 127", channelRun({0xC0, 0x05, 0x00, 0xC1, 0x85})},
      {"a velocity above 127 after one-byte messages",
       channelRun({0xD0, 0x10, 0x00, 0x20, 0x01, 0xC0, 0x05, 0x00, 0x06, 0x00, 0x90, 0x3C, 0x80})},
      {"a first note with a velocity above 127",
       SmfBuilder().header(0, 1, 96).track(cat({{0x00, 0x90, 0x3C, 0xC0}, endOfTrack(0)})).bytes()},
      {"a data byte without a status in force",
       SmfBuilder().header(0, 1, 96).track(cat({{0x00, 0x3C, 0x40}, endOfTrack(0)})).bytes()},
      {"an event cut by the end of the file",
       SmfBuilder().header(0, 1, 96).chunk("MTrk", 8, {0x00, 0x90, 0x3C}).bytes()},
      {"no MIDI file", textBytes("hello")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(prepares(c.file));
  }
}

}  // namespace

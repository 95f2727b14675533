// proseout and prosein together: a MIDI file printed as score text in full
// mode, with any of its options, compiles back to the same events, and the
// score of the compiled file is the score it was compiled from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_test_util.h"
#include "tools/score/prosein.h"
#include "tools/score/proseout.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::readFileText;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// Same layout as in the printer tests: delta, 0xFF, type, variable-length size, data.
Bytes meta(uint32_t delta, uint8_t type, const Bytes& data) {
  return cat({varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data});
}

// Any closing 0xF7 must be part of `data`.
Bytes sysex(uint32_t delta, const Bytes& data) {
  return cat({varLen(delta), {0xF0}, varLen(static_cast<uint32_t>(data.size())), data});
}

const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Every kind of meta event, tempo and signature changes, resets and other
// system-exclusive messages, and texts and messages larger than any window.
Bytes conductorTrack() {
  // The large sysex ends in 0xF7 as its last byte; the large text has a quote and a backslash that
  // must be escaped well inside it.
  Bytes big(120000, 0x11);
  big.back() = 0xF7;
  std::string bigText(110000, 'w');
  bigText[5] = '"';
  bigText[6] = '\\';
  // Everything at delta 0 except the last three events, so signature and tempo changes fall
  // mid-bar after 500, 1000 and 7 units.
  return cat(
      {meta(0, 0x00, {0x00, 0x07}),
       meta(0, 0x01, {'a', '"', 0xE9, '\\', 0x00, 'z'}),
       meta(0, 0x02, textBytes("(c) us")),
       meta(0, 0x03, textBytes("Conductor */ track")),
       meta(0, 0x04, textBytes("Piano")),
       meta(0, 0x06, textBytes("Verse")),
       meta(0, 0x07, textBytes("cue")),
       meta(0, 0x08, textBytes("prog")),
       meta(0, 0x09, textBytes("dev")),
       meta(0, 0x0C, textBytes("twelve")),
       meta(0, 0x54, {0x61, 0x02, 0x03, 0x04, 0x05}),
       meta(0, 0x58, {0x06, 0x03, 0x24, 0x08}),
       meta(0, 0x59, {0xFD, 0x01}),
       meta(0, 0x51, {0x07, 0xA1, 0x20}),
       meta(0, 0x7F, {0x43, 0x7B, 0x01, 0x31, 0x00, 0x7F, 0x7F}),
       meta(0, 0x7F, {0x43, 0x7B, 0x01, 0x25, 0x13, 0x23, 0x00}),
       meta(0, 0x7F, {0x00, 0x01, 0x02}),
       meta(0, 0x20, {0x02}),
       meta(0, 0x21, {0x01}),
       sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}),
       sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
       sysex(0, {0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
       sysex(0, cat({{0x00, 0x20, 0x24, 0x00, 0x03}, textBytes("la \"\\ la"), {0x01, 0xF7}})),
       sysex(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}),
       sysex(0, {0x7D, 0x01, 0x02, 0xF7}),
       cat({{0x00, 0xF0}, varLen(static_cast<uint32_t>(big.size())), big}),
       meta(0, 0x05, textBytes(bigText)),
       meta(500, 0x51, {0x0F, 0x42, 0x40}),
       meta(1000, 0x58, {0x04, 0x02, 0x18, 0x08}),
       meta(7, 0x51, {0x05, 0x00, 0x00}),
       kEnd});
}

// Every channel message, notes across bar lines and a huge pause.
Bytes channelTrack(uint8_t channel) {
  // The note on and note off statuses carry the channel in their low four bits, as do the other
  // channel statuses built below.
  const uint8_t on = static_cast<uint8_t>(0x90 | channel);
  const uint8_t off = static_cast<uint8_t>(0x80 | channel);
  const uint8_t control = static_cast<uint8_t>(0xB0 | channel);
  Bytes controls;
  // Each value is the controller number modulo 100, so it stays below 128: 127 gives 27.
  for (uint8_t number : {0,   1,   2, 4,  5,  6,  7,   10,  11,  32,  64,  91,  93,  96, 97,
                         100, 101, 3, 74, 84, 94, 120, 121, 122, 123, 124, 125, 126, 127}) {
    controls = cat({controls, {0x00, control, number, static_cast<uint8_t>(number % 100)}});
  }
  // Deltas 0x83 0x00 and 0x8F 0x00 are 384 and 1920 units; keys 0 and 127 and pitch bends 0x2000
  // and 0x3FFF test the edges, and the huge pause of 0x5000000 units comes before the last note.
  return cat({{0x00, static_cast<uint8_t>(0xC0 | channel), 0x05},
              controls,
              {0x00, control, 0x0A, 0x00, 0x00, control, 0x0A, 0x7F, 0x00, control, 0x40, 0x7F},
              {0x00, control, 0x40, 0x00},
              {0x00, on, 0x3C, 0x64},
              {0x83, 0x00, on, 0x3C, 0x00},
              {0x00, on, 0x00, 0x40},
              {0x07, off, 0x00, 0x30},
              {0x00, on, 0x7F, 0x01},
              {0x8F, 0x00, off, 0x7F, 0x7F},
              {0x00, static_cast<uint8_t>(0xE0 | channel), 0x00, 0x40},
              {0x00, static_cast<uint8_t>(0xE0 | channel), 0x7F, 0x7F},
              {0x00, static_cast<uint8_t>(0xD0 | channel), 0x22},
              {0x00, static_cast<uint8_t>(0xA0 | channel), 0x3E, 0x11},
              {0x00, 0xC9, 0x00},
              {0x00, 0xC9, 0x07},
              {0x00, 0xF2, 0x01, 0x02},
              {0x00, 0xF3, 0x03},
              {0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE},
              varLen(0x5000000),
              {on, 0x40, 0x40},
              {0x05, off, 0x40, 0x00},
              kEnd});
}

class ScoreRoundTrip : public testing_support::TempFolderTest {
 protected:
  // Lists `midi` into `text` with `options`; true when proseout succeeded.
  bool print(const std::string& midi, const std::string& text, std::vector<std::string> options) {
    options.insert(options.begin(), "proseout");
    options.push_back(midi);
    options.push_back(text);
    auto result = testing_support::runProgram(proseoutEntry, options);
    // The exit status is checked here and also returned, so callers can ASSERT and stop at the
    // first failed run.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0;
  }
  bool compile(const std::string& text, const std::string& midi) {
    auto result = testing_support::runProgram(proseinEntry, {"prosein", text, midi});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return result.status == 0;
  }
  // Loads the file's events and describes them as text, so two files compare by event rather than
  // by byte.
  std::string eventsOf(const std::string& midi) {
    EventInfoList list;
    EXPECT_TRUE(MidiLoadEvents::load(midi, list));
    return dump_test::describeAll(list);
  }
};

// The first line names the listed file, which differs between song.mid and back.mid.
std::string withoutFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

// For each song and option set: print, compile, compare the events with the original's, then print
// the compiled file and compare the two listings.
TEST_F(ScoreRoundTrip, FullModeCompilesBackToTheSameEventsUnderEveryOption) {
  const std::vector<std::vector<std::string>> kOptionSets = {
      {},           {"-dec"},
      {"-tact"},    {"-units", "-bar", "-ms"},
      {"-channel"}, {"-tact", "-units", "-bar", "-ms", "-channel", "-dec"},
  };
  struct Song {
    const char* name;
    Bytes bytes;
  };
  const Song kSongs[] = {
      {"format 0", SmfBuilder().header(0, 1, 96).track(cat({conductorTrack()})).bytes()},
      {"format 1", SmfBuilder()
                       .header(1, 3, 96)
                       .track(conductorTrack())
                       .track(channelTrack(0))
                       .track(channelTrack(3))
                       .bytes()},
      {"format 2",
       SmfBuilder().header(2, 2, 120).track(channelTrack(1)).track(channelTrack(9)).bytes()},
      // Time signatures of power 31 and more come back as the meta events
      // they are read as.
      {"signature powers", SmfBuilder()
                               .header(1, 1, 96)
                               .track(cat({meta(0, 0x58, {0x03, 0x02, 0x18, 0x08}),
                                           meta(0, 0x58, {0x03, 0x1F, 0x18, 0x08}),
                                           meta(96, 0x58, {0x05, 0x20, 0x18, 0x08}),
                                           {0x83, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00},
                                           kEnd}))
                               .bytes()},
  };
  // The events of the original are taken once per song and used for all option sets.
  for (const Song& song : kSongs) {
    const std::string original = path("song.mid");
    testing_support::writeFileBytes(original, song.bytes);
    const std::string events = eventsOf(original);
    for (const auto& options : kOptionSets) {
      std::string label = song.name;
      for (const std::string& option : options) label += " " + option;
      SCOPED_TRACE(label);
      ASSERT_TRUE(print(original, path("song.txt"), options));
      ASSERT_TRUE(compile(path("song.txt"), path("back.mid")));
      EXPECT_EQ(eventsOf(path("back.mid")), events);
      ASSERT_TRUE(print(path("back.mid"), path("back.txt"), options));
      // The listing of the compiled file must equal the one it was compiled from, line for line
      // after the path.
      EXPECT_EQ(withoutFirstLine(readFileText(path("back.txt"))),
                withoutFirstLine(readFileText(path("song.txt"))));
    }
  }
}

}  // namespace

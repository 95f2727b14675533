// Fixtures shared by the note list tests: a song that holds every kind of
// event the note list carries, and a description of a loaded file, event by
// event, for comparisons.
#ifndef TOOLS_NOTELIST_NOTE_LIST_TEST_UTIL_H_
#define TOOLS_NOTELIST_NOTE_LIST_TEST_UTIL_H_

#include <cstdio>
#include <string>

#include "midi/event_list.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "tools/notelist/note_list_printer.h"

namespace note_list_test {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::textBytes;
using testing_support::varLen;

inline Bytes meta(uint32_t delta, uint8_t type, const Bytes& data) {
  return cat({varLen(delta), {0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data});
}

// Division 96, three tracks. The conductor has names, texts that need
// escaping (tilde, 0xE9, tab, quotes, an empty lyric, type 12), a key and
// time signatures, two tempos, a sequencer meta, a port prefix, a sysex and
// system messages; the melody every channel message, overlapping notes of
// one key, a zero-length note, a note-on without note-off and a note-off
// without note-on; the drums a program on channel 10.
inline Bytes richSong() {
  Bytes conductor = cat({
      meta(0, 0x00, {0x00, 0x07}),
      meta(0, 0x03, textBytes("Rich song")),
      meta(0, 0x51, {0x07, 0xA1, 0x20}),
      meta(0, 0x58, {0x04, 0x02, 0x18, 0x08}),
      meta(0, 0x59, {0xFD, 0x01}),
      meta(0, 0x01, textBytes("tilde~ and caf\xE9")),
      meta(0, 0x01, textBytes("tab\there \"quoted\" it's")),
      meta(0, 0x05, {}),
      meta(0, 0x0C, textBytes("twelve")),
      meta(0, 0x7F, {0x43, 0x7B, 0x01}),
      {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
      {0x60, 0xF2, 0x2C, 0x02},  // song position 300 at unit 96
      {0x00, 0xF8},
      {0x00, 0xF3, 0x05},
      meta(288, 0x51, {0x06, 0x1A, 0x80}),        // 400000 at 384
      meta(288, 0x58, {0x06, 0x03, 0x24, 0x08}),  // 6/8 at 672
      meta(28, 0x59, {0x02, 0x00}),               // D major at 700
      meta(0, 0x2F, {}),
  });
  Bytes melody = cat({
      meta(0, 0x21, {0x01}),
      meta(0, 0x03, textBytes("Melody")),
      {0x00, 0xC0, 0x00},
      {0x00, 0xB0, 0x07, 0x64},
      {0x00, 0xB0, 0x03, 0x05},
      {0x64, 0x90, 0x40, 0x64},  // zero-length note at 100
      {0x00, 0x80, 0x40, 0x00},
      cat({varLen(188), {0x90, 0x3C, 0x5A}}),  // 288
      {0x0A, 0x90, 0x3C, 0x50},                // the same key again at 298
      {0x02, 0xE0, 0x00, 0x00},                // pitch bend -8192 at 300
      {0x00, 0xE0, 0x7F, 0x7F},                // 8191
      {0x64, 0x90, 0x3E, 0x50},                // note-on without note-off at 400
      {0x0A, 0xA0, 0x3E, 0x1E},
      {0x0A, 0xD0, 0x32},
      {0x50, 0x80, 0x43, 0x40},                // note-off without note-on at 500
      cat({varLen(172), {0x90, 0x48, 0x7F}}),  // 672
      {0x1C, 0x80, 0x3C, 0x28},                // 700: the first c5 ends
      {0x0A, 0x80, 0x3C, 0x00},                // 710: the second
      cat({varLen(250), {0x80, 0x48, 0x00}}),
      meta(0, 0x2F, {}),
  });
  Bytes drums = cat({
      {0x00, 0xC9, 0x19},
      {0x00, 0x99, 0x24, 0x64},
      {0x30, 0x89, 0x24, 0x00},
      meta(0, 0x2F, {}),
  });
  return testing_support::SmfBuilder()
      .header(1, 3, 96)
      .track(conductor)
      .track(melody)
      .track(drums)
      .bytes();
}

// One line per event of `list`: its letter-form line with both time
// columns, and its port.
inline std::string describe(const EventInfoList& list) {
  return testing_support::printedText([&](std::FILE* out) {
    MidiPrintNotes printer(out);
    printer.values = true;
    printer.header = false;
    for (const auto& event : list) {
      printer.printEvent(*event);
      printer.finish();
      std::fprintf(out, "  port %d\n", event->port);
    }
  });
}

}  // namespace note_list_test

#endif  // TOOLS_NOTELIST_NOTE_LIST_TEST_UTIL_H_

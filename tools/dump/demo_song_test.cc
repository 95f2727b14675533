// The demo file in examples/ is made here, from bytes written out in full:
// a conductor track (name, GM reset, time signature, key, tempo), a melody
// with lyrics and a bass line. UPDATE_GOLDEN=1 rewrites examples/demo.mid.
#include <gtest/gtest.h>

#include <string>

#include "testing/program_runner.h"
#include "testing/smf_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::textBytes;
using testing_support::varLen;

Bytes meta(uint8_t type, const Bytes& data) {
  return cat({{0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data});
}

Bytes demoSong() {
  const Bytes endOfTrack = meta(0x2F, {});
  Bytes conductor = cat({
      {0x00},
      meta(0x03, textBytes("Demo song")),
      {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // GM reset
      {0x00},
      meta(0x58, {0x04, 0x02, 0x18, 0x08}),  // 4/4
      {0x00},
      meta(0x59, {0x00, 0x00}),  // C major
      {0x00},
      meta(0x51, {0x07, 0xA1, 0x20}),  // 120 bpm
      varLen(768),
      meta(0x51, {0x09, 0x27, 0xC0}),  // 100 bpm from bar 2
      varLen(768),
      endOfTrack,
  });
  Bytes melody = cat({
      {0x00},
      meta(0x03, textBytes("Melody")),
      {0x00, 0xC0, 0x00},        // piano
      {0x00, 0xB0, 0x07, 0x64},  // volume
      {0x00, 0x0A, 0x40},        // balance, running status
      {0x00},
      meta(0x05, textBytes("Hel")),
      {0x00, 0x90, 0x3C, 0x50},
      {0x60, 0x3C, 0x00},
      {0x00},
      meta(0x05, textBytes("lo ")),
      {0x00, 0x3E, 0x50},
      {0x60, 0x3E, 0x00},
      {0x00},
      meta(0x05, textBytes("world\r")),
      {0x00, 0x40, 0x50},
      varLen(576),
      {0x40, 0x00},
      {0x00, 0x90, 0x43, 0x50},
      varLen(768),
      {0x80, 0x43, 0x40},
      {0x00},
      endOfTrack,
  });
  Bytes bass = cat({
      {0x00},
      meta(0x03, textBytes("Bass")),
      {0x00, 0xC1, 0x20},  // acoustic bass
      {0x00, 0x91, 0x30, 0x50},
      varLen(768),
      {0x81, 0x30, 0x40},
      {0x00, 0x91, 0x2B, 0x50},
      varLen(768),
      {0x2B, 0x00},
      {0x00},
      endOfTrack,
  });
  return testing_support::SmfBuilder()
      .header(1, 3, 192)
      .track(conductor)
      .track(melody)
      .track(bass)
      .bytes();
}

TEST(DemoSongTest, CommittedDemoFileIsTheOneBuiltHere) {
  Bytes song = demoSong();
  testing_support::expectMatchesGolden(std::string(song.begin(), song.end()), "examples/demo.mid");
}

}  // namespace

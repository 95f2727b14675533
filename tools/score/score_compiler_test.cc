/*
 * Tests the score compiler by compiling short score texts and comparing what it writes (the MIDI
 * bytes, the error count and the text on its two output streams) with what is expected.
 * compileScore is the one path every test takes. It hands the compiler two temporary files and an
 * output cap, and may route the output through an in-memory store that keeps only a few bytes in
 * the compiler's memory. After compiling and flushing it gathers the bytes and reads both streams
 * back. Expected files come from SmfBuilder, and most tests run a table of cases under
 * SCOPED_TRACE, comparing hex renderings so that a failure prints readable bytes.
 */
#include "tools/score/score_compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/smf_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::varLen;

// Everything one compilation yields: the written file, the text of the ordinary and error streams,
// the count of errors, and whether compile() returned true.
struct Compiled {
  Bytes bytes;
  std::string out;
  std::string err;
  long errors = 0;
  bool accepted = false;
};

// The compiler's writes leave the position at the end, so the stream is rewound before it is read.
// The stream is closed here, so this must be its last use.
std::string readBack(std::FILE* file) {
  std::string content;
  std::rewind(file);
  int c;
  while ((c = std::fgetc(file)) != EOF) content += static_cast<char>(c);
  std::fclose(file);
  return content;
}

// A store in memory, so that the output leaves the compiler's memory as it
// does for a file.
class StringStore : public ScoreOutput::Store {
 public:
  // Grows the string as needed; resize fills any gap with zero bytes. For example, writing 3 bytes
  // at offset 10 into an empty store leaves 13 bytes, the first 10 of them zero. It never reports
  // failure.
  bool writeAt(uint64_t offset, const char* data, size_t size) override {
    if (bytes.size() < offset + size) bytes.resize(offset + size);
    bytes.replace(offset, size, data, size);
    return true;
  }
  // Refuses, returning false and copying nothing, any range that reaches past the bytes stored so
  // far; the sum is taken in 64 bits.
  bool readAt(uint64_t offset, char* data, size_t size) override {
    if (offset + size > bytes.size()) return false;
    bytes.copy(data, size, offset);
    return true;
  }
  std::string bytes;
};

// Compiles `text`; with `memoryLimit` the output goes through a store and
// only that many bytes stay in memory.
Compiled compileScore(const std::string& text, size_t cap = ScoreCompiler::kDefaultOutputCap,
                      size_t memoryLimit = 0) {
  // Temporary streams take the compiler's ordinary and error output; they are read back and closed
  // after compiling.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Compiled result;
  {
    // The store and the compiler live only in this block, so both are destroyed before the streams
    // are read back and closed.
    StringStore store;
    ScoreCompiler compiler(out, err);
    compiler.setOutputCap(cap);
    // A limit of 0 means no store is attached and the whole output stays in the compiler's memory.
    if (memoryLimit > 0) compiler.output().attach(store, memoryLimit);
    result.accepted = compiler.compile("score.txt", text);
    result.errors = compiler.errorCount();
    // Flushed before the bytes are taken: with a store attached, up to memoryLimit bytes may still
    // be held in memory.
    compiler.output().flush();
    // With a store, the whole file is read from what the store received; without one, from the
    // compiler's memory.
    const std::string& bytes = memoryLimit > 0 ? store.bytes : compiler.output().memory();
    result.bytes.assign(bytes.begin(), bytes.end());
  }
  result.out = readBack(out);
  result.err = readBack(err);
  return result;
}

// A format 1 file of unit 192 holding one track with `events` and the end
// of track after `endDelta` ticks.
Bytes oneTrack(const Bytes& events, uint32_t endDelta = 0) {
  // The header arguments are version, track count and unit, as HeaderOnly's expectations show. The
  // track ends with endDelta as a variable-length number followed by the end-of-track meta FF 2F
  // 00.
  return SmfBuilder()
      .header(1, 1, 192)
      .track(cat({events, varLen(endDelta), {0xFF, 0x2F, 0x00}}))
      .bytes();
}

// A header block with no settings; the defaults it yields are version 1 and unit 192.
constexpr char kHeader[] = "mthd end mthd\n";

// Compiles `items` in one track on channel 1.
Compiled compileTrack(const std::string& items) {
  return compileScore(std::string(kHeader) + "mtrk(1)\n" + items + "\nend mtrk\n");
}

// "%02X " makes three characters plus the terminating zero, which exactly fills piece. For
// example, {0x90, 0x3C} becomes "90 3C ".
std::string hex(const Bytes& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", byte);
    text += piece;
  }
  return text;
}

// "mthd end mthd" alone gives version 1, zero tracks and unit 192. An empty track holds only a
// zero delta and the end of track. On success the error stream carries only the "Compiling" line.
TEST(ScoreCompilerTest, HeaderOnly) {
  Compiled result = compileScore("mthd end mthd");
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(hex(result.bytes), hex(SmfBuilder().header(1, 0, 192).bytes()));
  result = compileScore("mthd version 0 unit 96 end mthd\nmtrk end mtrk\n");
  EXPECT_EQ(hex(result.bytes),
            hex(SmfBuilder().header(0, 1, 96).track({0x00, 0xFF, 0x2F, 0x00}).bytes()));
  EXPECT_EQ(result.err, "Compiling score.txt\n");
}

// One statement test: items are compiled in a track on channel 1, events are the expected bytes
// before the end of track, and endDelta is the pause left before it.
struct BytesCase {
  const char* items;
  Bytes events;  // the track's events before the end of track
  uint32_t endDelta = 0;
};

// The times are in units of 192 per quarter and written as variable-length numbers. 1/4 is 192,
// written 81 40 (1·128+64), and 3/16 is 144, written 81 10. A note with a length writes its
// note-off as status 90 with velocity 0 under running status. "beats 120" writes the same tempo as
// 500000, which is 60,000,000/120, written 07 A1 20. Key "2b min" is FE 01: two flats, minor.
const BytesCase kBytesCases[] = {
    // Running status: only between note-ons and note-offs.
    {"+60; +62;", {0x00, 0x90, 0x3C, 0x7F, 0x00, 0x3E, 0x7F}},
    {"+60; control 7 100 +62;",
     {0x00, 0x90, 0x3C, 0x7F, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3E, 0x7F}},
    {"volume 1 volume 2", {0x00, 0xB0, 0x07, 0x01, 0x00, 0xB0, 0x07, 0x02}},
    // Notes with lengths: one delta between note-on and note-off.
    {"c5 1/4;", {0x00, 0x90, 0x3C, 0x7F, 0x81, 0x40, 0x3C, 0x00}},
    {"c5 96 100; d5 48.",
     {0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0x3E, 0x7F, 0x30, 0x3E, 0x00}},
    {"1/4; +c5 $64; 1/4; -c5;", {0x81, 0x40, 0x90, 0x3C, 0x64, 0x81, 0x40, 0x3C, 0x00}},
    {"3/16; +60;", {0x81, 0x10, 0x90, 0x3C, 0x7F}},
    // Note-off forms.
    {"-60;", {0x00, 0x80, 0x3C, 0x7F}},
    {"-60 $40;", {0x00, 0x80, 0x3C, 0x40}},
    {"-0;", {0x00, 0x80, 0x00, 0x7F}},
    {"-60 0;", {0x00, 0x90, 0x3C, 0x00}},
    {"- c5;", {0x00, 0x90, 0x3C, 0x00}},
    {"velocoff 64 - 60;", {0x00, 0x80, 0x3C, 0x40}},
    {"velocon 90 +60; + 60 0;", {0x00, 0x90, 0x3C, 0x5A, 0x00, 0x3C, 0x00}},
    // Transposition: "+", "-" and polyaftertouch only.
    {"transpose 2; + 60; - 60; c5 1; polyaftertouch 60 1",
     {0x00, 0x90, 0x3E, 0x7F, 0x00, 0x3E, 0x00, 0x00, 0x3C, 0x7F, 0x01, 0x3C, 0x00, 0x00, 0xA0,
      0x3E, 0x01}},
    {"transpose -2; + 60; +60;", {0x00, 0x90, 0x3A, 0x7F, 0x00, 0x3C, 0x7F}},
    // Programs.
    {"program 1 program Piano program B88", {0x00, 0xC0, 0x00, 0x00, 0xC0, 0x00, 0x00, 0xC0, 0x7F}},
    {"program 0 program 129 1;", {}, 1},
    // Metas.
    {"tact 3/8 24 8 key \"2b min\" key \"C\" key \"7# Major\"",
     {0x00, 0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08, 0x00, 0xFF, 0x59, 0x02, 0xFE,
      0x01, 0x00, 0xFF, 0x59, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x59, 0x02, 0x07, 0x00}},
    {"tact 4 / 256 24 8", {0x00, 0xFF, 0x58, 0x04, 0x04, 0x08, 0x18, 0x08}},
    {"tempo 500000 beats 120",
     {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
    {"seqnumber 258 prefixchannel 3 prefixport 1 smpteofs 1 2:3:4:5:6",
     {0x00, 0xFF, 0x00, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x20, 0x01, 0x02, 0x00, 0xFF,
      0x21, 0x01, 0x01, 0x00, 0xFF, 0x54, 0x05, 0x22, 0x03, 0x04, 0x05, 0x06}},
    {"trackname \"T\\x00x\" cuepoint \"\"",
     {0x00, 0xFF, 0x03, 0x03, 0x54, 0x00, 0x78, 0x00, 0xFF, 0x07, 0x00}},
    // Chord metas.
    {"psrmeta chord \"C#m7\" psrmeta chord \"Bb\" basschord \" \\\"F 7sus4\"",
     {0x00, 0xFF, 0x7F, 0x07, 0x43, 0x7B, 0x01, 0x41, 0x0A, 0x7F, 0x7F,
      0x00, 0xFF, 0x7F, 0x07, 0x43, 0x7B, 0x01, 0x27, 0x00, 0x34, 0x14}},
    // Resets.
    {"gmreset gm2reset",
     {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x03,
      0xF7}},
    {"gsenter gsexit",
     {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
      0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7}},
    {"xgreset", {0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},
    // Meta and sysex blocks; an event block resets running status.
    {"metaevent 127 1 \"ab\" 2 end metaevent", {0x00, 0xFF, 0x7F, 0x04, 0x01, 0x61, 0x62, 0x02}},
    {"sysevent $41 \"x\" end sysevent syshex 41 10 eox",
     {0x00, 0xF0, 0x03, 0x41, 0x78, 0xF7, 0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7}},
    {"event $90 60 100 end event +60;", {0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x7F}},
    // Controllers and the words for them.
    {"balance left hold on reverb 40 banka",
     {0x00, 0xB0, 0x0A, 0x00, 0x00, 0xB0, 0x40, 0x7F, 0x00, 0xB0,
      0x5B, 0x28, 0x00, 0xB0, 0x00, 0x38, 0x00, 0xB0, 0x20, 0x00}},
    {"pitchbendrange 2 allnotesoff",
     {0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02, 0x00, 0xB0, 0x7B,
      0x00}},
    // Masked on purpose.
    {"pitchbend 8192 aftertouch 200 polyaftertouch c5 130",
     {0x00, 0xE0, 0x00, 0x40, 0x00, 0xD0, 0x48, 0x00, 0xA0, 0x3C, 0x02}},
    {"songposition 300 songselect 3 start", {0x00, 0xF2, 0x2C, 0x02, 0x00, 0xF3, 0x03, 0x00, 0xFA}},
    // Event channels.
    {"[3] +60; +61;", {0x00, 0x92, 0x3C, 0x7F, 0x00, 0x3D, 0x7F}},
    // "." is a terminator and moves no time.
    {"tact 3/4 24 8 1/4. +60.",
     {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x81, 0x40, 0x90, 0x3C, 0x7F}},
};

// Every case is compiled with the output kept in memory, and the error stream is shown when errors
// appear.
TEST(ScoreCompilerTest, WritesTheBytesOfEachStatement) {
  for (const BytesCase& c : kBytesCases) {
    SCOPED_TRACE(c.items);
    Compiled result = compileTrack(c.items);
    EXPECT_EQ(result.errors, 0) << result.err;
    EXPECT_EQ(hex(result.bytes), hex(oneTrack(c.events, c.endDelta)));
  }
}

// A memory limit of 3 sends nearly every byte through StringStore; the file must come out byte for
// byte the same as in memory.
TEST(ScoreCompilerTest, WritesTheSameBytesWhenTheOutputLeavesMemory) {
  for (const BytesCase& c : kBytesCases) {
    SCOPED_TRACE(c.items);
    std::string text = std::string(kHeader) + "mtrk(1)\n" + c.items + "\nend mtrk\n";
    EXPECT_EQ(hex(compileScore(text, ScoreCompiler::kDefaultOutputCap, 3).bytes),
              hex(oneTrack(c.events, c.endDelta)));
  }
}

// 100000 bytes of text plus the closing F7 give a sysex length of 100001, well beyond any small
// buffer.
TEST(ScoreCompilerTest, WritesAnEventOfAnySize) {
  std::string big(100000, 'q');
  Compiled result = compileTrack("sysevent \"" + big + "\" end sysevent");
  EXPECT_EQ(result.errors, 0);
  Bytes expected = cat({{0x00, 0xF0}, varLen(100001), Bytes(big.begin(), big.end()), {0xF7}});
  EXPECT_EQ(result.bytes, oneTrack(expected));
}

// A whole score text with mute or solo, and the expected event bytes of each track that gets
// written.
struct TracksCase {
  const char* text;
  std::vector<Bytes> tracks;  // the events of each written track
};

const TracksCase kChannelCases[] = {
    {"mute 3 mthd end mthd mtrk(3) +60; end mtrk mtrk(1) +61; end mtrk",
     {{0x00, 0x90, 0x3D, 0x7F}}},
    {"mthd end mthd mute 17 mtrk(1) +60; end mtrk", {}},
    {"solo 1 2 mthd end mthd mtrk(1) +60; end mtrk mtrk(2) +61; end mtrk mtrk(3) +62; end mtrk",
     {{0x00, 0x90, 0x3C, 0x7F}, {0x00, 0x91, 0x3D, 0x7F}}},
    {"solo 1 mute 2 mthd end mthd solo 3 mtrk(1) +60; end mtrk mtrk(3) +62; end mtrk",
     {{0x00, 0x92, 0x3E, 0x7F}}},
    // Without a track channel each event is tested; one left out keeps the
    // pending time.
    {"mute 2 mthd end mthd mtrk [1] +60; 1; [2] +61; 1; [1] +62; end mtrk",
     {{0x00, 0x90, 0x3C, 0x7F, 0x02, 0x3E, 0x7F}}},
    // An event channel in a track with a track channel takes no part.
    {"mute 2 mthd end mthd mtrk(1) [2] +60; end mtrk", {{0x00, 0x91, 0x3C, 0x7F}}},
    // A muted event channel leaves out meta events too.
    {"mute 2 mthd end mthd mtrk [2] text \"a\" [1] text \"b\" end mtrk",
     {{0x00, 0xFF, 0x01, 0x01, 0x62}}},
};

// The track count in the header is tracks.size(); an empty vector gives a header with zero tracks.
// Each track gets a zero delta and the end of track appended.
Bytes withTracks(const std::vector<Bytes>& tracks) {
  SmfBuilder builder;
  builder.header(1, static_cast<uint16_t>(tracks.size()), 192);
  for (const Bytes& events : tracks) builder.track(cat({events, {0x00, 0xFF, 0x2F, 0x00}}));
  return builder.bytes();
}

TEST(ScoreCompilerTest, MuteAndSoloChooseTracksAndEvents) {
  for (const TracksCase& c : kChannelCases) {
    SCOPED_TRACE(c.text);
    Compiled result = compileScore(c.text);
    EXPECT_EQ(result.errors, 0) << result.err;
    EXPECT_EQ(hex(result.bytes), hex(withTracks(c.tracks)));
  }
}

// In "loop 3 +60; 1;" each pass starts with its own status byte 90, and the last pass's tick is
// left as the end delta 1. Worked part example: +60 lies at 192, the part ends at 384, and the
// pause brings the time to 576. The copy's +60 then comes at 576+192 = 768, a delta of 576 = 84 40
// from the first note.
const BytesCase kPartCases[] = {
    {"loop 3 +60; 1; end loop",
     {0x00, 0x90, 0x3C, 0x7F, 0x01, 0x90, 0x3C, 0x7F, 0x01, 0x90, 0x3C, 0x7F},
     1},
    {"loop 1 +60; end loop", {0x00, 0x90, 0x3C, 0x7F}},
    {"loop 6 c5 1; end loop 1; +62;",
     {0x00, 0x90, 0x3C, 0x7F, 0x01, 0x3C, 0x00, 0x00, 0x90, 0x3C, 0x7F, 0x01,
      0x3C, 0x00, 0x00, 0x90, 0x3C, 0x7F, 0x01, 0x3C, 0x00, 0x00, 0x90, 0x3C,
      0x7F, 0x01, 0x3C, 0x00, 0x00, 0x90, 0x3C, 0x7F, 0x01, 0x3C, 0x00, 0x00,
      0x90, 0x3C, 0x7F, 0x01, 0x3C, 0x00, 0x01, 0x90, 0x3E, 0x7F}},
    {"loop 0 +60; end loop", {0x00, 0x90, 0x3C, 0x7F}},
    // The copy's first event lies a quarter after the part's end plus the
    // part's own leading pause; running status starts afresh after it.
    {"part \"a\" 1/4; +60; 1/4; end part \"a\" 1/4; copy part \"a\" +62;",
     {0x81, 0x40, 0x90, 0x3C, 0x7F, 0x84, 0x40, 0x90, 0x3C, 0x7F, 0x81, 0x40, 0x90, 0x3E, 0x7F}},
    // A part starts with its status even after the same status.
    {"+60; part \"a\" +61; end part \"a\" copy part \"a\"",
     {0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3D, 0x7F, 0x00, 0x90, 0x3D, 0x7F}},
    // A part of pauses only adds its time when copied.
    {"part \"e\" 1/4; end part \"e\" copy part \"e\" +60;", {0x83, 0x00, 0x90, 0x3C, 0x7F}},
    // Loops in loops and a part copied in a loop.
    {"part \"p\" +60; end part \"p\" loop 2 loop 2 copy part \"p\" end loop end loop",
     {0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90,
      0x3C, 0x7F, 0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3C, 0x7F}},
    // A copy is made even where the current event channel is muted.
    {"part \"p\" [1] +60; end part \"p\" [2] +61; copy part \"p\"",
     {0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3C, 0x7F}},
};

// Items that pick event channels are compiled in a track without a track channel and with channel
// 2 muted; the others go in mtrk(1). Every case is tried with memory limits 0, 1 and 5.
TEST(ScoreCompilerTest, RepeatsPartsAndLoops) {
  for (const BytesCase& c : kPartCases) {
    SCOPED_TRACE(c.items);
    std::string text = std::string("mute 2 ") + kHeader + "mtrk\n" + c.items + "\nend mtrk\n";
    if (std::string(c.items).find('[') == std::string::npos) {
      text = std::string(kHeader) + "mtrk(1)\n" + c.items + "\nend mtrk\n";
    }
    for (size_t memoryLimit : {0, 1, 5}) {
      Compiled result = compileScore(text, ScoreCompiler::kDefaultOutputCap, memoryLimit);
      EXPECT_EQ(result.errors, 0) << result.err;
      EXPECT_EQ(hex(result.bytes), hex(oneTrack(c.events, c.endDelta))) << memoryLimit;
    }
  }
}

// items is wrapped in a channel-1 track unless it starts with "mthd". report must appear somewhere
// in the error stream, and stops means compile() returns false.
struct ErrorCase {
  std::string items;  // in a track on channel 1, or a whole text with "mthd"
  std::string report;
  bool stops = false;
};

const ErrorCase kErrorCases[] = {
    {"+60 end mtrk", "Line 3 at 'end': syntax error", true},
    {"program drums",
     "Line 3 at 'drums': invalid program name drums\nvalid program names are: \n"
     "A11-D88, Dr1-Dr8, 0-127\nGrandPno BritePno El.Grand HnkyTonk ElPiano1 "
     "ElPiano2 Harpsich Clavi.\n",
     true},
    {"tact 4/0 24 8",
     "invalid time signature (numerator, clocks and 32nds 0-255, denominator 1 "
     "or more)"},
    {"tact 256/4 24 8", "invalid time signature"},
    {"1/0;", "Line 3 at '0': division by zero: a length of A/0"},
    {"c5 3/0;", "division by zero: a length of A/0"},
    {"metaevent 47 end metaevent", "metaevent 47 would end the track here: end mtrk writes it"},
    {"metaevent 256 end metaevent", "invalid metaevent (should be in range 0-255)"},
    {"control 7 200", "controller value must be 0-127"},
    {"control 128 0", "controller number must be 0-127"},
    {"pitchbendrange 128", "controller value must be 0-127"},
    {"+200;", "note number must be 0-127"},
    {"+60 200;", "note on velocity must be 1-127"},
    {"c5 1 0;", "note on velocity must be 1-127"},
    {"+$40 128;", "note on velocity must be 1-127"},
    {"-60 128;", "note off velocity must be 0-127"},
    {"tempo $1000000", "tempo too large (more than 24 bits)"},
    {"transpose -70; +c0;", "Line 3 at 'C0': invalid note", true},
    {"$10000000; +60;", "number too large for a MIDI file (2^28 or more)"},
    {"[0] +60;", "event channel out of range 1-16"},
    {"[17] +60;", "event channel out of range 1-16"},
    {"key \"8#\"", "invalid key signature should be: C or 1-7b 1-7#"},
    {"key \"2b moll\"", "illegal key signature: missing maj or min"},
    {"psrmeta chord \"X\"", "invalid psr chord"},
    {"psrmeta chord \"C\" basschord \"\"", "invalid psr basschord"},
    {"part \"a\" +60; end part \"a\" part \"a\" +61; end part \"a\"", "duplicate part name a"},
    {"part \"a\" copy part \"a\" end part \"a\"", "part not defined a"},
    {"part \"a\" +60; end part \"b\"", "end of part a not found", true},
    {"part \"p1\" 1; end part \"p1\" part \"p2\" 1; end part \"p2\" part \"p3\" 1; end part \"p3\" "
     "part \"p4\" 1; end part \"p4\" part \"p5\" 1; end part \"p5\" part \"p6\" 1; end part \"p6\" "
     "part \"p7\" 1; end part \"p7\" part \"p8\" 1; end part \"p8\" part \"p9\" 1; end part \"p9\" "
     "part \"p10\" 1; end part \"p10\" part \"p11\" 1; end part \"p11\" copy part \"p11\"",
     "part not defined p11"},
    {"mthd version 3 end mthd", "invalid version number: only 0,1,2 are supported"},
    {"mthd unit 0 end mthd", "invalid unit (should be 1-65535)"},
    {"mthd unit 65536 end mthd", "invalid unit (should be 1-65535)"},
    {"mthd end mthd mtrk(17) end mtrk", "channel out of range 1-16"},
    {"mthd end mthd mtrk +60; end mtrk",
     "midi command missing channel number (1-16), using default channel 1"},
    {"mthd end mthd mtrk end mtrk mute 1", "syntax error", true},
    // A comment left open to the end: where it began, when in this file.
    {"mthd end mthd\nmtrk /* open\n\n",
     "Line 4 at '': syntax error: the comment opened at line 2 is never closed", true},
};

// rfind("mthd", 0) == 0 tests whether the text starts with "mthd".
TEST(ScoreCompilerTest, ReportsEveryError) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.items);
    std::string text = c.items.rfind("mthd", 0) == 0
                           ? c.items
                           : std::string(kHeader) + "mtrk(1)\n" + c.items + "\nend mtrk\n";
    Compiled result = compileScore(text);
    EXPECT_GE(result.errors, 1);
    EXPECT_NE(result.err.find(c.report), std::string::npos) << result.err;
    EXPECT_EQ(result.accepted, !c.stops);
  }
}

// Two note-ons without a channel count as two errors, yet the hint on the ordinary stream appears
// just once.
TEST(ScoreCompilerTest, MissingChannelHintComesOnceAndEveryMessageIsReported) {
  Compiled result = compileScore("mthd end mthd mtrk +60; +61; end mtrk");
  EXPECT_EQ(result.errors, 2);
  EXPECT_EQ(result.out,
            "Info: set track channel using `mtrk(channel)` or set event channel using [channel]\n");
}

// 1/4 brings the time to 192 = 0C0h, and the one-unit pause after the text brings it to 193. In
// the second text, 1 + 7·(2+1) = 22 = 16h, then 22 + 5·3 = 37 = 25h.
TEST(ScoreCompilerTest, PrintsChannelAndTime) {
  Compiled result = compileTrack("1/4; print; [2] text \"x\" 1; print;");
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(result.out, "Channel 1 at 192 (000C0h)\nChannel 2 at 193 (000C1h)\n");
  EXPECT_NE(result.err.find("Warning: multiple channels used in single channel track"),
            std::string::npos);
  // Every repetition of a loop moves the time on by the body's length.
  result = compileTrack("1; loop 7 2; c5 1; end loop print; loop 5 +60; 3; end loop print;");
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(result.out, "Channel 1 at 22 (00016h)\nChannel 1 at 37 (00025h)\n");
}

// 200 nested loops overflow the parser's stack, so compile() returns false.
TEST(ScoreCompilerTest, BoundsNestingAndOutput) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "loop 1 ";
  Compiled result = compileTrack(nested + "+60;");
  EXPECT_NE(result.err.find("yacc stack overflow"), std::string::npos);
  EXPECT_FALSE(result.accepted);

  // Two nested loops of 4,000,000,000 passes far exceed a cap of 100,000 bytes: the compiler
  // reports "output too large" and writes no more than the cap.
  result = compileScore(std::string(kHeader) +
                            "mtrk(1) loop 4000000000 loop 4000000000 +60; 1; end loop end loop "
                            "end mtrk",
                        100000);
  EXPECT_NE(result.err.find("output too large"), std::string::npos);
  EXPECT_LE(result.bytes.size(), 100000u);

  // Bodies of pauses only are not repeated one by one: their time is
  // multiplied (here far beyond what an event's time holds).
  result = compileTrack("loop 4000000000 loop 4000000000 1; end loop end loop");
  EXPECT_EQ(result.errors, 1);
  EXPECT_NE(result.err.find("Line 4 at 'mtrk': event time beyond 32 bits"), std::string::npos)
      << result.err;
}

// Each case counts the bytes written after the file header and track header.
TEST(ScoreCompilerTest, RefusesALoopTooLargeBeforeCopyingIt) {
  struct Case {
    const char* loop;
    size_t cap;
    size_t written;  // the loop's body, written once before the refusal
  };
  // A body is 7 bytes, 00 90 3C 7F 01 3C 00, because a loop starts with its own status byte. In
  // the third case the inner loop writes 1,000,000·7 = 7,000,000 bytes, which fits in 16 MiB; the
  // outer loop is then refused after one pass.
  const Case cases[] = {
      {"loop 4000000000 c5 1; end loop", 100000, 7},
      {"loop 1000000 loop 1000000 +c5; -c5; end loop end loop", 100000, 7},
      // The inner loop fits: the outer one is refused after one body.
      {"loop 1000000 loop 1000000 +c5; -c5; end loop end loop", 16u << 20, 7000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    // 14 bytes of header, 8 of track header and 4 of the note-on before.
    Compiled result =
        compileScore(std::string(kHeader) + "mtrk(1) +c5; " + c.loop + " end mtrk", c.cap);
    EXPECT_NE(result.err.find("Line 2 at 'loop': output too large"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.bytes.size(), 14u + 8 + 4 + c.written);
  }
  // A loop that writes nothing only adds its time.
  Compiled result = compileScore(
      std::string("mute 2 ") + kHeader + "mtrk loop 4000000 [2] +c5; 1; end loop end mtrk", 100);
  EXPECT_EQ(result.errors, 0) << result.err;
}

// Times must fit in 32 bits both in units and in milliseconds. For example, 22·200,000,000 =
// 4.4·10^9 units is over the limit, as are 17 pauses of $FFFFFFF (268,435,455), while 16 of them,
// 4,294,967,280, fit. At unit 1 and tempo 16,777,215 µs per quarter, one unit lasts 16,777.215 ms.
// 256,000 units then last 4,294,967,040 ms and fit, while 260,000 or 300,000 do not.
TEST(ScoreCompilerTest, RefusesWhatTheSuitesReadersRefuse) {
  struct Case {
    std::string text;
    std::string report;
  };
  std::string units = "event time beyond 32 bits (more than 4294967295 units)";
  std::string ms = "event time beyond 32 bits (more than 4294967295 milliseconds) when the tracks ";
  std::string alone = ms + "are read one by one";
  std::string together = ms + "are read together";
  std::string copies;
  for (int i = 0; i < 16; ++i) copies += "copy part \"a\" ";
  std::string tracks;
  // Each "mtrk end mtrk\n" is 14 characters, so substr(14) drops one track and leaves exactly
  // 1000.
  for (int i = 0; i < 1001; ++i) tracks += "mtrk end mtrk\n";
  const Case cases[] = {
      {"mthd end mthd\nmtrk(1)\n loop 22 200000000; +c5; end loop\nend mtrk\n",
       "Line 3 at 'loop': " + units},
      {"mthd end mthd\nmtrk(1)\nloop 17 $FFFFFFF; end loop\n+60;\nend mtrk\n",
       "Line 4 at ';': " + units},
      {"mthd end mthd\nmtrk(1)\nloop 17 $FFFFFFF; end loop\nend mtrk\n",
       "Line 4 at 'mtrk': " + units},
      {"mthd end mthd\nmtrk(1)\npart \"a\" $FFFFFFF; +60; end part \"a\"\n" + copies +
           "\nend mtrk\n",
       "Line 4 at 'a': " + units},
      {"mthd end mthd\nmtrk(1)\nc5 $FFFFFFF; loop 16 c5 $FFFFFFF; end loop\nend mtrk\n",
       "Line 3 at 'loop': " + units},
      {"mthd end mthd\nmtrk(1)\nloop 16 c5 $FFFFFFF; end loop c5 $FFFFFFF;\nend mtrk\n",
       "Line 3 at ';': " + units},
      {"mthd unit 1 end mthd\nmtrk(1)\ntempo 16777215\n300000;\n+60;\nend mtrk\n",
       "Line 6 at 'mtrk': " + alone},
      // Read track by track, track 2 keeps the tempo track 1 ended with.
      {"mthd unit 1 end mthd\nmtrk(1) 260000; tempo 16777215 end mtrk\n"
       "mtrk(2) 260000; +60; end mtrk\n",
       "Line 3 at 'mtrk': " + alone},
      // Read merged, track 1's tempo governs track 2 from unit 10 on.
      {"mthd unit 1 end mthd\nmtrk(1) 10; tempo 16777215 end mtrk\n"
       "mtrk(2) tempo 500000 260000; +60; end mtrk\n",
       "Line 4 at '': " + together},
      // A tempo in a copied part is counted where the copy puts it.
      {"mthd unit 1 end mthd\nmtrk(1)\npart \"t\" tempo 16777215 end part \"t\"\n"
       "tempo 500000 200000; copy part \"t\" 260000; +60;\nend mtrk\n",
       "Line 5 at 'mtrk': " + alone},
      // A tempo in a block of raw bytes counts as well.
      {"mthd unit 1 end mthd\nmtrk(1)\nevent $FF $51 3 $FF $FF $FF end event\n300000; +60;\n"
       "end mtrk\n",
       "Line 5 at 'mtrk': " + alone},
      {"mthd version 0 end mthd mtrk(1) end mtrk mtrk(2) end mtrk",
       "version 0 needs exactly one track, not 2"},
      {"mthd version 0 end mthd", "version 0 needs exactly one track, not 0"},
      {"mthd end mthd\n" + tracks, "too many tracks (more than 1000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    Compiled result = compileScore(c.text);
    EXPECT_GE(result.errors, 1);
    EXPECT_NE(result.err.find(c.report), std::string::npos) << result.err;
  }
  // Just within every limit.
  for (const std::string& text :
       {std::string(
            "mthd unit 65535 end mthd\nmtrk(1)\nloop 16 $FFFFFFF; +60; end loop\nend mtrk\n"),
        std::string("mthd unit 1 end mthd\nmtrk(1)\ntempo 16777215\n256000;\n+60;\nend mtrk\n"),
        "mthd end mthd\n" + tracks.substr(14)}) {
    SCOPED_TRACE(text.substr(0, 200));
    EXPECT_EQ(compileScore(text).errors, 0);
  }
}

TEST(ScoreCompilerTest, WarnsAboutAnUnrealisticPauseAndWritesIt) {
  // $5000000 is 83,886,080 units: it is written without error, with one warning for the pause and
  // one for the note's length.
  Compiled result = compileTrack("$5000000; +60; c5 $5000000;");
  EXPECT_EQ(result.errors, 0);
  std::string warning = "Line 3 at ';': warning: generating unrealistic large pause\n";
  size_t first = result.err.find(warning);
  ASSERT_NE(first, std::string::npos) << result.err;
  EXPECT_NE(result.err.find(warning, first + 1), std::string::npos) << result.err;
  EXPECT_EQ(hex(result.bytes), hex(oneTrack(cat({varLen(0x5000000),
                                                 {0x90, 0x3C, 0x7F},
                                                 {0x00, 0x3C, 0x7F},
                                                 varLen(0x5000000),
                                                 {0x3C, 0x00}}))));
}

// The channel messages of channel 1 in the first track of `file`, each with
// its absolute time: "<time>:<status> <data>..." one after the other.
std::string channelOneEvents(const Bytes& file) {
  std::string events;
  size_t at = 14;  // the header chunk
  if (file.size() < at + 8) return events;
  size_t end = at + 8 +
               (size_t{file[at + 4]} << 24 | size_t{file[at + 5]} << 16 |
                size_t{file[at + 6]} << 8 | file[at + 7]);
  at += 8;
  uint64_t time = 0;
  uint8_t status = 0;
  // Seven bits per byte, most significant first; a clear high bit ends the number. For example, 81
  // 40 gives 1<<7 | 0x40 = 192. Reading stops at the track's end.
  auto readVarLen = [&] {
    uint64_t value = 0;
    while (at < end) {
      uint8_t byte = file[at++];
      value = value << 7 | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
    return value;
  };
  while (at < end) {
    time += readVarLen();
    // A byte with its high bit set is a new status; otherwise the previous status is reused
    // (running status).
    if (file[at] & 0x80) status = file[at++];
    // Meta: the type byte is skipped, then the length-prefixed data.
    if (status == 0xFF) {
      ++at;
      at += readVarLen();
      continue;
    }
    if (status == 0xF0) {
      at += readVarLen();
      continue;
    }
    // Masking with E0 matches both Cn and Dn statuses, which carry one data byte; all others here
    // carry two.
    size_t count = (status & 0xE0) == 0xC0 ? 1 : 2;
    // A message cut short by the track's end ends the walk.
    if (at + count > end) break;
    // A low nibble of 0 is channel 1.
    if ((status & 0x0F) == 0) {
      Bytes message = {status};
      message.insert(message.end(), file.begin() + at, file.begin() + at + count);
      events += std::to_string(time) + ":" + hex(message);
    }
    at += count;
  }
  return events;
}

// Channel 1's timing must be the same whether channel 2 is muted, soloed away or left alone. For
// example, four passes of a quarter on channel 2 put +d5 at 4·192 = 768.
TEST(ScoreCompilerTest, MutedChannelsMoveNoOtherChannelInTime) {
  struct Case {
    const char* items;  // in a track without a track channel
    const char* channelOne;
  };
  const Case kCases[] = {
      {"loop 4 [2] c5 1/4; end loop [1] +d5; 1/4; -d5;", "768:90 3E 7F 960:90 3E 00 "},
      {"loop 2 loop 2 [2] c5 1/4; end loop end loop [1] +d5;", "768:90 3E 7F "},
      {"part \"p\" [2] c5 1/4; end part \"p\" copy part \"p\" [1] +d5;", "384:90 3E 7F "},
      {"loop 4 1/4; end loop [1] +d5;", "768:90 3E 7F "},
      {"loop 4 [1] c5 1/4; [2] d5 1/4; end loop",
       "0:90 3C 7F 192:90 3C 00 384:90 3C 7F 576:90 3C 00 "
       "768:90 3C 7F 960:90 3C 00 1152:90 3C 7F 1344:90 3C 00 "},
      {"part \"p\" [1] c5 1/4; [2] d5 1/4; end part \"p\" copy part \"p\" [1] +e5;",
       "0:90 3C 7F 192:90 3C 00 384:90 3C 7F 576:90 3C 00 768:90 40 7F "},
  };
  for (const Case& c : kCases) {
    // "mute 3" mutes a channel no case uses, so it must change nothing.
    for (const char* selection : {"", "mute 2 ", "solo 1 ", "mute 3 "}) {
      SCOPED_TRACE(std::string(selection) + c.items);
      Compiled result =
          compileScore(std::string(selection) + kHeader + "mtrk\n" + c.items + "\nend mtrk\n");
      EXPECT_EQ(result.errors, 0) << result.err;
      EXPECT_EQ(channelOneEvents(result.bytes), c.channelOne);
    }
  }
}

TEST(ScoreCompilerTest, ReportsAreBoundedInNumberAndSize) {
  // Each report quotes at most 200 bytes of its token.
  std::string word(300, 'w');
  // The quote from a 300-byte token is cut to 200 bytes plus "...", while the message itself
  // repeats the whole word.
  Compiled result = compileTrack("+60; " + word + " +61;");
  EXPECT_NE(
      result.err.find("Line 3 at '" + word.substr(0, 200) + "...': unknown keyword " + word + "\n"),
      std::string::npos)
      << result.err;

  // After 1,000 errors the compilation stops with one line.
  std::string bad;
  // 5000 invalid characters: 1000 are reported, the 1001st error ends the compilation, and the
  // stop line is the last text written.
  for (int i = 0; i < 5000; ++i) bad += "? ";
  result = compileTrack(bad);
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.errors, 1001);
  size_t reports = 0;
  for (size_t at = 0; (at = result.err.find("invalid character ?", at)) != std::string::npos;
       ++at) {
    ++reports;
  }
  EXPECT_EQ(reports, 1000u);
  EXPECT_NE(result.err.find("invalid character ?\ntoo many errors, stopping\n"), std::string::npos);
  EXPECT_EQ(result.err.find("too many errors, stopping\n"),
            result.err.size() - std::string("too many errors, stopping\n").size());

  // Warnings are not errors: after 1,000 of them one line stands for the
  // rest and the compilation goes on.
  std::string mixed;
  // 1500 channel-2 events in a channel-1 track give 1000 warnings, then one notice; they count as
  // no errors, and compilation succeeds.
  for (int i = 0; i < 1500; ++i) mixed += "[2] +60; ";
  result = compileTrack(mixed + "[1] +61;");
  EXPECT_TRUE(result.accepted);
  EXPECT_EQ(result.errors, 0);
  const std::string warning = "Warning: multiple channels used in single channel track";
  size_t warnings = 0;
  for (size_t at = 0; (at = result.err.find(warning, at)) != std::string::npos; ++at) ++warnings;
  EXPECT_EQ(warnings, 1000u);
  EXPECT_NE(result.err.find(warning + "\nfurther warnings not shown\n"), std::string::npos);
  EXPECT_EQ(result.err.find("further warnings not shown"),
            result.err.rfind("further warnings not shown"));
}

// 6000000/4 at 192 units is 6,000,000·48 = 288,000,000, beyond the largest delta of 2^28−1 =
// 268,435,455. 1000000/4 gives 192,000,000, which fits.
TEST(ScoreCompilerTest, PausesAndCopiesCountIn64Bits) {
  // 6000000/4 at unit 192 is 288000000 ticks: more than a delta holds.
  Compiled result = compileTrack("6000000/4; +60;");
  EXPECT_NE(result.err.find("number too large for a MIDI file"), std::string::npos);
  result = compileTrack("1000000/4; +60;");
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(hex(result.bytes), hex(oneTrack(cat({varLen(192000000), {0x90, 0x3C, 0x7F}}))));
}

}  // namespace

/*
 * Tests the MIDI reader's low-level pieces: the search for the header tag, variable-length
 * numbers, big-endian reads and skips, sysex lengths, the scan for a track's channel, the
 * millisecond clock and device names. ReaderOnBytes opens an in-memory block and keeps every
 * reported message, so each test checks the return value, the read position, the stopTrack and
 * abortRead flags and the messages together. Most tests set `position` by hand before the call
 * under test, which shows whether the method moves it, restores it or leaves it alone.
 */
#include "midi/midi_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/ms_clock.h"
#include "testing/smf_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::textBytes;
using testing_support::varLen;

// A reader over `bytes` that behaves like a file read with the default
// window, with its messages collected instead of printed.
class ReaderOnBytes : public MidiRead {
 public:
  // Hands a copy of the bytes to openMemory; `window` defaults to the same read window a file
  // would get.
  explicit ReaderOnBytes(const Bytes& bytes, uint32_t window = kReadWindow) {
    openMemory(Bytes(bytes), window);
  }
  // Forwarded to the base first, so whatever MidiRead does on an error still happens; the tests
  // then see stopTrack, abortRead and lastError as a real read would leave them.
  void error(std::string_view message) override {
    MidiRead::error(message);
    messages.push_back("error: " + std::string(message));
  }
  // Not forwarded: a warning is only recorded, and the tests expect it to leave both stop flags
  // clear.
  void warning(std::string_view message) override {
    messages.push_back("warning: " + std::string(message));
  }
  std::vector<std::string> messages;
};

using Messages = std::vector<std::string>;

// With the default window the tag is found when it starts at offset 2041 or earlier and missed at
// 2042, so the search covers only the first two windows. A window of 0 searches the whole block,
// and a 4-byte window still advances, finding the tag at 3 but not at 2000.
TEST(FindHeaderTest, FindsTheTagWithinTheFirstTwoWindows) {
  struct Case {
    size_t leading;  // bytes before "MThd"
    uint32_t window;
    int64_t expected;
  } const kCases[] = {
      {0, MidiBuffer::kReadWindow, 0},
      {20, MidiBuffer::kReadWindow, 20},  // a RIFF wrapper
      {1020, MidiBuffer::kReadWindow, 1020},
      {1021, MidiBuffer::kReadWindow, 1021},  // straddles the first window's end
      {2041, MidiBuffer::kReadWindow, 2041},
      {2042, MidiBuffer::kReadWindow, -1},
      {5000, 0, 5000},  // one window over the whole block
      {3, 4, 3},        // tiny windows still move on
      {2000, 4, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.leading << " leading bytes, window " << c.window);
    Bytes bytes = cat({Bytes(c.leading, 'x'), textBytes("MThd"), Bytes(10, 0)});
    ReaderOnBytes reader(bytes, c.window);
    // A nonzero start shows that findHeader sets the position itself rather than searching from
    // where it stands.
    reader.position = 7;
    EXPECT_EQ(reader.findHeader(), c.expected);
    // A failed search leaves the position at 0, not at the 7 it started from.
    EXPECT_EQ(reader.position, c.expected < 0 ? 0 : c.expected);
    EXPECT_EQ(reader.messages, Messages{});
  }
  // A block shorter than the tag finds nothing.
  ReaderOnBytes shortFile(textBytes("MTh"));
  EXPECT_EQ(shortFile.findHeader(), -1);
}

// Each byte gives 7 bits, high bit set to continue: 0x81 0x00 is 1*128 = 128, and 0x81 0x80 0x80
// 0x00 is 1 << 21 = 2097152. The last case stops after four bytes although the fourth has its high
// bit set: 1<<21 | 1<<14 | 1<<7 | 1 = 0x204081, and the fifth byte stays unread.
TEST(ReadVarLenTest, ReadsUpToFourBytes) {
  struct Case {
    Bytes bytes;
    uint32_t value;
    int byteCount;
  } const kCases[] = {
      {{0x00}, 0, 1},
      {{0x7F}, 127, 1},
      {{0x81, 0x00}, 128, 2},
      {{0x81, 0x80, 0x80, 0x00}, 2097152, 4},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4},
      {{0x81, 0x81, 0x81, 0x81, 0x01}, 0x0204081, 4},  // a fourth high byte ends it
  };
  // Each number is read with bytes to spare behind it (decoded at once) and
  // as the last bytes of the file (byte by byte).
  for (const Case& c : kCases) {
    // No tail puts the number at the very end of the data; one or four 0x55 bytes leave data
    // behind it.
    for (const Bytes& after : {Bytes{}, Bytes{0x55}, Bytes(4, 0x55)}) {
      SCOPED_TRACE(testing::PrintToString(c.bytes) + " before " + testing::PrintToString(after));
      ReaderOnBytes reader(cat({c.bytes, after}));
      EXPECT_EQ(reader.readVarLen(), c.value);
      // varLenBytes is the count of bytes the last number took.
      EXPECT_EQ(reader.varLenBytes, c.byteCount);
      EXPECT_EQ(reader.position, c.byteCount);
      EXPECT_EQ(reader.messages, Messages{});
    }
  }
}

// From position 1, both 0x81 and 0x80 ask for another byte and the data ends. The test expects the
// end of file reported twice, a result of 0 and both stop flags set.
TEST(ReadVarLenTest, NumberCutByTheEndOfTheFileIsReportedTwice) {
  ReaderOnBytes reader({0x00, 0x81, 0x80});
  reader.position = 1;
  EXPECT_EQ(reader.readVarLen(), 0u);
  EXPECT_EQ(reader.messages,
            (Messages{"error: unexpected end of file", "error: unexpected end of file"}));
  EXPECT_TRUE(reader.abortRead);
  EXPECT_TRUE(reader.stopTrack);
}

// 1 + 2 + 3 + 4 bytes read big-endian use up all ten bytes exactly.
TEST(ByteReaderTest, ReadsBigEndianNumbersAndReportsTheEnd) {
  ReaderOnBytes reader({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22});
  EXPECT_EQ(reader.readByte(), 0x12);
  EXPECT_EQ(reader.readUInt16(), 0x3456u);
  EXPECT_EQ(reader.readUInt24(), 0x789ABCu);
  EXPECT_EQ(reader.readUInt32(), 0xDEF01122u);
  EXPECT_EQ(reader.position, 10);
  EXPECT_EQ(reader.messages, Messages{});
  // Asking for zero bytes at the end of the data still returns a pointer and reports nothing.
  EXPECT_NE(reader.readBytes(0), nullptr);  // an empty run is no failure
  EXPECT_EQ(reader.messages, Messages{});

  // A byte read past the end returns -1 and does not move the position.
  EXPECT_EQ(reader.readByte(), -1);
  EXPECT_EQ(reader.position, 10);
  EXPECT_EQ(reader.messages, Messages{"error: unexpected end of file"});
  EXPECT_TRUE(reader.stopTrack);
  EXPECT_TRUE(reader.abortRead);
  EXPECT_EQ(reader.lastError(), "unexpected end of file");
}

// A run of 1025 bytes exceeds the default window: it returns null with a warning only, and the
// position stays put. A run of 1024 bytes succeeds and advances.
TEST(ByteReaderTest, RunLargerThanTheWindowIsOnlyAWarning) {
  ReaderOnBytes reader(Bytes(3000, 0x42));
  EXPECT_EQ(reader.readBytes(1025), nullptr);
  EXPECT_EQ(reader.messages, Messages{"warning: midi event larger than internal bufsize ignored"});
  EXPECT_FALSE(reader.stopTrack);
  EXPECT_FALSE(reader.abortRead);
  EXPECT_EQ(reader.position, 0);
  EXPECT_NE(reader.readBytes(1024), nullptr);
  EXPECT_EQ(reader.position, 1024);
}

// A skip may land exactly on the end. Going past it, going backwards or overflowing with INT64_MAX
// is refused without moving and without a message.
TEST(ByteReaderTest, SkipStaysInsideTheFile) {
  ReaderOnBytes reader(Bytes(10, 0));
  EXPECT_TRUE(reader.skip(10));
  EXPECT_FALSE(reader.skip(1));
  reader.position = 2;
  EXPECT_FALSE(reader.skip(-1));
  EXPECT_FALSE(reader.skip(INT64_MAX));
  EXPECT_EQ(reader.position, 2);
  EXPECT_EQ(reader.messages, Messages{});
}

TEST(ReadSysexLengthTest, FindsTheBytesOfTheMessage) {
  // `chunk` starts just after the status; `remaining` counts chunk bytes
  // from there. A length of -1 is a message cut by the end of its chunk.
  struct Case {
    const char* name;
    uint8_t status;
    Bytes chunk;
    int64_t remaining;
    // Counted from the first byte after the status. A stored length that is used moves the
    // position past the length number (positionAfter 1 or 2). A length measured by searching runs
    // through the first F7 found and counts the length bytes too, with the position left at the
    // chunk's first byte (positionAfter 0).
    int64_t length;
    int64_t positionAfter;
    Messages messages;
  } const kCases[] = {
      {"stored length ending in F7", 0xF0, {0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 6, 5, 1, {}},
      {"two-byte stored length",
       0xF0,
       cat({{0x81, 0x00}, Bytes(127, 0x01), {0xF7}}),
       130,
       128,
       2,
       {}},
      {"stored last byte not F7, an F7 inside: measured to the first F7",
       0xF0,
       {0x05, 0x41, 0x42, 0xF7, 0x00, 0x00},
       6,
       4,
       0,
       {}},
      {"stored last byte not F7, no F7 inside: a packet of its stored length",
       0xF0,
       {0x02, 0x01, 0x02, 0x03, 0xF7},
       5,
       2,
       1,
       {}},
      {"empty message", 0xF0, {0x00, 0x90, 0x3C}, 3, 0, 1, {}},
      {"F7 packet: its stored length, status bytes and all", 0xF7, {0x02, 0xF3, 0x01}, 3, 2, 1, {}},
      {"F7 packet with an F7 inside", 0xF7, {0x03, 0x01, 0xF7, 0x02, 0xF7}, 5, 3, 1, {}},
      {"empty F7 packet", 0xF7, {0x00, 0xF7}, 2, 0, 1, {}},
      {"length past the chunk end: the search finds an F7",
       0xF0,
       {0x09, 0x01, 0x02, 0xF7, 0x03},
       5,
       4,
       0,
       {"warning: end of sysex not found"}},
      {"no length: the search finds an F7",
       0xF7,
       {0x81, 0x82, 0x83, 0x84, 0xF7},
       5,
       5,
       0,
       {"warning: end of sysex not found"}},
      {"length past the chunk end, F7 just past the chunk: cut",
       0xF0,
       {0x03, 0x01, 0x02, 0xF7},
       3,
       -1,
       0,
       {}},
      {"F7 packet past the chunk end: cut", 0xF7, {0x05, 0x01, 0x02}, 3, -1, 0, {}},
      {"no length and no F7: cut", 0xF0, {0x81, 0x82, 0x83, 0x84, 0x85}, 5, -1, 0, {}},
      {"nothing left in the chunk", 0xF0, {0x01, 0xF7}, 0, -1, 0, {}},
      {"chunk claims more than the file",
       0xF0,
       {0x05, 0x01, 0x02},
       50,
       -1,
       0,
       {"error: unexpected end of file"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The status byte sits at offset 0 and the reader starts just after it.
    ReaderOnBytes reader(cat({{c.status}, c.chunk}));
    reader.position = 1;
    EXPECT_EQ(reader.readSysexLength(c.remaining), c.length);
    EXPECT_EQ(reader.position, 1 + c.positionAfter);
    EXPECT_EQ(reader.messages, c.messages);
  }
}

// F0 09 41..45 F7: from position 1 a window of 6 bytes holds no F7 and gives -1, as does the
// window from position 3. A window of 7 from position 1 then reaches the F7 and returns 7, so an
// earlier search that failed leaves nothing behind that would hide it.
TEST(ReadSysexLengthTest, ASearchInVainHidesNoLaterF7) {
  ReaderOnBytes reader({0xF0, 0x09, 0x41, 0x42, 0x43, 0x44, 0x45, 0xF7});
  reader.position = 1;
  EXPECT_EQ(reader.readSysexLength(6), -1);
  reader.position = 3;
  EXPECT_EQ(reader.readSysexLength(4), -1);
  reader.position = 1;
  EXPECT_EQ(reader.readSysexLength(7), 7);
  EXPECT_EQ(reader.position, 1);
}

TEST(ScanTrackChannelTest, FindsTheOneChannelOfTheTrackStart) {
  Bytes drums;
  while (drums.size() < 1030) drums = cat({drums, {0x00, 0x99, 0x24, 0x40}});
  Bytes tail = cat({drums, {0x00, 0x90, 0x3C, 0x40}});
  struct Case {
    const char* name;
    Bytes track;
    int flags;
    // The channel is 0-based; -1 means none was found and -2 means more than one.
    int expected;
  } const kCases[] = {
      {"channel 10 in the first window, channel 1 after it", tail, 0, 9},
      {"two channels", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x91, 0x3C, 0x40}, 0, -2},
      {"no channel messages", {0x00, 0xFF, 0x2F, 0x00}, 0, -1},
      {"running status, meta, sysex and realtime skipped",
       {0x00, 0xC3, 0x05, 0x00, 0x06,        // program, running status
        0x00, 0xFF, 0x03, 0x02, 0x92, 0x93,  // meta whose text looks like notes
        0x00, 0xF0, 0x03, 0x94, 0x95, 0xF7,  // sysex likewise
        0x00, 0xF8, 0x00, 0xD3, 0x10, 0x00, 0xB4, 0x07, 0x64},
       0,
       -2},
      {"sysex packets and escapes skipped by their stored length",
       {0x00, 0xF0, 0x02, 0x01, 0x02, 0x00, 0xF7, 0x02, 0xF3, 0x01, 0x00, 0x93, 0x3C, 0x40},
       0,
       3},
      {"an unknown command ends the walk", {0x00, 0x93, 0x3C, 0x40, 0x00, 0xF1, 0x00, 0x94}, 0, 3},
      {"data byte without a status ends it", {0x00, 0x3C, 0x00, 0x95, 0x3C, 0x40}, 0, -1},
      {"not scanned at all", {0x00, 0x90, 0x3C, 0x40}, MidiReadFlags::SkipTrackData, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Two filler bytes in front make the start position nonzero, so the test can check that the
    // scan puts the position back.
    ReaderOnBytes reader(cat({{'x', 'x'}, c.track}));
    reader.position = 2;
    reader.flags = c.flags;
    // The argument is the track's byte length.
    EXPECT_EQ(reader.scanTrackChannel(static_cast<uint32_t>(c.track.size())), c.expected);
    EXPECT_EQ(reader.position, 2);
    EXPECT_EQ(reader.messages, Messages{});
    EXPECT_FALSE(reader.stopTrack || reader.abortRead);
  }
}

// 500000 µs per quarter at 480 units per quarter is 25/24 ms per unit. After 23 single-unit deltas
// 23*25/24 = 23.96 rounds down to 23; the 24th delta gives exactly 25 with nothing left over.
TEST(MsClockTest, CarriesTheFractionFromDeltaToDelta) {
  uint32_t ms = 0;
  uint32_t remainder = 0;
  for (int i = 0; i < 23; ++i) advanceMs(1, 500000, 480000, remainder, ms);
  EXPECT_EQ(ms, 23u);
  advanceMs(1, 500000, 480000, remainder, ms);
  EXPECT_EQ(ms, 25u);  // floor(24 * 25 / 24) = 25
  EXPECT_EQ(remainder, 0u);
}

// 0x5000000 units * 500000 / 96000 = 436906666.67 ms. One unit first makes it 83886081 * 125 / 24
// = 436906671.875, so the carried fraction survives the big delta. The fourth expected value is
// the exact quotient cut to its low 32 bits.
TEST(MsClockTest, EveryDeltaIsExactHoweverLarge) {
  struct Case {
    std::vector<uint32_t> deltas;
    uint32_t tempo;
    uint32_t division;
    uint32_t expectedMs;
  } const kCases[] = {
      // 0x5000000 units at 120 bpm, 96 per quarter: 436906 s and a fraction.
      {{0x5000000}, 500000, 96, 436906666},
      {{0x4FFFFFF, 1}, 500000, 96, 436906666},
      // After a fractional start the big delta keeps the fraction.
      {{1, 0x5000000}, 500000, 96, 436906671},
      {{0xFFFFFFF},
       0xFFFFFF,
       1,
       0xFFFFFFFFu & static_cast<uint32_t>((uint64_t{0xFFFFFFF} * 0xFFFFFF) / 1000)},
      {{7, 0, 13}, 333333, 7, 952},  // floor(20 * 333333 / 7000)
  };
  for (const Case& c : kCases) {
    uint32_t ms = 0;
    uint32_t remainder = 0;
    // advanceMs takes the division already multiplied by 1000.
    for (uint32_t delta : c.deltas) advanceMs(delta, c.tempo, c.division * 1000, remainder, ms);
    EXPECT_EQ(ms, c.expectedMs) << testing::PrintToString(c.deltas);
  }
  uint32_t ms = 5;
  uint32_t remainder = 0;
  // A zero division leaves the millisecond count unchanged.
  advanceMs(1000, 500000, 0, remainder, ms);  // no division: the clock stands
  EXPECT_EQ(ms, 5u);
}

TEST(MsClockTest, ReaderClockUsesTheFileDivision) {
  ReaderOnBytes reader({});
  reader.division1000 = 480000;
  uint32_t ms = 0;
  uint32_t remainder = 0;
  // 960 units are two quarters at 500000 µs each, 1000 ms, using the division set on the reader.
  reader.accumulateMs(960, remainder, ms, 500000);
  EXPECT_EQ(ms, 1000u);
}

TEST(DeviceNameTest, DropsTrailingZerosAndNeverReadsPastTheRecord) {
  // Trailing zero bytes are dropped but inner ones are kept; a name made only of zeros, or of no
  // bytes, is null.
  EXPECT_EQ(*makeDeviceName(textBytes(std::string("Synth\0", 6))), "Synth");
  EXPECT_EQ(*makeDeviceName(textBytes(std::string("A\0B", 3))), std::string("A\0B", 3));
  EXPECT_EQ(makeDeviceName(Bytes{0, 0, 0}), nullptr);
  EXPECT_EQ(makeDeviceName(Bytes{}), nullptr);

  // A raw record is a meta type, a one-byte length and the text. Type 0x09 is read: a shorter
  // stored length takes a prefix, while a zero length, a length past the record, a length byte
  // with its high bit set, a missing length or type 0x21 all give null.
  struct Case {
    Bytes record;
    const char* expected;  // null: no name
  } const kCases[] = {
      {{0x09, 0x03, 'a', 'b', 'c'}, "abc"},
      {{0x09, 0x02, 'a', 'b', 'c'}, "ab"},
      {{0x09, 0x10, 'a', 'b'}, nullptr},  // stored length beyond the record
      {{0x09, 0x00}, nullptr},
      {{0x21, 0x01, 'a'}, nullptr},        // not a text type
      {{0x09, 0x81, 0x00, 'a'}, nullptr},  // a longer length form
      {{0x09}, nullptr},
  };
  for (const Case& c : kCases) {
    DeviceName name = rawMetaDeviceName(c.record);
    if (c.expected == nullptr) {
      EXPECT_EQ(name, nullptr) << testing::PrintToString(c.record);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(*name, c.expected);
    }
  }
}

}  // namespace

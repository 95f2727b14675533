// Round trips between MIDI files, event lists and dump texts: what ledgerout
// writes, ledgerin reads back to the same events and the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_write.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/dump_format.h"
#include "tools/dump/dump_reader.h"
#include "tools/dump/dump_test_util.h"
#include "tools/dump/dump_writer.h"
#include "tools/dump/ledgerin.h"
#include "tools/dump/ledgerout.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::readFileText;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;

// Returns the dump text of `list` (which the writer sorts).
std::string dumpOf(EventInfoList& list) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return "";
  }
  EXPECT_TRUE(writeDump(list, file, DumpOptions()));
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

template <typename Event>
Event& add(EventInfoList& list, std::unique_ptr<Event> event, int32_t track, uint8_t channel,
           uint32_t at) {
  Event& added = *event;
  event->track = track;
  event->channel = channel;
  event->startUnit = at;
  list.add(std::move(event));
  return added;
}

void addNote(EventInfoList& list, int32_t track, uint8_t channel, uint32_t on, uint32_t off,
             uint8_t key, uint8_t velocity, uint8_t offVelocity) {
  auto& note = add(list, std::make_unique<NoteInfo>(), track, channel, on);
  note.key = key;
  note.onVelocity = velocity;
  note.offVelocity = offVelocity;
  note.onSeen = note.offSeen = true;
  note.offUnit = off;
}

class DumpRoundTrip : public testing_support::TempFolderTest {};

// A file written by the MIDI writer, dumped and compiled back by ledgerin,
// comes out byte for byte. Its tied notes end apart from the other notes of
// their track, so the order of note-offs is the writer's own.
TEST_F(DumpRoundTrip, LedgerinWritesTheBytesOfTheDumpedFile) {
  EventInfoList song;
  song.add(std::make_unique<HeaderInfo>(1, 120, 2));
  add(song, std::make_unique<TempoInfo>(600000), 1, 0, 0);
  add(song, std::make_unique<TactInfo>(3, 4, 24, 8), 1, 0, 0);
  add(song, std::make_unique<KeyInfo>(-3, 1), 1, 0, 0);
  add(song, std::make_unique<TextInfo>(3, "Round trip"), 1, 0, 0);
  add(song, std::make_unique<TactInfo>(7, 8, 36, 8), 1, 0, 720);
  add(song, std::make_unique<TempoInfo>(450000), 1, 0, 1000);
  add(song, std::make_unique<TextInfo>(5, std::string(200, 'x') + "\n"), 1, 0, 1100);
  add(song, std::make_unique<MetaInfo>(0x7F, Bytes{0x43, 0x7B, 0x00}), 1, 0, 1200);
  add(song, std::make_unique<SysexInfo>(Bytes{0x7E, 0x7F, 0x09, 0x01, 0xF7}), 2, 0, 0);
  // A message split into packets, an escape, and events larger than the
  // reader's window.
  add(song, std::make_unique<SysexInfo>(Bytes{0x43, 0x12, 0x00}, SysexKind::F0Packet), 2, 0, 50);
  add(song, std::make_unique<SysexInfo>(Bytes{0x07, 0x08}, SysexKind::F7Packet), 2, 0, 60);
  add(song, std::make_unique<SysexInfo>(Bytes{0x09, 0xF7}, SysexKind::F7Packet), 2, 0, 70);
  add(song, std::make_unique<SysexInfo>(Bytes{0xF3, 0x01}, SysexKind::F7Packet), 2, 0, 80);
  add(song, std::make_unique<SysexInfo>(cat({Bytes(1999, 0x11), {0xF7}})), 2, 0, 90);
  add(song, std::make_unique<SysexInfo>(Bytes(1500, 0x12), SysexKind::F0Packet), 2, 0, 91);
  add(song, std::make_unique<TextInfo>(5, std::string(1500, 'y')), 1, 0, 1150);
  add(song, std::make_unique<ProgramInfo>(), 2, 2, 0).program = 48;
  auto& volume = add(song, std::make_unique<ControlInfo>(), 2, 2, 0);
  volume.controller = 7;
  volume.value = 100;
  add(song, std::make_unique<PitchbendInfo>(), 2, 2, 10).value = -300;
  add(song, std::make_unique<AftertouchInfo>(), 2, 2, 20).pressure = 33;
  auto& poly = add(song, std::make_unique<PolyAftertouchInfo>(), 2, 2, 30);
  poly.key = 64;
  poly.pressure = 5;
  auto& clock = add(song, std::make_unique<RealtimeInfo>(), 2, 0, 40);
  clock.status = 0xF2;
  clock.value = 1000;
  addNote(song, 2, 2, 0, 120, 60, 100, 0);
  addNote(song, 2, 2, 120, 240, 64, 90, 64);
  addNote(song, 2, 2, 300, 1500, 67, 80, 10);  // over three bar lines
  addNote(song, 2, 10, 480, 500, 36, 127, 0);
  addNote(song, 2, 2, 1600, 1700, 72, 1, 127);
  ASSERT_TRUE(writeEventList(path("a.mid"), song));

  // With names and with numbers in place of names.
  for (bool values : {false, true}) {
    std::vector<std::string> dumpArgs = {"ledgerout", path("a.mid"), path("a.dmp")};
    if (values) dumpArgs.insert(dumpArgs.begin() + 1, "-values");
    auto dumped = testing_support::runProgram(ledgeroutEntry, dumpArgs);
    ASSERT_EQ(dumped.status, 0) << dumped.out << dumped.err;
    std::string dump = readFileText(path("a.dmp"));
    ASSERT_NE(dump.find("TIE"), std::string::npos) << dump;
    ASSERT_NE(dump.find(values ? "PROG:49" : "PROG:Ensmble1"), std::string::npos) << dump;

    auto compiled =
        testing_support::runProgram(ledgerinEntry, {"ledgerin", path("a.dmp"), path("b.mid")});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    EXPECT_EQ(readFileText(path("b.mid")), readFileText(path("a.mid"))) << dump;
  }
}

// A song on all sixteen channels whose dump runs to several hundred
// kilobytes: the dump goes out in blocks of growing size, and every channel
// names its programs as its own (channel 10 by number).
TEST_F(DumpRoundTrip, ALongDumpOnEveryChannelComesBackByteForByte) {
  EventInfoList song;
  song.add(std::make_unique<HeaderInfo>(1, 96, 17));
  add(song, std::make_unique<TempoInfo>(500000), 1, 0, 0);
  for (uint8_t channel = 1; channel <= 16; ++channel) {
    const int32_t track = channel + 1;
    for (uint32_t i = 0; i < 500; ++i) {
      const uint32_t at = i * 48;
      if (i % 100 == 0) {
        add(song, std::make_unique<ProgramInfo>(), track, channel, at).program =
            static_cast<uint8_t>((channel * 7 + i) % 128);
      }
      addNote(song, track, channel, at, at + 40, static_cast<uint8_t>(36 + (i + channel) % 60),
              static_cast<uint8_t>(1 + i % 127), 0);
    }
  }
  ASSERT_TRUE(writeEventList(path("long.mid"), song));
  auto dumped = testing_support::runProgram(
      ledgeroutEntry, {"ledgerout", path("long.mid"), path("long.dmp")});
  ASSERT_EQ(dumped.status, 0) << dumped.out << dumped.err;
  const std::string dump = readFileText(path("long.dmp"));
  ASSERT_GT(dump.size(), 300u * 1024);
  auto compiled = testing_support::runProgram(
      ledgerinEntry, {"ledgerin", path("long.dmp"), path("back.mid")});
  ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  EXPECT_EQ(readFileText(path("back.mid")), readFileText(path("long.mid")));
}

// Time signatures come back with their exact note value, also beyond the
// common ones (3/512 is dd 9); a power of 31 or more comes back as the
// meta event it is read as.
TEST_F(DumpRoundTrip, TimeSignaturesKeepTheirDenominator) {
  for (uint8_t power :
       {uint8_t{2}, uint8_t{8}, uint8_t{9}, uint8_t{30}, uint8_t{31}, uint8_t{32}, uint8_t{255}}) {
    SmfBuilder()
        .header(1, 1, 96)
        .track(cat({{0x00, 0xFF, 0x58, 0x04, 0x03, power, 0x18, 0x08}, {0x00, 0xFF, 0x2F, 0x00}}))
        .writeTo(path("a.mid"));
    auto dumped =
        testing_support::runProgram(ledgeroutEntry, {"ledgerout", path("a.mid"), path("a.dmp")});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    auto compiled =
        testing_support::runProgram(ledgerinEntry, {"ledgerin", path("a.dmp"), path("b.mid")});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    EXPECT_EQ(readFileText(path("b.mid")), readFileText(path("a.mid"))) << int{power};
  }
}

// A file of the shapes real files have loads back from its dump event for
// event.
TEST_F(DumpRoundTrip, AMessyFileLoadsBackEventForEvent) {
  std::string hugeText(300, 't');
  hugeText[150] = '\x01';
  Bytes first = cat({
      {0x00, 0xFF, 0x00, 0x02, 0x00, 0x07},                    // sequence number
      {0x00, 0xFF, 0x54, 0x05, 0x60, 0x00, 0x00, 0x00, 0x00},  // SMPTE offset
      {0x00, 0xFF, 0x03, 0x04},
      textBytes("Name"),
      {0x00, 0xFF, 0x20, 0x01, 0x00},  // channel prefix
      {0x00, 0xFF, 0x21, 0x01, 0x01},  // port prefix
      {0x00, 0xFF, 0x7F, 0x03, 0x43, 0x7B, 0x00},
      {0x00, 0xFF, 0x01, 0x05, 'a', 0xE4, 0x00, 'b', ' '},  // high byte, NUL, blank at the end
      {0x00, 0xFF, 0x05},
      varLen(300),
      textBytes(hugeText),
      {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
      {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
      {0x00, 0xFF, 0x59, 0x02, 0xFE, 0x01},
      {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
      {0x00, 0xF0, 0x05, 0x41, 0x10, 0xF7, 0x42, 0xF7},  // an F7 inside a message
      {0x00, 0xF0, 0x03, 0x43, 0x12, 0x00},              // a message in packets
      {0x10, 0xF7, 0x02, 0x07, 0x08},
      {0x10, 0xF7, 0x02, 0x09, 0xF7},
      {0x00, 0xF7, 0x02, 0xF3, 0x01},  // an escape
      {0x00, 0xF0},
      varLen(2000),
      Bytes(1999, 0x11),
      {0xF7, 0x00, 0xFF, 0x05},
      varLen(1500),
      Bytes(1500, 'l'),
      {0x00, 0xFF, 0x2F, 0x00},
  });
  Bytes second = cat({
      {0x00, 0x90, 0x3C, 0x64},        // note-on
      {0x60, 0x3C, 0x00},              // running status, note-off as velocity 0
      {0x00, 0x40, 0x50},              // running status note-on
      {0x83, 0x60, 0x80, 0x40, 0x40},  // 480 later, a note-off with velocity
      {0x00, 0xB1, 0x07, 0x64},        // control
      {0x00, 0xC1, 0x05},              // program
      {0x00, 0xE1, 0x00, 0x40},        // pitch bend centre
      {0x00, 0xD1, 0x10},              // channel pressure
      {0x00, 0xA1, 0x3C, 0x20},        // key pressure
      {0x00, 0x91, 0x30, 0x40},        // a note that ties over two bar lines
      {0x86, 0x40, 0x81, 0x30, 0x00},  // 832 later
      {0x00, 0xFF, 0x2F, 0x00},
  });
  SmfBuilder().header(1, 2, 96).track(first).track(second).writeTo(path("messy.mid"));

  EventInfoList original;
  ASSERT_TRUE(MidiLoadEvents::load(path("messy.mid"), original));
  std::string dump = dumpOf(original);
  EventInfoList read;
  std::string errorText;
  ASSERT_TRUE(parseDumpText(dump_test::linesOf(dump), read, errorText)) << errorText << "\n"
                                                                        << dump;
  ASSERT_TRUE(writeEventList(path("back.mid"), read));
  EventInfoList back;
  ASSERT_TRUE(MidiLoadEvents::load(path("back.mid"), back));
  EXPECT_EQ(dump_test::describeAll(back), dump_test::describeAll(original)) << dump;
}

// Sysex messages that end with their F7 but hold bytes of 80 or more before
// it (an F7 or an F0 among them) come back whole, however long.
TEST_F(DumpRoundTrip, SysexWithStatusBytesBeforeItsF7ComesBackWhole) {
  Bytes long_ = cat({Bytes(700, 0x21), {0xF7}, Bytes(700, 0x22), {0xF7}});
  Bytes track = cat({
      {0x00, 0xF0, 0x05, 0x41, 0xF7, 0x42, 0x43, 0xF7},
      {0x00, 0xF0, 0x04, 0x01, 0x80, 0x81, 0xF7},
      {0x00, 0xF0, 0x03, 0xF0, 0x41, 0xF7},  // an F0 first, which the writer would take as status
      {0x00, 0xF0},
      varLen(static_cast<uint32_t>(long_.size())),
      long_,
      {0x00, 0xFF, 0x2F, 0x00},
  });
  SmfBuilder().header(0, 1, 96).track(track).writeTo(path("inner.mid"));

  EventInfoList original;
  testing::internal::CaptureStderr();  // "invalid sysex data value used"
  ASSERT_TRUE(MidiLoadEvents::load(path("inner.mid"), original));
  testing::internal::GetCapturedStderr();
  std::string dump = dumpOf(original);
  EventInfoList read;
  std::string errorText;
  ASSERT_TRUE(parseDumpText(dump_test::linesOf(dump), read, errorText)) << errorText << "\n"
                                                                        << dump;
  ASSERT_TRUE(writeEventList(path("back.mid"), read));
  EventInfoList back;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(MidiLoadEvents::load(path("back.mid"), back));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dump_test::describeAll(back), dump_test::describeAll(original)) << dump;
  EXPECT_EQ(readFileText(path("back.mid")), readFileText(path("inner.mid")));
}

// Random songs of valid events: the dump of the MIDI file that ledgerin
// compiles from a dump is that dump.
TEST_F(DumpRoundTrip, DumpingWhatLedgerinCompiledGivesTheSameDump) {
  std::mt19937 random(20261213);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 300; ++round) {
    EventInfoList list;
    const int division = std::vector<int>{24, 96, 120, 480}[pick(0, 3)];
    list.add(std::make_unique<HeaderInfo>(pick(1, 2), division, 0));
    // Notes of one channel and key never overlap, so that note-offs pair
    // with their own note-ons.
    std::vector<bool> keyUsed(17 * 128);
    const int count = pick(0, 40);
    const uint32_t span = static_cast<uint32_t>(division) * 4 * 8;
    for (int i = 0; i < count; ++i) {
      int32_t track = pick(1, 4);
      uint8_t channel = static_cast<uint8_t>(pick(1, 16));
      uint32_t at = static_cast<uint32_t>(pick(0, static_cast<int>(span)));
      switch (pick(0, 13)) {
        case 0:
        case 1:
        case 2: {
          int key = pick(0, 127);
          if (keyUsed[channel * 128 + key]) break;
          keyUsed[channel * 128 + key] = true;
          addNote(list, track, channel, at, at + static_cast<uint32_t>(pick(0, division * 9)),
                  static_cast<uint8_t>(key), static_cast<uint8_t>(pick(1, 127)),
                  static_cast<uint8_t>(pick(0, 127)));
          break;
        }
        case 3: {
          auto& c = add(list, std::make_unique<ControlInfo>(), track, channel, at);
          c.controller = static_cast<uint8_t>(pick(0, 127));
          c.value = static_cast<uint8_t>(pick(0, 127));
          break;
        }
        case 4:
          add(list, std::make_unique<ProgramInfo>(), track, channel, at).program =
              static_cast<uint8_t>(pick(0, 127));
          break;
        case 5:
          add(list,
              std::make_unique<TactInfo>(pick(1, 12), 1 << pick(0, 5), pick(0, 255), pick(0, 255)),
              track, 0, at);
          break;
        case 6:
          add(list, std::make_unique<TempoInfo>(static_cast<uint32_t>(pick(1, 0xFFFFFF))), track, 0,
              at);
          break;
        case 7:
          add(list, std::make_unique<PitchbendInfo>(), track, channel, at).value =
              pick(-8192, 8191);
          break;
        case 8: {
          auto& poly = add(list, std::make_unique<PolyAftertouchInfo>(), track, channel, at);
          poly.key = static_cast<uint8_t>(pick(0, 127));
          poly.pressure = static_cast<uint8_t>(pick(0, 127));
          break;
        }
        case 9:
          add(list, std::make_unique<KeyInfo>(pick(-7, 7), pick(0, 1)), track, 0, at);
          break;
        case 10: {
          // Blanks come often, so that pieces of texts end in one.
          std::string text(static_cast<size_t>(pick(0, 300)), 'a');
          for (char& c : text) c = pick(0, 3) == 0 ? ' ' : static_cast<char>(pick(0, 255));
          add(list, std::make_unique<TextInfo>(pick(1, 15), text), track, 0, at);
          break;
        }
        case 11: {
          Bytes data(static_cast<size_t>(pick(0, 300)));
          for (uint8_t& b : data) b = static_cast<uint8_t>(pick(0, 255));
          // Types the reader turns into kinds of their own are left out.
          int type = pick(0, 127);
          if (type <= 15 || type == 0x2F || type == 0x51 || type == 0x58 || type == 0x59) break;
          add(list, std::make_unique<MetaInfo>(type, data), track, 0, at);
          break;
        }
        case 12: {
          Bytes data(static_cast<size_t>(pick(0, 200)));
          for (uint8_t& b : data) b = static_cast<uint8_t>(pick(0, 127));
          data.push_back(0xF7);
          add(list, std::make_unique<SysexInfo>(data), track, 0, at);
          break;
        }
        case 13: {
          static const int kStatuses[] = {0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE};
          auto& realtime = add(list, std::make_unique<RealtimeInfo>(), track, 0, at);
          realtime.status = kStatuses[pick(0, 7)];
          realtime.value = realtime.status == 0xF2   ? pick(0, 16383)
                           : realtime.status == 0xF3 ? pick(0, 127)
                                                     : -1;
          break;
        }
      }
    }
    ASSERT_TRUE(writeEventList(path("a.mid"), list));
    EventInfoList loaded;
    ASSERT_TRUE(MidiLoadEvents::load(path("a.mid"), loaded));
    std::string dump = dumpOf(loaded);
    testing_support::writeFileText(path("a.dmp"), dump);
    std::string errorText;
    ASSERT_TRUE(convertDumpFile(path("a.dmp"), path("b.mid"), errorText)) << errorText << dump;
    EventInfoList back;
    ASSERT_TRUE(MidiLoadEvents::load(path("b.mid"), back));
    ASSERT_EQ(dumpOf(back), dump) << "round " << round;

    // The same dump after an editor stripped the blanks at the ends of its
    // lines and saved it with CR LF.
    std::string edited;
    for (std::string& line : dump_test::linesOf(dump)) {
      while (!line.empty() && isDumpBlank(line.back())) line.pop_back();
      edited += line + "\r\n";
    }
    testing_support::writeFileText(path("edited.dmp"), edited);
    ASSERT_TRUE(convertDumpFile(path("edited.dmp"), path("c.mid"), errorText)) << errorText;
    EventInfoList fromEdited;
    ASSERT_TRUE(MidiLoadEvents::load(path("c.mid"), fromEdited));
    ASSERT_EQ(dumpOf(fromEdited), dump) << "round " << round;
  }
}

}  // namespace

// The loader against an independent reader (midicsv): random files of every
// shape that real files hold, each system-exclusive packet form and events
// larger than the reader's window among them, must give the same events per
// track at the same absolute times. Skipped when midicsv is not installed.
//
// One shape is left out on purpose: an F0 message with an F7 among its
// stored bytes, which this loader measures up to that F7 and a plain reader
// takes at its stored length.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "testing/child_process.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::varLen;
// Per track, one "kind@unit" entry per event, in the order of the file.
using EventsByTrack = std::map<int, std::vector<std::string>>;

class RandomTrack {
 public:
  explicit RandomTrack(std::mt19937& random) : random_(random) {}

  Bytes build(int events) {
    for (int i = 0; i < events; ++i) addEvent();
    append({0x00, 0xFF, 0x2F, 0x00});
    return bytes_;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  Bytes dataBytes(int count, int high) {
    Bytes data;
    for (int i = 0; i < count; ++i) data.push_back(static_cast<uint8_t>(pick(0, high)));
    return data;
  }
  void append(const Bytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void delta() { append(varLen(pick(0, 3) == 0 ? 0 : static_cast<uint32_t>(pick(1, 3000)))); }

  // A channel message, under running status when the status repeats.
  void channelMessage(uint8_t kind, const Bytes& data) {
    const uint8_t status = static_cast<uint8_t>(kind | channel_);
    delta();
    if (status != runningStatus_ || pick(0, 3) == 0) append({status});
    append(data);
    runningStatus_ = status;
  }
  // Meta and system-exclusive events: running status does not go across
  // them here, as readers differ on that.
  void systemEvent(uint8_t status, const Bytes& body) {
    delta();
    append(cat({{status}, varLen(static_cast<uint32_t>(body.size())), body}));
    runningStatus_ = 0;
  }
  void meta(uint8_t type, const Bytes& data) {
    delta();
    append(cat({{0xFF, type}, varLen(static_cast<uint32_t>(data.size())), data}));
    runningStatus_ = 0;
  }

  void addEvent() {
    if (pick(0, 9) == 0) channel_ = static_cast<uint8_t>(pick(0, 15));
    const uint8_t key = static_cast<uint8_t>(pick(0, 127));
    switch (pick(0, 16)) {
      case 0:
      case 1:
        return channelMessage(0x90, {key, static_cast<uint8_t>(pick(1, 127))});
      case 2:
        return channelMessage(0x90, {key, 0});  // a note-off as note-on of velocity 0
      case 3:
        return channelMessage(0x80, {key, static_cast<uint8_t>(pick(0, 127))});
      case 4:
        return channelMessage(0xB0, dataBytes(2, 127));
      case 5:
        return channelMessage(0xC0, dataBytes(1, 127));
      case 6:
        return channelMessage(0xE0, dataBytes(2, 127));
      case 7:
        return channelMessage(0xD0, dataBytes(1, 127));
      case 8:
        return channelMessage(0xA0, dataBytes(2, 127));
      case 9:
        return meta(static_cast<uint8_t>(pick(1, 7)), dataBytes(pick(0, 40), 0x7E));
      case 10: {
        const Bytes metas[] = {{0x51, 0x03, 0x07, 0xA1, 0x20},  // type, then data
                               {0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                               {0x59, 0x02, 0xFD, 0x01},
                               {0x20, 0x01, 0x05},
                               {0x21, 0x01, 0x01},
                               {0x7F, 0x03, 0x43, 0x7B, 0x00}};
        const Bytes& m = metas[pick(0, 5)];
        return meta(m[0], Bytes(m.begin() + 2, m.end()));
      }
      case 11:  // a whole message
        return systemEvent(0xF0, cat({dataBytes(pick(0, 30), 0x7F), {0xF7}}));
      case 12:  // a message in packets: a first packet, continuations, the last with F7
        systemEvent(0xF0, dataBytes(pick(0, 20), 0x7F));
        for (int n = pick(0, 2); n > 0; --n) systemEvent(0xF7, dataBytes(pick(0, 20), 0x7F));
        return systemEvent(0xF7, cat({dataBytes(pick(0, 20), 0x7F), {0xF7}}));
      case 13:  // an escape: any bytes, status bytes too
        return systemEvent(0xF7, dataBytes(pick(0, 8), 0xFF));
      case 14:  // events larger than the reader's window
        return systemEvent(0xF0, cat({dataBytes(pick(1023, 2500), 0x7F), {0xF7}}));
      case 15:
        return meta(0x05, dataBytes(pick(1024, 1600), 0x7E));
      default:
        systemEvent(0xF0, dataBytes(pick(1024, 2000), 0x7F));
        return systemEvent(0xF7, cat({dataBytes(pick(1024, 2000), 0x7F), {0xF7}}));
    }
  }

  std::mt19937& random_;
  Bytes bytes_;
  uint8_t channel_ = 0;
  uint8_t runningStatus_ = 0;
};

// The loader's view: notes unpaired, so that each note-on and note-off is
// an event as it is a row of midicsv's.
EventsByTrack loaded(const std::string& path) {
  EventInfoList list;
  EXPECT_TRUE(MidiLoadEvents::load(path, list, false)) << path;
  EventsByTrack tracks;
  for (const auto& event : list) {
    if (event->track == 0) continue;
    std::string kind;
    switch (event->typeLetter()) {
      case 'N':
      case 'E':
        kind = event->typeLetter();
        break;
      case 'x':
        kind = "x" + std::to_string(static_cast<const SysexInfo&>(*event).data.size());
        break;
      case 'P':
      case 'C':
      case 'p':
      case 'a':
      case 'A':
        kind = "c";
        break;
      default:
        kind = "m";
        break;
    }
    tracks[event->track].push_back(kind + "@" + std::to_string(event->startUnit));
  }
  return tracks;
}

// midicsv's view of the same file, in the same terms.
EventsByTrack readByMidicsv(const std::string& csv) {
  EventsByTrack tracks;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string track, unit, type, length;
    std::getline(fields, track, ',');
    std::getline(fields, unit, ',');
    std::getline(fields, type, ',');
    std::getline(fields, length, ',');
    type = type.substr(1);
    if (type == "Header" || type == "Start_track" || type == "End_of_file") continue;
    std::string kind;
    if (type == "Note_on_c" || type == "Note_off_c") {
      kind = "N";
    } else if (type == "End_track") {
      kind = "E";
    } else if (type == "System_exclusive" || type == "System_exclusive_packet") {
      kind = "x" + length.substr(1);
    } else if (type.ends_with("_c")) {
      kind = "c";
    } else {
      kind = "m";
    }
    tracks[std::stoi(track)].push_back(kind + "@" + unit.substr(1));
  }
  return tracks;
}

class LoadDifferentialTest : public testing_support::TempFolderTest {};

TEST_F(LoadDifferentialTest, LoaderAndAnIndependentReaderSeeTheSameEvents) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 20; ++round) {
    SmfBuilder builder;
    builder.header(1, 3, 96);
    for (int t = 0; t < 3; ++t) builder.track(RandomTrack(random).build(80));
    const std::string file = path("random" + std::to_string(round) + ".mid");
    builder.writeTo(file);

    std::string csv;
    const int status = testing_support::runCommand({"midicsv", file}, path("out.csv"), &csv);
    if (status == 127) GTEST_SKIP() << "midicsv is not installed: differential check skipped";
    ASSERT_EQ(status, 0) << csv;
    testing::internal::CaptureStderr();  // the loader's warnings about odd data
    EventsByTrack ours = loaded(file);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ours, readByMidicsv(csv)) << "round " << round;
  }
}

}  // namespace

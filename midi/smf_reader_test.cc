/*
 * Tests a Standard MIDI File reader by subclassing it, feeding it byte images built in memory, and
 * comparing an ordered log of its callbacks and messages with expected lists. Recorder overrides
 * the handlers to append "track unit ms Name(args)" lines, so one vector holds events, errors and
 * warnings in the order the reader produced them. Most tests fill a vector of Case rows and pass
 * it to runCases, which reads each file with a fresh Recorder and checks both read()'s result and
 * the log. Smaller readers derived directly from MidiRead check state the reader keeps between
 * events: prefixes, the millisecond clock, progress and stop flags. A final test mutates two seed
 * files at random and only requires every read to finish.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "midi/midi_read.h"
#include "testing/smf_builder.h"

namespace {

using testing_support::Bytes;
using testing_support::cat;
using testing_support::SmfBuilder;
using testing_support::textBytes;
using testing_support::varLen;
using Log = std::vector<std::string>;

// Formats bytes as uppercase two-digit hex joined by single spaces, e.g. {0x0F, 0x42} gives "0F
// 42". An empty span gives an empty string, which add then leaves out of the log line. digits has
// room for a space, two digits and the terminating null.
std::string hex(std::span<const uint8_t> bytes) {
  std::string text;
  char digits[4];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
    text += digits;
  }
  return text;
}

// Logs every handler call as "track unit ms Name(args)", and every message
// as "error: ..." or "warning: ..." in the same log, so that one list shows
// what the reader did in order. Nothing is printed.
class Recorder : public MidiRead {
 public:
  Recorder() = default;

  // Reads an in-memory copy of bytes and returns read()'s result. flags is assigned after
  // openMemory and just before read, so the read runs with readFlags.
  bool readBytesOf(const Bytes& bytes, int readFlags = 0) {
    openMemory(Bytes(bytes), kReadWindow);  // windows as for a file on disk
    flags = readFlags;
    return read();
  }

  // Messages go into the same log as events instead of to the base handlers, so their position
  // among the callbacks is checked too. DefaultHugePausePrintsAWarning shows that the base warning
  // writes to stderr instead.
  void error(std::string_view message) override { log.push_back("error: " + std::string(message)); }
  void warning(std::string_view message) override {
    log.push_back("warning: " + std::string(message));
  }

  void onHeader(int f, int n, int d) override { add("Header", {f, n, d}); }
  // The tests show channel as -1 for a track with no channel messages or when track data is
  // skipped, as the channel itself when only one is used, and as -2 when several are used.
  void onTrackStart(int track, uint32_t length, int channel) override {
    add("TrackStart", {track, static_cast<int64_t>(length), channel});
  }
  void onTrackEnd(int track) override { add("TrackEnd", {track}); }
  // Deltas are logged only when logDeltas is set, which only the pitch bend range test does.
  // Without this switch every expected log would need a Delta line for each event.
  void onDelta(uint32_t delta) override {
    if (logDeltas) add("Delta", {delta});
  }
  void onEndOfFile() override { add("EndOfFile", {}); }
  // The status is logged in decimal and the bytes after it in hex. With RawSystem a meta arrives
  // as status 255 followed by its type and length bytes, e.g. "Raw(255,51 03 0F 42 40)".
  void onRawEvent(int status, std::span<const uint8_t> bytes) override {
    add("Raw", {status}, hex(bytes));
  }
  // The large variants report a file offset and a length instead of the bytes. The offsets in the
  // tests count from the start of the file: 14 header bytes, 8 track header bytes, then the
  // event's own delta, status and length bytes.
  void onLargeRawEvent(int status, int64_t offset, uint32_t length) override {
    add("LargeRaw", {status, offset, length});
  }
  void onLargeMeta(int type, int64_t offset, uint32_t length) override {
    add("LargeMeta", {type, offset, length});
  }
  void onLargeSysex(int64_t offset, uint32_t length, SysexKind kind) override {
    // Both packet kinds log as LargePacket, and only a whole message logs as LargeSysex.
    add(kind == SysexKind::Message ? "LargeSysex" : "LargePacket", {offset, length});
  }
  void onMeta(int type, std::span<const uint8_t> data) override { add("Meta", {type}, hex(data)); }
  // Logs the type, the name the reader gives that type (empty for types without one), and the data
  // as quoted characters.
  void onText(int type, std::string_view name, std::span<const uint8_t> data) override {
    add("Text", {type}, std::string(name) + ",\"" + std::string(data.begin(), data.end()) + "\"");
  }
  void onEndOfTrack() override { add("EndOfTrack", {}); }
  void onChannelPrefix(int channel) override { add("ChannelPrefix", {channel}); }
  void onPortPrefix(int p) override { add("PortPrefix", {p}); }
  void onSequenceNumber(int number) override { add("SequenceNumber", {number}); }
  void onSmpteOffset(int r, int h, int m, int s, int f, int sf) override {
    add("SmpteOffset", {r, h, m, s, f, sf});
  }
  // d arrives as the denominator itself, not the stored power. Power 30 logs 1073741824, which is
  // 1 << 30.
  void onTimeSignature(int n, uint32_t d, int c, int q) override {
    add("TimeSignature", {n, d, c, q});
  }
  void onTempo(uint32_t t) override { add("Tempo", {t}); }
  void onKeySignature(int sf, int minor) override { add("KeySignature", {sf, minor}); }
  void onProgram(int channel, int program) override { add("Program", {channel, program}); }
  void onControl(int channel, int controller, int value) override {
    add("Control", {channel, controller, value});
  }
  // The one controller handler overridden here; the others must reach onControl.
  void onVolume(int channel, int value) override { add("Volume", {channel, value}); }
  void onNoteOn(int channel, int key, int velocity) override {
    add("NoteOn", {channel, key, velocity});
  }
  void onNoteOff(int channel, int key, int velocity) override {
    add("NoteOff", {channel, key, velocity});
  }
  // The value joins two 7-bit bytes, low byte first. E5 7F 40 gives 0x7F + (0x40 << 7) = 8319.
  void onPitchBend(int channel, int value) override { add("PitchBend", {channel, value}); }
  void onPolyAftertouch(int channel, int key, int pressure) override {
    add("PolyAftertouch", {channel, key, pressure});
  }
  void onAftertouch(int channel, int pressure) override { add("Aftertouch", {channel, pressure}); }
  void onSongPosition(int p) override { add("SongPosition", {p}); }
  void onSongSelect(int song) override { add("SongSelect", {song}); }
  void onTuneRequest() override { add("TuneRequest", {}); }
  void onTimingClock() override { add("TimingClock", {}); }
  void onStart() override { add("Start", {}); }
  void onContinue() override { add("Continue", {}); }
  void onStop() override { add("Stop", {}); }
  void onActiveSensing() override { add("ActiveSensing", {}); }
  // Packets are logged as "SysexF0" and "SysexF7", whole messages as "Sysex".
  void onSysex(std::span<const uint8_t> data, SysexKind kind) override {
    const char* name = kind == SysexKind::F0Packet   ? "SysexF0"
                       : kind == SysexKind::F7Packet ? "SysexF7"
                                                     : "Sysex";
    add(name, {}, hex(data));
  }
  void onGmReset() override { add("GmReset", {}); }
  void onGm2Reset() override { add("Gm2Reset", {}); }
  void onGsReset() override { add("GsReset", {}); }
  void onGsExit() override { add("GsExit", {}); }
  void onXgReset() override { add("XgReset", {}); }

  // The tests compare this whole vector, so any extra or missing line fails.
  Log log;
  bool logDeltas = false;

 private:
  // Builds one line from the reader's currentTrack, currentUnit and currentMs at the time of the
  // call, then the name and the numeric arguments joined by commas. The text follows after a comma
  // only when there were arguments, so an empty sysex payload logs "SysexF0()" and a sysex with
  // data logs "Sysex(01 02 F7)".
  void add(const char* name, std::initializer_list<int64_t> args, const std::string& text = "") {
    std::string line = std::to_string(currentTrack) + " " + std::to_string(currentUnit) + " " +
                       std::to_string(currentMs) + " " + name + "(";
    bool first = true;
    for (int64_t arg : args) {
      if (!first) line += ",";
      line += std::to_string(arg);
      first = false;
    }
    if (!text.empty()) line += (first ? "" : ",") + text;
    log.push_back(line + ")");
  }
};

// A format 1 file (division 96) with one track per argument.
Bytes smf(std::initializer_list<Bytes> tracks) {
  SmfBuilder builder;
  // The header's track count always equals the number of tracks passed. Files whose header
  // disagrees with their chunks are built with SmfBuilder directly.
  builder.header(1, static_cast<uint16_t>(tracks.size()), 96);
  for (const Bytes& track : tracks) builder.track(track);
  return builder.bytes();
}

// A zero delta followed by an end-of-track meta of length 0. Its 4 bytes are counted in every
// TrackStart length of a track that includes it.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// One table row. name appears through SCOPED_TRACE when a row fails, flags go to the read, ok is
// read()'s expected result, and log is the complete expected list.
struct Case {
  const char* name;
  Bytes file;
  int flags;
  bool ok;
  Log log;
};

// Each case gets a new Recorder, so no log, flags or reader state carries from one file into the
// next.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder reader;
    EXPECT_EQ(reader.readBytesOf(c.file, c.flags), c.ok);
    EXPECT_EQ(reader.log, c.log);
  }
}

TEST(SmfReaderTest, HeaderChecks) {
  // Builds only an MThd chunk whose declared length may differ from the number of field bytes
  // given, to check length handling and truncation.
  auto header = [](uint32_t length, Bytes fields) {
    return SmfBuilder().chunk("MThd", length, fields).bytes();
  };
  const Bytes track = SmfBuilder().track(kEnd).bytes();
  // Expected log for one empty track. The header is logged as track 0, before any track has begun.
  const Log goodLog = {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,4,-1)", "1 0 0 EndOfTrack()",
                       "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"};
  const Log invalid = {"error: invalid midi header"};
  // A header length below 6 is rejected, and 0x03E9 is 1001 tracks, which is also rejected. Header
  // bytes beyond the sixth are skipped. Leading bytes before MThd are searched past: a header at
  // offset 2041 is found and one at 2042 is not. A cut header reports the end of file before the
  // header error.
  runCases({
      {"length 5", cat({header(5, {0, 1, 0, 1, 0}), track}), 0, false, invalid},
      {"format 0 with two tracks", header(6, {0, 0, 0, 2, 0, 96}), 0, false, invalid},
      {"1001 tracks", header(6, {0, 1, 0x03, 0xE9, 0, 96}), 0, false, invalid},
      {"division 0", header(6, {0, 1, 0, 1, 0, 0}), 0, false, invalid},
      {"format 3", header(6, {0, 3, 0, 1, 0, 96}), 0, false, invalid},
      {"cut short",
       header(6, {0, 1, 0}),
       0,
       false,
       {"error: unexpected end of file", "error: invalid midi header"}},
      {"length 8 skips two extra bytes", cat({header(8, {0, 1, 0, 1, 0, 96, 0xEE, 0xEE}), track}),
       0, true, goodLog},
      {"no header",
       textBytes("RIFF and nothing else"),
       0,
       false,
       {"error: missing midi header MThd"}},
      {"RIFF wrapper of 20 bytes", cat({Bytes(20, 'R'), header(6, {0, 1, 0, 1, 0, 96}), track}), 0,
       true, goodLog},
      {"header at 2041", cat({Bytes(2041, 'R'), header(6, {0, 1, 0, 1, 0, 96}), track}), 0, true,
       goodLog},
      {"header at 2042",
       cat({Bytes(2042, 'R'), header(6, {0, 1, 0, 1, 0, 96}), track}),
       0,
       false,
       {"error: missing midi header MThd"}},
  });
}

TEST(SmfReaderTest, ChunksAndTheirLengths) {
  // Declares two tracks, so a file holding only track1 runs out where the second should begin.
  const Bytes header = SmfBuilder().header(1, 2, 96).bytes();
  const Bytes track1 = SmfBuilder().track(cat({{0x00, 0xC0, 0x05}, kEnd})).bytes();
  // A wrong chunk tag or a missing second track ends the read after track 1 has completed. A
  // declared length past the data warns of garbage equal to the length minus the bytes read: 100 -
  // 4 = 96, and 0xFFFFFFFF - 4 = 4294967291. An event running past its chunk gives a size error,
  // after which only an end of track is still logged. Bytes after the end of track are warned
  // about, still delivered as events, and the read succeeds.
  runCases({
      {"wrong chunk tag where a track belongs",
       cat({header, track1, SmfBuilder().chunk("MTrX", 4, kEnd).bytes()}),
       0,
       false,
       {"0 0 0 Header(1,2,96)", "1 0 0 TrackStart(1,7,0)", "1 0 0 Program(0,5)",
        "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "error: missing midi track MTrk"}},
      {"fewer tracks than the header says",
       cat({header, track1}),
       0,
       false,
       {"0 0 0 Header(1,2,96)", "1 0 0 TrackStart(1,7,0)", "1 0 0 Program(0,5)",
        "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "error: unexpected end of file",
        "error: missing midi track MTrk"}},
      {"track length past the end of the file",
       cat({SmfBuilder().header(0, 1, 96).bytes(), SmfBuilder().chunk("MTrk", 100, kEnd).bytes()}),
       0,
       false,
       {"0 0 0 Header(0,1,96)", "1 0 0 TrackStart(1,100,-1)",
        "warning: 96 bytes garbage at end of track 1", "1 0 0 EndOfTrack()",
        "error: unexpected end of file", "error: unexpected end of file"}},
      {"track length 0xFFFFFFFF",
       cat({SmfBuilder().header(0, 1, 96).bytes(),
            SmfBuilder().chunk("MTrk", 0xFFFFFFFF, kEnd).bytes()}),
       0,
       false,
       {"0 0 0 Header(0,1,96)", "1 0 0 TrackStart(1,4294967295,-1)",
        "warning: 4294967291 bytes garbage at end of track 1", "1 0 0 EndOfTrack()",
        "error: unexpected end of file", "error: unexpected end of file"}},
      {"track length past the end, tracks not read",
       cat({SmfBuilder().header(0, 1, 96).bytes(), SmfBuilder().chunk("MTrk", 100, kEnd).bytes()}),
       MidiReadFlags::SkipTrackData,
       false,
       {"0 0 0 Header(0,1,96)", "1 0 0 TrackStart(1,100,-1)", "error: unexpected end of file"}},
      {"meta longer than its chunk",
       smf({{0x00, 0xFF, 0x01, 0x05, 'a', 'b'}}),
       0,
       false,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,6,-1)", "error: track 1 has wrong size"}},
      {"end of track longer than its chunk",
       smf({{0x00, 0xFF, 0x2F, 0x02}}),
       0,
       false,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,4,-1)", "error: track 1 has wrong size",
        "1 0 0 EndOfTrack()"}},
      {"bytes after the end of track are read as events",
       smf({cat({kEnd, {0x00, 0xC0, 0x05}})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,7,0)",
        "warning: 3 bytes garbage at end of track 1", "1 0 0 EndOfTrack()", "1 0 0 Program(0,5)",
        "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"only chunk headers",
       cat({header, track1, track1}),
       MidiReadFlags::SkipTrackData,
       true,
       {"0 0 0 Header(1,2,96)", "1 0 0 TrackStart(1,7,-1)", "1 0 0 TrackEnd(1)",
        "2 0 0 TrackStart(2,7,-1)", "2 0 0 TrackEnd(2)", "2 0 0 EndOfFile()"}},
  });
}

// A1 3C FF masks the pressure to 7 bits, giving 127. Controller 7 goes to onVolume, and every
// other controller, including balance under running status, reaches onControl. Program, note,
// velocity and control values of 0x80 or more are warned about and passed on unmasked. F2 05 01
// gives song position 0x05 + (0x01 << 7) = 133.
TEST(SmfReaderTest, ChannelMessagesAndRunningStatus) {
  // Running status survives a meta and a sysex, so 3E 40 is a second note on channel 0 and 3C 00
  // becomes a NoteOff. The 0x60 delta is 96 units, one quarter at division 96 at the default
  // 500000 microseconds, hence 500 ms. Under the raw flags a program change still arrives as
  // Program, and the raw tempo still sets the clock: 96 units at 1000000 microseconds give 1000
  // ms. A data byte without a prior status and status F1 are errors.
  runCases({
      {"running status across meta and sysex",
       smf({cat({{0x00, 0x90, 0x3C, 0x40},
                 {0x00, 0xFF, 0x01, 0x00},
                 {0x00, 0x3E, 0x40},
                 {0x60, 0xF0, 0x03, 0x01, 0x02, 0xF7},
                 {0x00, 0x3C, 0x00},  // velocity 0: a note-off
                 {0x00, 0x80, 0x3E, 0x10},
                 kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,28,0)", "1 0 0 NoteOn(0,60,64)",
        "1 0 0 Text(1,text,\"\")", "1 0 0 NoteOn(0,62,64)", "1 96 500 Sysex(01 02 F7)",
        "1 96 500 NoteOff(0,60,0)", "1 96 500 NoteOff(0,62,16)", "1 96 500 EndOfTrack()",
        "1 96 500 TrackEnd(1)", "1 96 500 EndOfFile()"}},
      {"every channel message and realtime",
       smf({cat({{0x00, 0xA1, 0x3C, 0xFF},  // masked to 7 bits
                 {0x00, 0xB2, 0x07, 0x64},  // volume
                 {0x00, 0x0A, 0x40},        // balance, running status: onControl
                 {0x00, 0xB2, 0x90, 0x01},  // controller 0x90 straight to onControl
                 {0x00, 0xC3, 0x80},        // program 0x80: warned, passed on
                 {0x00, 0xD4, 0x22},
                 {0x00, 0xE5, 0x7F, 0x40},
                 {0x00, 0xF2, 0x05, 0x01, 0x00, 0xF3, 0x07},
                 {0x00, 0xF6, 0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC, 0x00, 0xFE},
                 {0x00, 0x95, 0x80, 0x80},
                 kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)",
        "1 0 0 TrackStart(1,52,-2)",
        "1 0 0 PolyAftertouch(1,60,127)",
        "1 0 0 Volume(2,100)",
        "1 0 0 Control(2,10,64)",
        "1 0 0 Control(2,144,1)",
        "warning: invalid program used",
        "1 0 0 Program(3,128)",
        "1 0 0 Aftertouch(4,34)",
        "1 0 0 PitchBend(5,8319)",
        "1 0 0 SongPosition(133)",
        "1 0 0 SongSelect(7)",
        "1 0 0 TuneRequest()",
        "1 0 0 TimingClock()",
        "1 0 0 Start()",
        "1 0 0 Continue()",
        "1 0 0 Stop()",
        "1 0 0 ActiveSensing()",
        "warning: invalid note value used",
        "warning: invalid note velocity used",
        "1 0 0 NoteOn(5,128,128)",
        "1 0 0 EndOfTrack()",
        "1 0 0 TrackEnd(1)",
        "1 0 0 EndOfFile()"}},
      {"generic controls",
       smf({cat({{0x00, 0xB0, 0x07, 0x64}, kEnd})}),
       MidiReadFlags::GenericControls,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,8,0)", "1 0 0 Control(0,7,100)",
        "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"raw channel messages and system",
       smf({cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xB0, 0x07, 0x64, 0x00, 0xF8},
                 {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x60, 0xC0, 0x01}})}),
       MidiReadFlags::RawNotes | MidiReadFlags::RawControls | MidiReadFlags::RawSystem,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,20,0)", "1 0 0 Raw(144,3C 40)",
        "1 0 0 Raw(176,07 64)", "1 0 0 Raw(248)", "1 0 0 Raw(255,51 03 0F 42 40)",
        "1 96 1000 Program(0,1)", "1 96 1000 TrackEnd(1)", "1 96 1000 EndOfFile()"}},
      {"control value of 80 or more is warned and passed on",
       smf({cat({{0x00, 0xB0, 0x07, 0x80}, kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,8,0)", "warning: invalid control value used",
        "1 0 0 Volume(0,128)", "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"data byte without a status",
       smf({{0x00, 0x3C, 0x40}}),
       0,
       false,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,3,-1)", "error: illegal midi command 3C"}},
      {"undefined status",
       smf({{0x00, 0xF1, 0x00}}),
       0,
       false,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,3,-1)", "error: unexpected command byte F1"}},
      {"controller cut by the end of the file",
       cat({SmfBuilder().header(0, 1, 96).bytes(),
            SmfBuilder().chunk("MTrk", 4, {0x00, 0xB0, 0x07}).bytes()}),
       0,
       false,
       {"0 0 0 Header(0,1,96)", "1 0 0 TrackStart(1,4,0)", "error: unexpected end of file"}},
  });
}

// A delta of 0x4FFFFFF passes while 0x5000000 warns. Unless ReadOnAfterHugePause is set, the
// warning skips the rest of that track with no EndOfTrack or TrackEnd. The times are rounded down:
// 83886080 units * 500 / 96 = 436906666 ms, and 83886079 units give 436906661 ms. A delta whose
// continuation byte is never followed reports the end of file twice.
TEST(SmfReaderTest, DeltasAndTime) {
  runCases({
      {"huge delta skips the rest of its track",
       smf({cat({varLen(0x5000000), {0x90, 0x3C, 0x40}, kEnd}),
            cat({varLen(0x4FFFFFF), {0x90, 0x3C, 0x40}, kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,2,96)", "1 0 0 TrackStart(1,11,0)",
        "warning: Unrealistic large pause found", "2 0 0 TrackStart(2,11,0)",
        "2 83886079 436906661 NoteOn(0,60,64)", "2 83886079 436906661 EndOfTrack()",
        "2 83886079 436906661 TrackEnd(2)", "2 83886079 436906661 EndOfFile()"}},
      {"huge delta read on when asked",
       smf({cat({varLen(0x5000000), {0x90, 0x3C, 0x40}, kEnd})}),
       MidiReadFlags::ReadOnAfterHugePause,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,11,0)",
        "warning: Unrealistic large pause found", "1 83886080 436906666 NoteOn(0,60,64)",
        "1 83886080 436906666 EndOfTrack()", "1 83886080 436906666 TrackEnd(1)",
        "1 83886080 436906666 EndOfFile()"}},
      {"delta cut by the end of the file",
       smf({{0x00, 0xC0, 0x01, 0x81}}),
       0,
       false,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,4,0)", "1 0 0 Program(0,1)",
        "error: unexpected end of file", "error: unexpected end of file"}},
  });
}

// Sequence number 01 02 is 0x0102 = 258. The SMPTE byte 0x61 splits into rate 3 and hour 1, and
// key signature FD 01 is -3 and minor. A time signature power of 31 or 32, a key of 8, a time
// signature of length 3, and type 0x7F all fall back to Meta with their raw bytes. Text type 3 is
// named trackname and type 10 has no name.
TEST(SmfReaderTest, MetaEvents) {
  // A tempo shorter than 3 bytes goes to onMeta and leaves 500000 in force, so 64 units give 64 *
  // 500 / 96 = 333 ms. 80 02 is a two-byte encoding of length 2, and Raw shows both bytes. 03 D0
  // 90 is 250000 microseconds, so 96 units give 250 ms even with GenericMetas. The 1500-byte meta
  // arrives as LargeMeta at offset 22 + 5 = 27. A track without kEnd still ends the read
  // successfully.
  runCases({
      {"known metas",
       smf({cat({{0x00, 0xFF, 0x00, 0x02, 0x01, 0x02},
                 {0x00, 0xFF, 0x03, 0x00},
                 {0x00, 0xFF, 0x0A, 0x01, 'x'},
                 {0x00, 0xFF, 0x20, 0x01, 0x05},
                 {0x00, 0xFF, 0x21, 0x01, 0x02},
                 {0x00, 0xFF, 0x54, 0x05, 0x61, 0x02, 0x03, 0x04, 0x05},
                 {0x00, 0xFF, 0x58, 0x04, 0x06, 0x1E, 0x18, 0x08},  // power 30
                 {0x00, 0xFF, 0x58, 0x04, 0x06, 0x1F, 0x18, 0x08},  // power 31
                 {0x00, 0xFF, 0x58, 0x04, 0x06, 0x20, 0x18, 0x08},  // power 32
                 {0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01},
                 {0x00, 0xFF, 0x59, 0x02, 0x08, 0x00},  // out of range
                 {0x00, 0xFF, 0x58, 0x03, 0x04, 0x02, 0x18},
                 {0x00, 0xFF, 0x7F, 0x02, 0x43, 0x7B},
                 kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,87,-1)", "1 0 0 SequenceNumber(258)",
        "1 0 0 Text(3,trackname,\"\")", "1 0 0 Text(10,,\"x\")", "1 0 0 ChannelPrefix(5)",
        "1 0 0 PortPrefix(2)", "1 0 0 SmpteOffset(3,1,2,3,4,5)",
        "1 0 0 TimeSignature(6,1073741824,24,8)", "1 0 0 Meta(88,06 1F 18 08)",
        "1 0 0 Meta(88,06 20 18 08)", "1 0 0 KeySignature(-3,1)", "1 0 0 Meta(89,08 00)",
        "1 0 0 Meta(88,04 02 18)", "1 0 0 Meta(127,43 7B)", "1 0 0 EndOfTrack()",
        "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"short tempo keeps the tempo",  // 0F 42 and the next delta would be 1000000
       smf({cat({{0x00, 0xFF, 0x51, 0x02, 0x0F, 0x42}, {0x40, 0xC0, 0x01}, kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,13,0)", "1 0 0 Meta(81,0F 42)",
        "1 64 333 Program(0,1)", "1 64 333 EndOfTrack()", "1 64 333 TrackEnd(1)",
        "1 64 333 EndOfFile()"}},
      {"raw short tempo in a five-byte record keeps the tempo",  // 80 02: length 2
       smf({cat({{0x00, 0xFF, 0x51, 0x80, 0x02, 0x0F, 0x42}, {0x40, 0xC0, 0x01}, kEnd})}),
       MidiReadFlags::RawSystem,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,14,0)", "1 0 0 Raw(255,51 80 02 0F 42)",
        "1 64 333 Program(0,1)", "1 64 333 Raw(255,2F 00)", "1 64 333 TrackEnd(1)",
        "1 64 333 EndOfFile()"}},
      {"short tempo at the very end of the file",
       smf({{0x00, 0xC0, 0x01, 0x00, 0xFF, 0x51, 0x01, 0x0F}}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,8,0)", "1 0 0 Program(0,1)",
        "1 0 0 Meta(81,0F)", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"tempo cut by the end of the file",
       cat({SmfBuilder().header(0, 1, 96).bytes(),
            SmfBuilder().chunk("MTrk", 7, {0x00, 0xFF, 0x51, 0x03, 0x07}).bytes()}),
       0,
       false,
       {"0 0 0 Header(0,1,96)", "1 0 0 TrackStart(1,7,-1)", "error: unexpected end of file"}},
      {"generic metas still track the tempo",
       smf({cat({{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, {0x60, 0xC0, 0x01}, kEnd})}),
       MidiReadFlags::GenericMetas,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,14,0)", "1 0 0 Meta(81,03 D0 90)",
        "1 96 250 Program(0,1)", "1 96 250 EndOfTrack()", "1 96 250 TrackEnd(1)",
        "1 96 250 EndOfFile()"}},
      {"meta larger than a window",
       smf({cat({{0x00, 0xFF, 0x05}, varLen(1500), Bytes(1500, 'l'), kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,1509,-1)", "1 0 0 LargeMeta(5,27,1500)",
        "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
  });
}

// The reset and exit messages each reach their own handler unless NoSysexRecognition is set, and a
// near miss with device 10 stays a plain Sysex. Large offsets are worked out as 22 + the 00 F0
// bytes + two length bytes = 26, and the second packet starts at 26 + 2000 + 4 = 2030. In the F7
// case the first event takes 8 bytes, so its large packet sits at 30 + 4 = 34.
TEST(SmfReaderTest, SystemExclusive) {
  // Carries no delta of its own, so each use puts a 00 before it.
  const Bytes gsReset = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  // An F0 record ending in F7 at its stored length is a whole Sysex, and one whose stored length
  // stops short of an F7 is a SysexF0 packet. F7 records are SysexF7 even when they hold status
  // bytes, and they leave running status intact. When the byte at the stored length is not F7, the
  // reader measures to the first F7 and the length byte shows up in the data, with a warning first
  // if the length also ran past the chunk. A length that never terminates, or data cut by the
  // chunk end, is an end-of-track error.
  runCases({
      {"standard messages and a near miss",
       smf({cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                 {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x03, 0xF7},
                 {0x00},
                 gsReset,
                 {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7},
                 {0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
                 {0x00, 0xF0, 0x05, 0x7E, 0x10, 0x09, 0x01, 0xF7},  // GM takes device 7F only
                 kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,65,-1)", "1 0 0 GmReset()", "1 0 0 Gm2Reset()",
        "1 0 0 GsReset()", "1 0 0 GsExit()", "1 0 0 XgReset()", "1 0 0 Sysex(7E 10 09 01 F7)",
        "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"no recognition",
       smf({cat({{0x00}, gsReset, kEnd})}),
       MidiReadFlags::NoSysexRecognition,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,17,-1)",
        "1 0 0 Sysex(41 10 42 12 40 00 7F 00 41 F7)", "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)",
        "1 0 0 EndOfFile()"}},
      {"no recognition, raw: each packet with its own status",
       smf({cat({{0x00, 0xF0, 0x02, 0x01, 0xF7}, {0x00, 0xF7, 0x02, 0x01, 0xF7}, kEnd})}),
       MidiReadFlags::NoSysexRecognition | MidiReadFlags::RawSystem,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,14,-1)", "1 0 0 Raw(240,01 F7)",
        "1 0 0 Raw(247,01 F7)", "1 0 0 Raw(255,2F 00)", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"data bytes of 80 or more: one warning, F0 messages only, never for the last byte",
       smf({cat({{0x00, 0xF0, 0x04, 0x01, 0x80, 0x81, 0xF7},
                 {0x00, 0xF7, 0x03, 0x80, 0x81, 0xF7},
                 {0x00, 0xF0, 0x01, 0xF7},
                 kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,21,-1)",
        "warning: invalid sysex data value used", "1 0 0 SysexF0(01 80 81 F7)",
        "1 0 0 SysexF7(80 81 F7)", "1 0 0 Sysex(F7)", "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)",
        "1 0 0 EndOfFile()"}},
      {"empty message",
       smf({cat({{0x00, 0xF0, 0x00, 0x00, 0xC0, 0x01}, kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,10,0)", "1 0 0 SysexF0()", "1 0 0 Program(0,1)",
        "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"measured to its F7",
       smf({cat({{0x00, 0xF0, 0x05, 0x41, 0x42, 0xF7, 0x00, 0xC0, 0x01}, kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,13,0)", "1 0 0 Sysex(05 41 42 F7)",
        "1 0 0 Program(0,1)", "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"an F7 before the closing F7: kept as stored, whatever its size",
       smf({cat({{0x00, 0xF0, 0x05, 0x41, 0xF7, 0x42, 0x43, 0xF7},
                 {0x00, 0xF0},
                 varLen(2000),
                 Bytes(1000, 0x11),
                 {0xF7},
                 Bytes(998, 0x12),
                 {0xF7},
                 kEnd})}),
       MidiReadFlags::NoSysexRecognition,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,2016,-1)",
        "warning: invalid sysex data value used", "1 0 0 SysexF0(41 F7 42 43 F7)",
        "1 0 0 LargePacket(34,2000)", "1 0 0 EndOfTrack()", "1 0 0 TrackEnd(1)",
        "1 0 0 EndOfFile()"}},
      {"without F7: a packet of its stored length",
       smf({{0x00, 0xF0, 0x03, 0x01, 0x02, 0x03, 0x00, 0xC0, 0x01}}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,9,0)", "1 0 0 SysexF0(01 02 03)",
        "1 0 0 Program(0,1)", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"an F0 packet, two F7 continuations, a note",
       smf({cat({{0x00, 0xF0, 0x03, 0x43, 0x12, 0x00},
                 {0x10, 0xF7, 0x02, 0x07, 0x08},
                 {0x10, 0xF7, 0x02, 0x09, 0xF7},
                 {0x00, 0x90, 0x3C, 0x40},
                 kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,24,0)", "1 0 0 SysexF0(43 12 00)",
        "1 16 83 SysexF7(07 08)", "1 32 166 SysexF7(09 F7)", "1 32 166 NoteOn(0,60,64)",
        "1 32 166 EndOfTrack()", "1 32 166 TrackEnd(1)", "1 32 166 EndOfFile()"}},
      {"an F7 escape holding status bytes",
       smf({cat({{0x00, 0xF7, 0x02, 0xF3, 0x01},
                 {0x00, 0x90, 0x3C, 0x40},
                 {0x60, 0x80, 0x3C, 0x00},
                 {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                 kEnd})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,25,0)", "1 0 0 SysexF7(F3 01)",
        "1 0 0 NoteOn(0,60,64)", "1 96 500 NoteOff(0,60,0)", "1 96 500 GmReset()",
        "1 96 500 EndOfTrack()", "1 96 500 TrackEnd(1)", "1 96 500 EndOfFile()"}},
      {"length past the chunk end: the search still finds the F7",
       smf({cat({{0x00, 0xF0, 0x7F, 0x41, 0x42, 0xF7}, {0x00, 0xC0, 0x01}})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,9,0)", "warning: end of sysex not found",
        "1 0 0 Sysex(7F 41 42 F7)", "1 0 0 Program(0,1)", "1 0 0 TrackEnd(1)",
        "1 0 0 EndOfFile()"}},
      {"without F7 and without a length: cut by the chunk end",
       smf({{0x00, 0xF0, 0x81, 0x82, 0x83, 0x84}}),
       0,
       false,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,6,-1)", "error: unexpected end of track"}},
      {"stored length cut by the chunk end",
       smf({{0x00, 0xF0, 0x05, 0x41, 0x42}, kEnd}),
       0,
       false,
       {"0 0 0 Header(1,2,96)", "1 0 0 TrackStart(1,5,-1)", "error: unexpected end of track"}},
      {"only the stored length before the chunk end",
       smf({{0x00, 0xF0, 0x05}, kEnd}),
       0,
       false,
       {"0 0 0 Header(1,2,96)", "1 0 0 TrackStart(1,3,-1)", "error: unexpected end of track"}},
      {"larger than a window",
       smf({cat({{0x00, 0xF0}, varLen(2000), Bytes(1999, 0x11), {0xF7}, {0x00, 0xC0, 0x01}})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,2007,-1)", "1 0 0 LargeSysex(26,2000)",
        "1 0 0 Program(0,1)", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"larger than a window, raw",
       smf({cat({{0x00, 0xF0}, varLen(2000), Bytes(1999, 0x11), {0xF7}})}),
       MidiReadFlags::RawSystem,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,2004,-1)", "1 0 0 LargeRaw(240,26,2000)",
        "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
      {"packets larger than a window",
       smf({cat({{0x00, 0xF0},
                 varLen(2000),
                 Bytes(2000, 0x11),
                 {0x00, 0xF7},
                 varLen(1500),
                 Bytes(1500, 0xF3)})}),
       0,
       true,
       {"0 0 0 Header(1,1,96)", "1 0 0 TrackStart(1,3508,-1)", "1 0 0 LargePacket(26,2000)",
        "1 0 0 LargePacket(2030,1500)", "1 0 0 TrackEnd(1)", "1 0 0 EndOfFile()"}},
  });
}

// The clock of a track stops the read where an event's time no longer fits
// 32 bits of milliseconds (here after 9 * 0x4FFFFFF units at 120 beats per
// minute), instead of wrapping round.
TEST(SmfReaderTest, TimesBeyond32BitsEndTheRead) {
  // Ten deltas of 0x4FFFFFF, each followed by an empty meta of type 0x7F. This keeps every delta
  // just below the huge-pause warning, so only the clock can stop the read.
  Bytes track;
  for (int i = 0; i < 10; ++i) track = cat({track, varLen(0x4FFFFFF), {0xFF, 0x7F, 0x00}});
  Recorder reader;
  EXPECT_FALSE(reader.readBytesOf(smf({track})));
  ASSERT_GE(reader.log.size(), 2u);
  // After nine deltas the clock reads 754974711 units * 500 / 96 = 3932159953 ms, which is below
  // 2^32. The tenth would reach 4369066614 ms, so the error comes instead of a tenth Meta.
  EXPECT_EQ(reader.log[reader.log.size() - 2], "1 754974711 3932159953 Meta(127)");
  EXPECT_EQ(reader.log.back(), "error: event time beyond 32 bits");
}

TEST(SmfReaderTest, LargeEventBytesAreReachable) {
  class LargeSysexReader : public Recorder {
   public:
    // fileBytes turns the reported offset and length back into a span of the file. The span is
    // kept and compared only after read() returns, so the test relies on it still viewing those
    // bytes then.
    void onLargeSysex(int64_t offset, uint32_t length, SysexKind) override {
      bytes = fileBytes(offset, length);
    }
    std::span<const uint8_t> bytes;
  };
  LargeSysexReader reader;
  // The 1999 data bytes plus the closing F7 make up the stored 2000 bytes, which the span must
  // match exactly.
  Bytes data = cat({Bytes(1999, 0x11), {0xF7}});
  Bytes file = smf({cat({{0x00, 0xF0}, varLen(2000), data, kEnd})});
  ASSERT_TRUE(reader.readBytesOf(file));
  EXPECT_EQ(Bytes(reader.bytes.begin(), reader.bytes.end()), data);
}

TEST(SmfReaderTest, PrefixesAndDeviceNamesBelongToTheirTrack) {
  class StateReader : public MidiRead {
   public:
    // Reads port, channelPrefix and deviceName from the reader at the moment of each note, showing
    // the state that applies to that event.
    void onNoteOn(int, int, int) override {
      seen.push_back(std::to_string(port) + " " + std::to_string(channelPrefix) + " " +
                     (deviceName ? *deviceName : "-"));
    }
    std::vector<std::string> seen;
  };
  StateReader reader;
  // Track 1 sets port 2, channel prefix 5 and a device name whose meta data ends in a zero byte.
  // Track 2 sets none of them.
  reader.openMemory(smf({cat({{0x00, 0xFF, 0x21, 0x01, 0x02},
                              {0x00, 0xFF, 0x20, 0x01, 0x05},
                              {0x00, 0xFF, 0x09, 0x04, 'S', 'y', 'n', 0x00},
                              {0x00, 0x90, 0x3C, 0x40},
                              kEnd}),
                         cat({{0x00, 0x90, 0x3C, 0x40}, kEnd})}));
  ASSERT_TRUE(reader.read());
  // The second track sees port 0, channel prefix -1 and no device name, so all three reset when a
  // track starts. The device name is compared as "Syn", without the trailing zero byte.
  EXPECT_EQ(reader.seen, (std::vector<std::string>{"2 5 Syn", "0 -1 -"}));
}

TEST(SmfReaderTest, MillisecondsFollowTheTempoAcrossTracks) {
  // 24 single units at 500000 us per quarter and 480 per quarter: 25 ms.
  Bytes ticks;
  // Each pair is a one-unit delta and an active sensing byte, so the clock advances one unit at a
  // time.
  for (int i = 0; i < 24; ++i) ticks = cat({ticks, {0x01, 0xFE}});
  class Clock : public MidiRead {
   public:
    // Records the clock at each track end, after the track's last delta has been added.
    void onTrackEnd(int) override { times.push_back(std::to_string(currentMs)); }
    std::vector<std::string> times;
  };
  Clock reader;
  reader.openMemory(SmfBuilder()
                        .header(1, 2, 480)
                        .track(cat({ticks, {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, kEnd}))
                        .track(cat({{0x83, 0x60, 0xFE}, kEnd}))  // 480 units at the new tempo
                        .bytes());
  ASSERT_TRUE(reader.read());
  // The second track gives 250 ms and not 25 + 456 units at the new tempo = 262 ms. All 480 of its
  // units are timed at the tempo the first track left, so the clock uses the last tempo read
  // rather than the tempo in force at each unit.
  EXPECT_EQ(reader.times, (std::vector<std::string>{"25", "250"}));
}

TEST(SmfReaderTest, PitchBendRangeDefaultSendsTheParameterSequence) {
  Recorder reader;
  reader.logDeltas = true;
  // Called directly with no file read, so track, unit and ms are all 0. The default sends
  // controllers 101 and 100 with value 0, then controller 6 with the range, each step after a zero
  // Delta.
  reader.onPitchBendRange(3, 12);
  EXPECT_EQ(reader.log, (Log{"0 0 0 Control(3,101,0)", "0 0 0 Delta(0)", "0 0 0 Control(3,100,0)",
                             "0 0 0 Delta(0)", "0 0 0 Control(3,6,12)"}));
}

TEST(SmfReaderTest, HandlersCanStopATrackOrTheRead) {
  class Stopper : public Recorder {
   public:
    // stopTrack ends the current track at once, so Program 9 and TrackEnd(1) never appear.
    // abortRead ends the whole read with false and no error message, so track 3 is never started.
    void onProgram(int channel, int program) override {
      Recorder::onProgram(channel, program);
      if (program == 1) stopTrack = true;
      if (program == 2) abortRead = true;
    }
  };
  Bytes file =
      smf({cat({{0x00, 0xC0, 0x01, 0x00, 0xC0, 0x09}, kEnd}),
           cat({{0x00, 0xC0, 0x02, 0x00, 0xC0, 0x09}, kEnd}), cat({{0x00, 0xC0, 0x09}, kEnd})});
  Stopper reader;
  EXPECT_FALSE(reader.readBytesOf(file));
  EXPECT_EQ(reader.log,
            (Log{"0 0 0 Header(1,3,96)", "1 0 0 TrackStart(1,10,0)", "1 0 0 Program(0,1)",
                 "2 0 0 TrackStart(2,10,0)", "2 0 0 Program(0,2)"}));
}

TEST(SmfReaderTest, ProgressFollowsTheFileOffsetAndEndsAt100) {
  class ProgressLog : public MidiRead {
   public:
    void onProgress(int percent) override { percents.push_back(percent); }
    std::vector<int> percents;
  };
  // 32 bytes: events start at offsets 22, 25 and 28.
  ProgressLog small;
  small.openMemory(smf({cat({{0x00, 0xC0, 0x01, 0x00, 0xC0, 0x02}, kEnd})}));
  ASSERT_TRUE(small.read());
  // Percent is offset * 100 / size rounded down: 22 of 32 gives 68, 25 gives 78 and 28 gives 87.
  // The final 100 comes once, at the end.
  EXPECT_EQ(small.percents, (std::vector<int>{68, 78, 87, 100}));

  // Past 21 MB, offset * 100 no longer fits 32 bits.
  ProgressLog large;
  // Passes kReadWindow explicitly, as readBytesOf does. The one event after the 22000000-byte text
  // must report 99, so the product has to be computed without 32-bit overflow.
  large.openMemory(
      smf({cat(
          {{0x00, 0xFF, 0x01}, varLen(22000000), Bytes(22000000, 't'), {0x00, 0xC0, 0x01}, kEnd})}),
      MidiBuffer::kReadWindow);
  ASSERT_TRUE(large.read());
  EXPECT_EQ(large.percents, (std::vector<int>{99, 100}));
}

TEST(SmfReaderTest, DefaultHugePausePrintsAWarning) {
  // A bare MidiRead with no overrides. Its warning goes to stderr with the "warning: " prefix and
  // " in " followed by an empty name, and the read still succeeds.
  MidiRead reader;
  reader.openMemory(smf({cat({varLen(0x5000000), {0xC0, 0x01}, kEnd})}));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(reader.read());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: Unrealistic large pause found in \n");
}

TEST(SmfReaderTest, MutatedFilesAlwaysFinish) {
  // Two seeds. The first has tempo, time signature, notes under running status, a recognized
  // reset, a controller, a text and a pitch bend across two tracks. The second has a 1500-byte
  // sysex and an 1100-byte text meta.
  const std::vector<Bytes> seeds = {
      smf({cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04,
                 0x04, 0x02, 0x18, 0x08, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00},
                kEnd}),
           cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xB0, 0x07,
                 0x64, 0x00, 0xFF, 0x05, 0x02, 'l',  'a',  0x10, 0xE0, 0x00, 0x40},
                kEnd})}),
      smf({cat({{0x00, 0xF0},
                varLen(1500),
                Bytes(1499, 0x22),
                {0xF7},
                {0x00, 0xFF, 0x01},
                varLen(1100),
                Bytes(1100, 't'),
                kEnd})}),
  };
  // The fixed seed makes all 3000 rounds identical on every run, so any failure can be replayed.
  std::mt19937 random(20261213);
  for (int round = 0; round < 3000; ++round) {
    // Alternates between the seeds, each round starting from an unedited copy.
    Bytes file = seeds[round % seeds.size()];
    // Each file gets between 1 and 4 edits.
    int edits = 1 + random() % 4;
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % file.size();
      // The four kinds of edit are: flip one bit, cut the file at a position, set a random byte,
      // or set a byte to 0xFF or 0x00.
      switch (random() % 4) {
        case 0:
          file[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1:
          file.resize(at);
          break;
        case 2:
          file[at] = static_cast<uint8_t>(random());
          break;
        default:  // a length field gets an extreme value
          file[at] = (random() % 2) ? 0xFF : 0x00;
          break;
      }
      // Stops editing once the file is empty, since random() % file.size() would then divide by
      // zero.
      if (file.empty()) break;
    }
    // The three flag sets cover the decoded event path, raw output with unrecognized sysex, and
    // generic metas.
    for (int flags : {0, MidiReadFlags::RawSystem | MidiReadFlags::NoSysexRecognition,
                      MidiReadFlags::GenericMetas}) {
      Recorder reader;
      reader.readBytesOf(file, flags);  // completes; the sanitizers watch the bytes
    }
  }
}

}  // namespace

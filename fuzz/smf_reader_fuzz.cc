// Reads arbitrary bytes as a MIDI file under several flag sets, with handlers
// that touch every argument and every byte they are given, so that the
// sanitizers see any read outside the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "midi/midi_read.h"

namespace {

// Overrides each handler to fold every argument into `sum`, along with every byte of each span,
// each file range and the device name. A wrong pointer, offset or length given to a handler is
// then actually read, where the sanitizers can see it.
class TouchingReader : public MidiRead {
 public:
  void error(std::string_view message) override { sum += message.size(); }
  void warning(std::string_view message) override { sum += message.size(); }

  void onHeader(int f, int n, int d) override { sum += f + n + d; }
  void onTrackStart(int t, uint32_t length, int channel) override { sum += t + length + channel; }
  void onTrackEnd(int t) override { sum += t; }
  void onDelta(uint32_t delta) override { sum += delta + currentUnit + currentMs; }
  void onHugePause(uint32_t delta) override { sum += delta; }
  void onProgress(int percent) override { sum += percent; }
  void onRawEvent(int status, std::span<const uint8_t> bytes) override {
    sum += status + touch(bytes);
  }
  void onLargeRawEvent(int status, int64_t offset, uint32_t length) override {
    // Large events arrive as an offset and length in the file rather than as bytes, so the range
    // is fetched with fileBytes and summed like any other span.
    sum += status + touch(fileBytes(offset, length));
  }
  void onLargeMeta(int type, int64_t offset, uint32_t length) override {
    sum += type + touch(fileBytes(offset, length));
  }
  void onLargeSysex(int64_t offset, uint32_t length, SysexKind kind) override {
    sum += touch(fileBytes(offset, length)) + static_cast<int>(kind);
  }
  void onMeta(int type, std::span<const uint8_t> data) override { sum += type + touch(data); }
  void onText(int type, std::string_view name, std::span<const uint8_t> data) override {
    sum += type + name.size() + touch(data) + (deviceName ? deviceName->size() : 0);
  }
  void onSysex(std::span<const uint8_t> data, SysexKind kind) override {
    sum += touch(data) + isKnownSysex(data) + static_cast<int>(kind);
  }
  void onNoteOn(int c, int k, int v) override { sum += c + k + v + port + channelPrefix; }
  void onNoteOff(int c, int k, int v) override { sum += c + k + v; }
  void onControl(int c, int n, int v) override { sum += c + n + v; }
  void onTimeSignature(int n, uint32_t d, int c, int q) override { sum += n + d + c + q; }
  void onSmpteOffset(int a, int b, int c, int d, int e, int f) override {
    sum += a + b + c + d + e + f;
  }

  // Running total that gives every handler's reads a result to feed. Its value is never tested.
  uint64_t sum = 0;

 private:
  // Adds up the bytes so that each one is loaded. An empty span gives 0.
  static uint64_t touch(std::span<const uint8_t> bytes) {
    uint64_t total = 0;
    for (uint8_t byte : bytes) total += byte;
    return total;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same input is read once per flag set, so that the paths that depend on the flags are all
  // reached. The first set is the reader's behaviour with no flags.
  static const int kFlagSets[] = {
      0,
      MidiReadFlags::RawSystem | MidiReadFlags::NoSysexRecognition | MidiReadFlags::RawNotes,
      MidiReadFlags::GenericMetas | MidiReadFlags::GenericControls,
      MidiReadFlags::RawSystem,
  };
  for (int flags : kFlagSets) {
    // A fresh reader for each flag set, so that nothing left by one read carries into the next.
    TouchingReader reader;
    // The reader works straight from the fuzz bytes in memory, with no file on disk.
    reader.openMemory(std::span<const uint8_t>(data, size), MidiBuffer::kReadWindow);
    reader.flags = flags;
    reader.read();
  }
  return 0;
}

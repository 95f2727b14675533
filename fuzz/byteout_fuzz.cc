// Arbitrary bytes through the reader's primitives and through byteout's
// listing, as a file in memory read through the usual 1024-byte window.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "midi/midi_read.h"
#include "tools/dump/hex_dump_writer.h"

namespace {

// Keeps the reader's messages off standard error, which would otherwise
// slow every run down to the speed of the terminal.
class QuietReader : public MidiRead {
 public:
  void error(std::string_view) override {}
  void warning(std::string_view) override {}
};

std::FILE* sink() {
  static std::FILE* const file = std::fopen("/dev/null", "w");
  return file;
}

// Walks the bytes with the primitives the way a track parser would: a delta,
// a status, then whatever the status says, until something fails.
void walkPrimitives(std::span<const uint8_t> data) {
  QuietReader reader;
  reader.openMemory(data, MidiBuffer::kReadWindow);
  int64_t header = reader.findHeader();
  if (header < 0) return;
  reader.skip(8);
  reader.readUInt16();
  reader.readUInt16();
  uint32_t division = reader.readUInt16();
  reader.division1000 = division * 1000;
  uint32_t remainder = 0, ms = 0;
  while (!reader.abortRead && reader.peek(4) != nullptr) {
    reader.skip(4);
    int64_t length = reader.readUInt32();
    int64_t end = reader.position + length;
    reader.scanTrackChannel(static_cast<uint32_t>(length));
    while (!reader.abortRead && reader.position < end) {
      reader.accumulateMs(reader.readVarLen(), remainder, ms, 500000);
      int status = reader.readByte();
      if (status == 0xF0 || status == 0xF7) {
        int64_t sysex = reader.readSysexLength(end - reader.position);
        if (sysex > 0) reader.readBytes(static_cast<uint32_t>(sysex));
      } else if (status == 0xFF) {
        int type = reader.readByte();
        uint32_t size = reader.readVarLen();
        const uint8_t* text = reader.readBytes(size);
        if (text != nullptr && type == 9) rawMetaDeviceName({text, size});
        if (text != nullptr) makeDeviceName({text, size});
      } else if (status >= 0) {
        reader.readUInt24();
      }
      reader.stopTrack = false;
    }
    reader.position = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  walkPrimitives(bytes);

  QuietReader reader;
  reader.openMemory(bytes, MidiBuffer::kReadWindow);
  HexDumpWriter writer(reader, sink(), "fuzz.mid");
  writer.dumpMidiFile();
  writer.flush();
  return 0;
}

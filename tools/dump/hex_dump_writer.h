// Writes the annotated hexadecimal listing of a Standard MIDI File: the header
// chunk, each track chunk header and one line per event with its offset, its
// bytes as stored and a short comment. Problems found in the file's content
// are written into the listing where they show.
#ifndef TOOLS_DUMP_HEX_DUMP_WRITER_H_
#define TOOLS_DUMP_HEX_DUMP_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class MidiRead;

class HexDumpWriter {
 public:
  // Lists the file that `reader` has open, from its read position, into
  // `out`. `inputName` is the name written in the first line and in the
  // "not a midi file" message. REQUIRES: `reader` and `out` outlive the
  // writer; nobody else moves the reader's position meanwhile.
  HexDumpWriter(MidiRead& reader, std::FILE* out, std::string_view inputName);
  HexDumpWriter(const HexDumpWriter&) = delete;
  HexDumpWriter& operator=(const HexDumpWriter&) = delete;

  // Writes the whole listing. Returns true when every byte of every counted
  // track was listed; false when the content ended the listing (the reason is
  // in the listing) or a read failed (the reader has printed its error). The
  // listing written so far stays in the output either way. Call `flush`
  // afterwards.
  bool dumpMidiFile();

  // Writes the event lines of one track chunk whose data starts at the read
  // position and holds `byteCount` bytes. Returns false when the listing must
  // stop; on success the read position is the chunk's end.
  bool dumpTrackEvents(int64_t byteCount);

  // Hands the buffered listing to `out`. Returns false when this or any
  // earlier write to `out` failed; errno then holds the reason.
  bool flush();

 private:
  // Writes the variable-length number at the read position as its raw bytes
  // and moves past it; returns its value, or -1 when the file ended.
  int64_t printVarLen();
  // Writes the next n bytes as " %02X" each, reading them in window-sized
  // pieces. False when n exceeds the file size (the listing says so) or the
  // file ends.
  bool printDataBytes(int64_t n);
  // Writes the next n bytes as characters, non-printable ones as blanks.
  bool printTextBytes(int64_t n);
  // Lists the format, track count and division fields of the header and
  // keeps the first two.
  bool printHeaderFields();
  void printHexBytes(const uint8_t* bytes, size_t n, bool withBlanks);

  // One event of a track; returns false when the listing must stop.
  bool dumpEvent(int64_t chunkEnd, int& runningStatus, int& lastChannel);
  bool dumpChannelMessage(int status);
  bool dumpSysex(int64_t chunkEnd);
  bool dumpMeta();

  void write(std::string_view text) { pending_.append(text); }
  void writeHexByte(uint8_t byte);
  void writeOffset(int64_t offset);

  MidiRead& reader_;
  std::FILE* out_;
  std::string inputName_;
  std::string pending_;
  bool writeFailed_ = false;
  int format_ = 0;
  int trackCount_ = 0;
};

#endif  // TOOLS_DUMP_HEX_DUMP_WRITER_H_

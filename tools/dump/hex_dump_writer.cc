/*
 * Lists the raw bytes of a standard MIDI file in hex: the header chunk, then every track event
 * with its file offset, delta-time bytes, status, data bytes and a comment that names its kind.
 * dumpMidiFile walks the chunks, dumpTrackEvents walks one track chunk, and dumpEvent picks
 * dumpChannelMessage, dumpSysex, dumpMeta or the system-message table by status. All reading goes
 * through reader_, whose position, abortRead flag and readBytes/bytesAt calls decide how far the
 * listing gets. Text collects in pending_ and goes to out_ in blocks through flush. Once a write
 * fails, writeFailed_ stays set and later text is dropped. Malformed input puts a message into the
 * listing and makes the walk return false.
 */
#include "tools/dump/hex_dump_writer.h"

#include <algorithm>
#include <cstring>

#include "midi/midi_read.h"

namespace {

// The listing is assembled in memory and handed to the stream in blocks of
// about this size.
constexpr size_t kFlushThreshold = 64 * 1024;

// Upper-case digits, indexed by a nibble value 0 to 15.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Reads `count` bytes, most significant first: {00 00 00 06} with count 4 gives 6. A count above 4
// would shift the first bytes out of the 32-bit result.
uint32_t bigEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Only the upper nibble of the status is checked, so any channel gives the same comment. A note-on
// (9x) with velocity 0 counts as a note off. Control changes (Bx) are the only messages that reach
// the second switch, which names some controllers by number and calls all others "control".
const char* channelComment(int status, int data1, int data2) {
  switch (status >> 4) {
    case 0x8:
      return "note off";
    case 0x9:
      return data2 == 0 ? "note off" : "note on";
    case 0xA:
      return "poly aftertouch";
    case 0xC:
      return "program";
    case 0xD:
      return "aftertouch";
    case 0xE:
      return "pitch bend";
  }
  switch (data1) {
    case 0:
      return "high bank";
    case 1:
      return "wheel";
    case 2:
      return "breath";
    case 4:
      return "foot";
    case 5:
      return "portamentotime";
    case 6:
      return "data";
    case 7:
      return "volume";
    case 10:
      return "balance";
    case 11:
      return "expression";
    case 32:
      return "lowbank";
    case 64:
      return "hold";
    case 91:
      return "reverb";
    case 93:
      return "chorus";
    case 96:
      return "datainc";
    case 97:
      return "datadec";
  }
  return "control";
}

// Types 0 to 7 have their own names and 8 to 15 are generic text. The type comes from readByte
// after a failure check, so it is never negative here.
const char* metaComment(int type) {
  static const char* const kTextTypes[] = {"sequence number", "text",  "copyright", "trackname",
                                           "instrument",      "lyric", "marker",    "cue point"};
  if (type < 8) return kTextTypes[type];
  if (type < 16) return "meta text";
  switch (type) {
    case 47:
      return "end of track";
    case 81:
      return "tempo";
    case 84:
      return "smpte timecode";
    case 88:
      return "tact";
    case 89:
      return "key";
  }
  return "meta";
}

// System messages other than system exclusive: their data byte count and
// comment; a null comment marks a status that is no MIDI command.
struct SystemMessage {
  int dataBytes;
  const char* comment;
};

// F2 carries two data bytes, F3 one, and the rest none. Statuses not listed, such as F1, F4, F5,
// F9 and FD, get a null comment. F0, F7 and FF are handled before this table is consulted.
SystemMessage systemMessage(int status) {
  switch (status) {
    case 0xF2:
      return {2, "song pos"};
    case 0xF3:
      return {1, "song select"};
    case 0xF6:
      return {0, "tune request"};
    case 0xF8:
      return {0, "clock"};
    case 0xFA:
      return {0, "start"};
    case 0xFB:
      return {0, "continue"};
    case 0xFC:
      return {0, "stop"};
    case 0xFE:
      return {0, "active sense"};
  }
  return {0, nullptr};
}

}  // namespace

HexDumpWriter::HexDumpWriter(MidiRead& reader, std::FILE* out, std::string_view inputName)
    : reader_(reader), out_(out), inputName_(inputName) {
  // Flushes happen only after pending_ has passed the threshold, so the buffer gets room for one
  // block plus the text that overshoots it.
  pending_.reserve(kFlushThreshold + 4096);
}

// pending_ is cleared even after a failed write, so its memory stays bounded. Each call after the
// first failure returns false without writing.
bool HexDumpWriter::flush() {
  if (!pending_.empty() && !writeFailed_) {
    if (std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size()) {
      writeFailed_ = true;
    }
  }
  pending_.clear();
  return !writeFailed_;
}

void HexDumpWriter::writeHexByte(uint8_t byte) {
  pending_.push_back(kHexDigits[byte >> 4]);
  pending_.push_back(kHexDigits[byte & 0xF]);
}

// For example 0x1A prints as "001A: " and 0x12345 as "12345: ". Digits are made from the lowest
// nibble upward and then copied out in reverse.
void HexDumpWriter::writeOffset(int64_t offset) {
  // At least four digits, more when the offset needs them.
  char digits[16];
  int count = 0;
  uint64_t value = static_cast<uint64_t>(offset);
  do {
    digits[count++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count < 4) digits[count++] = '0';
  while (count > 0) pending_.push_back(digits[--count]);
  pending_.append(": ");
}

// With blanks, each byte gets a leading blank, the first included: {41 90} prints as " 41 90".
// Without blanks the bytes are run together.
void HexDumpWriter::printHexBytes(const uint8_t* bytes, size_t n, bool withBlanks) {
  for (size_t i = 0; i < n; ++i) {
    if (withBlanks) pending_.push_back(' ');
    writeHexByte(bytes[i]);
  }
}

// After readVarLen has moved the position, the bytes it consumed are fetched again from `start`
// and printed as they stand in the file. For example "8100" prints and returns 128. The result is
// -1 when the read aborted or consumed nothing.
int64_t HexDumpWriter::printVarLen() {
  int64_t start = reader_.position;
  uint32_t value = reader_.readVarLen();
  int64_t length = reader_.position - start;
  if (reader_.abortRead || length <= 0) return -1;
  const uint8_t* bytes = reader_.bytesAt(static_cast<uint32_t>(length), start);
  if (bytes == nullptr) return -1;
  printHexBytes(bytes, static_cast<size_t>(length), false);
  return value;
}

// A length above the whole file size is refused before anything is read. Otherwise the bytes are
// read in pieces of at most the read window, and at least 1 when the window capacity is 0.
// Flushing between pieces keeps one huge event from building up in memory.
bool HexDumpWriter::printDataBytes(int64_t n) {
  if (n > reader_.fileSize()) {
    write("file too short or invalid length information\n");
    return false;
  }
  // Events longer than the read window are listed in window-sized pieces.
  while (n > 0) {
    uint32_t piece = static_cast<uint32_t>(
        std::min<int64_t>(n, std::max<uint32_t>(reader_.windowCapacity(), 1)));
    const uint8_t* bytes = reader_.readBytes(piece);
    if (bytes == nullptr) return false;
    printHexBytes(bytes, piece, true);
    n -= piece;
    if (pending_.size() >= kFlushThreshold) flush();
  }
  return true;
}

// Shows printable ASCII (0x20 to 0x7E) as it is and every other byte as a blank, so "caf\xE9"
// prints as "caf ".
bool HexDumpWriter::printTextBytes(int64_t n) {
  if (n < 0 || n > reader_.fileSize()) {
    write("file too short or invalid length information\n");
    return false;
  }
  while (n > 0) {
    uint32_t piece = static_cast<uint32_t>(
        std::min<int64_t>(n, std::max<uint32_t>(reader_.windowCapacity(), 1)));
    const uint8_t* bytes = reader_.readBytes(piece);
    if (bytes == nullptr) return false;
    for (uint32_t i = 0; i < piece; ++i) {
      pending_.push_back(bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : ' ');
    }
    n -= piece;
    if (pending_.size() >= kFlushThreshold) flush();
  }
  return true;
}

// The six bytes are the format, the track count and the division, two bytes each. format_ later
// enables the format 1 channel check, and trackCount_ sets how many MTrk chunks dumpMidiFile
// lists.
bool HexDumpWriter::printHeaderFields() {
  const uint8_t* fields = reader_.readBytes(6);
  if (fields == nullptr) return false;
  format_ = static_cast<int>(bigEndian(fields, 2));
  trackCount_ = static_cast<int>(bigEndian(fields + 2, 2));
  write("  ");
  printHexBytes(fields, 2, false);
  write(" ");
  printHexBytes(fields + 2, 2, false);
  write(" ");
  printHexBytes(fields + 4, 2, false);
  write("  // format, trackcount, resolution\n");
  return true;
}

bool HexDumpWriter::dumpMidiFile() {
  // The tag is only peeked at, so nothing is consumed before it is known to be MThd.
  const uint8_t* tag = reader_.peekOrReport(4);
  if (tag == nullptr) return false;
  if (std::memcmp(tag, "MThd", 4) != 0) {
    write(inputName_);
    write(" is not a midi file\n");
    return false;
  }
  write("// ");
  write(inputName_);
  write("\n");
  reader_.skip(4);
  const uint8_t* length = reader_.readBytes(4);
  if (length == nullptr) return false;
  write("MThd ");
  printHexBytes(length, 4, false);
  write("\n");
  // The length bytes are printed before being checked, so an invalid header still shows its
  // length.
  if (bigEndian(length, 4) != 6) {
    write("invalid midi header\n");
    return false;
  }
  if (!printHeaderFields()) return false;

  for (int track = 0; track < trackCount_; ++track) {
    tag = reader_.peekOrReport(4);
    if (tag == nullptr) return false;
    if (std::memcmp(tag, "MTrk", 4) != 0) {
      write("invalid tag in midi\n");
      return false;
    }
    reader_.skip(4);
    length = reader_.readBytes(4);
    if (length == nullptr) return false;
    write("\nMTrk ");
    printHexBytes(length, 4, false);
    write("\n");
    if (!dumpTrackEvents(bigEndian(length, 4))) return false;
  }
  return true;
}

bool HexDumpWriter::dumpTrackEvents(int64_t byteCount) {
  // The bytes left are always worked out from the chunk's end, so that no
  // length inside the chunk can carry the listing into the next chunk.
  int64_t chunkEnd = reader_.position + byteCount;
  // -1 means no running status yet. Both values start over at each track.
  int runningStatus = -1;
  int lastChannel = -1;
  while (chunkEnd - reader_.position > 0) {
    if (!dumpEvent(chunkEnd, runningStatus, lastChannel)) return false;
    if (pending_.size() >= kFlushThreshold) flush();
  }
  return true;
}

bool HexDumpWriter::dumpEvent(int64_t chunkEnd, int& runningStatus, int& lastChannel) {
  writeOffset(reader_.position);
  // The offset printed is that of the delta time, the event's first byte.
  if (printVarLen() < 0) return false;
  write("\t");
  // A delta time whose bytes run past the chunk end stops the listing before any status byte is
  // read.
  if (reader_.position > chunkEnd) {
    write("unexpected end of track\n");
    return false;
  }

  const uint8_t* next = reader_.peekOrReport(1);
  if (next == nullptr) return false;
  int status = *next;
  // A data byte under running status is not consumed. Two blanks stand in for the status so the
  // columns stay aligned.
  if (status >= 0x80) {
    writeHexByte(static_cast<uint8_t>(status));
    ++reader_.position;
  } else if (runningStatus >= 0) {
    write("  ");
    status = runningStatus;
  } else {
    writeHexByte(static_cast<uint8_t>(status));
    ++reader_.position;
    write("invalid midi command found: ");
    writeHexByte(static_cast<uint8_t>(status));
    write("\n");
    return false;
  }
  write(" ");

  if (status < 0xF0) {
    int channel = status & 0x0F;
    // Mixed channels in a format 1 track only add a warning line; the listing goes on.
    if (format_ == 1 && lastChannel >= 0 && channel != lastChannel) {
      char message[64];
      std::snprintf(message, sizeof message,
                    "more than one channels (%d,%d) used in format 1 track!\n", channel,
                    lastChannel);
      write(message);
    }
    lastChannel = channel;
    // Only channel messages set the running status. Sysex, meta and system messages leave it as it
    // was.
    runningStatus = status;
    if (!dumpChannelMessage(status)) return false;
  } else if (status == 0xF0 || status == 0xF7) {
    if (!dumpSysex(chunkEnd)) return false;
  } else if (status == 0xFF) {
    if (!dumpMeta()) return false;
  } else {
    SystemMessage message = systemMessage(status);
    // An unknown status is listed as invalid, but the event still returns true. The listing then
    // reads the next byte as a new delta time.
    if (message.comment == nullptr) {
      write("invalid midi command ");
      writeHexByte(static_cast<uint8_t>(status));
      write("\n");
    } else {
      printDataBytes(message.dataBytes);
      if (reader_.abortRead) return false;
      write(" // ");
      write(message.comment);
    }
  }

  write("\n");
  // Data that ran past the chunk end is reported after the event's line has been written.
  if (chunkEnd - reader_.position < 0) {
    write("unexpected end of track\n");
    return false;
  }
  return true;
}

bool HexDumpWriter::dumpChannelMessage(int status) {
  // Program (Cx) and channel aftertouch (Dx) carry one data byte; the other channel messages carry
  // two.
  int count = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
  const uint8_t* data = reader_.readBytes(count);
  if (data == nullptr) return false;
  printHexBytes(data, count, true);
  write(" // ");
  write(channelComment(status, data[0], count == 2 ? data[1] : -1));
  // A data byte with its top bit set cannot be a MIDI data byte. The line is still completed and
  // the walk goes on.
  bool badParam = data[0] >= 0x80 || (count == 2 && data[1] >= 0x80);
  if (badParam) write(count == 2 ? " (error in params)" : " (error in param)");
  return true;
}

bool HexDumpWriter::dumpSysex(int64_t chunkEnd) {
  int64_t start = reader_.position;
  // The length is bounded by the bytes left up to the chunk end.
  int64_t length = reader_.readSysexLength(chunkEnd - start);
  if (reader_.abortRead) return false;
  if (length < 0) {
    // Cut by the chunk end, with no F7 before it.
    write("unexpected end of track\n");
    return false;
  }
  // The stored length, when the message was not measured from its first
  // byte up to its F7.
  int64_t lengthBytes = reader_.position - start;
  // Prints the length bytes that were read, if any, taken again from the file at `start`.
  if (const uint8_t* stored = reader_.bytesAt(static_cast<uint32_t>(lengthBytes), start)) {
    printHexBytes(stored, static_cast<size_t>(lengthBytes), true);
  }
  write("  ");
  int64_t end = reader_.position + length;
  printDataBytes(length);
  if (reader_.abortRead) return false;
  // The position is set to the end computed before printing, one length past the stored-length
  // bytes.
  reader_.position = end;
  write(" // sysex");
  return true;
}

// Prints the type byte, the var-length length and the data in hex. For types below 16 it rewinds
// to the data and prints the same bytes again as quoted text. At the end the position is set past
// the data, whichever path ran.
bool HexDumpWriter::dumpMeta() {
  int type = reader_.readByte();
  if (type < 0) return false;
  write(" ");
  writeHexByte(static_cast<uint8_t>(type));
  write(" ");
  int64_t length = printVarLen();
  if (length < 0) return false;
  write(" ");
  int64_t dataStart = reader_.position;
  printDataBytes(length);
  if (reader_.abortRead) return false;
  write(" // ");
  write(metaComment(type));
  if (type < 16) {
    reader_.position = dataStart;
    write(" \"");
    if (!printTextBytes(length)) return false;
    write("\"");
  }
  reader_.position = dataStart + length;
  return true;
}

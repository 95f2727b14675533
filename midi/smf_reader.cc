// The parser of MidiRead (declared in midi/midi_read.h): the header chunk,
// the track chunks and their events, each handed to its handler.
#include <algorithm>
#include <cstring>
#include <string>

#include "midi/message_text.h"
#include "midi/midi_read.h"
#include "midi/ms_clock.h"
#include "midi/standard_sysex.h"

namespace {

// A delta this large (83886080 units, days at any usual tempo) is taken as
// damage: the rest of its track is skipped.
constexpr uint32_t kHugeDelta = 0x5000000;

// Two uppercase hex digits of the low eight bits, so 0xF4 gives "F4".
std::string hexByte(int value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

// Meta types 1 to 9 map to names, e.g. 3 to "trackname". Slot 0 is never returned because type 0
// is excluded, and any other type gives an empty view.
std::string_view textMetaName(int type) {
  static const std::string_view kNames[] = {
      "",      "text",   "copyright", "trackname",   "instrument",
      "lyric", "marker", "cuepoint",  "programname", "devicename"};
  return type >= 1 && type <= 9 ? kNames[type] : std::string_view();
}

// True for an empty span.
bool holdsOnlyDataBytes(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte < 0x80; });
}

// The bytes after an F0 are one whole message when they end with its F7
// and hold data bytes only before it. Other F0 bytes are kept as stored:
// the first packet of a message that F7 packets continue, or a message with
// status bytes before its F7 (an F7 among them), which the writer's rules
// for whole messages would cut at that F7.
SysexKind sysexKindOf(int status, std::span<const uint8_t> data) {
  // An F7 event is always a packet. For F0: {1, 2, F7} is a Message, {1, F7, 2} lacks a closing
  // F7, and {1, F7, F7} has a status byte before the last F7; both of the latter are F0Packet.
  if (status == 0xF7) return SysexKind::F7Packet;
  if (data.empty() || data.back() != 0xF7) return SysexKind::F0Packet;
  return holdsOnlyDataBytes(data.first(data.size() - 1)) ? SysexKind::Message : SysexKind::F0Packet;
}

}  // namespace

void MidiRead::warnValue(std::string_view message) {
  // With PlaceValueWarnings the warning carries the current track and unit.
  if (flags & MidiReadFlags::PlaceValueWarnings) {
    warning(std::string(message) + message_text::eventPlace(currentTrack, currentUnit));
  } else {
    warning(message);
  }
}

// The size of the delta is not reported; readTrack decides whether reading goes on.
void MidiRead::onHugePause(uint32_t /*delta*/) { warning("Unrealistic large pause found"); }

// A pitch-bend range is replayed as RPN 0 selected MSB then LSB, then data entry, with zero deltas
// so all three land at one time.
void MidiRead::onPitchBendRange(int channel, int semitones) {
  onRpnMsb(channel, 0);
  onDelta(0);
  onRpnLsb(channel, 0);
  onDelta(0);
  onDataEntry(channel, semitones);
}

bool MidiRead::isKnownSysex(std::span<const uint8_t> data) { return isStandardSysex(data); }

// Both failures stop the track and the whole read, so callers that check abortRead return false.
void MidiRead::failBeyond32Bits() {
  error("event time beyond 32 bits");
  stopTrack = true;
  abortRead = true;
}

void MidiRead::failAtEndOfFile() {
  error("unexpected end of file");
  stopTrack = true;
  abortRead = true;
}

// The header is read first, then tracks 1 to trackCount in order. The first failure returns false
// without onEndOfFile.
bool MidiRead::read() {
  eventStart = position;
  abortRead = false;
  if (!readHeader()) return false;
  for (int track = 1; track <= trackCount; ++track) {
    currentTrack = track;
    if (!readTrack(track)) return false;
  }
  // Progress reaches 100 only when the read ended at or past the file's size.
  if (position >= fileSize()) {
    progress = 100;
    onProgress(100);
  }
  onEndOfFile();
  return true;
}

bool MidiRead::readHeader() {
  abortRead = false;
  if (!isOpen()) return false;
  // findHeader gives the offset of the tag, or a negative value when there is none.
  int64_t headerStart = findHeader();
  if (headerStart < 0) {
    error("missing midi header MThd");
    return false;
  }
  // Skips the four tag bytes to read the length.
  position = headerStart + 4;
  chunkStart = headerStart;
  chunkLength = readUInt32();
  bool valid = false;
  // The six fields need a chunk of at least 6 bytes.
  if (chunkLength > 5 && !abortRead) {
    if (const uint8_t* fields = readBytes(6)) {
      format = fields[0] << 8 | fields[1];
      trackCount = fields[2] << 8 | fields[3];
      division = fields[4] << 8 | fields[5];
      // A format 0 file must declare exactly one track; trackCount is capped at 1000 and the
      // format at 2.
      valid = trackCount <= 1000 && division > 0 && format <= 2 && (format != 0 || trackCount == 1);
    }
  }
  if (!valid) {
    error("invalid midi header");
    return false;
  }
  // Kept with the factor of 1000 for the ms clock: division 96 gives 96000.
  division1000 = static_cast<uint32_t>(division) * 1000;
  // Until a tempo meta arrives, each track's clock runs at 500000 microseconds per quarter note.
  tempo = 500000;
  onHeader(format, trackCount, division);
  // The 8 bytes are the tag and the length, so a 6-byte header at 0 puts the first track at 14.
  position = chunkStart + int64_t{chunkLength} + 8;  // extra header bytes are skipped
  if (abortRead) return false;
  chunkStart = 0;
  return true;
}

void MidiRead::reportProgress() {
  int64_t size = fileSize();
  // An empty or unsized file reports 0. onProgress is called only when the percent changes.
  int percent = size > 0 ? static_cast<int>(position * 100 / size) : 0;
  if (percent != progress) {
    progress = percent;
    onProgress(percent);
  }
}

bool MidiRead::readTrack(int track) {
  chunkStart = position;
  if (abortRead) return false;
  // Per-track state is reset before the tag is read, so nothing from the previous track leaks into
  // this one.
  stopTrack = false;
  currentUnit = 0;
  channelPrefix = -1;
  deviceName.reset();
  port = 0;
  msRemainder = 0;
  currentMs = 0;
  runningStatus = -1;
  eventStart = position;

  const uint8_t* tag = readBytes(4);
  if (tag == nullptr || std::memcmp(tag, "MTrk", 4) != 0) {
    error("missing midi track MTrk");
    return false;
  }
  chunkLength = readUInt32();
  if (abortRead) return false;
  // The track's channel is scanned before onTrackStart, so the handler receives it.
  trackChannel = scanTrackChannel(chunkLength);
  onTrackStart(track, chunkLength, trackChannel);
  if (abortRead) return false;

  chunkStart = eventStart = position;
  const int64_t chunkEnd = position + int64_t{chunkLength};
  runningStatus = -1;
  if (!(flags & MidiReadFlags::SkipTrackData)) {
    while (!stopTrack && position < chunkEnd) {
      reportProgress();
      uint32_t delta = readVarLen();
      if (abortRead) return false;
      // With ReadOnAfterHugePause the huge delta is still applied; otherwise the rest of the track
      // is skipped.
      if (delta >= kHugeDelta) {
        onHugePause(delta);
        if (!(flags & MidiReadFlags::ReadOnAfterHugePause)) {
          stopTrack = true;
          break;
        }
      }
      onDelta(delta);
      if (abortRead) return false;
      // Fails when either the unit count or the ms clock would pass 32 bits: at UINT32_MAX - 5
      // units, a delta of 6 fails.
      if (delta > UINT32_MAX - currentUnit ||
          (!(flags & MidiReadFlags::NoMsClock) &&
           !advanceMsWithin32Bits(delta, tempo, division1000, msRemainder, currentMs))) {
        failBeyond32Bits();
        return false;
      }
      currentUnit += delta;
      if (readEvent(chunkEnd) <= 0 || abortRead) return false;
    }
  }
  // The next chunk is read at the length this chunk claims, whether its events stopped early, were
  // skipped or ended exactly there.
  position = eventStart = chunkEnd;
  if (chunkEnd > fileSize()) {
    // The chunk claims bytes that the file does not have.
    failAtEndOfFile();
    return false;
  }
  // A track stopped early gets no onTrackEnd.
  if (!stopTrack) onTrackEnd(track);
  stopTrack = false;
  return true;
}

int64_t MidiRead::readEvent(int64_t chunkEnd) {
  if (abortRead) return 0;
  eventStart = position;
  int status;
  const uint8_t* next = peek(1);
  // A data byte where a status is expected reuses the running status without consuming a byte.
  // With no running status, the byte is read as a status and refused below.
  if (next != nullptr && *next < 0x80 && runningStatus >= 0) {
    status = runningStatus;
  } else {
    status = readByte();
    if (status < 0) return 0;
  }
  // The low nibble is a channel only for the channel statuses handled in the first switch.
  const int channel = status & 0x0F;

  switch (status & 0xF0) {
    case 0x80:
    case 0x90: {
      runningStatus = status;
      const uint8_t* data = readBytes(2);
      if (data == nullptr) return 0;
      int key = data[0];
      int velocity = data[1];
      if (key >= 0x80) warnValue("invalid note value used");
      if (velocity >= 0x80) warnValue("invalid note velocity used");
      if (flags & MidiReadFlags::RawNotes) {
        onRawEvent(status, {data, 2});
      } else if ((status & 0xF0) == 0x90 && velocity > 0) {
        onNoteOn(channel, key, velocity);
      } else {
        onNoteOff(channel, key, velocity);
      }
      return position - eventStart;
    }
    case 0xA0: {
      const uint8_t* data = readBytes(2);
      if (data == nullptr) return 0;
      runningStatus = status;
      if (flags & MidiReadFlags::RawPolyAftertouch) {
        onRawEvent(status, {data, 2});
      } else {
        onPolyAftertouch(channel, data[0] & 0x7F, data[1] & 0x7F);
      }
      return position - eventStart;
    }
    case 0xB0: {
      const uint8_t* data = readBytes(2);
      if (data == nullptr) return 0;
      runningStatus = status;
      if (data[1] >= 0x80) warnValue("invalid control value used");
      if (flags & MidiReadFlags::RawControls) {
        onRawEvent(status, {data, 2});
      } else if (flags & MidiReadFlags::GenericControls) {
        onControl(channel, data[0], data[1]);
      } else {
        dispatchControl(channel, data[0], data[1]);
      }
      return position - eventStart;
    }
    case 0xC0: {
      const uint8_t* data = readBytes(1);
      if (data == nullptr) return 0;
      runningStatus = status;
      if (data[0] >= 0x80) warnValue("invalid program used");
      if (flags & MidiReadFlags::RawPrograms) {
        onRawEvent(status, {data, 1});
      } else {
        onProgram(channel, data[0]);
      }
      return position - eventStart;
    }
    case 0xD0: {
      const uint8_t* data = readBytes(1);
      if (data == nullptr) return 0;
      runningStatus = status;
      if (flags & MidiReadFlags::RawAftertouch) {
        onRawEvent(status, {data, 1});
      } else {
        onAftertouch(channel, data[0]);
      }
      return position - eventStart;
    }
    case 0xE0: {
      const uint8_t* data = readBytes(2);
      if (data == nullptr) return 0;
      runningStatus = status;
      if (flags & MidiReadFlags::RawPitchBend) {
        onRawEvent(status, {data, 2});
      } else {
        // 14 bits with the second byte as the high part: 0x00, 0x40 gives 8192, the center.
        onPitchBend(channel, (data[1] & 0x7F) * 128 + (data[0] & 0x7F));
      }
      return position - eventStart;
    }
    default:
      break;
  }

  if (status < 0x80) {
    error("illegal midi command " + hexByte(status));
    return 0;
  }
  // System messages below never change runningStatus.
  const bool raw = flags & MidiReadFlags::RawSystem;
  switch (status) {
    case 0xF0:
    case 0xF7:
      return readSysexEvent(status, chunkEnd);
    case 0xFF:
      return readMetaEvent(chunkEnd);
    case 0xF2: {
      const uint8_t* data = readBytes(2);
      if (data == nullptr) return 0;
      if (raw) {
        onRawEvent(status, {data, 2});
      } else {
        // The first byte is the low part: 0x2C, 0x02 gives 300.
        onSongPosition(data[0] + data[1] * 128);
      }
      break;
    }
    case 0xF3: {
      const uint8_t* data = readBytes(1);
      if (data == nullptr) return 0;
      if (raw) {
        onRawEvent(status, {data, 1});
      } else {
        onSongSelect(data[0]);
      }
      break;
    }
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
      if (raw) {
        onRawEvent(status, {});
      } else if (status == 0xF6) {
        onTuneRequest();
      } else if (status == 0xF8) {
        onTimingClock();
      } else if (status == 0xFA) {
        onStart();
      } else if (status == 0xFB) {
        onContinue();
      } else if (status == 0xFC) {
        onStop();
      } else {
        onActiveSensing();
      }
      break;
    // The remaining statuses in F1 to FF have no reader and fail the event.
    default:  // F1, F4, F5, F9, FD
      error("unexpected command byte " + hexByte(status));
      return 0;
  }
  return position - eventStart;
}

// Controllers with their own handler go there; any other number goes to onControl.
void MidiRead::dispatchControl(int channel, int controller, int value) {
  switch (controller) {
    case 0:
      return onBankMsb(channel, value);
    case 1:
      return onWheel(channel, value);
    case 2:
      return onBreath(channel, value);
    case 4:
      return onFoot(channel, value);
    case 5:
      return onPortamentoTime(channel, value);
    case 6:
      return onDataEntry(channel, value);
    case 7:
      return onVolume(channel, value);
    case 10:
      return onBalance(channel, value);
    case 11:
      return onExpression(channel, value);
    case 32:
      return onBankLsb(channel, value);
    case 64:
      return onHold(channel, value);
    case 91:
      return onReverb(channel, value);
    case 93:
      return onChorus(channel, value);
    case 96:
      return onDataIncrement(channel, value);
    case 97:
      return onDataDecrement(channel, value);
    case 100:
      return onRpnLsb(channel, value);
    case 101:
      return onRpnMsb(channel, value);
    default:
      return onControl(channel, controller, value);
  }
}

// The resets are tried in this order and the first match wins. Anything else is an ordinary whole
// message.
void MidiRead::dispatchSysex(std::span<const uint8_t> data) {
  if (isGmReset(data)) {
    onGmReset();
  } else if (isGm2Reset(data)) {
    onGm2Reset();
  } else if (isGsReset(data)) {
    onGsReset();
  } else if (isGsExit(data)) {
    onGsExit();
  } else if (isXgReset(data)) {
    onXgReset();
  } else {
    onSysex(data, SysexKind::Message);
  }
}

int64_t MidiRead::readSysexEvent(int status, int64_t chunkEnd) {
  // The length is searched within the bytes left in the chunk. A negative result means no end was
  // found there.
  const int64_t length = readSysexLength(chunkEnd - position);
  if (abortRead) return 0;
  if (length < 0) {
    // The message reaches past its chunk without an F7: it is cut.
    error("unexpected end of track");
    return 0;
  }
  // An empty message, or one that fits in the bytes at hand, is read and passed by content. A
  // longer one is skipped and passed by its offset.
  if (length == 0 || length < bytesAvailable(position)) {
    const uint8_t* data = readBytes(static_cast<uint32_t>(length));
    if (data == nullptr) return 0;
    std::span<const uint8_t> message(data, static_cast<size_t>(length));
    const SysexKind kind = sysexKindOf(status, message);
    // For F0 the last byte is left out of the check, so a closing F7 draws no warning. An empty
    // message is not checked.
    if (status == 0xF0 && !holdsOnlyDataBytes(message.first(message.size() - (length > 0)))) {
      warning("invalid sysex data value used");
    }
    // With NoSysexRecognition and RawSystem the bytes go out raw. With either NoSysexRecognition
    // or a packet they go to onSysex. Only whole messages are checked against the known resets.
    const bool noRecognition = flags & MidiReadFlags::NoSysexRecognition;
    if (noRecognition && (flags & MidiReadFlags::RawSystem)) {
      onRawEvent(status, message);
    } else if (noRecognition || kind != SysexKind::Message) {
      onSysex(message, kind);
    } else {
      dispatchSysex(message);
    }
  } else {
    // The offset is kept before the skip, so the handler and fileBytes can find the message
    // afterwards.
    const int64_t offset = position;
    if (!skip(length)) {
      failAtEndOfFile();
      return 0;
    }
    if (flags & MidiReadFlags::RawSystem) {
      onLargeRawEvent(status, offset, static_cast<uint32_t>(length));
    } else {
      onLargeSysex(offset, static_cast<uint32_t>(length),
                   sysexKindOf(status, fileBytes(offset, length)));
    }
  }
  return position - eventStart;
}

int64_t MidiRead::readMetaEvent(int64_t chunkEnd) {
  const int type = readByte();
  if (type < 0) return 0;
  const uint32_t length = readVarLen();
  if (abortRead) return 0;
  const int64_t start = position;
  // The end is computed in 64 bits, so a large length cannot wrap past chunkEnd.
  const int64_t end = start + length;

  if (end > chunkEnd) {
    error("track " + std::to_string(currentTrack) + " has wrong size");
    abortRead = true;
    // An end of track is still handled; any other meta is not.
    if (type != 0x2F) return position - eventStart;
  } else if (type == 0x2F && end < chunkEnd) {
    // Counts from the start of this meta's data: with chunkEnd 100, start 97 and length 0, it
    // reports 3 bytes.
    warning(std::to_string(chunkEnd - start) + " bytes garbage at end of track " +
            std::to_string(currentTrack));
  }

  if (flags & MidiReadFlags::RawSystem) {
    // The record starts at the type byte, so it holds type, length bytes and data, without the FF
    // that goes as the status. A tempo with a one-byte length is 1 + 1 + 3 = 5 bytes.
    const int64_t recordOffset = start - 1 - varLenBytes;
    const int64_t recordLength = int64_t{length} + varLenBytes + 1;
    // Five bytes hold a tempo only with a one-byte length of 3; with a longer
    // length form the data is shorter and the bytes after it are no tempo.
    if (recordLength == 5 && type == 0x51 && length == 3) {
      if (const uint8_t* t = bytesAt(3, start)) {
        tempo = (uint32_t{t[0]} << 16) | (uint32_t{t[1]} << 8) | t[2];
      }
    }
    // A record larger than the bytes at hand goes by offset, once the file is known to hold it.
    if (recordLength > bytesAvailable(recordOffset)) {
      if (end > fileSize()) {
        failAtEndOfFile();
        return 0;
      }
      onLargeRawEvent(0xFF, recordOffset, static_cast<uint32_t>(recordLength));
    } else {
      const uint8_t* record = bytesAt(static_cast<uint32_t>(recordLength), recordOffset);
      if (record == nullptr) {
        reportUnavailable(static_cast<uint32_t>(recordLength));
        return 0;
      }
      // The data is the last `length` bytes of the record.
      const uint8_t* data = record + recordLength - length;
      if (type == 0x20 && length == 1) channelPrefix = data[0];
      if (type == 0x21 && length == 1) port = data[0];
      if (type == 0x09) deviceName = rawMetaDeviceName({record, static_cast<size_t>(recordLength)});
      onRawEvent(0xFF, {record, static_cast<size_t>(recordLength)});
    }
    position = end;
    return position - eventStart;
  }

  if (type == 0x2F) {
    onEndOfTrack();  // its data, if any, is neither needed nor read
    // The data of an end of track is skipped by moving to its end.
    position = end;
    return position - eventStart;
  }

  // Under GenericMetas a meta that fills the window counts as large; an
  // empty one never does.
  const bool generic = flags & MidiReadFlags::GenericMetas;
  const uint32_t available = bytesAvailable(start);
  // With 100 bytes available, a length of 100 is large only under GenericMetas; 101 is large
  // either way.
  const bool large = length > 0 && (generic ? length >= available : length > available);
  if (large) {
    if (end > fileSize()) {
      failAtEndOfFile();
      return 0;
    }
    // The tempo and the device name follow a large meta as they follow a
    // small one.
    if (type == 0x51 && length >= 3) {
      if (const uint8_t* t = bytesAt(3, start)) {
        tempo = (uint32_t{t[0]} << 16) | (uint32_t{t[1]} << 8) | t[2];
      }
    } else if (type == 0x09) {
      deviceName = makeDeviceName(fileBytes(start, length));
    }
    // The meta is passed by offset and skipped, not read into memory.
    onLargeMeta(type, start, length);
    position = end;
    return position - eventStart;
  }
  const uint8_t* bytes = readBytes(length);
  if (bytes == nullptr) return 0;
  std::span<const uint8_t> data(bytes, length);
  if (generic) {
    if (type == 0x20 && length == 1) channelPrefix = data[0];
    if (type == 0x21 && length == 1) port = data[0];
    // As in the named cases, the generic path still tracks the prefix, port, tempo and device name
    // that later events depend on.
    if (type == 0x51 && length == 3) tempo = (uint32_t{data[0]} << 16) | (data[1] << 8) | data[2];
    if (type == 0x09) deviceName = makeDeviceName(data);
    onMeta(type, data);
    position = end;
    return position - eventStart;
  }

  switch (type) {
    case 0x00:
      if (length == 2) {
        // The two bytes form a big-endian number: 0x01, 0x02 gives 258.
        onSequenceNumber(data[0] * 256 + data[1]);
      } else {
        onMeta(type, data);
      }
      break;
    case 0x09:
      deviceName = makeDeviceName(data);
      onText(type, textMetaName(type), data);
      break;
    case 0x20:
      if (length == 1) {
        channelPrefix = data[0];
        onChannelPrefix(data[0]);
      } else {
        onMeta(type, data);
      }
      break;
    case 0x21:
      if (length == 1) {
        port = data[0];
        onPortPrefix(data[0]);
      } else {
        onMeta(type, data);
      }
      break;
    case 0x51:
      // A tempo needs three bytes; a shorter one is passed on as it stands.
      if (length >= 3) {
        tempo = (uint32_t{data[0]} << 16) | (data[1] << 8) | data[2];
        onTempo(tempo);
      } else {
        onMeta(type, data);
      }
      break;
    case 0x54:
      if (length == 5) {
        // The first byte splits into its top three bits and its low five bits.
        onSmpteOffset(data[0] >> 5, data[0] & 0x1F, data[1], data[2], data[3], data[4]);
      } else {
        onMeta(type, data);
      }
      break;
    case 0x58:
      // A power of 31 or more gives a note value beyond 2^30, which no
      // measure can be cut into: such a signature is passed on as it stands.
      if (length == 4 && data[1] < 31) {
        // The stored power becomes the note value: 3 gives 8.
        onTimeSignature(data[0], uint32_t{1} << data[1], data[2], data[3]);
      } else {
        onMeta(type, data);
      }
      break;
    case 0x59: {
      // The key byte is read as signed, so 0xFD gives -3. For other lengths the key is 0 and the
      // length check sends the meta to onMeta.
      const int key = static_cast<int8_t>(data.size() == 2 ? data[0] : 0);
      if (length == 2 && key >= -7 && key <= 7 && data[1] <= 1) {
        onKeySignature(key, data[1]);
      } else {
        onMeta(type, data);
      }
      break;
    }
    default:
      // Types 10 to 15 are texts too, but get an empty name.
      if (type >= 0x01 && type <= 0x0F) {
        onText(type, textMetaName(type), data);
      } else {
        onMeta(type, data);
      }
      break;
  }
  position = end;
  return position - eventStart;
}

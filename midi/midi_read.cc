#include "midi/midi_read.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "midi/ms_clock.h"

namespace {

constexpr uint8_t kEndOfExclusive = 0xF7;
const uint8_t kNoBytes[1] = {0};

// Decodes the stored length of a system-exclusive message from the first
// bytes of `bytes`: at most four, ended by a byte below 0x80. Returns its
// byte count (0 when no such number fits) and the value in `*length`.
int decodeStoredLength(std::span<const uint8_t> bytes, uint32_t* length) {
  uint32_t value = 0;
  size_t limit = std::min<size_t>(bytes.size(), 4);
  for (size_t i = 0; i < limit; ++i) {
    value = value * 128 + (bytes[i] & 0x7F);
    if (bytes[i] < 0x80) {
      *length = value;
      return static_cast<int>(i + 1);
    }
  }
  *length = 0;
  return 0;
}

// Where the system-exclusive message whose status (F0, or F7 when
// `packet`) stands just before `bytes` ends. `bytes` are the chunk's bytes
// from there on as far as they are at hand; `remaining` counts the chunk's
// bytes from there on, which may be more.
struct SysexExtent {
  enum Outcome {
    Found,        // the message is known
    Searched,     // its stored length did not fit: an F7 found later ends it
    Cut,          // it reaches past the chunk end without an F7 before it
    Unavailable,  // it needs bytes of the chunk that are not at hand
  };
  Outcome outcome = Cut;
  int64_t lengthBytes = 0;  // stored length bytes before the data (0: measured from the first)
  int64_t length = 0;       // data bytes
};

SysexExtent measureSysex(bool packet, std::span<const uint8_t> bytes, int64_t remaining) {
  uint32_t length = 0;
  const int k = decodeStoredLength(bytes, &length);
  const int64_t declaredEnd = k + int64_t{length};
  if (k > 0 && declaredEnd <= remaining) {
    if (declaredEnd > static_cast<int64_t>(bytes.size())) return {SysexExtent::Unavailable};
    // F7 packets carry any bytes; an F0 message normally ends with its F7.
    if (packet || length == 0 || bytes[declaredEnd - 1] == kEndOfExclusive) {
      return {SysexExtent::Found, k, length};
    }
    // An F7 among the stored bytes ends the message there; without one it
    // is the first packet of a message that F7 packets continue.
    const void* f7 = std::memchr(bytes.data(), kEndOfExclusive, declaredEnd - 1);
    if (f7 == nullptr) return {SysexExtent::Found, k, length};
    return {SysexExtent::Found, 0, static_cast<const uint8_t*>(f7) - bytes.data() + 1};
  }
  // The stored length is no use: the message is taken to end at the next F7.
  // What is searched here becomes the message, so no byte is searched twice.
  const void* f7 =
      bytes.empty() ? nullptr : std::memchr(bytes.data(), kEndOfExclusive, bytes.size());
  if (f7 != nullptr) {
    return {SysexExtent::Searched, 0, static_cast<const uint8_t*>(f7) - bytes.data() + 1};
  }
  if (static_cast<int64_t>(bytes.size()) < remaining) return {SysexExtent::Unavailable};
  return {SysexExtent::Cut};
}

// Walks the channel messages of a track's first bytes, `track`, of a chunk
// of `chunkLength` bytes; see scanTrackChannel.
int scanChannel(std::span<const uint8_t> track, uint32_t chunkLength) {
  const size_t n = track.size();
  size_t i = 0;
  int running = -1;
  int channel = -1;
  while (i < n) {
    for (int count = 1; i < n; ++count) {  // the delta
      uint8_t byte = track[i++];
      if (byte < 0x80 || count == 4) break;
    }
    if (i >= n) break;
    int status = track[i];
    if (status < 0x80) {
      if (running < 0) break;
      status = running;
    } else {
      ++i;
    }
    if (status < 0xF0) {
      running = status;
      int thisChannel = status & 0x0F;
      if (channel < 0) {
        channel = thisChannel;
      } else if (thisChannel != channel) {
        return -2;
      }
      i += (status & 0xE0) == 0xC0 ? 1 : 2;  // Cn and Dn carry one data byte
      continue;
    }
    switch (status) {
      case 0xF2:
        i += 2;
        break;
      case 0xF3:
        i += 1;
        break;
      case 0xF6:
      case 0xF8:
      case 0xFA:
      case 0xFB:
      case 0xFC:
      case 0xFE:
        break;
      case 0xFF: {
        ++i;  // type
        uint32_t length = 0;
        int count = 0;
        bool ended = false;
        while (i < n && count < 4) {
          uint8_t byte = track[i++];
          length = length * 128 + (byte & 0x7F);
          ++count;
          if (byte < 0x80) {
            ended = true;
            break;
          }
        }
        if (!ended && count < 4) return channel;
        i += length;
        break;
      }
      case 0xF0:
      case 0xF7: {
        if (i >= n) return channel;
        SysexExtent sysex =
            measureSysex(status == 0xF7, track.subspan(i), int64_t{chunkLength} - i);
        if (sysex.outcome == SysexExtent::Cut || sysex.outcome == SysexExtent::Unavailable) {
          return channel;
        }
        i += sysex.lengthBytes + sysex.length;
        break;
      }
      default:  // F1, F4, F5, F9, FD
        return channel;
    }
  }
  return channel;
}

}  // namespace

MidiRead::MidiRead(const std::string& path, Mode mode) { open(path, mode); }

void MidiRead::resetState() {
  position = eventStart = chunkStart = 0;
  trackChannel = -1;
  currentUnit = currentMs = msRemainder = 0;
  division1000 = tempo = 0;
  format = trackCount = division = currentTrack = 0;
  chunkLength = 0;
  stopTrack = abortRead = false;
  progress = 0;
}

void MidiRead::reportUnavailable(uint32_t n) {
  if (windowCapacity() == 0) {
    error("out of memory");
  } else if (n > windowCapacity()) {
    warning("midi event larger than internal bufsize ignored");
  } else {
    error("unexpected end of file");
    stopTrack = true;
    abortRead = true;
  }
}

const uint8_t* MidiRead::peekOrReport(uint32_t n) {
  const uint8_t* bytes = peek(n);
  if (bytes == nullptr) reportUnavailable(n);
  return bytes;
}

const uint8_t* MidiRead::take(uint32_t n) {
  const uint8_t* bytes = peek(n);
  if (bytes == nullptr) {
    reportUnavailable(n);
    return nullptr;
  }
  position += n;
  return bytes;
}

int64_t MidiRead::findHeader() {
  static const uint8_t kTag[4] = {'M', 'T', 'h', 'd'};
  int64_t start = 0;
  for (;;) {
    uint32_t available = bytesAvailable(start);
    if (available < 4) break;
    position = start;
    const uint8_t* window = peek(available);
    if (window == nullptr) break;
    for (uint32_t i = 0; i + 4 <= available; ++i) {
      if (std::memcmp(window + i, kTag, 4) == 0) {
        position = start + i;
        return position;
      }
    }
    // The next window starts at the first offset not tested; at least one
    // byte further, as `available` is at least 4.
    start += available - 3;
    if (start >= 1024) break;
  }
  position = 0;
  return -1;
}

int MidiRead::readByte() {
  const uint8_t* bytes = take(1);
  return bytes ? bytes[0] : -1;
}

uint32_t MidiRead::readUInt16() {
  const uint8_t* b = take(2);
  return b ? (uint32_t{b[0]} << 8) | b[1] : 0;
}

uint32_t MidiRead::readUInt24() {
  const uint8_t* b = take(3);
  return b ? (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2] : 0;
}

uint32_t MidiRead::readUInt32() {
  const uint8_t* b = take(4);
  return b ? (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3] : 0;
}

const uint8_t* MidiRead::readBytesSlowly(uint32_t n) {
  if (n == 0) {
    const uint8_t* here = peek(0);
    return here ? here : kNoBytes;
  }
  return take(n);
}

uint32_t MidiRead::readVarLenSlowly() {
  varLenBytes = 0;
  uint32_t value = 0;
  // Usually all bytes of the number lie in the window: decode them at once.
  uint32_t n = std::min<uint32_t>(4, bytesAvailable(position));
  const uint8_t* bytes = n > 0 ? peek(n) : nullptr;
  if (bytes != nullptr) {
    for (uint32_t i = 0; i < n; ++i) {
      value = value * 128 + (bytes[i] & 0x7F);
      ++varLenBytes;
      if (bytes[i] < 0x80 || varLenBytes == 4) {
        position += varLenBytes;
        return value;
      }
    }
    position += n;
  }
  while (varLenBytes < 4) {
    int byte = readByte();
    if (byte < 0) {
      error("unexpected end of file");
      abortRead = true;
      return 0;
    }
    value = value * 128 + (byte & 0x7F);
    ++varLenBytes;
    if (byte < 0x80) break;
  }
  return value;
}

bool MidiRead::skip(int64_t n) {
  // Compared as a distance, so that no n can overflow the sum.
  if (n < 0 || n > fileSize() - position) return false;
  position += n;
  return true;
}

int64_t MidiRead::readSysexLength(int64_t remaining) {
  if (remaining <= 0 || position < 1) return -1;
  const uint8_t* status = bytesAt(1, position - 1);
  const bool packet = status != nullptr && *status == kEndOfExclusive;
  // The rest of the chunk, as far as the file holds it.
  const int64_t inFile = std::min(remaining, fileSize() - position);
  std::span<const uint8_t> bytes =
      inFile > 0 ? fileBytes(position, inFile) : std::span<const uint8_t>();
  if (inFile > 0 && bytes.empty()) {
    reportUnavailable(1);
    return -1;
  }
  const SysexExtent sysex = measureSysex(packet, bytes, remaining);
  switch (sysex.outcome) {
    case SysexExtent::Unavailable:
      failAtEndOfFile();
      return -1;
    case SysexExtent::Cut:
      return -1;
    case SysexExtent::Searched:
      warning("end of sysex not found");
      break;
    case SysexExtent::Found:
      break;
  }
  position += sysex.lengthBytes;
  return sysex.length;
}

int MidiRead::scanTrackChannel(uint32_t length) {
  if (flags & MidiReadFlags::SkipTrackData) return -1;
  uint32_t n = std::min(length, bytesAvailable(position));
  const uint8_t* bytes = peek(n);
  if (bytes == nullptr) return -1;
  return scanChannel({bytes, n}, length);
}

void MidiRead::accumulateMs(uint32_t delta, uint32_t& remainder, uint32_t& ms,
                            uint32_t tempo) const {
  advanceMs(delta, tempo, division1000, remainder, ms);
}

DeviceName makeDeviceName(std::span<const uint8_t> text) {
  size_t length = text.size();
  while (length > 0 && text[length - 1] == 0) --length;
  if (length == 0) return nullptr;
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(text.data()), length);
}

DeviceName rawMetaDeviceName(std::span<const uint8_t> record) {
  if (record.size() < 2 || record.size() >= 128 || record[0] >= 32) return nullptr;
  size_t stored = record[1];
  if (stored == 0 || stored >= 0x80 || stored > record.size() - 2) return nullptr;
  return makeDeviceName(record.subspan(2, stored));
}

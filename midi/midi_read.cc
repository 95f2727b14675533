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

// The silent form of the system-exclusive length for the channel scan:
// returns how many bytes from the start of `bytes` (just after the status)
// the message takes, or 0 when it cannot be skipped inside `bytes`.
size_t sysexExtentIn(std::span<const uint8_t> bytes) {
  uint32_t length = 0;
  int k = decodeStoredLength(bytes, &length);
  if (k > 0 && length == 0) return k;
  if (k > 0 && k + static_cast<uint64_t>(length) <= bytes.size() &&
      bytes[k + length - 1] == kEndOfExclusive) {
    return k + length;
  }
  const void* end = std::memchr(bytes.data(), kEndOfExclusive, bytes.size());
  if (end != nullptr) return static_cast<const uint8_t*>(end) - bytes.data() + 1;
  if (k > 0 && k + static_cast<uint64_t>(length) <= bytes.size()) return k + length;
  return 0;
}

// Walks the channel messages of a track's first bytes; see scanTrackChannel.
int scanChannel(std::span<const uint8_t> track) {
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
      case 0xF0: {
        size_t extent = i < n ? sysexExtentIn(track.subspan(i)) : 0;
        if (extent == 0) return channel;
        i += extent;
        break;
      }
      default:  // F7, F1, F4, F5, F9, FD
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
  f7FreeFrom_ = f7FreeTo_ = 0;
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

const uint8_t* MidiRead::readBytes(uint32_t n) {
  if (n == 0) {
    const uint8_t* here = peek(0);
    return here ? here : kNoBytes;
  }
  return take(n);
}

uint32_t MidiRead::readVarLen() {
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

int64_t MidiRead::findF7(int64_t remaining, bool* readFailed) {
  *readFailed = false;
  const int64_t end = position + remaining;
  int64_t from = position;
  if (f7FreeFrom_ <= from && from < f7FreeTo_) from = std::min(f7FreeTo_, end);
  while (from < end) {
    uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(end - from, bytesAvailable(from)));
    const uint8_t* bytes = piece > 0 ? bytesAt(piece, from) : nullptr;
    if (bytes == nullptr) {
      *readFailed = true;
      break;
    }
    const void* hit = std::memchr(bytes, kEndOfExclusive, piece);
    if (hit != nullptr) return from + (static_cast<const uint8_t*>(hit) - bytes);
    from += piece;
  }
  // Remember what was searched in vain, so that further messages of this
  // chunk do not search it again.
  if (f7FreeFrom_ <= position && position <= f7FreeTo_) {
    f7FreeTo_ = std::max(f7FreeTo_, from);
  } else {
    f7FreeFrom_ = position;
    f7FreeTo_ = from;
  }
  return -1;
}

int64_t MidiRead::readSysexLength(int64_t remaining) {
  if (remaining <= 0 || position < 0) return -1;
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(remaining, bytesAvailable(position)));
  const uint8_t* bytes = peek(n);
  if (bytes == nullptr) return -1;

  uint32_t length = 0;
  const int k = decodeStoredLength({bytes, n}, &length);
  const int64_t declaredEnd = k + int64_t{length};  // relative to `position`
  if (k > 0 && length == 0) {
    position += k;  // an empty message
    return 0;
  }
  // The last declared data byte must be an F7 inside the chunk.
  if (k > 0 && declaredEnd <= remaining) {
    const uint8_t* last =
        declaredEnd <= n ? bytes + declaredEnd - 1 : bytesAt(1, position + declaredEnd - 1);
    if (last != nullptr && *last == kEndOfExclusive) {
      position += k;
      return length;
    }
  }
  bool readFailed = false;
  int64_t end = findF7(remaining, &readFailed);
  if (end >= 0) return end - position + 1;
  if (readFailed) reportUnavailable(1);
  warning("end of sysex not found");
  if (k == 0) return -1;
  position += k;
  return std::min<int64_t>(length, remaining - k);
}

int MidiRead::scanTrackChannel(uint32_t length) {
  if (flags & MidiReadFlags::SkipTrackData) return -1;
  uint32_t n = std::min(length, bytesAvailable(position));
  const uint8_t* bytes = peek(n);
  if (bytes == nullptr) return -1;
  return scanChannel({bytes, n});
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

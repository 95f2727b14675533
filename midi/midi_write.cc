#include "midi/midi_write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <queue>

#include "midi/message_text.h"

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kPolyAftertouch = 0xA0;
constexpr uint8_t kControl = 0xB0;
constexpr uint8_t kProgram = 0xC0;
constexpr uint8_t kAftertouch = 0xD0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kSysex = 0xF0;
constexpr uint8_t kSysexEnd = 0xF7;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kEndOfTrack = 0x2F;

// How many events ahead writeTrack asks for an event's memory.
constexpr size_t kPrefetchDistance = 8;

// Writes up to this many bytes are copied byte by byte.
constexpr uint32_t kShortCopy = 8;

constexpr uint32_t kMaxTempo = 0xFFFFFF;
constexpr int32_t kMaxTrackCount = 0xFFFF;

// The offset of the track count in the header chunk.
constexpr int64_t kTrackCountOffset = 10;

std::string formatMessage(const char* format, long long value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The power of two of a time signature's denominator: every power a signed
// 32-bit denominator holds (up to 2^30, as far as readers take it) keeps its
// exact power; values that are no power of two (3, 6, 12, ...) count as a
// quarter.
uint8_t denominatorPower(int32_t denominator) {
  for (uint8_t power = 0; power <= 30; ++power) {
    if (denominator == (int32_t{1} << power)) return power;
  }
  return 2;
}

// Writes `value` (at most kMaxVarLen) as a variable-length number at `out`
// and returns its byte count, 1 to 4.
size_t encodeVarLen(uint32_t value, uint8_t* out) {
  if (value < 0x80) {  // most deltas
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  size_t count = 0;
  for (int shift = 21; shift > 0; shift -= 7) {
    if (count > 0 || (value >> shift) != 0) {
      out[count++] = static_cast<uint8_t>(0x80 | ((value >> shift) & 0x7F));
    }
  }
  out[count++] = static_cast<uint8_t>(value & 0x7F);
  return count;
}

}  // namespace

// A note-off waiting for its time. `order` counts the notes queued in the
// track, so that among equal off units the one queued last comes out first.
struct MidiWrite::QueuedNoteOff {
  uint32_t offUnit;
  uint64_t order;
  int channel;
  uint8_t key;
  uint8_t velocity;
};

// The note-offs of the open track, earliest off unit first and, among equal
// off units, the one queued last first.
class MidiWrite::NoteOffQueue {
 public:
  void push(uint32_t offUnit, int channel, uint8_t key, uint8_t velocity) {
    heap_.push(QueuedNoteOff{offUnit, nextOrder_++, channel, key, velocity});
  }
  bool empty() const { return heap_.empty(); }
  const QueuedNoteOff& top() const { return heap_.top(); }
  void pop() { heap_.pop(); }

 private:
  struct ComesLater {
    bool operator()(const QueuedNoteOff& a, const QueuedNoteOff& b) const {
      if (a.offUnit != b.offUnit) return a.offUnit > b.offUnit;
      return a.order < b.order;
    }
  };

  std::priority_queue<QueuedNoteOff, std::vector<QueuedNoteOff>, ComesLater> heap_;
  uint64_t nextOrder_ = 0;
};

MidiWrite::MidiWrite(const std::string& path) { MidiWrite::open(path); }

MidiWrite::~MidiWrite() {
  if (!finished_) finish();
}

bool MidiWrite::open(const std::string& path, Mode) { return MidiBuffer::open(path, Mode::Create); }

void MidiWrite::resetState() {
  chunkStart_ = -1;
  position_ = 0;
  tracksWritten_ = 0;
  runningStatus_ = -1;
  endOfTrackWritten_ = false;
  pendingDelta_ = 0;
  lastUnit_ = 0;
  division_ = 0;
  finished_ = false;
  finishResult_ = false;
}

bool MidiWrite::finish() {
  if (finished_) return finishResult_;
  finished_ = true;
  if (isOpen() && !failed()) {
    if (tracksWritten_ > kMaxTrackCount) {
      error(formatMessage("too many tracks: %lld (at most 65535)", tracksWritten_));
    } else if (tracksWritten_ > 0) {
      position_ = kTrackCountOffset;
      writeUInt16(static_cast<uint16_t>(tracksWritten_));
    }
    endTrack();
  }
  finishResult_ = close();
  return finishResult_;
}

// Byte writers.

void MidiWrite::writeBytes(std::span<const uint8_t> bytes) {
  if (!isOpen()) return;
  while (!bytes.empty() && !failed()) {
    uint32_t piece =
        static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), bytesAvailable(position_)));
    uint8_t* dest = piece > 0 ? writableBytesAt(piece, position_) : nullptr;
    if (dest == nullptr) {
      // The buffer had no memory for its window.
      error("out of memory");
      return;
    }
    if (piece <= kShortCopy) {
      // Most writes are an event of a few bytes, for which a call to memcpy
      // costs more than the copy.
      for (uint32_t i = 0; i < piece; ++i) dest[i] = bytes[i];
    } else {
      std::memcpy(dest, bytes.data(), piece);
    }
    position_ += piece;
    bytes = bytes.subspan(piece);
  }
}

void MidiWrite::writeByte(uint8_t value) { writeBytes({&value, 1}); }

void MidiWrite::writeUInt16(uint16_t value) {
  const uint8_t bytes[] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  writeBytes(bytes);
}

void MidiWrite::writeUInt24(uint32_t value) {
  const uint8_t bytes[] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value)};
  writeBytes(bytes);
}

void MidiWrite::writeUInt32(uint32_t value) {
  const uint8_t bytes[] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  writeBytes(bytes);
}

bool MidiWrite::fitsVarLen(uint64_t value) {
  if (value <= kMaxVarLen) return true;
  // Four bytes of seven bits are all a MIDI file allows; dropping the high
  // bits would shift every later event.
  error(formatMessage("number %lld too large for a MIDI file (at most 268435455)",
                      static_cast<long long>(value)));
  return false;
}

void MidiWrite::writeVarLen(uint64_t value) {
  if (!fitsVarLen(value)) return;
  uint8_t bytes[4];
  writeBytes({bytes, encodeVarLen(static_cast<uint32_t>(value), bytes)});
}

inline uint8_t* MidiWrite::claimBytes(size_t count) {
  if (!isOpen() || failed() || bytesAvailable(position_) < count) return nullptr;
  uint8_t* bytes = writableBytesAt(static_cast<uint32_t>(count), position_);
  if (bytes != nullptr) position_ += static_cast<int64_t>(count);
  return bytes;
}

void MidiWrite::writeDeltaAnd(std::span<const uint8_t> message) {
  const uint32_t delta = pendingDelta_;
  pendingDelta_ = 0;
  if (delta > kMaxVarLen && !fitsVarLen(delta)) return;
  // Delta and message go out in one piece: most events are a few bytes,
  // and each write to the window has a cost of its own. They are copied a
  // byte at a time: a call to copy a few bytes costs more than the copy.
  uint8_t bytes[4 + kShortMessage];
  size_t count = encodeVarLen(delta, bytes);
  for (uint8_t byte : message) bytes[count++] = byte;
  if (uint8_t* out = claimBytes(count)) {
    std::memcpy(out, bytes, count);
    return;
  }
  writeBytes({bytes, count});
}

inline void MidiWrite::writeDeltaAnd(uint8_t first, uint8_t second, uint8_t third, size_t count) {
  // Nearly every delta takes one byte, and the window has room: that case
  // stays short enough to be made in place where it is called.
  const uint32_t delta = pendingDelta_;
  if (delta < 0x80) {
    if (uint8_t* out = claimBytes(1 + count)) {
      pendingDelta_ = 0;
      out[0] = static_cast<uint8_t>(delta);
      out[1] = first;
      if (count > 1) out[2] = second;
      if (count > 2) out[3] = third;
      return;
    }
  }
  writeDeltaAndSlowly(first, second, third, count);
}

void MidiWrite::writeDeltaAndSlowly(uint8_t first, uint8_t second, uint8_t third, size_t count) {
  const uint32_t delta = pendingDelta_;
  if (delta <= kMaxVarLen) {
    const size_t deltaBytes = delta < 0x80 ? 1 : delta < 0x4000 ? 2 : delta < 0x200000 ? 3 : 4;
    if (uint8_t* out = claimBytes(deltaBytes + count)) {
      pendingDelta_ = 0;
      out += encodeVarLen(delta, out);
      out[0] = first;
      if (count > 1) out[1] = second;
      if (count > 2) out[2] = third;
      return;
    }
  }
  const uint8_t message[] = {first, second, third};
  writeDeltaAnd({message, count});
}

// Channel messages.

void MidiWrite::refuseChannelMessage(int channel, uint8_t first, uint8_t second) {
  if (channel < 0 || channel > 15) {
    // Channel 0 (no channel) would otherwise turn into a status byte of
    // another kind, or into no status byte at all.
    error(formatMessage("channel %lld outside 1..16", channel + 1LL));
    return;
  }
  // A reader would take it for a status byte and misread the rest of the
  // track.
  error(formatMessage("data byte %lld outside 0..127", first > 0x7F ? first : second));
}

// Made in place in each writer of a kind of message: a call per message
// costs about as much as the message.
[[gnu::always_inline]] inline bool MidiWrite::writeChannelMessage(uint8_t kind, int channel,
                                                                  uint8_t first, uint8_t second,
                                                                  size_t dataCount) {
  if (static_cast<unsigned>(channel) > 15 || ((first | second) & 0x80) != 0) [[unlikely]] {
    refuseChannelMessage(channel, first, second);
    return false;
  }
  const uint8_t status = static_cast<uint8_t>(kind + channel);
  if (status != runningStatus_) {
    runningStatus_ = status;
    writeDeltaAnd(status, first, second, 1 + dataCount);
  } else {
    writeDeltaAnd(first, second, 0, dataCount);
  }
  return true;
}

void MidiWrite::writeNoteOn(int channel, uint8_t key, uint8_t velocity) {
  writeChannelMessage(kNoteOn, channel, key, velocity, 2);
}

void MidiWrite::writeNoteOff(int channel, uint8_t key, uint8_t velocity) {
  bool noteOnRunning = (runningStatus_ & 0xF0) == kNoteOn;
  uint8_t kind = velocity == 0 && noteOnRunning ? kNoteOn : kNoteOff;
  writeChannelMessage(kind, channel, key, velocity, 2);
}

void MidiWrite::writePolyAftertouch(int channel, uint8_t key, uint8_t pressure) {
  writeChannelMessage(kPolyAftertouch, channel, static_cast<uint8_t>(key & 0x7F),
                      static_cast<uint8_t>(pressure & 0x7F), 2);
}

void MidiWrite::writeControl(int channel, uint8_t controller, uint8_t value) {
  writeChannelMessage(kControl, channel, controller, value, 2);
}

void MidiWrite::writeProgram(int channel, uint8_t program) {
  writeChannelMessage(kProgram, channel, program, 0, 1);
}

void MidiWrite::writeAftertouch(int channel, uint8_t pressure) {
  writeChannelMessage(kAftertouch, channel, pressure, 0, 1);
}

void MidiWrite::writePitchBend(int channel, int32_t value) {
  writeChannelMessage(kPitchBend, channel, static_cast<uint8_t>(value & 0x7F),
                      static_cast<uint8_t>((value >> 7) & 0x7F), 2);
}

// System messages.

void MidiWrite::writeSystemMessage(std::span<const uint8_t> message) {
  writeDeltaAnd(message);
  runningStatus_ = message.front();
}

void MidiWrite::writeSongPosition(int32_t value) {
  const uint8_t message[] = {0xF2, static_cast<uint8_t>(value & 0x7F),
                             static_cast<uint8_t>((value >> 7) & 0x7F)};
  writeSystemMessage(message);
}

void MidiWrite::writeSongSelect(int32_t song) {
  if (song < 0 || song > 0x7F) {
    error(formatMessage("song number %lld outside 0..127", song));
    return;
  }
  const uint8_t message[] = {0xF3, static_cast<uint8_t>(song)};
  writeSystemMessage(message);
}

void MidiWrite::writeSystemStatus(uint8_t status) { writeSystemMessage({&status, 1}); }

void MidiWrite::writeTuneRequest() { writeSystemStatus(0xF6); }
void MidiWrite::writeTimingClock() { writeSystemStatus(0xF8); }
void MidiWrite::writeStart() { writeSystemStatus(0xFA); }
void MidiWrite::writeContinue() { writeSystemStatus(0xFB); }
void MidiWrite::writeStop() { writeSystemStatus(0xFC); }
void MidiWrite::writeActiveSensing() { writeSystemStatus(0xFE); }

void MidiWrite::writeSysex(std::span<const uint8_t> bytes) {
  if (!bytes.empty() && bytes.front() == kSysex) bytes = bytes.subspan(1);
  // Readers take an F0 event that ends with F7 by its count, F7s inside it
  // included, so such a message goes out whole; any other ends at its first
  // F7.
  if (bytes.empty() || bytes.back() != kSysexEnd) {
    auto end = std::find(bytes.begin(), bytes.end(), kSysexEnd);
    if (end != bytes.end()) bytes = bytes.first(static_cast<size_t>(end - bytes.begin()) + 1);
  }
  bool terminated = !bytes.empty() && bytes.back() == kSysexEnd;
  const uint64_t length = uint64_t{bytes.size()} + (terminated ? 0 : 1);
  if (!fitsVarLen(length)) return;
  uint8_t frame[1 + 4] = {kSysex};
  writeSystemMessage({frame, 1 + encodeVarLen(static_cast<uint32_t>(length), frame + 1)});
  writeBytes(bytes);
  if (!terminated) writeByte(kSysexEnd);
}

void MidiWrite::writeSysexPacket(uint8_t status, std::span<const uint8_t> bytes) {
  // Readers end an F0 event whose last byte is no F7 at the first F7 among
  // its bytes (files with wrong lengths do that), and would read the rest
  // as events: such a packet cannot be written.
  if (status == kSysex && !bytes.empty() && bytes.back() != kSysexEnd &&
      std::find(bytes.begin(), bytes.end(), kSysexEnd) != bytes.end()) {
    error(formatMessage("sysex F0 packet holds F7 before its end at unit %lld", lastUnit_));
    return;
  }
  if (!fitsVarLen(bytes.size())) return;
  uint8_t frame[1 + 4] = {status};
  writeSystemMessage({frame, 1 + encodeVarLen(static_cast<uint32_t>(bytes.size()), frame + 1)});
  writeBytes(bytes);
}

// Meta events.

void MidiWrite::writeMetaFrame(uint8_t type, uint32_t length) {
  uint8_t frame[2 + 4] = {kMeta, type};
  writeDeltaAnd({frame, 2 + encodeVarLen(length, frame + 2)});
  runningStatus_ = kMeta;
}

void MidiWrite::writeShortMeta(uint8_t type, std::span<const uint8_t> data) {
  uint8_t message[kShortMessage] = {kMeta, type, static_cast<uint8_t>(data.size())};
  std::copy(data.begin(), data.end(), message + 3);
  writeDeltaAnd({message, 3 + data.size()});
  runningStatus_ = kMeta;
}

void MidiWrite::writeMeta(uint8_t type, std::span<const uint8_t> bytes) {
  // Readers end a track at its end-of-track meta and drop whatever follows;
  // the writer puts the one end of each track after its last event itself.
  if (type == kEndOfTrack) {
    error(formatMessage("end-of-track meta (type 47) inside a track at unit %lld", lastUnit_));
    return;
  }
  if (!fitsVarLen(bytes.size())) return;
  if (bytes.size() <= kShortMessage - 3) {
    writeShortMeta(type, bytes);
    return;
  }
  // Frame and data go out in one piece where the window has room for both.
  const uint32_t delta = pendingDelta_;
  if (delta <= kMaxVarLen) {
    uint8_t frame[4 + 2 + 4];
    size_t count = encodeVarLen(delta, frame);
    frame[count++] = kMeta;
    frame[count++] = type;
    count += encodeVarLen(static_cast<uint32_t>(bytes.size()), frame + count);
    if (uint8_t* out = claimBytes(count + bytes.size())) {
      pendingDelta_ = 0;
      runningStatus_ = kMeta;
      std::memcpy(out, frame, count);
      std::memcpy(out + count, bytes.data(), bytes.size());
      return;
    }
  }
  writeMetaFrame(type, static_cast<uint32_t>(bytes.size()));
  writeBytes(bytes);
}

void MidiWrite::writeSequenceNumber(uint16_t number) {
  const uint8_t data[] = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  writeShortMeta(0x00, data);
}

void MidiWrite::writeChannelPrefix(uint8_t channel) { writeShortMeta(0x20, {&channel, 1}); }

void MidiWrite::writePortPrefix(uint8_t port) { writeShortMeta(0x21, {&port, 1}); }

void MidiWrite::writeTempo(uint32_t microsecondsPerQuarter) {
  if (microsecondsPerQuarter > kMaxTempo) {
    error(formatMessage("tempo %lld too large (at most 16777215)", microsecondsPerQuarter));
    return;
  }
  const uint8_t data[] = {static_cast<uint8_t>(microsecondsPerQuarter >> 16),
                          static_cast<uint8_t>(microsecondsPerQuarter >> 8),
                          static_cast<uint8_t>(microsecondsPerQuarter)};
  writeShortMeta(0x51, data);
}

void MidiWrite::writeSmpteOffset(int rate, int hour, int minute, int second, int frame,
                                 int subframe) {
  const uint8_t data[] = {static_cast<uint8_t>((rate << 5) | (hour & 0x1F)),
                          static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                          static_cast<uint8_t>(frame), static_cast<uint8_t>(subframe)};
  writeShortMeta(0x54, data);
}

void MidiWrite::writeTimeSignature(int32_t numerator, int32_t denominator, int32_t clocksPerClick,
                                   int32_t notes32PerQuarter) {
  if (numerator < 0 || numerator > 0xFF) {
    error(formatMessage("time signature numerator %lld outside 0..255", numerator));
    return;
  }
  const uint8_t data[] = {static_cast<uint8_t>(numerator), denominatorPower(denominator),
                          static_cast<uint8_t>(clocksPerClick),
                          static_cast<uint8_t>(notes32PerQuarter)};
  writeShortMeta(0x58, data);
}

void MidiWrite::writeKeySignature(int32_t sharpsFlats, int32_t minor) {
  const uint8_t data[] = {static_cast<uint8_t>(sharpsFlats), static_cast<uint8_t>(minor)};
  writeShortMeta(0x59, data);
}

// Header and tracks.

std::string headerProblem(int32_t division, int32_t format, int32_t trackCount) {
  if ((division & 0xFFFF) == 0) return formatMessage("invalid division %lld", division);
  if (format < 0 || format > 2) return formatMessage("invalid format %lld", format);
  if (trackCount < 0 || trackCount > kMaxTrackCount) {
    return formatMessage("too many tracks: %lld (at most 65535)", trackCount);
  }
  return {};
}

void MidiWrite::writeHeader(int32_t division, int32_t format, int32_t trackCount) {
  std::string problem = headerProblem(division, format, trackCount);
  if (!problem.empty()) {
    error(problem);
    return;
  }
  position_ = 0;
  writeBytes({reinterpret_cast<const uint8_t*>("MThd"), 4});
  writeUInt32(6);
  writeUInt16(static_cast<uint16_t>(format));
  writeUInt16(static_cast<uint16_t>(trackCount));
  writeUInt16(static_cast<uint16_t>(division));
  division_ = division;
  if (chunkStart_ < 0) chunkStart_ = 0;
}

void MidiWrite::onHugePause(uint32_t) { warning("generating unrealistic large pause"); }

inline bool MidiWrite::advanceTo(uint32_t unit) {
  if (unit < lastUnit_) [[unlikely]] {
    return false;
  }
  uint32_t delta = unit - lastUnit_;
  if (delta >= kHugePause) [[unlikely]] {
    onHugePause(delta);
  }
  // The sum never wraps: it is at most the unit itself.
  pendingDelta_ += delta;
  lastUnit_ = unit;
  return true;
}

bool MidiWrite::flushNoteOffs(NoteOffQueue& queue, uint32_t upToUnit) {
  while (!queue.empty() && queue.top().offUnit <= upToUnit && !failed()) {
    QueuedNoteOff noteOff = queue.top();
    queue.pop();
    if (!advanceTo(noteOff.offUnit)) {
      error(formatMessage("note-off at unit %lld before the previous event", noteOff.offUnit));
      return false;
    }
    writeNoteOff(noteOff.channel, noteOff.key, noteOff.velocity);
  }
  return !failed();
}

bool MidiWrite::writeEvent(const EventInfo& event, const std::span<const uint8_t>* payload,
                           NoteOffQueue& queue) {
  int channel = static_cast<int>(event.channel) - 1;
  switch (event.typeLetter()) {
    case 'N': {
      const auto& note = static_cast<const NoteInfo&>(event);
      if (note.onSeen) {
        writeNoteOn(channel, note.key, note.onVelocity);
        if (!note.offSeen) break;
        if (note.offUnit < note.startUnit) {
          error(formatMessage("note ends before it starts at unit %lld", note.startUnit));
          return false;
        }
        queue.push(note.offUnit, channel, note.key, note.offVelocity);
      } else if (note.offSeen) {
        writeNoteOff(channel, note.key, note.offVelocity);
      }
      break;
    }
    case 'P':
      writeProgram(channel, static_cast<const ProgramInfo&>(event).program);
      break;
    case 'C': {
      const auto& control = static_cast<const ControlInfo&>(event);
      writeControl(channel, control.controller, control.value);
      break;
    }
    case 'a':
      writeAftertouch(channel, static_cast<const AftertouchInfo&>(event).pressure);
      break;
    case 'A': {
      const auto& touch = static_cast<const PolyAftertouchInfo&>(event);
      writePolyAftertouch(channel, touch.key, touch.pressure);
      break;
    }
    case 'p': {
      // Outside its range the bend would wrap to the opposite end (8192 to
      // -8192), and adding the centre could overflow.
      int32_t value = static_cast<const PitchbendInfo&>(event).value;
      if (value < -8192 || value > 8191) {
        error(formatMessage("pitch bend %lld outside -8192..8191", value));
        return false;
      }
      writePitchBend(channel, value + 8192);
      break;
    }
    case 'T':
      writeTempo(static_cast<const TempoInfo&>(event).tempo);
      break;
    case 'B': {
      const auto& bar = static_cast<const TactInfo&>(event);
      writeTimeSignature(bar.numerator, bar.denominator, bar.clocksPerClick, bar.notes32PerQuarter);
      break;
    }
    case 'k': {
      const auto& key = static_cast<const KeyInfo&>(event);
      writeKeySignature(key.sharpsFlats, key.minor);
      break;
    }
    case 't': {
      const auto& text = static_cast<const TextInfo&>(event);
      writeMeta(static_cast<uint8_t>(text.textType),
                payload != nullptr ? *payload
                                   : std::span<const uint8_t>(
                                         reinterpret_cast<const uint8_t*>(text.text.data()),
                                         text.text.size()));
      break;
    }
    case 'M': {
      const auto& meta = static_cast<const MetaInfo&>(event);
      writeMeta(static_cast<uint8_t>(meta.metaType),
                payload != nullptr ? *payload : std::span<const uint8_t>(meta.data));
      break;
    }
    case 'x': {
      const auto& sysex = static_cast<const SysexInfo&>(event);
      const std::span<const uint8_t> data =
          payload != nullptr ? *payload : std::span<const uint8_t>(sysex.data);
      switch (sysex.kind) {
        case SysexKind::Message:
          writeSysex(data);
          break;
        case SysexKind::F0Packet:
          writeSysexPacket(kSysex, data);
          break;
        case SysexKind::F7Packet:
          writeSysexPacket(kSysexEnd, data);
          break;
      }
      break;
    }
    case 'R': {
      const auto& realtime = static_cast<const RealtimeInfo&>(event);
      switch (realtime.status) {
        case 0xF2:
          writeSongPosition(realtime.value);
          break;
        case 0xF3:
          writeSongSelect(realtime.value);
          break;
        case 0xF6:
          writeTuneRequest();
          break;
        case 0xF8:
          writeTimingClock();
          break;
        case 0xFA:
          writeStart();
          break;
        case 0xFB:
          writeContinue();
          break;
        case 0xFC:
          writeStop();
          break;
        case 0xFE:
          writeActiveSensing();
          break;
        default:
          std::printf("RealtimeEvent %02X not supported\n", static_cast<unsigned>(realtime.status));
          break;
      }
      break;
    }
    case 'H':
    case 'E':
      // Nothing to write: the delta stays pending for the next message.
      break;
    default:
      std::printf("%c not supported\n", event.typeLetter());
      break;
  }
  return !failed();
}

bool MidiWrite::writeTrack(const EventInfoList& list, int32_t track) {
  std::vector<const EventInfo*> events;
  events.reserve(list.size());
  for (const auto& event : list) {
    if (track < 0 || event->track == track) events.push_back(event.get());
  }
  return writeTrack(events);
}

bool MidiWrite::writeTrack(std::span<const EventInfo* const> events) {
  if (!startTrack()) return false;
  if (!writeTrackEvents(events)) return false;
  return finishTrack();
}

bool MidiWrite::startTrack() {
  endTrack();
  if (failed()) return false;
  chunkStart_ = position_ = fileSize();
  endOfTrackWritten_ = false;
  runningStatus_ = -1;
  pendingDelta_ = 0;
  lastUnit_ = 0;
  writeBytes({reinterpret_cast<const uint8_t*>("MTrk"), 4});
  writeUInt32(0);
  ++tracksWritten_;
  if (noteOffs_ == nullptr) {
    noteOffs_ = std::make_unique<NoteOffQueue>();
  } else {
    *noteOffs_ = NoteOffQueue();
  }
  return !failed();
}

// Made in place in both callers: it runs for every event written.
inline bool MidiWrite::writeTrackEventAt(const EventInfo& event,
                                         const std::span<const uint8_t>* payload,
                                         NoteOffQueue& queue) {
  // No error is recorded on the way in (the callers stop at the first).
  if (!queue.empty() && queue.top().offUnit <= event.startUnit &&
      !flushNoteOffs(queue, event.startUnit)) {
    return false;
  }
  if (!advanceTo(event.startUnit)) {
    error(formatMessage("event at unit %lld before the previous event", event.startUnit));
    return false;
  }
  return writeEvent(event, payload, queue);
}

bool MidiWrite::writeTrackEvents(std::span<const EventInfo* const> events) {
  if (failed()) return false;
  NoteOffQueue& queue = *noteOffs_;
  for (size_t i = 0; i < events.size(); ++i) {
    // The events of one track are often spread through memory, one among
    // those of every other track: asking early for an event a few places on
    // hides most of the cache misses.
    if (i + kPrefetchDistance < events.size()) __builtin_prefetch(events[i + kPrefetchDistance]);
    if (!writeTrackEventAt(*events[i], nullptr, queue)) return false;
  }
  return !failed();
}

bool MidiWrite::writeTrackEvent(const EventInfo& event, std::span<const uint8_t> payload) {
  if (failed()) return false;
  return writeTrackEventAt(event, &payload, *noteOffs_);
}

bool MidiWrite::finishTrack() {
  if (failed()) return false;
  // Off units are unsigned: every note-off still queued is written, however
  // late.
  if (!flushNoteOffs(*noteOffs_, UINT32_MAX)) return false;
  endTrack();
  return !failed();
}

void MidiWrite::endTrack() {
  if (chunkStart_ <= 0 || failed()) return;
  position_ = fileSize();
  if (!endOfTrackWritten_) {
    writeShortMeta(kEndOfTrack, {});
    endOfTrackWritten_ = true;
  }
  int64_t end = fileSize();
  position_ = chunkStart_ + 4;
  writeUInt32(static_cast<uint32_t>(end - chunkStart_ - 8));
  position_ = end;
  chunkStart_ = 0;
}

// Whole file.

namespace {

// Prints "error: <message> in <name>" and keeps the message in `*failure`
// when given. Returns false.
bool failWriting(const std::string& name, const std::string& message, std::string* failure) {
  std::string line = "error: " + message_text::escapeControlBytes(message) + " in " +
                     message_text::escapeControlBytes(name) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (failure != nullptr) *failure = message;
  return false;
}

}  // namespace

bool writeTrackChunks(const std::string& path, const HeaderInfo& header,
                      const std::function<TrackChunkEvents(int32_t)>& trackEvents,
                      std::string* failure, const std::string& messageName) {
  return writeTrackChunkPieces(
      path, header,
      [&](int32_t track, const TrackChunkWriter& write) { write(trackEvents(track)); }, failure,
      messageName);
}

bool writeTrackChunkPieces(const std::string& path, const HeaderInfo& header,
                           const std::function<void(int32_t, const TrackChunkWriter&)>& trackPieces,
                           std::string* failure, const std::string& messageName) {
  const std::string& named = messageName.empty() ? path : messageName;
  int32_t trackCount = header.format == 0 ? 0 : header.trackCount;
  std::string problem = headerProblem(header.division, header.format, trackCount);
  if (!problem.empty()) return failWriting(named, problem, failure);

  MidiWrite writer(path);
  writer.setMessageName(messageName);
  if (!writer.isOpen()) {
    writer.finish();
    // The open error reads "path: reason"; the path is printed anyway.
    std::string reason = writer.openErrorText();
    const std::string quoted = message_text::escapeControlBytes(path) + ": ";
    if (reason.starts_with(quoted)) reason.erase(0, quoted.size());
    return failWriting(
        named, reason.empty() ? "cannot create file" : "cannot create file: " + reason, failure);
  }
  writer.writeHeader(header.division, header.format, 0);
  const TrackChunkWriter write(writer);
  auto writeChunk = [&](int32_t track) {
    if (!writer.startTrack()) return;
    trackPieces(track, write);
    writer.finishTrack();
  };
  if (header.format == 0) {
    writeChunk(0);
  } else {
    for (int32_t track = 1; track <= trackCount && !writer.failed(); ++track) writeChunk(track);
  }
  if (writer.finish()) return true;
  if (failure != nullptr) *failure = writer.lastError();
  return false;
}

bool writeEventList(const std::string& path, EventInfoList& list, std::string* failure,
                    const std::string& messageName) {
  const std::string& named = messageName.empty() ? path : messageName;
  if (list.empty() || list[0]->typeLetter() != 'H') {
    return failWriting(named, "no header event", failure);
  }
  const auto& header = static_cast<const HeaderInfo&>(*list[0]);
  list.setHeaderTrackCount();
  list.sort();  // with the track-end fix
  int32_t trackCount = header.format == 0 ? 0 : header.trackCount;
  std::string problem = headerProblem(header.division, header.format, trackCount);
  if (!problem.empty()) return failWriting(named, problem, failure);

  // The events are bucketed by track in one array, so that the list is
  // walked once however many tracks there are: a first pass reads each
  // event's track (its one visit of the event) and counts, a second places
  // the pointers using only what the first pass kept.
  const size_t bucketCount = header.format == 0 ? 1 : static_cast<size_t>(trackCount) + 1;
  std::vector<uint32_t> bucketOf(list.size());
  std::vector<size_t> bucketStart(bucketCount + 1);
  for (size_t i = 0; i < list.size(); ++i) {
    const int32_t track = list[i]->track;
    // Events before track 1 belong to no track chunk (bucket 0, not written)
    // unless the file has one track only.
    const size_t bucket = header.format == 0 || track < 1 ? 0 : static_cast<size_t>(track);
    bucketOf[i] = static_cast<uint32_t>(bucket);
    ++bucketStart[bucket + 1];
  }
  for (size_t bucket = 0; bucket < bucketCount; ++bucket) {
    bucketStart[bucket + 1] += bucketStart[bucket];
  }
  std::vector<const EventInfo*> bucketed(list.size());
  {
    std::vector<size_t> next(bucketStart.begin(), bucketStart.end() - 1);
    for (size_t i = 0; i < list.size(); ++i) bucketed[next[bucketOf[i]]++] = list[i];
  }
  return writeTrackChunks(
      path, header,
      [&](int32_t track) {
        const auto index = static_cast<size_t>(track);
        return TrackChunkEvents(bucketed.data() + bucketStart[index],
                                bucketStart[index + 1] - bucketStart[index]);
      },
      failure, messageName);
}

bool isWritableRealtimeStatus(int64_t status) {
  switch (status) {
    case 0xF2:
    case 0xF3:
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
      return true;
    default:
      return false;
  }
}

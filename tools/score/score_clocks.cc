#include "tools/score/score_clocks.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <queue>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kLastMillisecond = 0xFFFFFFFFull;
constexpr uint32_t kDefaultTempo = 500000;

// Reads the bytes of one chunk of the output through a small window, so that
// a chunk in the output file is read in pieces rather than byte by byte.
class ChunkCursor {
 public:
  ChunkCursor(ScoreOutput& output, uint64_t at, uint64_t end)
      : output_(output), at_(at), end_(end) {}

  bool atEnd() const { return at_ >= end_; }
  uint64_t left() const { return end_ - at_; }

  // The next byte without taking it; -1 at the chunk's end.
  int peek() {
    if (at_ >= end_) return -1;
    if (at_ < windowStart_ || at_ >= windowStart_ + window_.size()) fill();
    return static_cast<uint8_t>(window_[static_cast<size_t>(at_ - windowStart_)]);
  }
  int take() {
    int byte = peek();
    if (byte >= 0) ++at_;
    return byte;
  }
  // Steps over `count` bytes; false when the chunk ends before them.
  bool skip(uint64_t count) {
    if (count > left()) return false;
    at_ += count;
    return true;
  }

 private:
  void fill() {
    windowStart_ = at_;
    window_.resize(static_cast<size_t>(std::min<uint64_t>(end_ - at_, 4096)));
    output_.read(at_, window_.data(), window_.size());
  }

  ScoreOutput& output_;
  uint64_t at_;
  uint64_t end_;
  uint64_t windowStart_ = 0;
  std::string window_;
};

struct TrackEvent {
  uint32_t delta = 0;
  bool tempo = false;  // a tempo event: `tempoValue` holds it
  uint32_t tempoValue = 0;
};

// The events of one track chunk, as the readers take them apart: running
// status for channel messages, the stored lengths of metas and
// system-exclusive messages.
class TrackEvents {
 public:
  TrackEvents(ScoreOutput& output, uint64_t at, uint64_t end) : bytes_(output, at, end) {}

  // The next event; false at the chunk's end and at the first bytes a reader
  // refuses or takes apart otherwise than by their stored lengths.
  bool next(TrackEvent& event) {
    if (bytes_.atEnd()) return false;
    // A variable-length number ends at a byte below 0x80 or after four.
    uint32_t delta = 0;
    for (int count = 0; count < 4; ++count) {
      int byte = bytes_.take();
      if (byte < 0) return false;
      delta = (delta << 7) | static_cast<uint32_t>(byte & 0x7F);
      if (byte < 0x80) break;
    }
    event = TrackEvent{delta};
    int status = bytes_.peek();
    if (status < 0) return false;
    if (status < 0x80) {
      if (running_ < 0) return false;
      status = running_;
    } else {
      bytes_.take();
    }
    if (status < 0xF0) {
      running_ = status;
      return bytes_.skip((status & 0xE0) == 0xC0 ? 1 : 2);  // Cn and Dn have one data byte
    }
    if (status == 0xFF) return readMeta(event);
    if (status == 0xF0 || status == 0xF7) return readSysex(status == 0xF7);
    if (status == 0xF2 || status == 0xF3) return bytes_.skip(status == 0xF2 ? 2 : 1);
    // The tune request and the realtime messages have no data; the readers
    // refuse F1, F4, F5, F9 and FD.
    static constexpr std::string_view kWithoutData = "\xF6\xF8\xFA\xFB\xFC\xFE";
    return kWithoutData.find(static_cast<char>(status)) != std::string_view::npos;
  }

 private:
  bool readLength(uint32_t& length) {
    length = 0;
    for (int count = 0; count < 4; ++count) {
      int byte = bytes_.take();
      if (byte < 0) return false;
      length = (length << 7) | static_cast<uint32_t>(byte & 0x7F);
      if (byte < 0x80) return true;
    }
    return false;
  }

  bool readMeta(TrackEvent& event) {
    int type = bytes_.take();
    uint32_t length = 0;
    if (type < 0 || !readLength(length) || length > bytes_.left()) return false;
    if (type == 0x51 && length >= 3) {
      uint32_t tempo = 0;
      for (int i = 0; i < 3; ++i) tempo = (tempo << 8) | static_cast<uint32_t>(bytes_.take());
      event.tempo = true;
      event.tempoValue = tempo;
      length -= 3;
    }
    return bytes_.skip(length);
  }

  // A message whose stored length ends at its F7 (or an F7 packet, or an
  // empty one) is taken by that length; the readers search any other for an
  // F7 of their own, which is not followed here.
  bool readSysex(bool packet) {
    uint32_t length = 0;
    if (!readLength(length) || length > bytes_.left()) return false;
    if (packet || length == 0) return bytes_.skip(length);
    bytes_.skip(length - 1);
    return bytes_.take() == 0xF7;
  }

  ChunkCursor bytes_;
  int running_ = -1;
};

// A millisecond clock as the readers keep it: exact integer floors, the
// fraction carried from one step to the next.
class MillisecondClock {
 public:
  explicit MillisecondClock(uint64_t division1000) : division1000_(division1000) {}

  // Moves on by `delta` units at `tempo`; false once the clock is past the
  // last millisecond an event can have.
  bool advance(uint64_t delta, uint32_t tempo) {
    // delta < 2^33 and tempo < 2^24: the product fits 64 bits.
    uint64_t total = delta * tempo + remainder_;
    ms_ += total / division1000_;
    remainder_ = total % division1000_;
    return ms_ <= kLastMillisecond;
  }

 private:
  uint64_t division1000_;
  uint64_t ms_ = 0;
  uint64_t remainder_ = 0;
};

uint64_t readUInt(ScoreOutput& output, uint64_t at, int size) {
  char bytes[4] = {};
  output.read(at, bytes, static_cast<size_t>(size));
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

// One track's tempo events in turn, with their times.
class TempoCursor {
 public:
  TempoCursor(ScoreOutput& output, uint64_t start, uint64_t end) : events_(output, start, end) {}

  // Moves to the next tempo event; false when there is none (unit() is then
  // the time of the track's last event).
  bool next() {
    TrackEvent event;
    while (events_.next(event)) {
      unit_ += event.delta;
      if (event.tempo) {
        tempo_ = event.tempoValue;
        return true;
      }
    }
    return false;
  }
  uint64_t unit() const { return unit_; }
  uint32_t tempo() const { return tempo_; }

 private:
  TrackEvents events_;
  uint64_t unit_ = 0;
  uint32_t tempo_ = 0;
};

}  // namespace

bool TrackByTrackClock::walkTrack(ScoreOutput& output, uint64_t start, uint64_t end,
                                  uint64_t division) {
  TrackEvents events(output, start, end);
  MillisecondClock clock(division * 1000);
  TrackEvent event;
  while (events.next(event)) {
    if (!clock.advance(event.delta, tempo_)) return false;
    if (event.tempo) tempo_ = event.tempoValue;
  }
  return true;
}

bool mergedClockHolds(ScoreOutput& output) {
  if (output.size() < 14) return true;
  uint64_t division = readUInt(output, 12, 2);
  if (division == 0) return true;
  // Tracks without a tempo are walked once, for their last time only.
  std::vector<std::unique_ptr<TempoCursor>> cursors;
  using Next = std::pair<uint64_t, size_t>;  // time, cursor
  std::priority_queue<Next, std::vector<Next>, std::greater<>> queue;
  uint64_t lastUnit = 0;
  for (uint64_t at = 14; at + 8 <= output.size();) {
    uint64_t start = at + 8;
    at = std::min(output.size(), start + readUInt(output, at + 4, 4));
    auto cursor = std::make_unique<TempoCursor>(output, start, at);
    if (cursor->next()) {
      queue.emplace(cursor->unit(), cursors.size());
      cursors.push_back(std::move(cursor));
    } else {
      lastUnit = std::max(lastUnit, cursor->unit());
    }
  }
  MillisecondClock clock(division * 1000);
  uint64_t unit = 0;
  uint32_t tempo = kDefaultTempo;
  while (!queue.empty()) {
    auto [next, index] = queue.top();
    queue.pop();
    if (!clock.advance(next - unit, tempo)) return false;
    unit = next;
    TempoCursor& cursor = *cursors[index];
    tempo = cursor.tempo();
    if (cursor.next()) {
      queue.emplace(cursor.unit(), index);
    } else {
      lastUnit = std::max(lastUnit, cursor.unit());
      cursors[index].reset();
    }
  }
  return lastUnit < unit || clock.advance(lastUnit - unit, tempo);
}

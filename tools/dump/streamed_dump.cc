#include "tools/dump/streamed_dump.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_read.h"

namespace {

constexpr uint64_t kTimeLimit = uint64_t{1} << 31;

// Reads a file track after track, collecting its time signatures and the
// times of its events, and notes whatever the reader would report. Prints
// nothing.
class FirstPass : public MidiRead {
 public:
  explicit FirstPass(const std::string& path) : MidiRead(path) {
    // As the loader reads: every system-exclusive message is one. Channel
    // messages matter only for their time and what the reader reports
    // about them, so they come raw, to a handler that ignores them. No
    // millisecond clock: `prepare` bounds every millisecond time by the
    // latest unit at the slowest tempo, which holds any clock of the file.
    flags = MidiReadFlags::NoSysexRecognition | MidiReadFlags::NoMsClock |
            MidiReadFlags::RawNotes | MidiReadFlags::RawPolyAftertouch |
            MidiReadFlags::RawControls | MidiReadFlags::RawPrograms |
            MidiReadFlags::RawAftertouch | MidiReadFlags::RawPitchBend;
  }

  // Channel messages whose bytes are at hand are stepped over here, with
  // the checks that would make the reader warn, and so are the ones after
  // them while each follows a one-byte delta inside the chunk: the run of
  // them is one call. Everything else, and any message or time the reader
  // would fail on, is left to the reader.
  int64_t readEvent(int64_t chunkEnd) override {
    const uint8_t* bytes = peek(3);
    const int first = bytes != nullptr && !abortRead ? stepChannelMessage(bytes) : 0;
    if (first == 0) return MidiRead::readEvent(chunkEnd);
    const int64_t start = eventStart = position;
    position += first;
    while (position < chunkEnd) {
      bytes = peek(4);
      if (bytes == nullptr || bytes[0] >= 0x80 || bytes[0] > UINT32_MAX - currentUnit) break;
      const int length = stepChannelMessage(bytes + 1);
      if (length == 0) break;
      advanceClock(bytes[0]);
      currentUnit += bytes[0];
      eventStart = position + 1;
      position = eventStart + length;
    }
    return position - start;
  }

  void error(std::string_view /*message*/) override { unusual = true; }
  void warning(std::string_view /*message*/) override { unusual = true; }
  void onHugePause(uint32_t /*delta*/) override { unusual = true; }

  void onHeader(int /*format*/, int /*trackCount*/, int fileDivision) override {
    headerDivision = fileDivision;
  }
  void onTrackStart(int /*track*/, uint32_t /*chunkLength*/, int /*trackChannel*/) override {
    clock_ = 0;
  }
  void onDelta(uint32_t delta) override { advanceClock(delta); }
  void onTempo(uint32_t microsecondsPerQuarter) override {
    slowestTempo = std::max(slowestTempo, microsecondsPerQuarter);
  }
  // A tempo too large for the window still sets the tempo (the reader has
  // taken it).
  void onLargeMeta(int type, int64_t /*offset*/, uint32_t /*length*/) override {
    if (type == 0x51) slowestTempo = std::max(slowestTempo, tempo);
  }
  void onTimeSignature(int numerator, uint32_t denominator, int /*clocksPerClick*/,
                       int /*notes32PerQuarter*/) override {
    bars.push_back({currentUnit, numerator, static_cast<int32_t>(denominator)});
  }

  bool unusual = false;
  int headerDivision = 0;
  uint64_t latestUnit = 0;
  uint32_t slowestTempo = 500000;  // the tempo before the first tempo event
  std::vector<BarEntry> bars;

 private:
  void advanceClock(uint32_t delta) {
    clock_ += delta;
    latestUnit = std::max(latestUnit, clock_);
  }

  // With `bytes` the next three bytes at `position`: returns the length of
  // the channel message there and takes its status for running status, or
  // returns 0 when no channel message is there (a system message, or a data
  // byte without a status in force). Marks the file unusual when the reader
  // would warn about the message.
  int stepChannelMessage(const uint8_t* bytes) {
    int status = bytes[0];
    const uint8_t* data = bytes + 1;
    if (status < 0x80) {
      if (runningStatus < 0) return 0;
      status = runningStatus;
      data = bytes;
    } else if (status >= 0xF0) {
      return 0;
    }
    const int kind = status & 0xF0;
    if (!isQuietChannelMessage(kind, data)) unusual = true;
    runningStatus = status;
    const int dataBytes = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    return static_cast<int>(data - bytes) + dataBytes;
  }

  // Whether the reader passes a channel message of `kind` (its status with
  // the channel cleared) with these data bytes without a warning.
  static bool isQuietChannelMessage(int kind, const uint8_t* data) {
    switch (kind) {
      case 0x80:
      case 0x90:
        return data[0] < 0x80 && data[1] < 0x80;
      case 0xB0:
        return data[1] < 0x80;
      case 0xC0:
        return data[0] < 0x80;
      default:  // aftertouch and pitch bend take any data bytes
        return true;
    }
  }

  uint64_t clock_ = 0;  // the current track's time; never wraps
};

// The loader, handing each event to the dump instead of keeping it. It
// reads the bytes of `source` (a whole file already in memory) as the file
// `path` would read, through the same window, and names `path` in its
// messages.
class StreamLoader : public MidiLoadEvents {
 public:
  StreamLoader(const std::string& path, MidiRead& source, EventInfoList& unused,
               DumpStream& stream)
      : MidiLoadEvents(std::string(), unused), stream_(stream) {
    openMemory(source.fileBytes(0, source.fileSize()), source.windowCapacity());
    setMessageName(path);
    // Each event lives only until it is written: in a pool whose memory is
    // used again, not in an arena that keeps them all.
    makeEventsIn(&pool_);
  }

  bool dumpFailed = false;

 protected:
  // Every few time steps: what is complete goes to the dump now rather
  // than at the next note-off.
  void onDelta(uint32_t /*delta*/) override {
    if (++steps_ < kStepsPerDelivery) return;
    steps_ = 0;
    deliverCompleted();
  }
  void onEvent(EventPtr event) override {
    if (event == nullptr || isEventFilteredOut(*event)) return;
    if (!stream_.add(std::move(event))) {
      dumpFailed = true;
      abortRead = true;
    }
  }

 private:
  static constexpr int kStepsPerDelivery = 64;

  DumpStream& stream_;
  EventPool pool_;
  int steps_ = 0;
};

}  // namespace

StreamedDump::StreamedDump() = default;
StreamedDump::~StreamedDump() = default;

bool StreamedDump::prepare(const std::string& path) {
  path_.clear();
  source_.reset();
  auto first = std::make_unique<FirstPass>(path);
  FirstPass& pass = *first;
  if (!pass.isOpen() || pass.findHeader() < 0) return false;
  pass.position = 0;
  if (!pass.read() || pass.unusual || pass.headerDivision <= 0) return false;
  // Every time of the file, in units and in milliseconds at the slowest
  // tempo it uses, must fit the events' fields without wrapping.
  if (pass.latestUnit >= kTimeLimit) return false;
  const uint64_t latestMs = pass.latestUnit * pass.slowestTempo /
                            (uint64_t{static_cast<uint32_t>(pass.headerDivision)} * 1000);
  if (latestMs + 1 >= kTimeLimit) return false;

  table_.setDivision(pass.headerDivision);
  for (const BarEntry& bar : pass.bars) table_.addBar(bar.unit, bar.numerator, bar.denominator);
  path_ = path;
  source_ = std::move(first);
  return true;
}

bool StreamedDump::write(std::FILE* out, const DumpOptions& options, bool* outputFailed,
                         bool* loadFailed) {
  *outputFailed = false;
  *loadFailed = true;
  passedLimit_ = false;
  if (path_.empty()) return false;
  DumpStream stream(out, options, table_);
  bool loaded = false;
  bool dumpFailed = false;
  try {
    EventInfoList unused;
    StreamLoader loader(path_, *source_, unused, stream);
    loaded = loader.read();
    dumpFailed = loader.dumpFailed;
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return false;
  }
  const bool written = !dumpFailed && stream.finish();
  *outputFailed = stream.outputFailed();
  passedLimit_ = stream.passedLimit();
  *loadFailed = !loaded && !dumpFailed;
  return loaded && written;
}

#include "midi/midi_serial.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "midi/ms_clock.h"

namespace {

constexpr uint32_t kHugeDelta = 0x5000000;

// A waiting track's place in the heap: the time of its next event above
// the track index, so that one comparison orders by time and, of equal
// times, by track. A time of kLateUnit and beyond fails the read as soon as
// it is the earliest, so such times may share one key.
constexpr int kIndexBits = 16;  // a file has at most 1000 tracks
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
constexpr uint64_t kLateUnit = uint64_t{1} << 40;

uint64_t queueKey(uint64_t unit, size_t index) {
  return std::min(unit, kLateUnit) << kIndexBits | index;
}

// Orders the heap so that its front is the smallest key. An object rather
// than a function, so that the heap operations take it inline.
struct LaterThan {
  bool operator()(uint64_t a, uint64_t b) const { return a > b; }
};
constexpr LaterThan laterThan;

}  // namespace

MidiSerial::MidiSerial(const std::string& path, Mode mode) { open(path, mode); }

void MidiSerial::resetState() {
  MidiRead::resetState();
  headerChecked_ = false;
  headerValid_ = false;
  tracks_.clear();
  queue_.clear();
  scannedKnown_ = false;
  longestTrack_ = 0;
  longestTrackLength_ = 0;
  clockUnit_ = 0;
}

bool MidiSerial::open(const std::string& path, Mode mode) {
  if (!MidiRead::open(path, mode)) return false;
  headerChecked_ = true;
  headerValid_ = readHeader();
  return headerValid_;
}

bool MidiSerial::read() {
  if (!prepare()) return false;
  while (!stopTrack) {
    if (abortRead) return false;
    if (!step()) break;
  }
  if (abortRead) return false;
  // A handler may still end the read at the end of the file (a collector
  // that cannot keep the events it delivers there): that read failed too.
  return finish() && !abortRead;
}

bool MidiSerial::prepare() {
  longestTrack_ = 0;
  // A header that failed at `open` has been reported there already.
  if (headerChecked_ && !headerValid_) return false;
  stopTrack = false;
  position = 0;
  eventStart = 0;
  currentTrack = 0;
  headerChecked_ = true;
  headerValid_ = readHeader();
  if (!headerValid_) return false;

  tracks_.assign(static_cast<size_t>(trackCount), TrackState{});
  queue_.clear();
  scannedKnown_ = false;
  longestTrackLength_ = 0;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    TrackState& track = tracks_[i];
    currentTrack = static_cast<int>(i) + 1;
    track.position = position + 8;
    if (!readTrackHeader(currentTrack)) return false;
    track.end = track.position + chunkLength;
    if (chunkLength > longestTrackLength_) {
      longestTrack_ = i;
      longestTrackLength_ = chunkLength;
    }
    if (chunkLength == 0) {
      track.finished = true;
      continue;
    }
    position = track.position;
    readNextDelta(track);
    if (abortRead) return false;
    schedule(i);
    position = track.end;
  }

  // Outside the events the reader shows no track's prefixes or name.
  channelPrefix = -1;
  port = 0;
  deviceName.reset();
  progress = 0;
  currentUnit = 0;
  currentMs = 0;
  msRemainder = 0;
  clockUnit_ = 0;
  return true;
}

bool MidiSerial::readTrackHeader(int number) {
  chunkStart = eventStart = position;
  stopTrack = false;
  currentUnit = 0;
  currentMs = 0;
  msRemainder = 0;
  channelPrefix = -1;
  port = 0;
  deviceName.reset();
  runningStatus = -1;
  const uint8_t* tag = readBytes(4);
  if (tag == nullptr || std::memcmp(tag, "MTrk", 4) != 0) {
    error("missing midi track MTrk");
    return false;
  }
  chunkLength = readUInt32();
  if (abortRead) return false;
  trackChannel = -1;
  onTrackStart(number, chunkLength, trackChannel);
  if (abortRead) return false;
  chunkStart = eventStart = position;
  if (!stopTrack) onTrackEnd(number);
  stopTrack = false;
  return !abortRead;
}

void MidiSerial::readNextDelta(TrackState& track) {
  const uint32_t delta = readVarLen();
  if (delta >= kHugeDelta) onHugePause(delta);
  track.nextUnit += delta;
  track.position = position;
}

void MidiSerial::schedule(size_t index) {
  if (tracks_.size() <= kScannedTracks) {
    tracks_[index].scheduled = true;
    scannedKnown_ = false;
    return;
  }
  scannedKnown_ = false;
  queue_.push_back(queueKey(tracks_[index].nextUnit, index));
  std::push_heap(queue_.begin(), queue_.end(), laterThan);
}

bool MidiSerial::earliestScheduled(uint64_t* unit) const {
  if (tracks_.size() > kScannedTracks) {
    if (queue_.empty()) return false;
    *unit = tracks_[queue_.front() & kIndexMask].nextUnit;
    return true;
  }
  if (scannedKnown_) {
    *unit = scannedEarliest_;
    return scannedFound_;
  }
  bool found = false;
  for (const TrackState& track : tracks_) {
    if (track.scheduled && (!found || track.nextUnit < *unit)) {
      *unit = track.nextUnit;
      found = true;
    }
  }
  return found;
}

bool MidiSerial::step() {
  uint64_t unit = 0;
  if (!earliestScheduled(&unit)) return false;
  // An event's time must fit its record's 32 bits, in units and in
  // milliseconds; a later one fails the read rather than wrap round.
  if (unit > std::numeric_limits<uint32_t>::max()) {
    failBeyond32Bits();
    return false;
  }
  const uint32_t delta = static_cast<uint32_t>(unit - clockUnit_);
  onDelta(delta);
  if (!advanceMsWithin32Bits(delta, tempo, division1000, msRemainder, currentMs)) {
    failBeyond32Bits();
    return false;
  }
  clockUnit_ = unit;
  if (stopTrack) return true;

  if (tracks_.size() <= kScannedTracks) {
    // Lowest track first; a track read here is scheduled again only for a
    // later time. The same pass finds the earliest time after this one.
    scannedKnown_ = false;
    bool found = false;
    uint64_t next = 0;
    for (size_t index = 0; index < tracks_.size(); ++index) {
      TrackState& track = tracks_[index];
      if (track.scheduled && track.nextUnit == unit) {
        track.scheduled = false;
        if (!readEventsAt(index, unit)) return false;
      }
      if (track.scheduled && (!found || track.nextUnit < next)) {
        next = track.nextUnit;
        found = true;
      }
    }
    scannedKnown_ = true;
    scannedFound_ = found;
    scannedEarliest_ = next;
    return true;
  }
  while (!queue_.empty() && tracks_[queue_.front() & kIndexMask].nextUnit == unit) {
    std::pop_heap(queue_.begin(), queue_.end(), laterThan);
    const auto index = static_cast<size_t>(queue_.back() & kIndexMask);
    queue_.pop_back();
    if (!readEventsAt(index, unit)) return false;
  }
  return true;
}

bool MidiSerial::readEventsAt(size_t index, uint64_t unit) {
  TrackState& track = tracks_[index];
  while (!track.finished && track.nextUnit == unit) {
    if (index == longestTrack_ && longestTrackLength_ != 0) {
      // The share of the longest track's bytes before this event.
      const int64_t done = track.position + longestTrackLength_ - track.end;
      const int percent = static_cast<int>(done * 100 / longestTrackLength_);
      if (percent > progress) {
        progress = percent;
        onProgress(percent);
      }
    }
    currentTrack = static_cast<int>(index) + 1;
    runningStatus = track.runningStatus;
    position = track.position;
    currentUnit = static_cast<uint32_t>(unit);

    // The event sees its own track's prefixes and device name; what it
    // changes stays with that track.
    std::swap(channelPrefix, track.channelPrefix);
    std::swap(port, track.port);
    deviceName.swap(track.deviceName);
    const int64_t consumed = readEvent(track.end);
    std::swap(channelPrefix, track.channelPrefix);
    std::swap(port, track.port);
    deviceName.swap(track.deviceName);
    if (consumed <= 0) {
      abortRead = true;
      return false;
    }

    if (stopTrack) {
      track.finished = true;
    } else if (position < track.end) {
      track.runningStatus = runningStatus;
      readNextDelta(track);
      if (abortRead) return false;
    } else {
      track.finished = true;
    }
  }
  if (!track.finished) schedule(index);
  return true;
}

bool MidiSerial::finish() {
  progress = 100;
  onProgress(100);
  onEndOfFile();
  return true;
}

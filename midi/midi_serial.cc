#include "midi/midi_serial.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "midi/ms_clock.h"

namespace {

constexpr uint32_t kHugeDelta = 0x5000000;

// Orders the heap of times so that its front is the earliest. An object
// rather than a function, so that the heap operations take it inline.
struct LaterThan {
  bool operator()(uint64_t a, uint64_t b) const { return a > b; }
};
constexpr LaterThan laterThan;

// Spreads the times that tracks wait for over the index.
size_t timeHash(uint64_t unit, int bits) {
  return static_cast<size_t>((unit * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

}  // namespace

MidiSerial::MidiSerial(const std::string& path, Mode mode) { open(path, mode); }

void MidiSerial::resetState() {
  MidiRead::resetState();
  headerChecked_ = false;
  headerValid_ = false;
  tracks_.clear();
  times_.clear();
  waitingUnits_.clear();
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
  times_.clear();
  waitingUnits_.assign(tracks_.size() <= kScannedTracks ? tracks_.size() : 0, kNotWaiting);
  if (tracks_.size() > kScannedTracks) {
    // As many sets as tracks: every time waited for has a track.
    wordsPerSet_ = (tracks_.size() + 63) / 64;
    waiting_.assign(tracks_.size() * wordsPerSet_, 0);
    freeSets_.resize(tracks_.size());
    for (size_t i = 0; i < freeSets_.size(); ++i) {
      freeSets_[i] = static_cast<uint16_t>(freeSets_.size() - 1 - i);
    }
    timeIndexBits_ = 1;
    while ((size_t{1} << timeIndexBits_) < tracks_.size() * 2) ++timeIndexBits_;
    timeIndex_.assign(size_t{1} << timeIndexBits_, TimeSlot{});
    lastSet_ = kNoSet;
    stepTracks_.clear();
    stepTracks_.reserve(tracks_.size());
  }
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

void MidiSerial::addToWaitingSet(size_t index) {
  // Tracks that play together mostly wait for the same next time, one after
  // the other: the set found last is taken again without a lookup.
  const uint64_t unit = tracks_[index].nextUnit;
  const size_t set = lastSet_ != kNoSet && lastSetUnit_ == unit ? lastSet_ : waitingSetOf(unit);
  waiting_[set * wordsPerSet_ + index / 64] |= uint64_t{1} << (index % 64);
}

size_t MidiSerial::timeSlotOf(uint64_t unit) const {
  const size_t mask = timeIndex_.size() - 1;
  size_t slot = timeHash(unit, timeIndexBits_);
  while (timeIndex_[slot].set != kNoSet && timeIndex_[slot].unit != unit) slot = (slot + 1) & mask;
  return slot;
}

size_t MidiSerial::waitingSetOf(uint64_t unit) {
  TimeSlot& slot = timeIndex_[timeSlotOf(unit)];
  if (slot.set == kNoSet) {
    // A track waits for one time at most, so a set is always free.
    slot.unit = unit;
    slot.set = freeSets_.back();
    freeSets_.pop_back();
    times_.push_back(unit);
    std::push_heap(times_.begin(), times_.end(), laterThan);
  }
  lastSetUnit_ = unit;
  lastSet_ = slot.set;
  return slot.set;
}

void MidiSerial::forgetTime(uint64_t unit) {
  // Removes the slot and moves up the slots after it that would no longer
  // be found past the gap (deletion without markers).
  const size_t mask = timeIndex_.size() - 1;
  size_t gap = timeSlotOf(unit);
  if (timeIndex_[gap].set == lastSet_) lastSet_ = kNoSet;
  freeSets_.push_back(timeIndex_[gap].set);
  for (size_t next = (gap + 1) & mask; timeIndex_[next].set != kNoSet; next = (next + 1) & mask) {
    const size_t home = timeHash(timeIndex_[next].unit, timeIndexBits_);
    // Whether `home` lies cyclically in (gap, next]: then the slot stays.
    const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
    if (stays) continue;
    timeIndex_[gap] = timeIndex_[next];
    gap = next;
  }
  timeIndex_[gap] = TimeSlot{};
}

bool MidiSerial::earliestScheduled(uint64_t* unit) const {
  if (tracks_.size() > kScannedTracks) {
    if (times_.empty()) return false;
    *unit = times_.front();
    return true;
  }
  if (scannedKnown_) {
    *unit = scannedEarliest_;
    return scannedFound_;
  }
  *unit = kNotWaiting;
  for (uint64_t waiting : waitingUnits_) *unit = std::min(*unit, waiting);
  return *unit != kNotWaiting;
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
    // later time, and reading it schedules no other track: the earliest
    // time after this one is found in the same pass.
    uint64_t next = kNotWaiting;
    for (size_t index = 0; index < waitingUnits_.size(); ++index) {
      if (waitingUnits_[index] == unit) {
        waitingUnits_[index] = kNotWaiting;
        if (!readEventsAt(index, unit)) return false;
      }
      next = std::min(next, waitingUnits_[index]);
    }
    scannedKnown_ = true;
    scannedFound_ = next != kNotWaiting;
    scannedEarliest_ = next;
    return true;
  }
  return stepWaitingTracks(unit);
}

bool MidiSerial::stepWaitingTracks(uint64_t unit) {
  // The set of this time is emptied first: the tracks read now wait for
  // later times only.
  std::pop_heap(times_.begin(), times_.end(), laterThan);
  times_.pop_back();
  uint64_t* words = &waiting_[timeIndex_[timeSlotOf(unit)].set * wordsPerSet_];
  forgetTime(unit);
  stepTracks_.clear();
  for (size_t word = 0; word < wordsPerSet_; ++word) {
    for (uint64_t bits = words[word]; bits != 0; bits &= bits - 1) {
      stepTracks_.push_back(static_cast<uint16_t>(word * 64 + std::countr_zero(bits)));
    }
    words[word] = 0;
  }
  // Each track's state and next bytes are far from the last track's: they
  // are fetched a few tracks ahead.
  const size_t count = stepTracks_.size();
  for (size_t i = 0; i < count && i < 2; ++i) __builtin_prefetch(&tracks_[stepTracks_[i]]);
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 < count) __builtin_prefetch(&tracks_[stepTracks_[i + 2]]);
    if (i + 1 < count) {
      const TrackState& next = tracks_[stepTracks_[i + 1]];
      if (next.position < next.end) {
        if (const uint8_t* bytes = bytesAt(1, next.position)) __builtin_prefetch(bytes);
      }
    }
    if (!readEventsAt(stepTracks_[i], unit)) return false;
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

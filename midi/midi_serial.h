// The merged-track reader: delivers the events of all tracks of a file in
// time order instead of track after track, on one clock for the whole file,
// so that a tempo change in one track governs the milliseconds of every
// track from that moment on.
#ifndef MIDI_MIDI_SERIAL_H_
#define MIDI_MIDI_SERIAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "midi/device_name.h"
#include "midi/midi_read.h"

class MidiSerial : public MidiRead {
 public:
  // A reader with nothing open; `open` follows.
  MidiSerial() = default;
  // Opens `path` and reads its header; a missing or invalid header is
  // reported here (by the base handlers, since this runs during
  // construction) and `read` then fails without a second message.
  explicit MidiSerial(const std::string& path, Mode mode = Mode::Read);

  // Opens `path` and reads its header (printing its errors). Returns false
  // when the file cannot be opened or its header is not valid.
  bool open(const std::string& path, Mode mode = Mode::Read) override;

  // Reads the whole file: `prepare`, then time steps until every track is
  // finished or a handler sets `stopTrack`, then `finish`. Returns false
  // after a header, track or event error, or when a handler set `abortRead`
  // (before the end of the file `finish` is then not called; a handler of
  // `finish` may set it too).
  bool read() override;

  // Reads the header again (the subclass's onHeader runs) and every track's
  // chunk header (onTrackStart and onTrackEnd for all tracks, before any
  // event) and first delta. Returns false when the header is not valid (a
  // header that failed at `open` is not reported twice) or a track chunk is
  // missing. Works as well on contents given to `openMemory`.
  virtual bool prepare();
  // Delivers every event of the earliest time still to come, lowest track
  // first, each track's events in file order. Returns false when no track
  // has events left or an event failed (then `abortRead` is set), also after
  // the error "event time beyond 32 bits" for a time past 2^32 - 1 units or
  // milliseconds.
  virtual bool step();
  // Reports 100 percent and calls onEndOfFile. Returns true.
  virtual bool finish();

 protected:
  void resetState() override;

 private:
  // One line of memory per track: with many tracks each visit to a track
  // finds its state far from the last one's.
  struct alignas(64) TrackState {
    int64_t position = 0;    // offset of the next event (after its delta)
    int64_t end = 0;         // offset of the end of the chunk
    uint64_t nextUnit = 0;   // time of the next event; never wraps
    bool finished = false;   // no more events
    int runningStatus = -1;
    int port = 0;
    int channelPrefix = -1;
    DeviceName deviceName;
  };

  // Reads the chunk header of track `number` at `position` and calls
  // onTrackStart and onTrackEnd for it, leaving `position` at its first
  // event. A chunk that claims more bytes than the file holds is no error
  // here: its events are read as far as they go.
  bool readTrackHeader(int number);
  // Takes the delta before the next event of `track`: adds it to the track's
  // time and notes where the event starts. A delta of 0x5000000 units or
  // more is reported through onHugePause and the track carries on there.
  void readNextDelta(TrackState& track);
  // Reads the events of track `index` at time `unit`. Returns false when an
  // event failed.
  bool readEventsAt(size_t index, uint64_t unit);
  // Puts track `index` among the tracks waiting for their next event.
  void schedule(size_t index) {
    scannedKnown_ = false;
    if (tracks_.size() <= kScannedTracks) {
      waitingUnits_[index] = tracks_[index].nextUnit;
    } else {
      addToWaitingSet(index);
    }
  }
  // With more than kScannedTracks tracks: puts track `index` into the set of
  // the time it waits for.
  void addToWaitingSet(size_t index);
  // Sets `*unit` to the time of the earliest event still to come; false when
  // no track waits.
  bool earliestScheduled(uint64_t* unit) const;
  // With more than kScannedTracks tracks: reads every track that waits for
  // time `unit`, the earliest, lowest track first.
  bool stepWaitingTracks(uint64_t unit);
  // The set of tracks that wait for time `unit` (see waiting_), made empty
  // when there is none yet; it becomes lastSet_.
  size_t waitingSetOf(uint64_t unit);
  // Takes the set of `unit` out of the index, leaving its slot free.
  void forgetTime(uint64_t unit);
  size_t timeSlotOf(uint64_t unit) const;

  // Up to this many tracks the waiting ones are found by looking at each:
  // cheaper than a heap when most tracks have events at the same times.
  static constexpr size_t kScannedTracks = 32;
  static constexpr uint16_t kNoSet = 0xFFFF;

  bool headerChecked_ = false;  // readHeader ran on what is open
  bool headerValid_ = false;
  std::vector<TrackState> tracks_;
  size_t longestTrack_ = 0;
  uint32_t longestTrackLength_ = 0;
  uint64_t clockUnit_ = 0;  // the merged clock, in units, without wrapping

  // With more than kScannedTracks tracks the waiting tracks are grouped by
  // the time of their next event: one set of tracks (a bit per track) per
  // time, so that a time step takes its tracks in order from one set
  // instead of one by one from a heap of tracks.
  // - times_: the times that tracks wait for, a min-heap.
  // - waiting_: the sets, wordsPerSet_ words each; freeSets_ lists those
  //   not in use.
  // - timeIndex_: open addressing from a time to its set (linear probing,
  //   kNoSet where empty), at least twice as large as the number of tracks.
  struct TimeSlot {
    uint64_t unit = 0;
    uint16_t set = kNoSet;
  };
  std::vector<uint64_t> times_;
  std::vector<uint64_t> waiting_;
  std::vector<uint16_t> freeSets_;
  size_t wordsPerSet_ = 0;
  std::vector<TimeSlot> timeIndex_;
  int timeIndexBits_ = 0;
  // The set that waitingSetOf gave last and its time (kNoSet: none, or
  // freed since).
  uint16_t lastSet_ = kNoSet;
  uint64_t lastSetUnit_ = 0;
  std::vector<uint16_t> stepTracks_;  // the tracks of the current time step
  // With kScannedTracks tracks or fewer: the time each track waits for
  // (kNotWaiting: none), side by side so that a step looks at them all at
  // little cost; and the earliest of them, as the last step found it, known
  // until a track is scheduled otherwise.
  static constexpr uint64_t kNotWaiting = UINT64_MAX;
  std::vector<uint64_t> waitingUnits_;
  bool scannedKnown_ = false;
  bool scannedFound_ = false;
  uint64_t scannedEarliest_ = 0;
};

#endif  // MIDI_MIDI_SERIAL_H_

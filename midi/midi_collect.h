// The event collector: turns what the merged-track reader decodes into
// event records, pairs each note-on with its note-off into one note, filters
// by event kind, track and channel, and hands the records on in time order,
// every note complete and at its start.
#ifndef MIDI_MIDI_COLLECT_H_
#define MIDI_MIDI_COLLECT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/event_arena.h"
#include "midi/event_info.h"
#include "midi/midi_serial.h"

// Decides which events a collector keeps; each answer false drops. The
// collector asks the kind, channel and track; the loader asks the event.
// Every default keeps.
class EventFilter {
 public:
  virtual ~EventFilter() = default;
  virtual bool acceptEvent(const EventInfo& /*event*/) { return true; }
  virtual bool acceptType(char /*letter*/) { return true; }
  // `channel` is 1..16, or 0 for events without a channel.
  virtual bool acceptChannel(int /*channel*/) { return true; }
  virtual bool acceptTrack(int /*track*/) { return true; }
};

class MidiCollect : public MidiSerial {
 public:
  // Opens `path` and reads its header (see MidiSerial). `types` holds the
  // letters of the event kinds to keep (see EventInfo::typeLetter); none
  // keeps every kind. Every system-exclusive message becomes an event, the
  // standard ones included.
  explicit MidiCollect(const std::string& path, std::optional<std::string> types = std::nullopt);

  // Reads the whole file and delivers its events through onEvent. Returns
  // false like MidiSerial::read, and after onOutOfMemory.
  bool read() override;

  EventFilter* filter = nullptr;  // not owned; null keeps everything
  int channelFilter = -1;         // keep only channel events of this channel 1..16; -1 all
  int trackFilter = -1;           // keep only events of this track; -1 all
  // Pair note-on and note-off into one note and hold delivery back until
  // the notes are complete. Without pairing each note-on and note-off is a
  // note of its own, delivered at once.
  bool pairNotes = true;
  std::optional<std::string> types;
  uint32_t lastStartUnit = 0;  // start unit of the event delivered last
  int64_t deliveredCount = 0;

 protected:
  // Called once, just before the first delivery.
  virtual void onFirstEvent() {}
  // One delivered event; the receiver owns it (what it does not keep is
  // deleted when the call returns). Events come in time order: the header
  // first, then every event at its start, notes complete, and events of one
  // time by track. An event made in an arena (see makeEventsIn) must not
  // outlive that arena.
  virtual void onEvent(EventPtr /*event*/) {}
  // Called after the final delivery at the end of the file.
  virtual void onFinish() {}
  // Whether an event of kind `letter` on `channel` (1..16, 0 = none) in
  // `track` is dropped: by the filter object, the track filter, the channel
  // filter or the kind letters, in that order.
  // Not virtual: the filter object is the way to choose events. Every event
  // asks, and most reads choose nothing: that answer takes no call.
  bool isFilteredOut(char letter, int channel, int track) const {
    if (filter == nullptr && trackFilter < 0 && channelFilter < 0 && !types.has_value()) {
      return false;
    }
    return isChosenOut(letter, channel, track);
  }
  // Delivers the pending events that are complete, as far as the first
  // note still waiting for its note-off: what delivery at the next note-off
  // would deliver anyway, in the same order, only sooner. For a receiver
  // that writes events out as they come, so that a stretch without
  // note-offs does not wait in memory.
  void deliverCompleted() { flush(false); }
  // An event could not be allocated. Default: ends the read (`abortRead`).
  virtual void onOutOfMemory() { abortRead = true; }
  // Makes the events from now on in `arena` (null: on the heap). REQUIRES:
  // the arena outlives the collector and every event it delivers.
  void makeEventsIn(EventArena* arena) {
    arena_ = arena;
    pool_ = nullptr;
  }
  // Makes the events from now on in `pool` (null: on the heap). REQUIRES:
  // the pool outlives the collector.
  void makeEventsIn(EventPool* pool) {
    pool_ = pool;
    arena_ = nullptr;
  }

  void onHeader(int format, int trackCount, int division) override;
  void onMeta(int type, std::span<const uint8_t> data) override;
  void onText(int type, std::string_view name, std::span<const uint8_t> data) override;
  void onEndOfTrack() override;
  void onChannelPrefix(int channel) override;
  void onPortPrefix(int port) override;
  void onSequenceNumber(int number) override;
  void onSmpteOffset(int rate, int hour, int minute, int second, int frame, int subframe) override;
  void onTimeSignature(int numerator, uint32_t denominator, int clocksPerClick,
                       int notes32PerQuarter) override;
  void onTempo(uint32_t microsecondsPerQuarter) override;
  void onKeySignature(int sharpsFlats, int minor) override;
  void onProgram(int channel, int program) override;
  void onControl(int channel, int controller, int value) override;
  void onNoteOn(int channel, int key, int velocity) override;
  void onNoteOff(int channel, int key, int velocity) override;
  void onPitchBend(int channel, int value) override;
  void onPolyAftertouch(int channel, int key, int pressure) override;
  void onAftertouch(int channel, int pressure) override;
  void onSongPosition(int position) override;
  void onSongSelect(int song) override;
  void onTuneRequest() override;
  void onTimingClock() override;
  void onStart() override;
  void onContinue() override;
  void onStop() override;
  void onActiveSensing() override;
  void onSysex(std::span<const uint8_t> data, SysexKind kind) override;
  // Events larger than the reader's window become the ordinary event of
  // their kind, made from the file's bytes.
  void onLargeMeta(int type, int64_t offset, uint32_t length) override;
  void onLargeSysex(int64_t offset, uint32_t length, SysexKind kind) override;
  void onEndOfFile() override;

 private:
  // The notes of one track, channel and key that wait for their note-off,
  // oldest first from `first` on (those before it are taken already, so
  // that taking the oldest moves nothing).
  struct OpenKey {
    std::vector<NoteInfo*> notes;
    size_t first = 0;
  };
  // The open notes of one track and channel, per key (as read, so up to
  // 255): the queues of the keys played there, and where each key's queue
  // is (its index + 1; 0 for a key not played yet).
  struct KeyQueues {
    std::array<uint16_t, 256> slots{};
    std::vector<OpenKey> keys;
  };
  // An open note of a track, with what finds it.
  struct ListedNote {
    NoteInfo* note;
    uint8_t channel;  // 1..16
    uint8_t key;
  };
  // The open notes of one track. Most tracks hold few at a time: they are
  // listed in the order they opened, one short list per track, which is all
  // a note-on or note-off has to look at. A track that comes to hold more
  // than kListedNotes moves them to queues per channel and key (`keyed`),
  // where a note-off finds its note however many are open.
  struct TrackNotes {
    std::vector<ListedNote> listed;
    bool keyed = false;
  };
  static constexpr size_t kListedNotes = 32;

  // isFilteredOut when some filter is set.
  bool isChosenOut(char letter, int channel, int track) const;
  // Makes an event of `Kind` from `args`, in the arena when there is one.
  template <typename Kind, typename... Args>
  OwnedEvent<Kind> newEvent(Args&&... args);
  // Makes an event of `Kind` at the current track and time; `channel` is
  // the handler's 0..15, or -1 for events without a channel. Events of the
  // tracks' ports also take the port and device name.
  template <typename Kind, typename... Args>
  OwnedEvent<Kind> makeEvent(int channel, bool withPort, Args&&... args);
  // Queues an event; without note pairing it is delivered at once.
  void queue(EventPtr event);
  // Doubles the room of the queue.
  void growPending();
  // Delivers the pending events from the oldest on; unless `force`, stops
  // at a note that is not complete while pairing.
  void flush(bool force);
  void realtime(int status, int value);
  // The open notes of `track` on `channel` (1..16) and `key` in a keyed
  // track; null when none were ever opened there, unless `create`. The
  // pointer is valid until the next call with `create`.
  OpenKey* openNotesOf(int track, int channel, int key, bool create);
  // Opens `note` in `track` (a note-on waiting for its note-off).
  void openNote(int track, NoteInfo* note);
  // The open note of `track`, `channel` (1..16) and `key` that a note-off
  // at `currentUnit` ends, taken out of the open notes; null when none.
  NoteInfo* takeOpenNote(int track, int channel, int key);
  // Takes the note at `best` out of the queue `open`.
  static void takeFromQueue(OpenKey& open, size_t best);
  // Ends every open note of `track` at its start.
  void closeOpenNotes(int track);
  int channelPrefixOfEvent() const { return channelPrefix >= 0 ? channelPrefix + 1 : -1; }
  // The `length` bytes at `offset`; an empty span, after the error
  // "unexpected end of file" and with the read ended, when they cannot be
  // read.
  std::span<const uint8_t> largeEventBytes(int64_t offset, uint32_t length);

  EventArena* arena_ = nullptr;  // not owned
  EventPool* pool_ = nullptr;    // not owned
  // Events made and not yet delivered, in arrival order (time order), from
  // pendingFront_ on; the delivered ones before it are empty.
  std::vector<EventPtr> pending_;
  size_t pendingFront_ = 0;
  // The pending notes that wait for their note-off, per track (at the
  // track's number); a note-off takes the oldest of its channel and key,
  // which is also the one that started earliest.
  std::vector<TrackNotes> trackNotes_;
  // The notes of keyed tracks, per track and channel (at track * 16 +
  // channel - 1, made when the first note opens there), then per key,
  // oldest first.
  std::vector<std::unique_ptr<KeyQueues>> openNotes_;
};

#endif  // MIDI_MIDI_COLLECT_H_

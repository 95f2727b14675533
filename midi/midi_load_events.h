// The event loader: the collector that moves every accepted event of a MIDI
// file into a caller's event list, and `load`, the one call with which the
// programs read a whole file into such a list.
#ifndef MIDI_MIDI_LOAD_EVENTS_H_
#define MIDI_MIDI_LOAD_EVENTS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_collect.h"

class MidiLoadEvents : public MidiCollect {
 public:
  // Opens `path` for loading into `target` (which must outlive the loader),
  // keeping the kinds whose letters `types` holds (none: every kind). The
  // events are made in the target's arena.
  MidiLoadEvents(const std::string& path, EventInfoList& target,
                 std::optional<std::string> types = std::nullopt);

  // Loads the file at `path` into `list`, after the events already there:
  // the header first (when kept), then the events in time order, notes at
  // their start, events of one time by track. `pairNotes` pairs note-on and
  // note-off into one note; `types` as for the constructor.
  // Returns false, printing nothing, when the file cannot be opened or has
  // no "MThd" near its start; false after the reader's error message when
  // the file is broken (the events delivered before the error stay in
  // `list`); false after "out of memory". `readFlags` (MidiReadFlags) are
  // added to the reader's own.
  static bool load(const std::string& path, EventInfoList& list, bool pairNotes = true,
                   const std::optional<std::string>& types = std::nullopt, int readFlags = 0);

  bool outOfMemory = false;
  // Past every millisecond a time holds: a window that ends here keeps all.
  static constexpr uint64_t kNoEnd = uint64_t{1} << 32;
  uint32_t fromMs = 0;     // first millisecond kept
  uint64_t toMs = kNoEnd;  // end of the kept milliseconds, exclusive
  // Keep flag per channel: index 0 for events without a channel, 1..16.
  std::array<bool, 17> channelEnabled;

 protected:
  void onEvent(EventPtr event) override;
  // Prints "out of memory" and ends the read.
  void onOutOfMemory() override;
  // Whether a delivered event is dropped: by the filter object, its
  // channel's keep flag or its start outside [fromMs, toMs).
  virtual bool isEventFilteredOut(const EventInfo& event);

 private:
  EventInfoList& target_;
};

#endif  // MIDI_MIDI_LOAD_EVENTS_H_

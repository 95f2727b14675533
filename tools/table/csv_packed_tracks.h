// The events of a CSV event table, kept packed per track while the table is
// read, for writing them as a MIDI file. A table lists the events by time
// and the MIDI file needs them track after track, so every event is held
// until the table ends: notes, controllers and the other small channel
// events, tempos, track ends and texts take 16 bytes each (a text its bytes
// more), against some 60 as records in a list. Writing makes the records of
// one track at a time again. The file written is the one writeEventList
// writes for the list of the same events.
#ifndef TOOLS_TABLE_CSV_PACKED_TRACKS_H_
#define TOOLS_TABLE_CSV_PACKED_TRACKS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "midi/event_arena.h"
#include "midi/event_info.h"
#include "tools/table/csv_events.h"

class EventInfoList;

class CsvPackedTracks : public CsvEventSink {
 public:
  CsvPackedTracks();
  ~CsvPackedTracks() override;

  EventArena& arena() override;
  void add(EventPtr event) override;
  void addHeader(std::unique_ptr<HeaderInfo> header) override;

  // Writes the MIDI file `path`: the header of the last Header row (format
  // 1, division 96 without one), its track count the highest track used.
  // Returns false after the writer's message on standard error, as
  // writeEventList prints it.
  bool write(const std::string& path);

 private:
  // One event: the fields a row can set. Kinds without a packed form are
  // kept whole in `others` and stand here by their index.
  struct Packed {
    uint32_t unit;   // start
    uint32_t extra;  // note end, pitch bend value, tempo, text offset or index in others
    char letter;     // the kind (EventInfo::typeLetter), 0 for one in others
    uint8_t channel;
    uint8_t a;  // key, controller, program, pressure or text type
    uint8_t b;  // on velocity, controller value or pressure
    uint8_t c;  // off velocity
    uint8_t flags;
  };
  struct Track {
    std::deque<Packed> events;  // grows without copying and without spare room
    std::string texts;          // each text: its length (4 bytes), then its bytes
    std::vector<EventPtr> others;
  };

  // Makes the events of `track` again, in the order they came, into `list`.
  void unpackInto(Track& track, int32_t number, EventInfoList& list);

  std::unique_ptr<EventInfoList> scratch_;            // where rows make their events
  std::vector<std::unique_ptr<HeaderInfo>> headers_;  // the last one counts
  std::deque<Track> tracks_;  // at track number - 1; grows without moving them
};

#endif  // TOOLS_TABLE_CSV_PACKED_TRACKS_H_

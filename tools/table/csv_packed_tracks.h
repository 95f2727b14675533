// The events of a CSV event table, kept packed per track while the table is
// read, for writing them as a MIDI file. A table lists the events by time
// and the MIDI file needs them track after track, so every event is held
// until the table ends, packed (see PackedEvents). Writing makes the records
// of one track at a time again. The file written is the one writeEventList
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
#include "midi/packed_events.h"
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
  std::unique_ptr<EventInfoList> scratch_;            // where rows make their events
  std::vector<std::unique_ptr<HeaderInfo>> headers_;  // the last one counts
  std::deque<PackedEvents> tracks_;                   // at track number - 1
};

#endif  // TOOLS_TABLE_CSV_PACKED_TRACKS_H_

// The events of a CSV event table, kept packed per track while the table is
// read, for writing them as a MIDI file (see PackedTracks). The file written
// is the one writeEventList writes for the list of the same events.
#ifndef TOOLS_CSV_CSV_PACKED_TRACKS_H_
#define TOOLS_CSV_CSV_PACKED_TRACKS_H_

#include <memory>
#include <string>

#include "midi/packed_tracks.h"
#include "tools/csv/csv_events.h"

class CsvPackedTracks : public CsvEventSink {
 public:
  void add(const EventInfo& event) override { tracks_.add(event); }
  void addHeader(std::unique_ptr<HeaderInfo> header) override {
    tracks_.addHeader(std::move(header));
  }

  // Writes the MIDI file `path`: the header of the last Header row (format
  // 1, division 96 without one), its track count the highest track used.
  // Returns false after the writer's message on standard error, as
  // writeEventList prints it.
  bool write(const std::string& path) { return tracks_.write(path); }

 private:
  PackedTracks tracks_;
};

#endif  // TOOLS_CSV_CSV_PACKED_TRACKS_H_

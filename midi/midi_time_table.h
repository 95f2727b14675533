// The tempo and measure map filled while a MIDI file is read: a reader that
// adds every tempo and time signature meta of the file to its TimeTable.
#ifndef MIDI_MIDI_TIME_TABLE_H_
#define MIDI_MIDI_TIME_TABLE_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "midi/midi_read.h"
#include "midi/time_table.h"

// Controllers, pitch bends and both aftertouch kinds go undecoded to the
// reader's raw handler, which ignores them. After `read` the table holds the
// tempo and time signature changes of every track (or of track 1 only, see
// `readAllTracks`), those of one unit from later tracks after those of
// earlier ones, and `maxTrackUnits` is valid. A failed read leaves what was
// collected up to the failure.
class MidiTimeTable : public MidiRead, public TimeTable {
 public:
  // A table without a file, to be filled with `fillFromEvents` or by hand.
  MidiTimeTable();
  // A table whose reader is opened on `path`; `read` fills it.
  explicit MidiTimeTable(const std::string& path, Mode mode = Mode::Read);

  // The table's division, which the reader's header sets at each track
  // start; the reader's own fields stay reachable as MidiRead::division.
  using TimeTable::division;
  using TimeTable::division1000;

  // Diagnostic listings headed "tempo changes of <path>:" (both of them) and
  // "measures of <path>:"; the measures run up to `maxTrackUnits`. A null
  // `out` is standard output.
  void printTempos(FILE* out) const override;
  void printBars(FILE* out) const override;
  virtual void printAllMeasures(FILE* out) const;

  // When both are false only track 1 is read; either one reads every track.
  bool readAllTracks = true;
  bool readOtherTracks = false;
  // The largest unit reached at the end of any track read to its end.
  uint32_t maxTrackUnits = 0;

 protected:
  void onTrackStart(int track, uint32_t chunkLength, int trackChannel) override;
  void onTrackEnd(int track) override;
  void onTimeSignature(int numerator, uint32_t denominator, int clocksPerClick,
                       int notes32PerQuarter) override;
  void onTempo(uint32_t microsecondsPerQuarter) override;
};

#endif  // MIDI_MIDI_TIME_TABLE_H_

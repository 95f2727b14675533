// Writes the CSV event table (see csv_table_format.h) of an event list or,
// while reading it, of a MIDI file: the header row of the 34 column names,
// then one row per event in list order, each filling the five common columns
// and the columns of its kind.
#ifndef TOOLS_CSV_CSV_WRITER_H_
#define TOOLS_CSV_CSV_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "midi/midi_names.h"

class EventInfoList;

struct CsvWriteOptions {
  std::string separator = ";";           // written between cells and after the last header cell
  int32_t middleOctave = kMiddleOctave;  // octave number of key 60 in note names
};

// The note-off that closes each note-on without an end (a note that has its
// start but not its end), found as a first-in first-out queue per channel and
// key does it: over the whole list in list order, across tracks, each note-off
// (a note without a start) closes the oldest open note-on of its channel and
// key. Complete notes take no part. One pass over the list.
class NoteOffPairing {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit NoteOffPairing(const EventInfoList& list);

  // Returns the list index of the note-off that closes the `ordinal`-th
  // note-on without an end (counted from 0 in list order), or kNone when it
  // is never closed.
  uint32_t noteOffOf(size_t ordinal) const {
    return ordinal < offIndex_.size() ? offIndex_[ordinal] : kNone;
  }

 private:
  std::vector<uint32_t> offIndex_;
};

// Returns the list index of the note-off that closes the note-on at `index`
// (see NoteOffPairing), or NoteOffPairing::kNone when the event there is no
// note-on without an end or is never closed. Builds the whole pairing: call
// it once per table, not per row (writeCsvRows does).
uint32_t findNoteOff(const EventInfoList& list, size_t index);

// The end of a note-off, for the row of the note-on it closes.
struct NoteOffTime {
  uint32_t unit;
  uint32_t ms;
  bool closed;  // false: the note-on is never closed
};

// The table of a MIDI file, written while the file is read rather than from
// an event list, so that the events need not all be in memory: prepare reads
// the file once for the note-off of every note-on, write reads it again and
// writes each row as its event arrives (or, after prepareOneRead, write
// reads it once and holds back the rows that wait for a note-off). The rows
// are those writeCsvRows writes for the list MidiLoadEvents::load gives.
class CsvFileTable {
 public:
  // Reads the MIDI file at `path` (note-on and note-off joined into notes
  // when `pairNotes`). Returns false like MidiCollect::read: the reader has
  // printed why.
  bool prepare(const std::string& path, bool pairNotes);
  // Instead of prepare, for notes not joined: write reads the file once,
  // holding back the rows from a note-on on until its note-off has come
  // (when more than holdBytes wait, it reads the file for every note-off
  // first, as prepare does). Rows go out before the file is known to be
  // whole: the caller drops the output when write fails. The reader's
  // warnings and errors are printed by write.
  void prepareOneRead(const std::string& path);
  // Writes the header row and the rows to `out`. REQUIRES: prepare
  // succeeded, or prepareOneRead was called. Warns on standard error that
  // the times are ticks when the file has a time-code division (see
  // midi/time_code_division.h). Returns false when reading the file or a
  // write failed (`*outputFailed` tells which).
  bool write(std::FILE* out, const CsvWriteOptions& options, bool* outputFailed);

  size_t holdBytes = size_t{4} << 20;

 private:
  std::string path_;
  bool pairNotes_ = false;
  bool oneRead_ = false;
  std::deque<NoteOffTime> offs_;  // grows without copying, one per note-on without an end
};

// Writes the header row and one row per event of `list` to `out`. Returns
// false when a write to `out` failed (what was written before stays); the
// caller flushes and closes `out`.
bool writeCsvRows(const EventInfoList& list, std::FILE* out, const CsvWriteOptions& options);

#endif  // TOOLS_CSV_CSV_WRITER_H_

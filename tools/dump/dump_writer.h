// Writes the events of one MIDI file as dump text (see dump_format.h): the
// header line, then every measure from 1 to the last one that holds an event
// or a note-off, each with its measure header line and the lines of the
// events that sound in it. A note that sounds across bar lines is listed in
// every measure it covers; after the first its position reads "TIE".
#ifndef TOOLS_DUMP_DUMP_WRITER_H_
#define TOOLS_DUMP_DUMP_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "kit/numbers.h"
#include "midi/event_arena.h"

class EventInfoList;
class TimeTable;

// Which events a dump shows, and how.
struct DumpOptions {
  NumberSet tracks;     // track numbers to show; empty: every track
  NumberSet channels;   // channels 1..16, 0 for events without one; empty: all
  bool values = false;  // numbers in place of note, controller, program and type names
  // The most bytes the dump may write; 0 for no limit. A dump that would
  // pass it stops before, at a block of lines, and fails.
  uint64_t byteLimit = 0;
  // The input as warnings name it: a value that ledgerin refuses is written
  // as it is, and a controller number of 128 or more without its top bit,
  // each with a warning on standard error that names the event's place.
  std::string inputName;
};

class DumpTextWriter {
 public:
  // Writes to `out`, which the caller opened and closes; the writer flushes
  // what it wrote before writeDump returns.
  DumpTextWriter(std::FILE* out, const DumpOptions& options);
  DumpTextWriter(const DumpTextWriter&) = delete;
  DumpTextWriter& operator=(const DumpTextWriter&) = delete;

  // Writes the dump of `list`, which it sorts in place (with the note-start
  // and track-end fixes of EventInfoList::sort). The selections leave the
  // measures in place: a dump whose selection matches nothing still has every
  // measure header line.
  //
  // Returns true when everything was written and flushed. Returns false when
  // a write to `out` failed (outputFailed() then tells), when the dump would
  // pass the options' byte limit (passedLimit() tells), or at an event of a
  // kind that has no keyword, after printing "unknown Midi event " and its
  // type name, without a line end, on standard error; the lines written
  // before the failure stay in the output.
  bool writeDump(EventInfoList& list);

  bool outputFailed() const { return outputFailed_; }
  bool passedLimit() const { return passedLimit_; }

 private:
  std::FILE* out_;
  DumpOptions options_;
  bool outputFailed_ = false;
  bool passedLimit_ = false;
};

// Writes the dump of a file's events as they are read, one after the other,
// without holding them: the same text as writeDump gives for the list of
// those events.
class DumpStream {
 public:
  // Writes to `out` (see DumpTextWriter). `table` holds the time signatures
  // and the division of the whole file; REQUIRES it outlives the stream.
  DumpStream(std::FILE* out, const DumpOptions& options, const TimeTable& table);
  ~DumpStream();
  DumpStream(const DumpStream&) = delete;
  DumpStream& operator=(const DumpStream&) = delete;

  // Writes `event`. REQUIRES: the header first, then the events in the order
  // in which EventInfoList::sort leaves them, and with none of the changes
  // it makes: notes complete, no end-of-track event before a later event of
  // its track, every time below 2^31. That is the order in which the loader
  // delivers the events of a file read without warnings. Returns false once
  // the dump has failed (as writeDump fails).
  bool add(EventPtr event);
  // Writes the measures after the last event, up to the one that holds the
  // latest time of any event, and flushes. Returns whether the whole dump
  // was written.
  bool finish();
  bool outputFailed() const;
  bool passedLimit() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool written_ = true;
};

// Writes the dump of `list` to `out` with `options`; see
// DumpTextWriter::writeDump. `outputFailed`, when not null, tells after a
// false result whether a write failed.
bool writeDump(EventInfoList& list, std::FILE* out, const DumpOptions& options,
               bool* outputFailed = nullptr);

#endif  // TOOLS_DUMP_DUMP_WRITER_H_

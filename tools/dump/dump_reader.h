// Reads a dump text back into an event list: the header line, the measure
// header lines that place the measures one after the other, and the event
// lines, whose position, track and channel are read here and whose keyword
// part goes to the line parsers (dump_line_parsers.h).
//
// Reading stops at the first line that cannot be read; its message, worded
// for the user, is left in the caller's `errorText`.
#ifndef TOOLS_DUMP_DUMP_READER_H_
#define TOOLS_DUMP_DUMP_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "midi/event_arena.h"

class EventInfoList;

// The highest track number an event line may name: the suite's MIDI reader
// refuses files with more tracks, and every track up to the highest one is
// written as a chunk of its own.
inline constexpr int32_t kMaxDumpTrack = 1000;

// The highest unit at which an event may start or end. The note record keeps
// the units just above it as markers of a missing note-on or note-off.
inline constexpr int64_t kMaxDumpUnit = 0x7FFFFF3D;

// What the header line says, with the defaults of missing keys.
struct DumpHeader {
  int32_t format = 1;      // Version: 0..2
  int32_t division = 96;   // Resolution: units per quarter note, 1..65535
  int32_t trackCount = 0;  // Tracks: stored, not used for writing
};

// Reads the header line: the word "LEDGEROUT" (exactly, at the first byte),
// then Version, Resolution and Tracks pairs in any order.
bool parseHeaderLine(std::string_view line, DumpHeader& header, std::string& errorText);

// What a measure header line says; `length` is 0 when the line gives none.
struct MeasureHeader {
  int32_t number = 0;
  int32_t numerator = 4;
  int32_t denominator = 4;
  int32_t length = 0;
};

// Reads a measure header line ("M012\t======= Beat:6/8 Length:200"), one
// for which isMeasureHeaderLine (dump_format.h) holds.
bool parseMeasureHeader(std::string_view line, MeasureHeader& header, std::string& errorText);

// The position, track and channel at the start of an event line.
struct EventPrefix {
  bool tie = false;  // "TIE": one beat before the measure start
  int32_t measure = 0;
  int32_t beat = 0;
  int32_t tick = 0;
  int32_t track = 1;
  int32_t channel = 0;  // 0 without "C:"
};

// Reads the prefix of the event line `line` from `pos` and moves `pos` past
// it (before the blanks in front of the keyword).
bool parseEventPrefix(std::string_view line, size_t& pos, EventPrefix& prefix,
                      std::string& errorText);

// Replaces `list` by a new one and empties `errorText`, then reads the dump
// text `lines` (each without its line end): a HeaderInfo first, then one
// event per event line in line order, with track, channel and start unit
// set (milliseconds stay 0; the list is not sorted). The events live in the
// list's arena. Returns false at the first line that cannot be
// read, with its message in `errorText`; the events read before it stay in
// the list.
//
// A note split across measures must be whole: a TIE line that continues no
// note of its track, channel and key opened (Len:TIE) in an earlier measure
// fails at that line; a note still open after the last line fails, naming
// the line that opened it. A huge data block ends at its closing word,
// followed by nothing but blanks; the opening word inside a block means the
// closing word was lost ("Missing end of huge data"). Messages quote at
// most kMaxQuotedBytes (dump_format.h) of a line.
bool parseDumpText(const std::vector<std::string>& lines, EventInfoList& list,
                   std::string& errorText);

// Reads the dump file `path` (LF or CR LF line ends) with parseDumpText. An
// unreadable file fails with "cannot read input file " and the path.
bool readDumpFile(const std::string& path, EventInfoList& list, std::string& errorText);

// Where the reader puts the events it makes, for a caller that keeps them
// in a form of its own rather than in a list.
class DumpEventSink {
 public:
  virtual ~DumpEventSink() = default;
  // Where the next event is made; it goes to `add` before another is made.
  virtual EventArena& arena() = 0;
  // Takes `event`, made in arena(). Returns false when it cannot (the read
  // then fails with "out of memory").
  virtual bool add(EventPtr event) = 0;
  // An empty string for the text of the next text event. A sink that is
  // done with each event when it has taken it may hand back the memory of
  // the text before, so that a dump of many texts does not take and free
  // memory for every one.
  virtual std::string spareText() { return {}; }
};

// Reads the dump file `path` as the other readDumpFile does, handing the
// events to `sink` in line order, the HeaderInfo first.
bool readDumpFile(const std::string& path, DumpEventSink& sink, std::string& errorText);

#endif  // TOOLS_DUMP_DUMP_READER_H_

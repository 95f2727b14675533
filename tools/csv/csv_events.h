// Builds MIDI events from the rows of a CSV event table (see
// csv_table_format.h): the columns are found by their names in the first
// row, each further row gives one event of the kind its Event word names,
// from the columns of that kind. Empty or missing cells take their
// defaults; a row whose cells hold what its event cannot take (a value out
// of range, a number that is none, hexadecimal bytes or a key signature that
// do not parse, an unknown event word) is reported with its row number and
// dropped.
#ifndef TOOLS_CSV_CSV_EVENTS_H_
#define TOOLS_CSV_CSV_EVENTS_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "midi/event_arena.h"
#include "midi/midi_names.h"
#include "tools/csv/csv_reader.h"

class EventInfo;
class EventInfoList;
class HeaderInfo;

struct CsvReadOptions {
  int32_t middleOctave = kMiddleOctave;  // octave number of key 60 in note names
};

// Where the events of a table's rows go, one at a time in row order.
class CsvEventSink {
 public:
  virtual ~CsvEventSink() = default;
  // Takes the event of a row (not a header), a record that lives for the
  // call only: the sink keeps what it needs of it. Throws std::bad_alloc
  // when it cannot be kept.
  virtual void add(const EventInfo& event) = 0;
  // Takes the header of a Header row; a later Header row goes before an
  // earlier one. Throws std::bad_alloc like add.
  virtual void addHeader(std::unique_ptr<HeaderInfo> header) = 0;
};

// Reads every row of `reader` into `sink`, as readCsvEvents below does into
// a list.
bool readCsvEventsInto(CsvReader& reader, CsvEventSink& sink, const CsvReadOptions& options,
                       std::FILE* messages, std::string* errorText);

// Opens the table at `path` and reads it into `sink`, as
// readCsvEventsFromFile below does into a list.
bool readCsvFileInto(const std::string& path, CsvEventSink& sink, const CsvReadOptions& options,
                     std::FILE* messages, std::string* errorText);

// Reads every row of `reader` into events appended to `list` (cleared
// first); a Header row goes before all other events. Throws std::bad_alloc
// when the list cannot grow. A dropped row is
// reported on `messages` as "warning: row <line>: <what>; row dropped"; so
// is a row with text after the closing quote of a cell ("text after a
// closing quote"). Returns false, with the reason in `*errorText`, when
// reading the input failed, the table's lines end in bare CRs, the header
// row has text after a closing quote (its cells are split by something
// other than ',' or ';') or has one column only (a spreadsheet that split
// it at another separator kept the first cell of each row), the first row
// names no "Event" column (an empty
// table included), or a quoted cell runs to the end of the table ("row
// <line>: quoted text is not closed before the end of the table"); events
// of the rows before it may have been passed on then.
bool readCsvEvents(CsvReader& reader, EventInfoList& list, const CsvReadOptions& options,
                   std::FILE* messages, std::string* errorText);

// Opens the table at `path` and reads it as above; a reason that is about
// the whole table, not one row, begins with the path. Returns false with the
// reason in `*errorText` also when the file cannot be opened (a folder, a
// FIFO or a device counts as such).
bool readCsvEventsFromFile(const std::string& path, EventInfoList& list,
                           const CsvReadOptions& options, std::FILE* messages,
                           std::string* errorText);

// Puts a HeaderInfo of format 1, division 96 and track count 0 before all
// events when the list is empty or does not begin with a header. Throws
// std::bad_alloc when the list cannot grow.
void ensureHeader(EventInfoList& list);

// The tempo rule of a Tempo row: `microseconds` (0 when the cell is empty)
// and the beats per minute when `haveBpm`. Returns the microseconds per
// quarter note the row stands for: the microseconds when they agree with the
// beats per minute (within 1, or as the cell is written for them) or no beats
// per minute are given (0 becoming 500000), else 60000000 / bpm for a bpm of
// 4 or more and 500000 below.
uint32_t tempoOfCells(uint32_t microseconds, bool haveBpm, double bpm);

// Reads a beats-per-minute cell: a decimal number whose decimal point is the
// last '.' or ',' of the cell, every '.' and ',' before it being dropped;
// blanks around it are allowed. Returns false for any other text.
bool parseBpmCell(const std::string& text, double& bpm);

// Reads hexadecimal bytes: pairs of hex digits, blanks allowed around and
// between the pairs; a cell of one hex digit alone is that byte ("0" is 00),
// as a spreadsheet saves a one-byte cell such as "00 " or "05 " that it took
// for a number. Returns false (with `bytes` empty) for any other text.
bool parseHexBytesCell(const std::string& text, std::vector<uint8_t>& bytes);

#endif  // TOOLS_CSV_CSV_EVENTS_H_

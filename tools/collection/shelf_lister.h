// shelflist's lister: the walk over one folder tree, the summary of each MIDI
// file it meets and the listing line of that file, plain or CSV.
#ifndef TOOLS_COLLECTION_SHELF_LISTER_H_
#define TOOLS_COLLECTION_SHELF_LISTER_H_

#include <cstdint>
#include <string>

#include "tools/collection/midi_file_summary.h"
#include "tools/collection/walk_status.h"

// What became of one file of the walk.
enum class SummaryOutcome {
  Line,        // listed (also a MIDI file that failed to load)
  NotMidi,     // no standard MIDI file: counted as ignored
  CannotOpen,  // not opened: warned about, not counted as ignored
  SearchMiss,  // its title does not match the search
};

struct ShelfLister {
  std::string pattern;        // -search; empty: every file
  bool showDuration = false;  // -length or -duration
  bool csv = false;
  std::string separator = ";";
  int64_t ignoredCount = 0;  // files that failed the header test, whole run
  WalkStatus status;

  // Summarises the file at `path` into `line` (emptied first) and tells what
  // became of it. A MIDI file that fails to load gets an error line, whatever
  // the search says; the reader has printed the cause. With showDuration, a
  // listed file with a time-code division is warned about on standard error
  // (see midi/time_code_division.h). A file that cannot be opened gets
  // "warning: cannot open <path>: <reason>" on standard error.
  SummaryOutcome summariseFile(const std::string& path, std::string& line);

  // Lists the folder tree of one folder argument (a folder, or a folder part
  // and a file mask): each listed file as a line on standard output (in CSV
  // mode after the header line, before the argument's first line), adding to
  // `count`; then its sub-folders, recursively, with the same mask.
  void walk(const std::string& argument, int64_t& count);

  // The CSV header line, without line end.
  std::string csvHeader() const;

  // The listing line of `row`, without line end.
  std::string formatRow(const ListingRow& row) const;

 private:
  void walkFolder(const std::string& folder, const std::string& mask, int64_t& count);
};

// `ms` as M:SS.mmm (minutes unpadded).
std::string formatMinSecMs(int64_t ms);

// An empty text as two double quotes; a text that starts with a double
// quote unchanged; any other text in double quotes (inner quotes as they
// are).
std::string csvQuote(const std::string& text);

#endif  // TOOLS_COLLECTION_SHELF_LISTER_H_

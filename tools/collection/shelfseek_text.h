// shelfseek's finder: walks folder trees, joins the text events of each MIDI
// file into lines (so that a word split over lyric syllables is still
// found) and reports every line that holds the search text.
#ifndef TOOLS_COLLECTION_SHELFSEEK_TEXT_H_
#define TOOLS_COLLECTION_SHELFSEEK_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/collection/walk_status.h"

class EventInfoList;

// Joins the text events of `list` (in list order) into the lines a reader
// sees: track names and other non-lyric texts end their line; karaoke marks
// ("\\" and "/") start one; a text that begins with an upper-case letter
// after a lower-case letter, digit or '.', or with a byte from 0x80 up,
// starts one too. Lines come trimmed, in order; events of other kinds are
// passed over.
std::vector<std::string> assembleTextLines(const EventInfoList& list);

// Whether `line` (trimmed) is empty or, as a whole and without regard to
// case, one of the instrument and track words that say nothing of a song.
bool isTrivialLine(std::string_view line);

class ShelfseekText {
 public:
  virtual ~ShelfseekText() = default;

  bool trivial = false;     // pass over trivial lines
  std::string currentFile;  // the file being searched
  std::string pattern;      // the search word or wildcard pattern
  WalkStatus status;

  // Searches one folder argument (a folder, or a folder part and a file
  // mask) and its sub-folders: adds the files that match the mask to
  // `fileCount` (MIDI or not) and their hits to `hitCount`.
  void walk(const std::string& argument, int64_t& fileCount, int64_t& hitCount);

  // Searches the texts of the file at `path`; returns the number of hits. A
  // MIDI file that fails to load prints "error loading MIDI file <path>" on
  // standard error; a file that is not MIDI is passed over silently.
  int64_t searchFile(const std::string& path);

  // Reports `line` when it holds the pattern (and is not trivial under
  // -trivial); returns whether it did.
  bool matchLine(const std::string& line);

  // Prints "[file] line" on standard output.
  virtual void reportHit(const std::string& file, const std::string& line);

 private:
  void walkFolder(const std::string& folder, const std::string& mask, int64_t& fileCount,
                  int64_t& hitCount);
};

#endif  // TOOLS_COLLECTION_SHELFSEEK_TEXT_H_

// Where a MIDI file keeps its lyrics, and which place counts. The candidate
// texts of a file (lyric, text and marker meta events, the system-exclusive
// texts of lyric display devices, or the lines of a companion LRC file) are
// gathered as LyricItems; one kind is chosen as the lyric source; its items
// become a LyricElementList, following the karaoke conventions:
//  - a type-1 text that begins with "@K" marks a karaoke file, in which
//    type-1 texts that begin with "@" are header texts, not lyrics;
//  - a lyric text that begins with "\\" starts a new paragraph, one that
//    begins with "/" a new line (the mark is not part of the text).
// System-exclusive lyric texts (the bytes after F0): 00 20 0B 10 7D, or
// 00 20 24 00 and one byte other than 01, then the text up to a final F7.
#ifndef TOOLS_LYRICS_LYRIC_SOURCES_H_
#define TOOLS_LYRICS_LYRIC_SOURCES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lyrics/lyric_element.h"

class EventInfoList;

// The source of a lyric item; the numbers are fixed.
enum class LyricKind : int32_t {
  None = -1,       // no source (only as the result of chooseLyricKind)
  Text = 1,        // text meta event
  Lyric = 5,       // lyric meta event
  Marker = 6,      // marker meta event
  Companion = 76,  // line of the song's companion lyrics file
  Sysex = 82,      // system-exclusive lyric text
};

// One candidate lyric text.
struct LyricItem {
  int32_t ms = -1;  // event start, or companion line time; -1 = untimed
  LyricKind kind = LyricKind::None;
  std::string text;  // as found, line breaks and brackets included
};

using LyricItemList = std::vector<LyricItem>;

enum class LyricLoadResult {
  Found,       // the file, or else its companion file, gave items
  Nothing,     // the file loaded and neither it nor a companion gave items
  LoadFailed,  // the file could not be loaded; the loader printed why
};

// Loads the MIDI file `path` (texts, sysex, tempo, time signatures and the
// header only) and fills `items` with its candidate texts; only when it has
// none at all is the companion file read. A file that cannot be opened, has
// no MIDI header or fails to load gives LoadFailed with `items` empty, and
// no companion file is read. `items` is emptied first; an empty path gives
// Nothing. Items of a file with a time-code division are warned about on
// standard error (see midi/time_code_division.h): their times are ticks.
LyricLoadResult loadLyricItems(const std::string& path, LyricItemList& items);

// Appends the candidate texts of `events`, in list order: text events of
// types 1, 5 and 6 (kind = type) and sysex lyric texts (kind Sysex), each at
// the event's start. A text that is an annotation whose inside is empty,
// "?" or a chord name gives no item. Returns whether `items` is not empty.
bool collectLyricItems(const EventInfoList& events, LyricItemList& items);

// Replaces `items` with the lines of the companion lyrics file of `path`
// (kind Companion): every element with a text, its line break shortened to
// "\r" (one byte) or "\n" (more). Returns whether `items` is not empty. A
// missing companion file gives false and no message; one that is there but
// cannot be read gives false and a warning on standard error that names it
// and the reason, since that song's lyrics are lost.
bool addCompanionLyricItems(const std::string& path, LyricItemList& items);

// Returns the number of items of `kind` that count as lyrics: timed after
// 0 ms and not blank. Text events count only in a karaoke file, markers
// only when there are at least 80.
int32_t countLyricItems(const LyricItemList& items, LyricKind kind);

// Returns whether some text-event item begins with "@K".
bool isKarFile(const LyricItemList& items);

// Returns the kind with the most counted items, ties going to Lyric, Sysex,
// Text, Companion in this order; markers only when the others count none;
// None when nothing counts.
LyricKind chooseLyricKind(const LyricItemList& items);

// Replaces the contents of `elements` with the items of `kind`, following
// the karaoke conventions; every element gets its item's time. None gives
// an empty list.
void buildLyricElements(const LyricItemList& items, LyricElementList& elements, LyricKind kind);

#endif  // TOOLS_LYRICS_LYRIC_SOURCES_H_

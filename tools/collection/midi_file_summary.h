// What shelflist learns of one loaded MIDI file: its title, format, reset
// modes, kind of lyrics and playing time, each a single pass over the event
// list (the playing time also builds a tempo map), and the rule that blanks
// generic or garbled titles.
#ifndef TOOLS_COLLECTION_MIDI_FILE_SUMMARY_H_
#define TOOLS_COLLECTION_MIDI_FILE_SUMMARY_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class EventInfo;
class EventInfoList;

// The values of one listing line, in the order of the line.
struct ListingRow {
  std::string name;
  std::string title;
  int64_t size = 0;  // bytes
  int32_t format = 0;
  int32_t tracks = 0;
  std::string error;  // empty for a loaded file
  std::string specialModes;
  std::string lyricsKind;
  int64_t durationMs = 0;  // 0 unless the playing time was asked for
};

// The size of the file at `path` in bytes; 0 for an empty path or a file
// whose status cannot be read.
int64_t fileSize(const std::string& path);

// The text of the first non-empty track name (text type 3) of track 1, up
// to its first NUL; empty when there is none. Other tracks' names never
// count.
std::string songTitle(const EventInfoList& list);

// The format of the first header in the list; 0 without one.
int32_t fileFormat(const EventInfoList& list);

// The latest unit any event but an end of track reaches: its end when it has
// one, else its start when it has one, else 0.
uint32_t lastEventUnit(const EventInfoList& list);

// The playing time up to lastEventUnit under the list's tempo map, in whole
// milliseconds; 0 when that unit is 0. Sorts the list.
int64_t durationMs(EventInfoList& list);

// Whether `event` is a whole system-exclusive message (no packet) without
// channel whose bytes after F0 equal `resetTemplate` exactly (no device id
// other than the template's own).
bool isResetMessage(std::span<const uint8_t> resetTemplate, const EventInfo& event);

// The start unit + 1 of the first event that is the reset `resetTemplate`,
// in list order, or 0 when a note on a channel other than 10 comes first or
// there is none.
int64_t resetPosition(const EventInfoList& list, std::span<const uint8_t> resetTemplate);

// The reset modes of the file ("GM", "GM2", "GS", "XG") in the order of
// their positions, joined with ","; of two at one position the later in that
// list wins. Empty when there are none.
std::string specialModes(const EventInfoList& list);

// "no lyrics", or the words "Lyrics", "Karaoke" or "Text", and "Sysex" that
// describe the texts of the file, joined with a blank.
std::string lyricsKind(const EventInfoList& list);

// Whether more than two bytes of `text` are control bytes other than blanks
// (below 0x20) or bytes from 0x7F up.
bool isGarbageText(std::string_view text);

// Whether `title` says nothing about the song: empty, garbled, or holding a
// default track name or advertising phrase of another program.
bool isGenericTitle(std::string_view title);

// `text` with every byte that occurs in `characters` replaced by
// `replacement`.
std::string replaceChars(std::string_view characters, std::string_view text,
                         std::string_view replacement);

#endif  // TOOLS_COLLECTION_MIDI_FILE_SUMMARY_H_

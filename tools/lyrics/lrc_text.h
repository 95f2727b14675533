// The LRC lyrics text: time tags ("[mm:ss.xx]" at the start of a line,
// "<mm:ss.xx>" before a word), the writer that prints a LyricElementList as
// LRC text and the reader that turns LRC lines back into elements. Header
// tags of other writers ("[ar:...]", "[ti:...]") are read and skipped; only
// "[offset:...]" means something. The writer writes no header tags.
#ifndef TOOLS_LYRICS_LRC_TEXT_H_
#define TOOLS_LYRICS_LRC_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lyrics/lyric_element.h"

// Returns `ms` as "mm:ss.hh": minutes with at least two digits and no upper
// bound, seconds and hundredths with two. Hundredths are rounded half up and
// carry into seconds and minutes (59995 gives "01:00.00").
std::string formatLrcTime(uint32_t ms);

// Reads a time at `position` in `text`: up to three runs of digits, the
// first two separated by ':' or '.', the last after '.' being the fraction
// ("01:02.03", "62.5", "12"). A ':' is taken only before any ':' or '.';
// a second ':' ends the time and stays unread. The fraction is scaled by its
// number of digits (".5", ".50" and ".500" are all 500 ms; digits after the
// third are read and ignored). A last '.' with no digits after it is taken
// and changes nothing ("12." is 12 s). Digit runs saturate instead of
// overflowing.
//
// Returns true with the time in `ms` and `position` on the first byte not
// taken; the caller checks what must follow (']' or '>'). Returns false,
// with `position` unchanged, when no digit is at `position` or the time is
// beyond 2147483647 ms.
bool parseLrcTime(std::string_view text, size_t& position, int32_t& ms);

// Returns the LRC text of `list`. Each output line begins with the line tag
// of the element that starts it (none for an untimed element); inside a line
// every timed element gets a word tag, unless `linesOnly`. A CR or LF in an
// element's text ends the output line ("\r\r\n" counts as one break). The
// text always ends with "\n"; an empty list gives "\n". Cannot fail.
std::string writeLrcText(const LyricElementList& list, bool linesOnly);

// Returns `line` without its word tags: '<', a number, optionally ':' and a
// number, optionally '.' and a number, then '>' (numbers as parseUnsigned of
// kit/numbers.h reads them). Everything else is copied unchanged.
std::string stripWordTags(std::string_view line);

// Turns `lines` (without their line ends) into elements, replacing the
// contents of `list`; empty lines are passed over. Each line tag or word tag
// starts an element at its time; the text up to the next tag, or to the line
// end, is the element's text (an empty one included). A line without tags
// gives an untimed element. Every new line ends the element before it as a
// line (LyricElement::endLine). "[offset:N]" moves the line tags after it by
// N ms (positive is later); a tag time with its offset is kept within
// 0..2147483647. Malformed tags are text. Empties `errorText`; returns true.
bool parseLrcLines(const std::vector<std::string>& lines, LyricElementList& list,
                   std::string& errorText);

// Reads the LRC file `path` into `list`, line timing only (word tags are
// removed first); a UTF-8 byte order mark at its start is skipped. Returns
// false, with "error reading file: <path>: <reason>" in `errorText` and
// `list` left as it was, when the file cannot be read.
bool readLrcFile(const std::string& path, LyricElementList& list, std::string& errorText);

#endif  // TOOLS_LYRICS_LRC_TEXT_H_

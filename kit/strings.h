// Free functions on byte strings: number and hexadecimal formatting, slicing,
// trimming, case handling, searching, splitting, replacing, backslash escaping
// and line handling. A byte is a character; texts carry their length.
//
// Character classes are ASCII only and never depend on a locale: a blank is
// one of space, TAB, LF, VT, FF, CR; bytes from 0x80 up are never blanks,
// letters or digits, and case folding changes only 'A'..'Z' / 'a'..'z'.
#ifndef KIT_STRINGS_H_
#define KIT_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The line end every program of the suite writes. Readers also accept "\r\n".
inline constexpr char kLineEnd[] = "\n";

// Character classes.
bool isBlank(unsigned char c);
bool isAsciiDigit(unsigned char c);
bool isAsciiLetter(unsigned char c);
bool isHexDigit(unsigned char c);
char asciiLower(char c);
char asciiUpper(char c);

// Formatting.

// Returns `value` in decimal, with '-' in front of a negative value.
std::string toDecimal(int32_t value);

// Returns `value` as upper-case hexadecimal (a negative value as its 32-bit
// two's complement), with '0's in front up to `width`; a longer text is not
// cut. A width of 0 or less picks one: 8 for a negative value, 2 up to 255,
// 4 up to 65535, else 8.
std::string toHex(int32_t value, int32_t width = 0);

// Returns each byte as two upper-case hex digits, one blank between bytes;
// "" for no bytes.
std::string bytesToHex(std::span<const uint8_t> bytes);

// Returns `text` with '0's in front until it is at least `width` long.
std::string zeroPad(std::string_view text, int width);

// Returns `text` with blanks appended until it is at least 10 long.
std::string padRightTo10(std::string_view text);

// Slicing and building.

// Returns `count` bytes of `text` from `start`. A negative start counts as 0;
// a start at or past the end gives ""; a negative count, or one that runs past
// the end, takes the rest of the text.
std::string midText(std::string_view text, int start, int count);
std::string leftText(std::string_view text, int count);

// Returns the last `count` bytes of `text`: "" for count <= 0, the whole text
// when count exceeds its length.
std::string rightText(std::string_view text, int count);

// Returns the text before the last occurrence of `separator`, or the whole
// text when it holds none.
std::string beforeLast(std::string_view text, std::string_view separator);

// Returns whether `text` begins with `prefix` (exactly); false when either is
// empty.
bool startsWith(std::string_view text, std::string_view prefix);

std::string charToString(char c);

// Returns the zero-terminated `text`, or "" for null.
std::string stringFromCText(const char* text);

// Returns the bytes of `buffer` up to the first NUL or to `n` bytes, whichever
// comes first; "" for a null buffer.
std::string stringFromBuffer(const char* buffer, size_t n);

// Returns the zero-terminated form of `text`, valid while `text` is unchanged.
const char* cTextOf(const std::string& text);

// Blanks and case.

// Removes blanks in place at the start (when `left`) and at the end (when
// `right`). A text of blanks only becomes "".
void trim(std::string& text, bool left = true, bool right = true);

void toLowerInPlace(std::string& text);
void toUpperInPlace(std::string& text);

// Returns whether the texts have the same length and are equal when ASCII
// case is ignored. Two empty texts are equal.
bool equalsNoCase(std::string_view a, std::string_view b);

// Returns whether the zero-terminated texts are equal byte by byte, ASCII
// letters compared without case. Two nulls are equal, one null is not.
bool equalsNoCaseAscii(const char* a, const char* b);

// Returns whether `text` is anything but exactly "no".
bool isNotNo(std::string_view text);

// Searching.

// Returns the position of the first occurrence of `needle` in `haystack` at
// or after `start`, ignoring ASCII case; -1 when there is none or when
// `start` is not inside the haystack. A negative start counts as 0.
int findNoCase(std::string_view needle, std::string_view haystack, int start = 0);

// Returns whether `haystack` contains `needle`, ignoring ASCII case.
bool containsNoCase(std::string_view needle, std::string_view haystack);

// Returns the first position in the zero-terminated `text` where the
// zero-terminated `needle` matches ignoring ASCII case; null when either is
// null or empty, or when there is no match.
const char* findTextNoCase(const char* text, const char* needle);

// Returns the index of the first entry of `list` that equals `text` ignoring
// ASCII case, or -1.
int indexOfNoCase(const std::vector<std::string>& list, std::string_view text);

// Returns `cursor` moved past ASCII letters, digits and bytes of the
// zero-terminated `extra` set (which may be null). REQUIRES: `cursor` is null
// or points into a zero-terminated text; a null cursor is returned as is.
const char* skipWordChars(const char* cursor, const char* extra);

// Splitting, replacing, escaping, lines.

// Empties `pieces`, then cuts `text` at every occurrence of `separator` and
// appends every piece, empty ones included ("a,b," gives "a", "b", "").
// An empty text gives no pieces; an empty separator gives the whole text.
void split(std::string_view text, std::string_view separator, std::vector<std::string>& pieces);

// Returns false (both outputs empty) when `separator` does not occur in
// `text`; else sets the text before and after its first occurrence.
bool splitAtFirst(std::string_view text, std::string_view separator, std::string& left,
                  std::string& right);

// Empties `tokens`, then appends the longest runs of bytes that are not in
// `separators`; bytes from 0x80 up always belong to tokens. An empty set
// means ",;: \t\r\n".
void splitTokens(std::vector<std::string>& tokens, std::string_view text,
                 std::string_view separators);

// Returns `text` with every occurrence of `find`, searched left to right and
// never inside a replacement, replaced. An empty `find` changes nothing.
std::string replaceAll(std::string_view text, std::string_view find, std::string_view replacement);

// Returns `text` with NUL, TAB, LF, CR, '"', '\'' and '\\' written as
// two-character backslash escapes, and every other byte that is neither
// printable ASCII, a blank nor one of the bytes E4 F6 FC DF C4 D6 DC, or that
// is in `extra`, written as "\\x" and two upper-case hex digits.
std::string escapeText(std::string_view text, std::string_view extra = {});

// Returns `text` fit to be quoted in a message on a terminal: TAB, LF and CR
// as "\\t", "\\n" and "\\r", every other byte below 0x20 and 0x7F as "\\x" and
// two upper-case hex digits. Bytes from 0x80 up pass through unchanged, so a
// name in any code page still reads as it is. Not reversible: a backslash
// of the text stays as it is.
std::string escapeControlBytes(std::string_view text);

// Returns the bytes `escapeText` stood for. A backslash that starts no known
// escape stays as it is. unescapeText(escapeText(t, x)) == t for every t, x.
std::string unescapeText(std::string_view text);

// Writes the bytes `escapeText` stood for in `text` to `out` and returns how
// many it wrote (never more than text.size()). With `dropLineFeeds` every
// line feed of `text` is left out first, so that an escape may span one.
// REQUIRES: `out` has room for text.size() bytes and does not overlap `text`.
size_t unescapeTextTo(std::string_view text, char* out, bool dropLineFeeds);

// Returns `text` with every CR LF pair, lone CR and lone LF replaced by
// `lineEnd`.
std::string normaliseLineEnds(std::string_view text, std::string_view lineEnd);

// Sets `line` to the text from `position` up to and including the next LF (or
// to the end) and moves `position` past it. Returns false when `position` is
// not inside the text.
bool nextLine(std::string_view text, std::string& line, size_t& position);

// Empties `lines`, then appends every line of `text`, each with its LF.
void splitLines(std::string_view text, std::vector<std::string>& lines);

#endif  // KIT_STRINGS_H_

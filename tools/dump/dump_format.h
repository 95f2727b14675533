// The dump text: the line-oriented, editable text form of a MIDI file that
// ledgerout writes and ledgerin reads back. This file holds what both sides
// share: the framing words, the keywords, the value forms as they are written
// and the scanning rules by which a line is taken apart.
//
// A dump is a header line ("LEDGEROUT Version:1 Resolution:96 Tracks:2"),
// then for every measure a measure header line ("M001\t======= Beat:4/4")
// followed by its event lines ("M001.2.048 T:01 C:01 Note:c5 Vel:100 ...").
// Data and texts that do not fit on a line continue in a huge data block:
// the value is replaced by "BEGINHUGEDATA{", then come lines of at most 128
// source bytes each, then a line "}ENDHUGEDATA".
#ifndef TOOLS_DUMP_DUMP_FORMAT_H_
#define TOOLS_DUMP_DUMP_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::string_view kDumpMagic = "LEDGEROUT";
inline constexpr std::string_view kHugeDataBegin = "BEGINHUGEDATA{";
inline constexpr std::string_view kHugeDataEnd = "}ENDHUGEDATA";
// Source bytes per line of a huge data block; a value of exactly this many
// bytes still stays on its line.
inline constexpr size_t kHugeDataPiece = 128;
// The rule between the label and the keys of a measure header line.
inline constexpr std::string_view kMeasureRule = "=======";

// The keywords of event lines.
enum class DumpKeyword {
  Note,            // note-on with note-off
  NoteOn,          // note-on without note-off
  NoteOff,         // note-off without note-on
  Ctrl,            // control change
  Prog,            // program change
  Beat,            // time signature
  Tempo,           // tempo
  Pitchbend,       // pitch bend
  Aftertouch,      // channel pressure
  PolyAftertouch,  // key pressure
  Key,             // key signature
  Realtime,        // system common and realtime messages
  EndTrack,        // end of track
  MetaText,        // text meta events, types 1..15
  Meta,            // every other meta event
  Sysex,           // system-exclusive message
  SysexF0,         // first packet of a split message: F0 without a closing F7
  SysexF7,         // F7 packet: a continuation of a split message, or an escape
};

// Returns the keyword as the writer writes it ("Note", "CTRL", "ENDTRK" ...).
std::string_view dumpKeywordText(DumpKeyword keyword);

// Returns the keyword that `word` names, compared without ASCII case, or
// nothing.
std::optional<DumpKeyword> findDumpKeyword(std::string_view word);

// Returns whether the keyword's value is glued to it with ':' ("CTRL:volume")
// rather than followed by pairs ("TEMPO BPM:120").
bool keywordTakesGluedValue(DumpKeyword keyword);

// Value forms, as written.

// Returns "M", `measure` zero-padded to 3 digits, and a tab.
std::string measureLabel(int32_t measure);

// Returns the note name of `key` ("c5" for 60), or its number when `values`.
std::string noteOrNumber(uint8_t key, bool values);

// Returns the name of text type `type` ("Lyric", "Text12"), or its number.
std::string textTypeOrNumber(int32_t type, bool values);

// Returns the name of meta type `type` ("Prefixport", "META127"), or its
// number.
std::string metaTypeOrNumber(int32_t type, bool values);

// Returns the controller name ("volume"), or the number when the controller
// has no name or `values` is set.
std::string controllerText(uint8_t controller, bool values);

// Returns the instrument name of `program` on `channel` (1..16), or the
// program number plus one on channel 10, on channel 0 and when the channel
// has no name for it.
std::string programText(int32_t program, int32_t channel);

// Returns whether a text can stand on its line as it is: it is empty, or all
// its bytes are printable ASCII or TAB and it neither begins nor ends with a
// blank, TAB, CR or LF. A NUL byte is not printable.
bool isPlainText(std::string_view text);

// Returns `text` backslash-escaped for a dump line. A text that holds a
// framing word of huge data blocks (in any case), as written with its
// escapes, also has its braces escaped as "\x7B" and "\x7D", so that
// reading it back cannot open or close a block;
// `escapeBraces` is the flag that decides this for a whole text, see
// textNeedsBraceEscape.
std::string escapeDumpText(std::string_view text, bool escapeBraces);
bool textNeedsBraceEscape(std::string_view text);

// Appends the value of a text field: the escaped text when it is plain and at
// most kHugeDataPiece bytes long, else a huge data block whose lines are the
// escaped pieces of kHugeDataPiece source bytes. No line ends in a blank of
// the text: a piece's last byte, when it is a blank, is written as "\x" and
// two hex digits, so that a strip of trailing blanks loses nothing (a plain
// text on the line ends in no blank anyway). Returns true when it wrote a
// block, which ends the event line with the line end after "}ENDHUGEDATA";
// a value on the line gets no line end.
bool appendTextValue(std::string& out, std::string_view text);

// Appends the value of a data field: the bytes in hexadecimal ("F0 7E"), or a
// huge data block when there are more than kHugeDataPiece of them. Returns
// true for a block, as appendTextValue.
bool appendDataValue(std::string& out, std::span<const uint8_t> data);

// Messages that quote a line, or a piece of one, quote at most this many of
// its bytes, followed by "...": a bad line of any length gives a short
// message.
inline constexpr size_t kMaxQuotedBytes = 200;

// Appends `piece` to the message `out`, clipped to kMaxQuotedBytes, with its
// control bytes escaped (escapeControlBytes) so that a message never drives
// the terminal.
void appendQuoted(std::string& out, std::string_view piece);

// Scanning rules. Every scanner works on `line` from `pos` and, on success,
// moves `pos` past what it took; on failure `pos` is left as it was. Bytes
// from 0x80 up are never letters, digits or blanks.

// The byte classes of the scanning rules, looked up in one table because
// the reader puts every byte of a dump through them: blanks (space, TAB, LF,
// VT, FF, CR), ASCII digits, ASCII letters, and the other bytes of a pair
// value ("/#.-+").
namespace dump_bytes {
inline constexpr uint8_t kBlank = 1;
inline constexpr uint8_t kDigit = 2;
inline constexpr uint8_t kLetter = 4;
inline constexpr uint8_t kValueMark = 8;
inline constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) classes[c] = kBlank;
    if (c >= '0' && c <= '9') classes[c] = kDigit;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) classes[c] = kLetter;
    if (c == '/' || c == '#' || c == '.' || c == '-' || c == '+') classes[c] = kValueMark;
  }
  return classes;
}();
inline bool is(char c, uint8_t classes) {
  return (kClasses[static_cast<unsigned char>(c)] & classes) != 0;
}
// Every byte as dumpUpper gives it: keys and keywords are compared through
// it a byte at a time, and a load costs less there than two comparisons.
inline constexpr std::array<char, 256> kUpper = [] {
  std::array<char, 256> upper{};
  for (int c = 0; c < 256; ++c) {
    upper[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return upper;
}();
}  // namespace dump_bytes

inline bool isDumpBlank(char c) { return dump_bytes::is(c, dump_bytes::kBlank); }
inline bool isDumpDigit(char c) { return dump_bytes::is(c, dump_bytes::kDigit); }
inline bool isDumpWordByte(char c) {
  return dump_bytes::is(c, dump_bytes::kDigit | dump_bytes::kLetter);
}
inline bool isDumpPairValueByte(char c) {
  return dump_bytes::is(c, dump_bytes::kDigit | dump_bytes::kLetter | dump_bytes::kValueMark);
}
// The byte with ASCII 'a'..'z' made capital; every other byte as it is.
inline char dumpUpper(char c) { return dump_bytes::kUpper[static_cast<unsigned char>(c)]; }

// Returns whether `a` and `b` are equal without regard to ASCII case.
inline bool dumpEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (dumpUpper(a[i]) != dumpUpper(b[i])) return false;
  }
  return true;
}

// Returns the position of the first `word` in `line`, compared without ASCII
// case, or npos.
size_t findNoCaseIn(std::string_view line, std::string_view word);

// The scanners below are defined here, inline, because the reader calls them
// for every field of every line.

// Moves `pos` past blanks.
//
// The scanners count in a local and store `pos` once: a store through the
// reference might change the line's bytes as far as the compiler knows, and
// would be made, and the bytes read again, at every byte.
inline void skipDumpBlanks(std::string_view line, size_t& pos) {
  size_t at = pos;
  while (at < line.size() && isDumpBlank(line[at])) ++at;
  pos = at;
}

// Returns the run of ASCII letters and digits at `pos` (empty when none).
inline std::string_view scanWord(std::string_view line, size_t& pos) {
  const size_t start = pos;
  size_t at = start;
  while (at < line.size() && isDumpWordByte(line[at])) ++at;
  pos = at;
  return line.substr(start, at - start);
}

// A key as read from a line: the word as written, which compares equal to
// any text that spells it without regard to ASCII case (key == "VEL").
struct DumpKey {
  std::string_view word;

  bool operator==(std::string_view name) const { return dumpEqualsNoCase(word, name); }
};

// Reads a key: optional blanks, a word, and ':' right after it. Sets `key` to
// the word (a view into `line`) and moves `pos` past the colon.
inline bool scanKey(std::string_view line, size_t& pos, DumpKey& key) {
  size_t at = pos;
  skipDumpBlanks(line, at);
  size_t start = at;
  while (at < line.size() && isDumpWordByte(line[at])) ++at;
  if (at == start || at >= line.size() || line[at] != ':') return false;
  key.word = line.substr(start, at - start);
  pos = at + 1;
  return true;
}

// Returns the value of a pair at `pos`: the run of letters, digits and
// "/#.-+" (empty when none). A value holds no blank and no colon.
inline std::string_view scanPairValue(std::string_view line, size_t& pos) {
  const size_t start = pos;
  size_t at = start;
  while (at < line.size() && isDumpPairValueByte(line[at])) ++at;
  pos = at;
  return line.substr(start, at - start);
}

// Reads a key and its non-empty value.
inline bool scanPair(std::string_view line, size_t& pos, DumpKey& key, std::string_view& value) {
  size_t at = pos;
  if (!scanKey(line, at, key)) return false;
  value = scanPairValue(line, at);
  if (value.empty()) return false;
  pos = at;
  return true;
}

// Reads `value` as a whole number without sign that fills it, at most
// 2147483647 ("100x" fails).
inline bool readWholeValue(std::string_view value, int32_t& number) {
  if (value.empty()) return false;
  if (value.size() <= 9) {
    // Nine digits cannot exceed 2147483647.
    int32_t total = 0;
    for (char c : value) {
      if (!isDumpDigit(c)) return false;
      total = total * 10 + (c - '0');
    }
    number = total;
    return true;
  }
  int64_t total = 0;
  for (char c : value) {
    if (!isDumpDigit(c)) return false;
    total = total * 10 + (c - '0');
    if (total > INT32_MAX) return false;
  }
  number = static_cast<int32_t>(total);
  return true;
}

// Returns the position of "BEGINHUGEDATA{" in `line` (any case), or npos.
size_t findHugeDataBegin(std::string_view line);

// Returns whether `line` holds "}ENDHUGEDATA" (any case).
bool holdsHugeDataEnd(std::string_view line);

// Returns whether `line` begins, after blanks, with an event position: "M",
// digits and "." or "TIE" (any case) followed by a blank or the line end.
bool isEventLine(std::string_view line);

// Returns whether `line` is a measure header line: no event line, and it
// holds "=======" and "Beat:" or "Length:" (any case).
bool isMeasureHeaderLine(std::string_view line);

#endif  // TOOLS_DUMP_DUMP_FORMAT_H_

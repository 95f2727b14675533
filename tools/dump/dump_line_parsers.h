// The parsers of the dump text's event lines, one per keyword, and the value
// parsers they share. The dump reader has read the position, track, channel
// and keyword of a line; a line parser takes the rest, checks its keys and
// values and yields the event's fields.
//
// Every parser is given a piece of the line: either the line from the first
// letter of its keyword ("Note:c5 Vel:100 ...") or the line after its keyword
// (" BPM:120"), as the comment of each says. On failure a parser returns
// false and sets `errorText` to one message for the user, which ends with a
// piece of that text (at most kMaxQuotedBytes of it, then "..."); on success
// it leaves `errorText` alone.
#ifndef TOOLS_DUMP_DUMP_LINE_PARSERS_H_
#define TOOLS_DUMP_DUMP_LINE_PARSERS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/sysex_kind.h"
#include "tools/dump/dump_format.h"

// Value parsers.

// Reads a note given as a note name ("c5", "F#4") or a key number 0..127
// that fills the text (blanks may follow). Fails with "invalid note (e.g. C5
// is middle C): " and the text.
bool parseNoteValue(std::string_view text, int32_t& key, std::string& errorText);

// Reads a note length: "TIE" (any case, only the first three letters count)
// sets `tie`; else beats "." units, both digit runs not empty and filling
// the text, giving beats * beatLength + units in `units`. Fails with
// "invalid Note length (should be TIE or beats.units): " and the rest of the
// text from where reading stopped. A digit run above 2147483647 fails.
bool parseNoteLength(std::string_view text, int64_t beatLength, int64_t& units, bool& tie,
                     std::string& errorText);

// Reads a controller: the lowest controller whose name equals the text
// without ASCII case, else a number 0..127. Fails with "invalid control name
// or number: " and the text.
bool parseControllerValue(std::string_view text, int32_t& controller, std::string& errorText);

// Reads a program on `channel` (1..16, 0 for none): the lowest program whose
// instrument name on that channel equals the text without ASCII case (a line
// without channel has no names), else a number 1..128 giving that number
// minus one. Fails with "invalid program name or number: " and the text.
bool parseProgramValue(std::string_view text, int32_t channel, int32_t& program,
                       std::string& errorText);

// Reads a time signature "numerator/denominator": a numerator of at least 1
// and a denominator that is a power of two up to 2^30. Fails with "invalid
// Beat value (should be nominator/denominator e.g. 3/4): " and the text.
bool parseBeatValue(std::string_view text, int32_t& numerator, int32_t& denominator,
                    std::string& errorText);

// Reads a run of decimal digits at `pos` as a whole number up to 2147483647
// (leading zeros do not count) and moves past it. Returns false, leaving
// `pos`, when there is no digit or the run's value is larger.
// Every position and most values of every line come through here.
inline bool scanWholeNumber(std::string_view line, size_t& pos, int32_t& number) {
  size_t at = pos;
  uint64_t total = 0;
  for (; at < line.size(); ++at) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(line[at])) - '0';
    if (digit > 9) break;
    total = total * 10 + digit;
    if (total > INT32_MAX) return false;
  }
  if (at == pos) return false;
  number = static_cast<int32_t>(total);
  pos = at;
  return true;
}

// Reads one run of hexadecimal digits at `pos` and moves past it. Returns
// false, leaving `pos`, when there is no digit. A run whose value exceeds FF
// gives 0x100 however long it is, so that callers can refuse it.
bool scanHexRun(std::string_view line, size_t& pos, int32_t& value);

// Splits `text` at the first occurrence (without ASCII case) of each of
// `keys` ("CTRL:"): the field of a key runs from the end of the key to the
// next key found in the text, or to the end. `fields` gets one entry per key;
// `found` tells whether a key gave a field (a missing key, or one with
// nothing after it at the very end of the text, gives none). Returns whether
// any key was found. REQUIRES: `fields` and `found` are as long as `keys`,
// which holds at most kMaxSplitKeys keys.
inline constexpr size_t kMaxSplitKeys = 4;
bool splitByKeys(std::string_view text, std::span<const std::string_view> keys,
                 std::span<std::string_view> fields, std::span<bool> found);

// Line parsers.

// Note, NoteOn and NoteOff lines; from the keyword. `keyword` is one of the
// three. Velocities a line kind does not carry are -1; `length` is read with
// `beatLength` and only on Note lines.
struct NoteLineFields {
  int32_t key = 0;
  int32_t velocity = -1;
  int32_t offVelocity = -1;
  int64_t lengthUnits = 0;
  bool lengthTie = false;
};
bool parseNoteLine(std::string_view fromKeyword, DumpKeyword keyword, int64_t beatLength,
                   NoteLineFields& fields, std::string& errorText);

// CTRL lines; from the keyword.
bool parseControlLine(std::string_view fromKeyword, int32_t& controller, int32_t& value,
                      std::string& errorText);

// PROG lines; from the keyword. `channel` is the line's channel.
bool parseProgramLine(std::string_view fromKeyword, int32_t channel, int32_t& program,
                      std::string& errorText);

// BEAT lines; from the keyword.
struct BeatLineFields {
  int32_t numerator = 4;
  int32_t denominator = 4;
  int32_t clocksPerClick = 24;
  int32_t notes32PerQuarter = 8;
};
bool parseBeatLine(std::string_view fromKeyword, BeatLineFields& fields, std::string& errorText);

// The largest tempo a MIDI file can hold, in microseconds per quarter note.
inline constexpr uint32_t kMaxTempo = 0xFFFFFF;

// TEMPO lines; after the keyword. Yields MSPQ when given, else 60000000 /
// BPM truncated; either must lie in 1..kMaxTempo.
bool parseTempoLine(std::string_view afterKeyword, uint32_t& tempo, std::string& errorText);

// PITCHBEND (name "Pitchbend", -8192..8191) and AFTERTOUCH (name
// "Aftertouch", 0..127) lines; from the keyword. The value may carry a sign.
bool parseRangedValueLine(std::string_view fromKeyword, std::string_view name, int32_t low,
                          int32_t high, int32_t& value, std::string& errorText);

// POLYAFTERTOUCH lines; after the keyword.
bool parsePolyAftertouchLine(std::string_view afterKeyword, int32_t& key, int32_t& pressure,
                             std::string& errorText);

// KEY lines; from the keyword. Only key names of up to seven sharps or flats
// are taken.
bool parseKeyLine(std::string_view fromKeyword, int32_t& sharpsFlats, int32_t& minor,
                  std::string& errorText);

// REALTIME lines; after the keyword. `status` is one of the system messages
// a MIDI file can hold (F2 F3 F6 F8 FA FB FC FE); `parameter` is -1 unless
// the status takes one (F2 0..16383, F3 0..127).
bool parseRealtimeLine(std::string_view afterKeyword, int32_t& status, int32_t& parameter,
                       std::string& errorText);

// METATEXT lines; after the keyword. The text is the rest of the line after
// "Text:", every line feed removed, unescaped; it may hold NUL bytes.
bool parseMetaTextLine(std::string_view afterKeyword, int32_t& textType, std::string& text,
                       std::string& errorText);

// The part of a METATEXT line before its text: the type and the "Text:"
// key after the keyword, with parseMetaTextLine's messages. Sets
// `textStart` to where the text begins in `afterKeyword`.
bool parseMetaTextHead(std::string_view afterKeyword, int32_t& textType, size_t& textStart,
                       std::string& errorText);

// META lines; after the keyword. The data may be empty. The end-of-track
// type (47) is refused as an invalid type: ENDTRK lines place a track's end.
bool parseMetaLine(std::string_view afterKeyword, int32_t& metaType, std::vector<uint8_t>& data,
                   std::string& errorText);

// SYSEX, SYSEXF0 and SYSEXF7 lines; from the keyword. SYSEX holds a whole
// message, the bytes after F0: 00..7F or F7, at least one, the last one F7.
// SYSEXF0 (the first packet of a split message, or a message holding bytes
// of 80 or more before its F7) and SYSEXF7 (an F7 packet)
// hold the bytes after their status as stored: any bytes 00..FF, or none.
// `kind` tells which of the three the line is.
bool parseSysexLine(std::string_view fromKeyword, std::vector<uint8_t>& data, SysexKind& kind,
                    std::string& errorText);

#endif  // TOOLS_DUMP_DUMP_LINE_PARSERS_H_

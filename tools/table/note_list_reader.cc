/*
 * Reads a note list file into an EventInfoList. LineSource hands out each line. convertNamedLine
 * rewrites a line in the named form (a type word and labelled fields such as ms, T, C and Vel)
 * into the letter form, and parseLetterLine checks a letter line's numbers against their ranges
 * and adds the event. readNoteList drives both for every line, reports lines it cannot use, and
 * stops at an unknown text or meta type or a read error.
 */
#include "tools/table/note_list_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kit/numbers.h"
#include "kit/strings.h"
#include "midi/gm_program_names.h"
#include "midi/midi_file_io.h"
#include "midi/midi_names.h"
#include "tools/table/note_list_format.h"

namespace {

// Numbers beyond this are kept at it: far outside every range checked.
constexpr int64_t kNumberLimit = int64_t{1} << 52;

// Limits of the range checks below: a unit fits in 32 bits, tracks run from 1 to 1000, and a tempo
// in microseconds per beat fits in 24 bits.
constexpr uint32_t kLastUnit = 0xFFFFFFFF;
constexpr int64_t kFirstTrack = 1;
constexpr int64_t kLastTrack = 1000;
constexpr int64_t kLastTempo = 0xFFFFFF;

// A read position in one line.
struct Cursor {
  // at is the next byte to read and end one past the line's last byte; at never passes end.
  const char* at;
  const char* end;

  bool done() const { return at == end; }
  // Gives NUL at the end instead of reading past the line.
  char peek() const { return at == end ? '\0' : *at; }
  void skipBlanks() {
    while (at != end && isBlank(static_cast<unsigned char>(*at))) ++at;
  }
  // Skips the bytes up to the next blank.
  void skipWord() {
    while (at != end && !isBlank(static_cast<unsigned char>(*at))) ++at;
  }
  // Returns the word at the cursor (up to the next blank) and moves behind it.
  std::string_view word() {
    const char* start = at;
    skipWord();
    return {start, static_cast<size_t>(at - start)};
  }
  std::string_view rest() const { return {at, static_cast<size_t>(end - at)}; }
};

// Reads an integer: blanks, an optional '+' or '-', then decimal digits.
// Without a digit the number is missing: nothing is returned and the cursor
// stands at the first byte after the blanks.
std::optional<int64_t> readInt(Cursor& cursor) {
  cursor.skipBlanks();
  const char* start = cursor.at;
  bool negative = false;
  if (!cursor.done() && (*cursor.at == '+' || *cursor.at == '-')) {
    negative = *cursor.at == '-';
    ++cursor.at;
  }
  // A sign with no digit after it counts as missing: for -x nothing is returned and the cursor is
  // left on the '-'.
  if (cursor.done() || !isAsciiDigit(static_cast<unsigned char>(*cursor.at))) {
    cursor.at = start;
    return std::nullopt;
  }
  int64_t value = 0;
  while (!cursor.done() && isAsciiDigit(static_cast<unsigned char>(*cursor.at))) {
    // Digits are added only while the value is below kNumberLimit, so it stays below about 2^56
    // and cannot overflow; it is then cut to the limit.
    if (value < kNumberLimit) value = value * 10 + (*cursor.at - '0');
    ++cursor.at;
  }
  if (value > kNumberLimit) value = kNumberLimit;
  return negative ? -value : value;
}

// Reads a decimal fraction after blanks, as formatted input reads "%f":
// sign, digits, point, digits, exponent. Nothing is returned (the cursor
// after the blanks) when no digit is there.
std::optional<double> readReal(Cursor& cursor) {
  cursor.skipBlanks();
  const char* start = cursor.at;
  const char* p = start;
  // At least one digit, before or after the point, must be there: .5 and 3. are read, while a lone
  // point or sign is not.
  if (p != cursor.end && (*p == '+' || *p == '-')) ++p;
  bool digits = false;
  while (p != cursor.end && isAsciiDigit(static_cast<unsigned char>(*p))) ++p, digits = true;
  if (p != cursor.end && *p == '.') {
    ++p;
    while (p != cursor.end && isAsciiDigit(static_cast<unsigned char>(*p))) ++p, digits = true;
  }
  if (!digits) return std::nullopt;
  // An exponent is taken only with a digit after it; in 2e or 2ex the scan ends before the 'e'.
  if (p != cursor.end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q != cursor.end && (*q == '+' || *q == '-')) ++q;
    if (q != cursor.end && isAsciiDigit(static_cast<unsigned char>(*q))) {
      while (q != cursor.end && isAsciiDigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  // The text is copied, so that the conversion stops where the scan did.
  const std::string text(start, p);
  cursor.at = p;
  return std::strtod(text.c_str(), nullptr);
}

bool inRange(int64_t value, int64_t lowest, int64_t highest) {
  return value >= lowest && value <= highest;
}

void appendNumber(std::string& out, int64_t value) {
  // 24 bytes hold any int64_t with its sign.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// --- Named lines ---------------------------------------------------------

// Matches `pattern` at the cursor the way formatted input does: a blank or
// tab in the pattern matches any run of blanks (also none), "%d" reads an
// integer after blanks into the next of `numbers`, "%f" a decimal fraction
// into `real`, and every other byte must match exactly.
bool matchPattern(Cursor& cursor, std::string_view pattern, int64_t* numbers,
                  double* real = nullptr) {
  // numbers must have room for every %d in the pattern, and real must be given when it has %f. On
  // a mismatch the cursor stays where matching stopped and the numbers read so far stay written.
  // The common fields against "  0   120ms T2 C1" give 0, 120, 2 and 1.
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == ' ' || c == '\t') {
      cursor.skipBlanks();
    } else if (c == '%') {
      ++i;
      if (pattern[i] == 'd') {
        std::optional<int64_t> value = readInt(cursor);
        if (!value) return false;
        *numbers++ = *value;
      } else {
        std::optional<double> value = readReal(cursor);
        if (!value) return false;
        *real = *value;
      }
    } else {
      // A literal must match its byte exactly; at the end of the line nothing matches.
      if (cursor.peek() != c || cursor.done()) return false;
      ++cursor.at;
    }
  }
  return true;
}

// The unit, millisecond, track and channel fields every named line has
// after its type word.
constexpr std::string_view kCommonFields = "\t%d\t%dms\tT%d\tC%d";

// Starts a letter line with the letter and the four common numbers.
void beginLetterLine(std::string& out, char letter, const int64_t* common) {
  // Replaces out's content: letter N with 0, 480, 1 and 1 gives N followed by those four numbers,
  // each after a tab.
  out.clear();
  out += letter;
  for (int i = 0; i < 4; ++i) {
    out += '\t';
    appendNumber(out, common[i]);
  }
}

// Reads up to two hexadecimal digits at the cursor.
std::optional<int> readHexByte(Cursor& cursor) {
  int value = 0;
  int digits = 0;
  // At most two digits; OR-ing with 0x20 lowers a letter, so 'F' and 'f' both count 15. 7F gives 7
  // * 16 + 15 = 127, and a lone F gives 15.
  while (digits < 2 && !cursor.done() && isHexDigit(static_cast<unsigned char>(*cursor.at))) {
    const char c = *cursor.at++;
    value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Appends " %d" for every byte of a list of blank-separated items of two
// hexadecimal digits; the list ends at the first item that does not start
// with one.
void appendHexBytes(Cursor& cursor, std::string& out) {
  for (;;) {
    cursor.skipBlanks();
    std::optional<int> byte = readHexByte(cursor);
    if (!byte) return;
    out += ' ';
    appendNumber(out, *byte);
    // The rest of an item after its two digits is skipped, so 123 yields 0x12 = 18 and the 3 is
    // dropped.
    cursor.skipWord();
  }
}

// Returns the program number (counted from 1) of a program name or number
// at the start of `text`, or nothing.
std::optional<int64_t> readProgram(std::string_view text) {
  // Names are compared without case, in program order, and must be followed by a blank or the end;
  // the first match wins. Otherwise the text is left to parseUnsignedWhole as a number; its range
  // (1 to 128) is checked when the letter line is read.
  for (int program = 0; program < kGmProgramCount; ++program) {
    std::string_view name = gmProgramShortName(program);
    if (text.size() >= name.size() && equalsNoCase(text.substr(0, name.size()), name) &&
        (text.size() == name.size() || isBlank(static_cast<unsigned char>(text[name.size()])))) {
      return program + 1;
    }
  }
  int32_t number = -1;
  if (parseUnsignedWhole(std::string(text), number)) return number;
  return std::nullopt;
}

// Finds "Vel" (any case) at the start of a word from the cursor on.
bool findVelocityLabel(Cursor& cursor, std::string_view label) {
  // Only a match at a word's start counts, so a search for Vel does not stop inside Offvel. On a
  // match the cursor moves just past the label; otherwise it stays put.
  for (const char* p = cursor.at; p + label.size() <= cursor.end; ++p) {
    if ((p == cursor.at || isBlank(static_cast<unsigned char>(p[-1]))) &&
        equalsNoCase(std::string_view(p, label.size()), label)) {
      cursor.at = p + label.size();
      return true;
    }
  }
  return false;
}

// The parameters of a named line after its common fields.
bool convertParameters(char letter, Cursor& cursor, const int64_t* common, std::string& out) {
  // numbers holds the %d results of each kind's pattern; the letter line gets the common numbers
  // first, then the kind's own.
  int64_t numbers[8];
  switch (letter) {
    case 'H':
      return false;  // matched on its own
    case 't': {
      // The text is kept as written after the type word and its separator, which is one tab or
      // else any run of blanks.
      if (!matchPattern(cursor, "\t", numbers)) return false;
      std::string_view typeWord = cursor.word();
      int32_t type = -1;
      if (!parseTextTypeName(typeWord, type)) return false;
      if (cursor.peek() == '\t') {
        ++cursor.at;
      } else {
        cursor.skipBlanks();
      }
      beginLetterLine(out, 't', common);
      out += '\t';
      appendNumber(out, type);
      out += '\t';
      out += cursor.rest();
      return true;
    }
    case 'B':
      // A bar line reads like 4/4, then 24units and 8notes32, the fields separated by tabs or
      // blanks.
      if (!matchPattern(cursor, "\t%d/%d\t%dunits\t%dnotes32", numbers)) return false;
      beginLetterLine(out, 'B', common);
      for (int i = 0; i < 4; ++i) {
        out += '\t';
        appendNumber(out, numbers[i]);
      }
      return true;
    case 'T': {
      double bpm = 0;
      // The bpm is written back with %f and the tempo after it; with both numbers present the
      // letter-line reader uses the tempo.
      if (!matchPattern(cursor, "\t%fbpm\t%dus/b", numbers, &bpm)) return false;
      beginLetterLine(out, 'T', common);
      char text[64];
      const int length = std::snprintf(text, sizeof text, "\t%f\t", bpm);
      if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return false;
      out.append(text, static_cast<size_t>(length));
      appendNumber(out, numbers[0]);
      return true;
    }
    case 'E':
      beginLetterLine(out, 'E', common);
      return true;
    case 'C':
      if (!matchPattern(cursor, " C%d\tV%d", numbers)) return false;
      beginLetterLine(out, 'C', common);
      out += ' ';
      appendNumber(out, numbers[0]);
      out += ' ';
      appendNumber(out, numbers[1]);
      return true;
    case 'P': {
      cursor.skipBlanks();
      std::optional<int64_t> program = readProgram(cursor.rest());
      if (!program) return false;
      beginLetterLine(out, 'P', common);
      out += ' ';
      appendNumber(out, *program);
      return true;
    }
    case 'a':
    case 'p':
      if (!matchPattern(cursor, " %d", numbers)) return false;
      beginLetterLine(out, letter, common);
      out += ' ';
      appendNumber(out, numbers[0]);
      return true;
    case 'N': {
      // Vel is searched first and Offvel after it. A missing Vel leaves the on velocity at -1,
      // meaning no note-on seen, and a missing Offvel leaves the off velocity at 0.
      if (!matchPattern(cursor, " %dunits\t%dms", numbers)) return false;
      cursor.skipBlanks();
      const int32_t key = parseNoteName(cursor.word());
      if (key < 0) return false;
      int64_t onVelocity = -1;
      int64_t offVelocity = 0;
      if (findVelocityLabel(cursor, "Vel")) {
        std::optional<int64_t> value = readInt(cursor);
        if (!value) return false;
        onVelocity = *value;
      }
      if (findVelocityLabel(cursor, "Offvel")) {
        std::optional<int64_t> value = readInt(cursor);
        if (!value) return false;
        offVelocity = *value;
      }
      if (!inRange(onVelocity, -1, 127) || !inRange(offVelocity, -1, 127)) return false;
      beginLetterLine(out, 'N', common);
      // After the common numbers the letter line holds the length in units, the length in ms, the
      // key, and the on and off velocities.
      for (int64_t value : {numbers[0], numbers[1], int64_t{key}, onVelocity, offVelocity}) {
        out += ' ';
        appendNumber(out, value);
      }
      return true;
    }
    case 'M': {
      cursor.skipBlanks();
      // The meta type word is passed on as written; the letter-line reader turns it into a type or
      // rejects it.
      std::string_view typeWord = cursor.word();
      beginLetterLine(out, 'M', common);
      out += ' ';
      out += typeWord;
      appendHexBytes(cursor, out);
      return true;
    }
    case 'x':
      // Sysex bytes follow directly as hex items.
      beginLetterLine(out, 'x', common);
      appendHexBytes(cursor, out);
      return true;
    case 'k': {
      cursor.skipBlanks();
      int32_t sharpsFlats = 0;
      int32_t minor = 0;
      if (!parseKeySignatureName(cursor.rest(), sharpsFlats, minor)) return false;
      beginLetterLine(out, 'k', common);
      out += ' ';
      appendNumber(out, sharpsFlats);
      out += ' ';
      appendNumber(out, minor);
      return true;
    }
    case 'A': {
      cursor.skipBlanks();
      // A missing note name or pressure fails only after both were tried; the pressure must be 0
      // to 127.
      const int32_t key = parseNoteName(cursor.word());
      std::optional<int64_t> pressure = readInt(cursor);
      if (key < 0 || !pressure || !inRange(*pressure, 0, 127)) return false;
      beginLetterLine(out, 'A', common);
      out += ' ';
      appendNumber(out, key);
      out += ' ';
      appendNumber(out, *pressure);
      return true;
    }
    case 'R': {
      cursor.skipBlanks();
      // Here the status is hex, at least 0x80, and it is passed on in decimal; a value after it is
      // optional.
      std::optional<int> status = readHexByte(cursor);
      if (!status || *status < 0x80) return false;
      std::optional<int64_t> value = readInt(cursor);
      beginLetterLine(out, 'R', common);
      out += ' ';
      appendNumber(out, *status);
      if (value) {
        out += ' ';
        appendNumber(out, *value);
      }
      return true;
    }
    default:
      return false;
  }
}

// --- Letter lines --------------------------------------------------------

bool isChannelMessage(char letter) {
  return letter == 'N' || letter == 'P' || letter == 'C' || letter == 'p' || letter == 'a' ||
         letter == 'A';
}

// Reads data bytes up to the first number that is missing. Returns false
// for a byte outside 0..255.
bool readDataBytes(Cursor& cursor, std::vector<uint8_t>& bytes) {
  bytes.clear();
  while (std::optional<int64_t> value = readInt(cursor)) {
    if (!inRange(*value, 0, 255)) return false;
    bytes.push_back(static_cast<uint8_t>(*value));
  }
  return true;
}

// Adds `event` at the line's time and track.
template <typename Kind>
LetterLine addEvent(EventInfoList& list, OwnedEvent<Kind> event, int64_t unit, int64_t track,
                    int64_t channel) {
  // Sets the start unit, track and channel, then hands ownership of the event to the list.
  event->startUnit = static_cast<uint32_t>(unit);
  event->track = static_cast<int32_t>(track);
  event->channel = static_cast<uint8_t>(channel);
  list.add(EventPtr(event.release()));
  return LetterLine::kAdded;
}

}  // namespace

// Returns kSkip for an empty line or one whose first word starts with Cmd in any case. It returns
// kLetter for a blank-only line or an unknown one-character word, and kNotUsed for any other
// unknown word. Otherwise it returns kConverted with letterLine filled, or kInvalid.
NamedLine convertNamedLine(std::string_view line, std::string& letterLine) {
  Cursor cursor{line.data(), line.data() + line.size()};
  cursor.skipBlanks();
  if (cursor.done()) return line.empty() ? NamedLine::kSkip : NamedLine::kLetter;
  Cursor wordCursor = cursor;
  const std::string_view word = wordCursor.word();
  if (word.size() >= 3 && equalsNoCase(word.substr(0, 3), "Cmd")) return NamedLine::kSkip;
  const NoteListKind* kind = findNamedKind(word);
  if (kind == nullptr) return word.size() == 1 ? NamedLine::kLetter : NamedLine::kNotUsed;

  // Moves past the type word by the length of the kind's name.
  cursor.at += kind->name.size();
  int64_t common[4];
  if (kind->letter == 'H') {
    int64_t numbers[3];
    // A header line must show zero time, T0 and C0; only its version, units and track count are
    // read.
    if (!matchPattern(cursor, "\t0\t0ms\tT0\tC0\tVer%d\t%dunits\t%dtracks", numbers)) {
      return NamedLine::kInvalid;
    }
    const int64_t zeros[4] = {0, 0, 0, 0};
    beginLetterLine(letterLine, 'H', zeros);
    for (int64_t value : numbers) {
      letterLine += '\t';
      appendNumber(letterLine, value);
    }
    return NamedLine::kConverted;
  }
  if (!matchPattern(cursor, kCommonFields, common)) return NamedLine::kInvalid;
  return convertParameters(kind->letter, cursor, common, letterLine) ? NamedLine::kConverted
                                                                      : NamedLine::kInvalid;
}

// A letter line has a letter word, then unit, milliseconds, track and channel, then the kind's
// values, all separated by blanks. Text after the values a kind reads is not checked.
LetterLine parseLetterLine(std::string_view line, EventInfoList& list, std::string& badWord) {
  if (line.empty()) return LetterLine::kNotRecognized;
  const char letter = line[0];
  if (std::string_view("HTBNPCpaAktxMRE").find(letter) == std::string_view::npos) {
    return LetterLine::kNotRecognized;
  }
  Cursor cursor{line.data(), line.data() + line.size()};
  // The whole first word is passed over, but only its first byte chooses the kind.
  cursor.skipWord();
  int64_t common[4];
  for (int64_t& value : common) {
    std::optional<int64_t> number = readInt(cursor);
    if (!number) return LetterLine::kInvalid;
    value = *number;
  }
  const int64_t unit = common[0];
  const int64_t track = common[2];
  int64_t channel = common[3];

  // A header is checked only for its own values and goes to the front of the list whatever its
  // time and track.
  if (letter == 'H') {
    std::optional<int64_t> format = readInt(cursor);
    std::optional<int64_t> division = readInt(cursor);
    std::optional<int64_t> trackCount = readInt(cursor);
    if (!format || !division || !trackCount || !inRange(*format, 0, 2) ||
        !inRange(*division, 1, 65535) || !inRange(*trackCount, 0, 65535)) {
      return LetterLine::kInvalid;
    }
    list.insertFront(std::make_unique<HeaderInfo>(static_cast<int32_t>(*format),
                                                  static_cast<int32_t>(*division),
                                                  static_cast<int32_t>(*trackCount)));
    return LetterLine::kAdded;
  }

  // For every other kind the unit must lie in 0 to 2^32 - 1 and the track in 1 to 1000. Channel
  // messages need a channel of 1 to 16, and all other kinds get channel 0 whatever the line said.
  if (!inRange(unit, 0, kLastUnit) || !inRange(track, kFirstTrack, kLastTrack)) {
    return LetterLine::kInvalid;
  }
  if (isChannelMessage(letter)) {
    if (!inRange(channel, 1, 16)) return LetterLine::kInvalid;
  } else {
    channel = 0;
  }

  EventArena& arena = list.arena();
  switch (letter) {
    case 'T': {
      std::optional<double> bpm = readReal(cursor);
      if (!bpm) return LetterLine::kInvalid;
      std::optional<int64_t> tempo = readInt(cursor);
      if (!tempo) {
        // One number: beats per minute.
        if (!(*bpm > 0) || !std::isfinite(*bpm)) return LetterLine::kInvalid;
        const double microseconds = 60000000.0 / *bpm;
        if (microseconds >= static_cast<double>(kLastTempo + 1)) return LetterLine::kInvalid;
        tempo = static_cast<int64_t>(microseconds);
      }
      // With two numbers the second one, the tempo, is used and the bpm is not checked.
      if (!inRange(*tempo, 1, kLastTempo)) return LetterLine::kInvalid;
      return addEvent(list, arena.make<TempoInfo>(static_cast<uint32_t>(*tempo)), unit, track,
                      channel);
    }
    case 'B': {
      std::optional<int64_t> numerator = readInt(cursor);
      std::optional<int64_t> denominator = readInt(cursor);
      // Clocks per click and 32nd notes per quarter may be left out and then default to 24 and 8.
      const int64_t clocks = readInt(cursor).value_or(24);
      const int64_t notes32 = readInt(cursor).value_or(8);
      if (!numerator || !denominator || !inRange(*numerator, 0, 255) ||
          !inRange(*denominator, 1, INT32_MAX) || !inRange(clocks, 0, 255) ||
          !inRange(notes32, 0, 255)) {
        return LetterLine::kInvalid;
      }
      return addEvent(list,
                      arena.make<TactInfo>(static_cast<int32_t>(*numerator),
                                           static_cast<int32_t>(*denominator),
                                           static_cast<int32_t>(clocks),
                                           static_cast<int32_t>(notes32)),
                      unit, track, channel);
    }
    case 'N': {
      int64_t values[5];
      for (int64_t& value : values) {
        std::optional<int64_t> number = readInt(cursor);
        if (!number) return LetterLine::kInvalid;
        value = *number;
      }
      const int64_t length = values[0];
      const int64_t key = values[2];
      const int64_t onVelocity = values[3];
      const int64_t offVelocity = values[4];
      // The length may reach only kLastUnit - unit, so unit + length fits in 32 bits. An on
      // velocity of -1 means no note-on was seen, and 0 is refused; an off velocity of -1 means no
      // note-off.
      if (!inRange(length, 0, kLastUnit - unit) || !inRange(key, 0, 127) ||
          !(onVelocity == -1 || inRange(onVelocity, 1, 127)) || !inRange(offVelocity, -1, 127)) {
        return LetterLine::kInvalid;
      }
      OwnedEvent<NoteInfo> note = arena.make<NoteInfo>();
      note->key = static_cast<uint8_t>(key);
      note->onSeen = onVelocity >= 0;
      note->offSeen = offVelocity >= 0;
      note->onVelocity = static_cast<uint8_t>(note->onSeen ? onVelocity : 0);
      note->offVelocity = static_cast<uint8_t>(note->offSeen ? offVelocity : 0);
      // Unit 100 with length 50 ends at 150; a note without its note-off ends where it starts.
      note->offUnit = static_cast<uint32_t>(note->offSeen ? unit + length : unit);
      return addEvent(list, std::move(note), unit, track, channel);
    }
    case 'P': {
      std::optional<int64_t> program = readInt(cursor);
      if (!program || !inRange(*program, 1, 128)) return LetterLine::kInvalid;
      OwnedEvent<ProgramInfo> event = arena.make<ProgramInfo>();
      // Lines count programs from 1, and the event keeps them from 0.
      event->program = static_cast<uint8_t>(*program - 1);
      return addEvent(list, std::move(event), unit, track, channel);
    }
    case 'C': {
      std::optional<int64_t> controller = readInt(cursor);
      std::optional<int64_t> value = readInt(cursor);
      if (!controller || !value || !inRange(*controller, 0, 127) || !inRange(*value, 0, 127)) {
        return LetterLine::kInvalid;
      }
      OwnedEvent<ControlInfo> event = arena.make<ControlInfo>();
      event->controller = static_cast<uint8_t>(*controller);
      event->value = static_cast<uint8_t>(*value);
      return addEvent(list, std::move(event), unit, track, channel);
    }
    case 'p': {
      std::optional<int64_t> value = readInt(cursor);
      if (!value || !inRange(*value, -8192, 8191)) return LetterLine::kInvalid;
      OwnedEvent<PitchbendInfo> event = arena.make<PitchbendInfo>();
      event->value = static_cast<int32_t>(*value);
      return addEvent(list, std::move(event), unit, track, channel);
    }
    case 'a': {
      std::optional<int64_t> pressure = readInt(cursor);
      if (!pressure || !inRange(*pressure, 0, 127)) return LetterLine::kInvalid;
      OwnedEvent<AftertouchInfo> event = arena.make<AftertouchInfo>();
      event->pressure = static_cast<uint8_t>(*pressure);
      return addEvent(list, std::move(event), unit, track, channel);
    }
    case 'A': {
      std::optional<int64_t> key = readInt(cursor);
      std::optional<int64_t> pressure = readInt(cursor);
      if (!key || !pressure || !inRange(*key, 0, 127) || !inRange(*pressure, 0, 127)) {
        return LetterLine::kInvalid;
      }
      OwnedEvent<PolyAftertouchInfo> event = arena.make<PolyAftertouchInfo>();
      event->key = static_cast<uint8_t>(*key);
      event->pressure = static_cast<uint8_t>(*pressure);
      return addEvent(list, std::move(event), unit, track, channel);
    }
    case 'k': {
      std::optional<int64_t> sharpsFlats = readInt(cursor);
      std::optional<int64_t> minor = readInt(cursor);
      if (!sharpsFlats || !minor || !inRange(*sharpsFlats, -7, 7) || !inRange(*minor, 0, 1)) {
        return LetterLine::kInvalid;
      }
      return addEvent(list,
                      arena.make<KeyInfo>(static_cast<int32_t>(*sharpsFlats),
                                          static_cast<int32_t>(*minor)),
                      unit, track, channel);
    }
    case 't': {
      cursor.skipBlanks();
      const std::string_view typeWord = cursor.word();
      int32_t type = -1;
      if (!parseTextTypeName(typeWord, type)) {
        // badWord is set only for the two type-word failures, and readNoteList stops reading on
        // both.
        badWord = typeWord;
        return LetterLine::kBadTextType;
      }
      // Blanks up to and including the first tab separate the type word
      // from the text.
      while (!cursor.done() && isBlank(static_cast<unsigned char>(*cursor.at))) {
        if (*cursor.at++ == '\t') break;
      }
      return addEvent(list, arena.make<TextInfo>(type, decodeEscapedText(cursor.rest())), unit,
                      track, channel);
    }
    case 'x': {
      std::vector<uint8_t> bytes;
      // Bytes are read up to the first word that is not a number; a number outside 0 to 255 makes
      // the line invalid.
      if (!readDataBytes(cursor, bytes)) return LetterLine::kInvalid;
      return addEvent(list, arena.make<SysexInfo>(bytes), unit, track, channel);
    }
    case 'M': {
      cursor.skipBlanks();
      const std::string_view typeWord = cursor.word();
      int32_t type = -1;
      if (!parseMetaTypeName(typeWord, type)) {
        badWord = typeWord;
        return LetterLine::kBadMetaType;
      }
      std::vector<uint8_t> bytes;
      if (!readDataBytes(cursor, bytes)) return LetterLine::kInvalid;
      return addEvent(list, arena.make<MetaInfo>(type, bytes), unit, track, channel);
    }
    case 'R': {
      // Here the status is decimal, such as 248 for 0xF8. A value is read only when a digit
      // follows the blanks, so a sign there is not taken as one.
      std::optional<int64_t> status = readInt(cursor);
      if (!status) return LetterLine::kInvalid;
      cursor.skipBlanks();
      std::optional<int64_t> value;
      if (isAsciiDigit(static_cast<unsigned char>(cursor.peek()))) value = readInt(cursor);
      OwnedEvent<RealtimeInfo> event = arena.make<RealtimeInfo>();
      event->status = static_cast<int32_t>(*status);
      // 0xF2 takes a value of 0 to 16383 and 0xF3 one of 0 to 127. The other listed statuses take
      // none, and a value given with them is dropped; every other status is refused.
      switch (*status) {
        case 0xF2:
          if (!value || !inRange(*value, 0, 16383)) return LetterLine::kInvalid;
          event->value = static_cast<int32_t>(*value);
          break;
        case 0xF3:
          if (!value || !inRange(*value, 0, 127)) return LetterLine::kInvalid;
          event->value = static_cast<int32_t>(*value);
          break;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
          break;
        default:
          return LetterLine::kInvalid;
      }
      return addEvent(list, std::move(event), unit, track, channel);
    }
    case 'E':
      return addEvent(list, arena.make<EndTrackInfo>(), unit, track, channel);
    default:
      return LetterLine::kNotRecognized;
  }
}

namespace {

// Hands out the lines of a file, read in large pieces; a line may have any
// length. The line end (LF, or CR LF) is not part of a line.
class LineSource {
 public:
  // Closes the file only if open succeeded.
  ~LineSource() {
    if (fd_ >= 0) midi_file_io::closeFile(fd_);
  }

  bool open(const std::string& path, std::string& errorText) {
    fd_ = midi_file_io::openForReading(path, &size_, &errorText);
    return fd_ >= 0;
  }

  // Sets `line` to the next line. Returns false at the end of the input, or
  // when reading failed (then failed() is true).
  bool next(std::string_view& line) {
    // Each line is a view into block_ and stays valid only until the next call, which may erase or
    // move the buffer. A last line without a line end is returned once after the whole file has
    // been read, and an empty file gives no lines.
    for (;;) {
      const char* start = block_.data() + begin_;
      const char* end = block_.data() + block_.size();
      const void* found = begin_ < block_.size() ? std::memchr(start, '\n', end - start) : nullptr;
      if (found != nullptr) {
        const char* lineEnd = static_cast<const char*>(found);
        begin_ = static_cast<size_t>(lineEnd - block_.data()) + 1;
        line = trimmed(start, lineEnd);
        return true;
      }
      // offset_ is how far the file has been read; while it is below size_, a missing line end
      // means the line goes on in the next piece.
      if (offset_ >= size_) {
        if (begin_ >= block_.size()) return false;
        line = trimmed(start, end);
        begin_ = block_.size();
        return true;
      }
      if (!refill()) return false;
    }
  }

  bool failed() const { return failed_; }

 private:
  static constexpr int64_t kPiece = 1 << 20;

  static std::string_view trimmed(const char* start, const char* end) {
    // Only one CR right before the LF is dropped.
    if (end != start && end[-1] == '\r') --end;
    return {start, static_cast<size_t>(end - start)};
  }

  // Keeps the unfinished line and appends the next piece of the file.
  bool refill() {
    // Drops the lines already handed out, then appends up to kPiece more bytes; a line longer than
    // a piece makes block_ grow over several refills.
    block_.erase(0, begin_);
    begin_ = 0;
    const int64_t length = std::min(kPiece, size_ - offset_);
    const size_t kept = block_.size();
    block_.resize(kept + static_cast<size_t>(length));
    if (!midi_file_io::readAt(fd_, reinterpret_cast<uint8_t*>(block_.data() + kept), length,
                              offset_)) {
      failed_ = true;
      return false;
    }
    offset_ += length;
    return true;
  }

  int fd_ = -1;
  int64_t size_ = 0;
  int64_t offset_ = 0;
  std::string block_;
  size_t begin_ = 0;
  bool failed_ = false;
};

// Prints `before`, the line (NUL bytes included) and `after`.
void printLine(std::FILE* stream, std::string_view before, std::string_view line,
               std::string_view after) {
  std::fwrite(before.data(), 1, before.size(), stream);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fwrite(after.data(), 1, after.size(), stream);
}

}  // namespace

// Each line goes through convertNamedLine and, unless it is skipped or rejected there, through
// parseLetterLine. Invalid lines are quoted on stdout and unused or unknown ones on stderr. An
// unknown text or meta type, or a read error, ends the read with false.
bool readNoteList(const std::string& input, EventInfoList& list) {
  LineSource source;
  std::string errorText;
  if (!source.open(input, errorText)) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return false;
  }
  std::string_view line;
  std::string letterLine;
  std::string badWord;
  while (source.next(line)) {
    std::string_view parsed = line;
    switch (convertNamedLine(line, letterLine)) {
      case NamedLine::kSkip:
        continue;
      case NamedLine::kInvalid:
        printLine(stdout, "invalid line: ", line, "\n");
        continue;
      case NamedLine::kNotUsed: {
        // Leading blanks are left out of the message.
        Cursor cursor{line.data(), line.data() + line.size()};
        cursor.skipBlanks();
        printLine(stderr, "not used: ", cursor.rest(), "\n");
        continue;
      }
      case NamedLine::kConverted:
        // The converted text is parsed, but messages still quote the line as read.
        parsed = letterLine;
        break;
      case NamedLine::kLetter:
        break;
    }
    switch (parseLetterLine(parsed, list, badWord)) {
      case LetterLine::kAdded:
        break;
      case LetterLine::kInvalid:
        printLine(stdout, "invalid line: ", line, "\n");
        break;
      case LetterLine::kNotRecognized:
        printLine(stderr, "line ", line, " not recognized\n");
        break;
      case LetterLine::kBadTextType:
        std::fprintf(stderr, "invalid text type: %s\n", badWord.c_str());
        return false;
      case LetterLine::kBadMetaType:
        std::fprintf(stderr, "invalid META type: %s\n", badWord.c_str());
        return false;
    }
  }
  if (source.failed()) {
    std::fprintf(stderr, "%s: read error\n", input.c_str());
    return false;
  }
  return true;
}

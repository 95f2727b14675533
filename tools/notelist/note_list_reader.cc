#include "tools/notelist/note_list_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kit/decimal_digits.h"
#include "kit/numbers.h"
#include "kit/strings.h"
#include "midi/gm_program_names.h"
#include "midi/midi_file_io.h"
#include "midi/midi_names.h"
#include "midi/packed_tracks.h"
#include "tools/notelist/note_list_format.h"

namespace {

// Numbers beyond this are kept at it: far outside every range checked.
constexpr int64_t kNumberLimit = int64_t{1} << 52;

constexpr uint32_t kLastUnit = 0xFFFFFFFF;
constexpr int64_t kFirstTrack = 1;
constexpr int64_t kLastTrack = 1000;
constexpr int64_t kLastTempo = 0xFFFFFF;
constexpr int64_t kLastDenominator = int64_t{1} << 30;
constexpr int32_t kEndOfTrackMeta = 47;

// Byte classes of the blanks and digits the kit defines, inline: the reader
// asks them for every byte.
inline bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

// A read position in one line.
struct Cursor {
  const char* at;
  const char* end;

  bool done() const { return at == end; }
  char peek() const { return at == end ? '\0' : *at; }
  void skipBlanks() {
    while (at != end && blank(*at)) ++at;
  }
  // Skips the bytes up to the next blank.
  void skipWord() {
    while (at != end && !blank(*at)) ++at;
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
[[gnu::always_inline]] inline std::optional<int64_t> readInt(Cursor& cursor) {
  const char* p = cursor.at;
  const char* end = cursor.end;
  while (p != end && blank(*p)) ++p;
  const char* start = p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end || !digit(*p)) {
    cursor.at = start;
    return std::nullopt;
  }
  const char* digits = p;
  uint64_t value = 0;
  for (; p != end && digit(*p); ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
  cursor.at = p;
  // Long digit runs may have wrapped; they are far out of every range.
  if (p - digits > 15 || value > static_cast<uint64_t>(kNumberLimit)) value = kNumberLimit;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Reads a decimal fraction after blanks, as formatted input reads "%f":
// sign, digits, point, digits, exponent. Nothing is returned (the cursor
// after the blanks) when no digit is there.
std::optional<double> readReal(Cursor& cursor) {
  cursor.skipBlanks();
  const char* start = cursor.at;
  const char* p = start;
  if (p != cursor.end && (*p == '+' || *p == '-')) ++p;
  bool digits = false;
  while (p != cursor.end && digit(*p)) ++p, digits = true;
  if (p != cursor.end && *p == '.') {
    ++p;
    while (p != cursor.end && digit(*p)) ++p, digits = true;
  }
  if (!digits) return std::nullopt;
  if (p != cursor.end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q != cursor.end && (*q == '+' || *q == '-')) ++q;
    if (q != cursor.end && digit(*q)) {
      while (q != cursor.end && digit(*q)) ++q;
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
  char digits[kMaxDecimalLength];
  char* end = digits + sizeof digits;
  out.append(writeDecimalEndingAt(end, value), end);
}

// --- Named lines ---------------------------------------------------------

// A pattern for matchPattern, taken apart when the program is compiled.
template <size_t kSize>
struct Pattern {
  char text[kSize];
  constexpr Pattern(const char (&pattern)[kSize]) {  // NOLINT: a literal stands for it
    std::copy_n(pattern, kSize, text);
  }
  static constexpr size_t size() { return kSize - 1; }
};

// Matches `pattern` at the cursor the way formatted input does: a blank or
// tab in the pattern matches any run of blanks (also none), "%d" reads an
// integer after blanks into the next of `numbers`, "%f" a decimal fraction
// into `real`, and every other byte must match exactly. Every line meets a
// pattern or two, so each becomes code of its own.
template <Pattern kPattern, size_t kAt = 0>
[[gnu::always_inline]] inline bool matchPattern(Cursor& cursor, int64_t* numbers,
                                                double* real = nullptr) {
  if constexpr (kAt >= kPattern.size()) {
    return true;
  } else {
    constexpr char c = kPattern.text[kAt];
    if constexpr (c == ' ' || c == '\t') {
      cursor.skipBlanks();
      return matchPattern<kPattern, kAt + 1>(cursor, numbers, real);
    } else if constexpr (c == '%' && kPattern.text[kAt + 1] == 'd') {
      std::optional<int64_t> value = readInt(cursor);
      if (!value) return false;
      *numbers = *value;
      return matchPattern<kPattern, kAt + 2>(cursor, numbers + 1, real);
    } else if constexpr (c == '%') {
      std::optional<double> value = readReal(cursor);
      if (!value) return false;
      *real = *value;
      return matchPattern<kPattern, kAt + 2>(cursor, numbers, real);
    } else {
      if (cursor.peek() != c || cursor.done()) return false;
      ++cursor.at;
      return matchPattern<kPattern, kAt + 1>(cursor, numbers, real);
    }
  }
}

// The unit, millisecond, track and channel fields every named line has
// after its type word.
constexpr Pattern kCommonFields = "\t%d\t%dms\tT%d\tC%d";

// Reads up to two hexadecimal digits at the cursor.
std::optional<int> readHexByte(Cursor& cursor) {
  int value = 0;
  int digits = 0;
  while (digits < 2 && !cursor.done() && isHexDigit(static_cast<unsigned char>(*cursor.at))) {
    const char c = *cursor.at++;
    value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Reads a list of blank-separated items of two hexadecimal digits into
// `bytes`; the list ends at the first item that does not start with one.
void readHexBytes(Cursor& cursor, std::vector<int64_t>& bytes) {
  for (;;) {
    cursor.skipBlanks();
    std::optional<int> byte = readHexByte(cursor);
    if (!byte) return;
    bytes.push_back(*byte);
    cursor.skipWord();
  }
}

// Returns the program number (counted from 1) of a program name or number
// at the start of `text`, or nothing.
std::optional<int64_t> readProgram(std::string_view text) {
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
  for (const char* p = cursor.at; p + label.size() <= cursor.end; ++p) {
    if ((p == cursor.at || blank(p[-1])) &&
        equalsNoCase(std::string_view(p, label.size()), label)) {
      cursor.at = p + label.size();
      return true;
    }
  }
  return false;
}

// The parameters of a named line after its common fields, by the rules of
// its kind. Returns false when the line does not match them.
bool convertParameters(Cursor& cursor, LetterFields& fields) {
  int64_t numbers[4];
  auto take = [&](std::initializer_list<int64_t> values) {
    fields.numbers.insert(fields.numbers.end(), values);
    return true;
  };
  switch (fields.letter) {
    case 't': {
      if (!matchPattern<"\t">(cursor, numbers)) return false;
      fields.word = cursor.word();
      int32_t type = -1;
      if (!parseTextTypeName(fields.word, type)) return false;
      if (cursor.peek() == '\t') {
        ++cursor.at;
      } else {
        cursor.skipBlanks();
      }
      fields.text = cursor.rest();
      return true;
    }
    case 'B':
      if (!matchPattern<"\t%d/%d\t%dunits\t%dnotes32">(cursor, numbers)) return false;
      return take({numbers[0], numbers[1], numbers[2], numbers[3]});
    case 'T': {
      double bpm = 0;
      if (!matchPattern<"\t%fbpm\t%dus/b">(cursor, numbers, &bpm)) return false;
      fields.beatsPerMinute = bpm;
      return take({numbers[0]});
    }
    case 'E':
      return true;
    case 'C':
      if (!matchPattern<" C%d\tV%d">(cursor, numbers)) return false;
      return take({numbers[0], numbers[1]});
    case 'P': {
      cursor.skipBlanks();
      std::optional<int64_t> program = readProgram(cursor.rest());
      return program && take({*program});
    }
    case 'a':
    case 'p':
      if (!matchPattern<" %d">(cursor, numbers)) return false;
      return take({numbers[0]});
    case 'N': {
      if (!matchPattern<" %dunits\t%dms">(cursor, numbers)) return false;
      cursor.skipBlanks();
      const int32_t key = parseNoteName(cursor.word());
      if (key < 0) return false;
      // tonelog writes "Vel" on every note, -1 when it has no note-on: a
      // line without it was mistyped, and reading it as a note-off alone
      // would lose the note without a word.
      if (!findVelocityLabel(cursor, "Vel")) return false;
      std::optional<int64_t> onValue = readInt(cursor);
      if (!onValue) return false;
      const int64_t onVelocity = *onValue;
      int64_t offVelocity = 0;
      if (findVelocityLabel(cursor, "Offvel")) {
        std::optional<int64_t> value = readInt(cursor);
        if (!value) return false;
        offVelocity = *value;
      }
      if (!inRange(onVelocity, -1, 127) || !inRange(offVelocity, -1, 127)) return false;
      return take({numbers[0], numbers[1], key, onVelocity, offVelocity});
    }
    case 'M':
      cursor.skipBlanks();
      fields.word = cursor.word();
      readHexBytes(cursor, fields.numbers);
      return true;
    case 'x':
      readHexBytes(cursor, fields.numbers);
      return true;
    case 'k': {
      cursor.skipBlanks();
      int32_t sharpsFlats = 0;
      int32_t minor = 0;
      if (!parseKeySignatureName(cursor.rest(), sharpsFlats, minor)) return false;
      return take({sharpsFlats, minor});
    }
    case 'A': {
      cursor.skipBlanks();
      const int32_t key = parseNoteName(cursor.word());
      std::optional<int64_t> pressure = readInt(cursor);
      if (key < 0 || !pressure || !inRange(*pressure, 0, 127)) return false;
      return take({key, *pressure});
    }
    case 'R': {
      cursor.skipBlanks();
      std::optional<int> status = readHexByte(cursor);
      if (!status || *status < 0x80) return false;
      take({*status});
      if (std::optional<int64_t> value = readInt(cursor)) take({*value});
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

// The most numeric parameters a kind reads; data bytes have no limit.
size_t numberCount(char letter) {
  switch (letter) {
    case 'H':
      return 3;
    case 'B':
      return 4;
    case 'N':
      return 5;
    case 'C':
    case 'A':
    case 'k':
      return 2;
    case 'P':
    case 'p':
    case 'a':
      return 1;
    case 'x':
    case 'M':
      return SIZE_MAX;
    default:
      return 0;
  }
}

// Takes a letter line apart. Returns kNotRecognized for a first byte that
// names no kind, kInvalid when a common number is missing, else kAdded
// (nothing is added here).
LetterLine readLetterFields(std::string_view line, LetterFields& fields) {
  fields.clear();
  if (line.empty() || std::string_view("HTBNPCpaAktxMRE").find(line[0]) == std::string_view::npos) {
    return LetterLine::kNotRecognized;
  }
  fields.letter = line[0];
  Cursor cursor{line.data(), line.data() + line.size()};
  cursor.skipWord();
  for (int64_t& value : fields.common) {
    std::optional<int64_t> number = readInt(cursor);
    if (!number) return LetterLine::kInvalid;
    value = *number;
  }
  switch (fields.letter) {
    case 'T':
      fields.beatsPerMinute = readReal(cursor);
      if (std::optional<int64_t> tempo = readInt(cursor)) fields.numbers.push_back(*tempo);
      break;
    case 't':
      cursor.skipBlanks();
      fields.word = cursor.word();
      // Blanks up to and including the first tab separate the type word
      // from the text.
      while (!cursor.done() && blank(*cursor.at)) {
        if (*cursor.at++ == '\t') break;
      }
      fields.text = cursor.rest();
      break;
    case 'R':
      if (std::optional<int64_t> status = readInt(cursor)) {
        fields.numbers.push_back(*status);
        cursor.skipBlanks();
        if (digit(cursor.peek())) fields.numbers.push_back(*readInt(cursor));
      }
      break;
    case 'M':
      cursor.skipBlanks();
      fields.word = cursor.word();
      [[fallthrough]];
    default:
      for (size_t count = numberCount(fields.letter); fields.numbers.size() < count;) {
        std::optional<int64_t> number = readInt(cursor);
        if (!number) break;
        fields.numbers.push_back(*number);
      }
      break;
  }
  return LetterLine::kAdded;
}

// An event list as the place where the lines' events go: a header goes
// before all other events.
struct ListEvents {
  EventInfoList& list;

  EventArena& arena() { return list.arena(); }
  void add(EventPtr event) { list.add(std::move(event)); }
  void addHeader(std::unique_ptr<HeaderInfo> header) { list.insertFront(std::move(header)); }
};

// Sets the line's time, track and channel on `event` and adds it to
// `events` (ListEvents or PackedTracks).
template <typename Events, typename Kind>
LetterLine addEvent(Events& events, OwnedEvent<Kind> event, const LetterFields& fields,
                    int64_t channel) {
  event->startUnit = static_cast<uint32_t>(fields.common[0]);
  event->track = static_cast<int32_t>(fields.common[2]);
  event->channel = static_cast<uint8_t>(channel);
  events.add(EventPtr(event.release()));
  return LetterLine::kAdded;
}

// Checks every value of `fields` against its range and adds the event to
// `list` (ListEvents or PackedTracks).
template <typename Events>
LetterLine addLetterEvent(const LetterFields& fields, Events& list, std::string& badWord) {
  const std::vector<int64_t>& n = fields.numbers;
  const size_t count = n.size();
  const char letter = fields.letter;
  if (letter == 'H') {
    if (count < 3 || !inRange(n[0], 0, 2) || !inRange(n[1], 1, 65535) || !inRange(n[2], 0, 65535)) {
      return LetterLine::kInvalid;
    }
    list.addHeader(std::make_unique<HeaderInfo>(
        static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]), static_cast<int32_t>(n[2])));
    return LetterLine::kAdded;
  }

  const int64_t unit = fields.common[0];
  if (!inRange(unit, 0, kLastUnit) || !inRange(fields.common[2], kFirstTrack, kLastTrack)) {
    return LetterLine::kInvalid;
  }
  int64_t channel = 0;
  if (isChannelMessage(letter)) {
    channel = fields.common[3];
    if (!inRange(channel, 1, 16)) return LetterLine::kInvalid;
  }

  EventArena& arena = list.arena();
  switch (letter) {
    case 'T': {
      if (!fields.beatsPerMinute) return LetterLine::kInvalid;
      int64_t tempo = 0;
      if (count >= 1) {
        tempo = n[0];
      } else {
        // One number: beats per minute.
        const double bpm = *fields.beatsPerMinute;
        if (!(bpm > 0) || !std::isfinite(bpm)) return LetterLine::kInvalid;
        const double microseconds = 60000000.0 / bpm;
        if (microseconds >= static_cast<double>(kLastTempo + 1)) return LetterLine::kInvalid;
        tempo = static_cast<int64_t>(microseconds);
      }
      if (!inRange(tempo, 1, kLastTempo)) return LetterLine::kInvalid;
      return addEvent(list, arena.make<TempoInfo>(static_cast<uint32_t>(tempo)), fields, channel);
    }
    case 'B': {
      const int64_t clocks = count >= 3 ? n[2] : 24;
      const int64_t notes32 = count >= 4 ? n[3] : 8;
      // The writer would store any other denominator as a quarter.
      if (count < 2 || !inRange(n[0], 0, 255) || !inRange(n[1], 1, kLastDenominator) ||
          !std::has_single_bit(static_cast<uint64_t>(n[1])) || !inRange(clocks, 0, 255) ||
          !inRange(notes32, 0, 255)) {
        return LetterLine::kInvalid;
      }
      return addEvent(
          list,
          arena.make<TactInfo>(static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]),
                               static_cast<int32_t>(clocks), static_cast<int32_t>(notes32)),
          fields, channel);
    }
    case 'N': {
      if (count < 5) return LetterLine::kInvalid;
      const int64_t length = n[0];
      const int64_t key = n[2];
      const int64_t onVelocity = n[3];
      const int64_t offVelocity = n[4];
      // A note with neither message seen would write nothing.
      if (!inRange(length, 0, kLastUnit - unit) || !inRange(key, 0, 127) ||
          !(onVelocity == -1 || inRange(onVelocity, 1, 127)) || !inRange(offVelocity, -1, 127) ||
          (onVelocity == -1 && offVelocity == -1)) {
        return LetterLine::kInvalid;
      }
      OwnedEvent<NoteInfo> note = arena.make<NoteInfo>();
      note->key = static_cast<uint8_t>(key);
      note->onSeen = onVelocity >= 0;
      note->offSeen = offVelocity >= 0;
      note->onVelocity = static_cast<uint8_t>(note->onSeen ? onVelocity : 0);
      note->offVelocity = static_cast<uint8_t>(note->offSeen ? offVelocity : 0);
      note->offUnit = static_cast<uint32_t>(note->offSeen ? unit + length : unit);
      return addEvent(list, std::move(note), fields, channel);
    }
    case 'P': {
      if (count < 1 || !inRange(n[0], 1, 128)) return LetterLine::kInvalid;
      OwnedEvent<ProgramInfo> event = arena.make<ProgramInfo>();
      event->program = static_cast<uint8_t>(n[0] - 1);
      return addEvent(list, std::move(event), fields, channel);
    }
    case 'C': {
      if (count < 2 || !inRange(n[0], 0, 127) || !inRange(n[1], 0, 127)) {
        return LetterLine::kInvalid;
      }
      OwnedEvent<ControlInfo> event = arena.make<ControlInfo>();
      event->controller = static_cast<uint8_t>(n[0]);
      event->value = static_cast<uint8_t>(n[1]);
      return addEvent(list, std::move(event), fields, channel);
    }
    case 'p': {
      if (count < 1 || !inRange(n[0], -8192, 8191)) return LetterLine::kInvalid;
      OwnedEvent<PitchbendInfo> event = arena.make<PitchbendInfo>();
      event->value = static_cast<int32_t>(n[0]);
      return addEvent(list, std::move(event), fields, channel);
    }
    case 'a': {
      if (count < 1 || !inRange(n[0], 0, 127)) return LetterLine::kInvalid;
      OwnedEvent<AftertouchInfo> event = arena.make<AftertouchInfo>();
      event->pressure = static_cast<uint8_t>(n[0]);
      return addEvent(list, std::move(event), fields, channel);
    }
    case 'A': {
      if (count < 2 || !inRange(n[0], 0, 127) || !inRange(n[1], 0, 127)) {
        return LetterLine::kInvalid;
      }
      OwnedEvent<PolyAftertouchInfo> event = arena.make<PolyAftertouchInfo>();
      event->key = static_cast<uint8_t>(n[0]);
      event->pressure = static_cast<uint8_t>(n[1]);
      return addEvent(list, std::move(event), fields, channel);
    }
    case 'k': {
      if (count < 2 || !inRange(n[0], -7, 7) || !inRange(n[1], 0, 1)) return LetterLine::kInvalid;
      return addEvent(list,
                      arena.make<KeyInfo>(static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1])),
                      fields, channel);
    }
    case 't': {
      int32_t type = -1;
      if (!parseTextTypeName(fields.word, type)) {
        badWord = fields.word;
        return LetterLine::kBadTextType;
      }
      // Decoded into a string of its own, which the event then takes over.
      OwnedEvent<TextInfo> text = arena.make<TextInfo>(type, std::string_view());
      text->text = decodeEscapedText(fields.text);
      return addEvent(list, std::move(text), fields, channel);
    }
    case 'x':
    case 'M': {
      int32_t type = -1;
      if (letter == 'M' && !parseMetaTypeName(fields.word, type)) {
        badWord = fields.word;
        return LetterLine::kBadMetaType;
      }
      // The writer ends every track itself; an end-of-track meta inside a
      // track would cut it there.
      if (letter == 'M' && type == kEndOfTrackMeta) return LetterLine::kInvalid;
      std::vector<uint8_t> bytes;
      bytes.reserve(count);
      for (int64_t value : n) {
        if (!inRange(value, 0, 255)) return LetterLine::kInvalid;
        bytes.push_back(static_cast<uint8_t>(value));
      }
      if (letter == 'x') return addEvent(list, arena.make<SysexInfo>(bytes), fields, channel);
      return addEvent(list, arena.make<MetaInfo>(type, bytes), fields, channel);
    }
    case 'R': {
      if (count < 1) return LetterLine::kInvalid;
      OwnedEvent<RealtimeInfo> event = arena.make<RealtimeInfo>();
      event->status = static_cast<int32_t>(inRange(n[0], 0, 255) ? n[0] : 0);
      switch (n[0]) {
        case 0xF2:
        case 0xF3:
          if (count < 2 || !inRange(n[1], 0, n[0] == 0xF2 ? 16383 : 127)) {
            return LetterLine::kInvalid;
          }
          event->value = static_cast<int32_t>(n[1]);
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
      return addEvent(list, std::move(event), fields, channel);
    }
    case 'E':
      return addEvent(list, arena.make<EndTrackInfo>(), fields, channel);
    default:
      return LetterLine::kNotRecognized;
  }
}

}  // namespace

void LetterFields::clear() {
  letter = 0;
  numbers.clear();
  beatsPerMinute.reset();
  word = {};
  text = {};
}

NamedLine convertNamedLine(std::string_view line, LetterFields& fields) {
  Cursor cursor{line.data(), line.data() + line.size()};
  cursor.skipBlanks();
  if (cursor.done()) return line.empty() ? NamedLine::kSkip : NamedLine::kLetter;
  Cursor wordCursor = cursor;
  const std::string_view word = wordCursor.word();
  if (word.size() >= 3 && equalsNoCase(word.substr(0, 3), "Cmd")) return NamedLine::kSkip;
  const NoteListKind* kind = findNamedKind(word);
  if (kind == nullptr) return word.size() == 1 ? NamedLine::kLetter : NamedLine::kNotUsed;

  fields.clear();
  fields.letter = kind->letter;
  cursor.at += kind->name.size();
  if (kind->letter == 'H') {
    int64_t numbers[3];
    if (!matchPattern<"\t0\t0ms\tT0\tC0\tVer%d\t%dunits\t%dtracks">(cursor, numbers)) {
      return NamedLine::kInvalid;
    }
    std::fill(std::begin(fields.common), std::end(fields.common), 0);
    fields.numbers.assign(std::begin(numbers), std::end(numbers));
    return NamedLine::kConverted;
  }
  if (!matchPattern<kCommonFields>(cursor, fields.common)) return NamedLine::kInvalid;
  return convertParameters(cursor, fields) ? NamedLine::kConverted : NamedLine::kInvalid;
}

std::string formatLetterLine(const LetterFields& fields) {
  std::string line(1, fields.letter);
  for (int64_t value : fields.common) {
    line += '\t';
    appendNumber(line, value);
  }
  if (fields.letter == 't') {
    line += '\t';
    line += fields.word;
    line += '\t';
    line += fields.text;
    return line;
  }
  if (fields.beatsPerMinute) {
    char text[64];
    std::snprintf(text, sizeof text, "\t%f", *fields.beatsPerMinute);
    line += text;
  }
  if (fields.letter == 'M') {
    line += ' ';
    line += fields.word;
  }
  for (int64_t value : fields.numbers) {
    line += ' ';
    appendNumber(line, value);
  }
  return line;
}

LetterLine parseLetterLine(std::string_view line, EventInfoList& list, std::string& badWord) {
  LetterFields fields;
  const LetterLine read = readLetterFields(line, fields);
  if (read != LetterLine::kAdded) return read;
  ListEvents events{list};
  return addLetterEvent(fields, events, badWord);
}

namespace {

// Hands out the lines of a file, read in large pieces; a line may have any
// length. The line end (LF, or CR LF) is not part of a line.
class LineSource {
 public:
  explicit LineSource(size_t pieceSize)
      : piece_(static_cast<int64_t>(std::clamp<size_t>(pieceSize, 1, INT32_MAX))) {}
  ~LineSource() {
    if (fd_ >= 0) midi_file_io::closeFile(fd_);
  }

  // A regular file is read up to the size it has when opened, a stream
  // (size -1) up to its end.
  bool open(const std::string& path, std::string& errorText) {
    fd_ = midi_file_io::openTextForReading(path, &size_, &errorText);
    return fd_ >= 0;
  }

  // Sets `line` to the next line. Returns false at the end of the input, or
  // when reading failed (then failed() is true).
  bool next(std::string_view& line) {
    for (;;) {
      const char* start = block_.get() + begin_;
      const char* end = block_.get() + blockSize_;
      // The bytes of an unfinished line searched before a refill hold no
      // line end: a long line is searched once, not once per piece.
      const char* from = block_.get() + std::max(begin_, searched_);
      const void* found = from < end ? std::memchr(from, '\n', end - from) : nullptr;
      if (found != nullptr) {
        const char* lineEnd = static_cast<const char*>(found);
        begin_ = static_cast<size_t>(lineEnd - block_.get()) + 1;
        searched_ = begin_;
        line = trimmed(start, lineEnd);
        return true;
      }
      searched_ = blockSize_;
      if (size_ >= 0 ? offset_ >= size_ : streamEnded_) {
        if (begin_ >= blockSize_) return false;
        line = trimmed(start, end);
        begin_ = blockSize_;
        return true;
      }
      if (!refill()) return false;
    }
  }

  bool failed() const { return failed_; }

 private:
  static std::string_view trimmed(const char* start, const char* end) {
    if (end != start && end[-1] == '\r') --end;
    return {start, static_cast<size_t>(end - start)};
  }

  // Keeps the unfinished line and appends the next piece of the file. The
  // kept bytes move to the front only when lines were taken before them, so
  // that a line longer than a piece is not copied once per piece.
  bool refill() {
    if (begin_ > 0) {
      std::memmove(block_.get(), block_.get() + begin_, blockSize_ - begin_);
      blockSize_ -= begin_;
      searched_ -= begin_;
      begin_ = 0;
    }
    // The first pieces are small: a small list then touches a few pages of
    // the block instead of all of them, and a page costs more than the
    // reads saved.
    const int64_t piece = readSoFar_ < kWholePiecesAfter ? std::min(piece_, kFirstPiece) : piece_;
    const int64_t length = size_ >= 0 ? std::min(piece, size_ - offset_) : piece;
    const size_t kept = blockSize_;
    reserveBlock(kept + static_cast<size_t>(length));
    if (size_ < 0) {
      const int64_t got =
          midi_file_io::readSome(fd_, reinterpret_cast<uint8_t*>(block_.get() + kept), length);
      blockSize_ = kept + static_cast<size_t>(std::max<int64_t>(got, 0));
      readSoFar_ += std::max<int64_t>(got, 0);
      failed_ = got < 0;
      streamEnded_ = got == 0;
      return !failed_;
    }
    if (!midi_file_io::readAt(fd_, reinterpret_cast<uint8_t*>(block_.get() + kept), length,
                              offset_)) {
      failed_ = true;
      return false;
    }
    blockSize_ = kept + static_cast<size_t>(length);
    offset_ += length;
    readSoFar_ += length;
    return true;
  }

  // Makes room for `size` bytes, keeping those held. The room is not
  // cleared: every byte is read into before it is looked at.
  void reserveBlock(size_t size) {
    if (size <= blockCapacity_) return;
    const size_t capacity = std::max(size, 2 * blockCapacity_);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (blockSize_ > 0) std::memcpy(grown.get(), block_.get(), blockSize_);
    block_ = std::move(grown);
    blockCapacity_ = capacity;
  }

  static constexpr int64_t kFirstPiece = int64_t{16} << 10;
  static constexpr int64_t kWholePiecesAfter = int64_t{256} << 10;

  const int64_t piece_;
  int64_t readSoFar_ = 0;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t offset_ = 0;
  std::unique_ptr<char[]> block_;  // the bytes read, from blockSize_ on unused
  size_t blockSize_ = 0;
  size_t blockCapacity_ = 0;
  size_t begin_ = 0;
  size_t searched_ = 0;  // block_ before this offset holds no line end after begin_
  bool failed_ = false;
  bool streamEnded_ = false;
};

// What an editor may put before the first line of a text saved as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Prints `before`, the line and `after`. The line's control bytes (NUL
// bytes included) are shown escaped: a binary file given as a list must not
// drive the terminal.
void printLine(std::FILE* stream, std::string_view before, std::string_view line,
               std::string_view after) {
  const std::string shown = escapeControlBytes(line);
  std::fwrite(before.data(), 1, before.size(), stream);
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fwrite(after.data(), 1, after.size(), stream);
}

// Reads the note list `input` into `list` (ListEvents or PackedTracks), as
// readNoteList.
template <typename Events>
bool readNoteListInto(const std::string& input, Events& list, size_t pieceSize) {
  LineSource source(pieceSize);
  std::string errorText;
  if (!source.open(input, errorText)) {
    std::fprintf(stderr, "%s\n", escapeControlBytes(errorText).c_str());
    return false;
  }
  std::string_view line;
  LetterFields fields;
  std::string badWord;
  for (bool first = true; source.next(line); first = false) {
    if (first && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    LetterLine result = LetterLine::kAdded;
    switch (convertNamedLine(line, fields)) {
      case NamedLine::kSkip:
        continue;
      case NamedLine::kInvalid:
        printLine(stdout, "invalid line: ", line, "\n");
        continue;
      case NamedLine::kNotUsed: {
        Cursor cursor{line.data(), line.data() + line.size()};
        cursor.skipBlanks();
        printLine(stderr, "not used: ", cursor.rest(), "\n");
        continue;
      }
      case NamedLine::kConverted:
        result = addLetterEvent(fields, list, badWord);
        break;
      case NamedLine::kLetter:
        result = readLetterFields(line, fields);
        if (result == LetterLine::kAdded) result = addLetterEvent(fields, list, badWord);
        break;
    }
    switch (result) {
      case LetterLine::kAdded:
        break;
      case LetterLine::kInvalid:
        printLine(stdout, "invalid line: ", line, "\n");
        break;
      case LetterLine::kNotRecognized:
        printLine(stderr, "line ", line, " not recognized\n");
        break;
      case LetterLine::kBadTextType:
        std::fprintf(stderr, "invalid text type: %s\n", escapeControlBytes(badWord).c_str());
        return false;
      case LetterLine::kBadMetaType:
        std::fprintf(stderr, "invalid META type: %s\n", escapeControlBytes(badWord).c_str());
        return false;
    }
  }
  if (source.failed()) {
    std::fprintf(stderr, "%s: read error\n", escapeControlBytes(input).c_str());
    return false;
  }
  return true;
}

}  // namespace

bool readNoteList(const std::string& input, EventInfoList& list, size_t pieceSize) {
  ListEvents events{list};
  return readNoteListInto(input, events, pieceSize);
}

bool readNoteList(const std::string& input, PackedTracks& tracks, size_t pieceSize) {
  return readNoteListInto(input, tracks, pieceSize);
}

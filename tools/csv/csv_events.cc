#include "tools/csv/csv_events.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kit/numbers.h"
#include "kit/platform.h"
#include "kit/strings.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "midi/time_table.h"
#include "tools/csv/csv_table_format.h"

namespace {

constexpr int32_t kMaxInt = 2147483647;
constexpr int32_t kDefaultDivision = 96;
// A cell quoted in a message is cut to this many bytes.
constexpr size_t kQuotedCellRoom = 60;

// isBlank, inline: it is asked of nearly every cell.
inline bool isBlankByte(char c) {
  return c == ' ' ||
         (static_cast<unsigned char>(c) >= '\t' && static_cast<unsigned char>(c) <= '\r');
}

bool isBlankOnly(std::string_view text) {
  for (char c : text) {
    if (!isBlankByte(c)) return false;
  }
  return true;
}

// `text` without the blanks around it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlankByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlankByte(text.back())) text.remove_suffix(1);
  return text;
}

// Reads a cell of plain digits (at most nine, so that it fits) the way
// parseSignedWhole reads it; returns false for every other cell, which then
// goes to parseSignedWhole itself.
bool readPlainDigits(std::string_view text, int32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  int32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  value = number;
  return true;
}

// Whether `text` is a whole number apart from its size: blanks, an optional
// sign, digits, blanks.
bool isTooLargeNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < text.size() && isAsciiDigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
  return digits > 0 && i == text.size();
}

// What readShortNoteName gives for a text of another form.
constexpr int32_t kNotShortNoteName = -2;

// The key of the names most tables hold, a letter, perhaps '#', and one
// digit, as parseNoteName reads them (-1 outside the keys); for any other
// text kNotShortNoteName.
int32_t readShortNoteName(std::string_view text, int32_t middleOctave) {
  if (text.size() < 2 || text.size() > 3) return kNotShortNoteName;
  // Semitones of the letters A to H; B and H are both the one below C.
  static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7, 11};
  const unsigned letter = (static_cast<unsigned char>(text[0]) | 0x20u) - 'a';
  if (letter >= 8) return kNotShortNoteName;
  int32_t semitone = kSemitones[letter];
  if (text.size() == 3) {
    if (text[1] != '#') return kNotShortNoteName;
    ++semitone;
  }
  const unsigned digit = static_cast<unsigned char>(text.back()) - static_cast<unsigned>('0');
  if (digit > 9) return kNotShortNoteName;
  const int64_t key = int64_t{semitone} + 12 * (int64_t{digit} - middleOctave) + 60;
  return key >= 0 && key <= 127 ? static_cast<int32_t>(key) : -1;
}

std::string quotedCell(std::string_view text) {
  std::string cell = "\"";
  if (text.size() <= kQuotedCellRoom) {
    cell += escapeControlBytes(text);
  } else {
    cell += escapeControlBytes(text.substr(0, kQuotedCellRoom));
    cell += "...";
  }
  cell += '"';
  return cell;
}

std::string rangeText(int64_t lowest, int64_t highest) {
  return std::to_string(lowest) + ".." + std::to_string(highest);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isChannelKind(char letter) {
  return letter == 'N' || letter == 'P' || letter == 'C' || letter == 'p' || letter == 'a' ||
         letter == 'A';
}

// Builds the event of one row after another. Every reader of a cell returns
// false after putting what is wrong into problem_.
class RowBuilder {
  enum class NoteWord { kNote, kNoteOn, kNoteOff };
  // An event word and its meaning.
  struct KnownWord {
    std::string word;
    char letter;        // 0: no event
    NoteWord noteWord;  // for the letter 'N'
  };

 public:
  RowBuilder(const CsvRow& header, const CsvReadOptions& options, CsvEventSink& sink,
             std::FILE* messages)
      : options_(options), sink_(sink), messages_(messages) {
    columns_.fill(-1);
    for (size_t i = header.size(); i-- > 0;) {
      std::optional<std::string_view> name = header.fieldView(i);
      if (!name) continue;
      int number = columnNumber(*name);
      if (number > 0) columns_[static_cast<size_t>(number)] = static_cast<int>(i);
    }
    times_.setDivision(kDefaultDivision);
  }

  bool hasEventColumn() const { return columns_[static_cast<size_t>(CsvColumn::kEvent)] >= 0; }

  void addRow(const CsvRow& row, int64_t line) {
    std::optional<std::string_view> word = cell(row, CsvColumn::kEvent);
    if (!word) return;  // an empty row, or one without an event
    problem_.clear();
    if (!buildRow(row, *word)) {
      std::fprintf(messages_, "warning: row %lld: %s; row dropped\n", static_cast<long long>(line),
                   problem_.c_str());
    }
  }

 private:
  // The cell of `column` in `row`, or null when the column or the cell is
  // missing or the cell holds only blanks.
  [[gnu::always_inline]] std::optional<std::string_view> cell(const CsvRow& row,
                                                              CsvColumn column) const {
    int index = columns_[static_cast<size_t>(column)];
    if (index < 0) return std::nullopt;
    std::optional<std::string_view> text = row.fieldView(static_cast<size_t>(index));
    if (!text || text->empty()) return std::nullopt;
    if (!isBlankByte(text->front())) return text;
    if (isBlankOnly(*text)) return std::nullopt;
    return text;
  }

  bool fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }

  // Reads a whole number within lowest..highest; `fallback` for an empty
  // cell. Inlined, as readTime: most cells of a row are read through them.
  [[gnu::always_inline]] bool readInt(const CsvRow& row, CsvColumn column, int64_t lowest,
                                      int64_t highest, int64_t fallback, int64_t& value) {
    std::optional<std::string_view> text = cell(row, column);
    if (!text) {
      value = fallback;
      return true;
    }
    return readNumber(*text, column, lowest, highest, value);
  }

  // Reads the whole number in `text`, the cell of `column`, within
  // lowest..highest.
  [[gnu::always_inline]] bool readNumber(std::string_view text, CsvColumn column, int64_t lowest,
                                         int64_t highest, int64_t& value) {
    int32_t number = 0;
    if (readPlainDigits(text, number) && number >= lowest && number <= highest) {
      value = number;
      return true;
    }
    return readOtherNumber(text, column, lowest, highest, value);
  }

  // readNumber for a cell that is no plain number within the range: a
  // signed or blank-padded number, or a failure.
  [[gnu::noinline]] bool readOtherNumber(std::string_view text, CsvColumn column, int64_t lowest,
                                         int64_t highest, int64_t& value) {
    int32_t number = 0;
    if (!readPlainDigits(text, number) && !parseSignedWhole(std::string(text), number)) {
      std::string_view name = columnName(column);
      if (isTooLargeNumber(text)) {
        return fail(std::string(name) + " " + quotedCell(text) + " is outside " +
                    rangeText(lowest, highest));
      }
      return fail(std::string(name) + " " + quotedCell(text) + " is not a number");
    }
    if (number < lowest || number > highest) {
      return fail(std::string(columnName(column)) + " " + std::to_string(number) + " is outside " +
                  rangeText(lowest, highest));
    }
    value = number;
    return true;
  }

  // Reads a time in units or milliseconds (0..2147483647); `present` tells
  // whether the cell held one.
  [[gnu::always_inline]] bool readTime(const CsvRow& row, CsvColumn column, bool& present,
                                       uint32_t& value) {
    std::optional<std::string_view> text = cell(row, column);
    present = text.has_value();
    if (!text) {
      value = 0;
      return true;
    }
    int64_t number = 0;
    if (!readNumber(*text, column, 0, kMaxInt, number)) return false;
    value = static_cast<uint32_t>(number);
    return true;
  }

  // The key of a NoteName cell, else of the NoteNumber cell (0 when both
  // are empty).
  bool readNoteKey(const CsvRow& row, CsvColumn nameColumn, CsvColumn numberColumn, int64_t& key) {
    std::optional<std::string_view> name = cell(row, nameColumn);
    if (name) {
      int32_t parsed = readShortNoteName(*name, options_.middleOctave);
      if (parsed == kNotShortNoteName)
        parsed = parseNoteName(trimmed(*name), options_.middleOctave);
      if (parsed >= 0) {
        key = parsed;
        return true;
      }
    }
    if (numberColumn == CsvColumn::kEvent || !cell(row, numberColumn)) {
      if (name) {
        return fail(std::string(columnName(nameColumn)) + " " + quotedCell(*name) +
                    " is not a note name within the keys 0..127");
      }
      key = 0;
      return true;
    }
    return readInt(row, numberColumn, 0, 127, 0, key);
  }

  bool readHex(const CsvRow& row, CsvColumn column, std::vector<uint8_t>& bytes) {
    std::optional<std::string_view> text = cell(row, column);
    if (!text) {
      bytes.clear();
      return true;
    }
    if (!parseHexBytesCell(std::string(*text), bytes)) {
      return fail(std::string(columnName(column)) + " " + quotedCell(*text) +
                  " is not a list of hexadecimal bytes");
    }
    return true;
  }

  // The unit of the row: its Unit cell, else its Time cell through the
  // tempo map of the rows before it, else 0.
  bool readStartUnit(const CsvRow& row, uint32_t& unit) {
    bool present = false;
    if (!readTime(row, CsvColumn::kUnit, present, unit)) return false;
    if (present) return true;
    uint32_t ms = 0;
    if (!readTime(row, CsvColumn::kTime, present, ms)) return false;
    unit = ms == 0 ? 0 : times_.msToUnits(ms);
    return true;
  }

  // The record of `Kind`, made anew from `args`. A row's event is made in
  // the one record of its kind, which the sink copies: no memory is taken
  // per row.
  template <typename Kind, typename... Args>
  Kind* make(Args&&... args) {
    Kind& record = std::get<Kind>(records_);
    record = Kind(std::forward<Args>(args)...);
    return &record;
  }

  // The text record made anew for `text`: the empty text assigned keeps
  // the memory of the text before, which the new one fills.
  TextInfo* makeText(int32_t type, std::string_view text) {
    TextInfo& record = std::get<TextInfo>(records_);
    record = blankText_;
    record.textType = type;
    record.text.assign(text);
    return &record;
  }

  // The meaning of a word not met before; it is kept for the next rows.
  KnownWord learnWord(std::string_view word) {
    constexpr size_t kMostKnownWords = 32;
    KnownWord known{std::string(word), eventLetterOfWord(word), NoteWord::kNote};
    if (equalsNoCase(word, "NoteOn")) {
      known.noteWord = NoteWord::kNoteOn;
    } else if (equalsNoCase(word, "NoteOff")) {
      known.noteWord = NoteWord::kNoteOff;
    }
    if (knownWords_.size() < kMostKnownWords) knownWords_.push_back(known);
    return known;
  }

  bool buildRow(const CsvRow& row, std::string_view word) {
    std::string_view trimmedWord = trimmed(word);
    // Rows of one word often follow each other: the word of the row
    // before is tried first.
    const KnownWord* known = nullptr;
    if (lastWord_ < knownWords_.size() && knownWords_[lastWord_].word == trimmedWord) {
      known = &knownWords_[lastWord_];
    } else {
      for (size_t i = 0; i < knownWords_.size(); ++i) {
        if (knownWords_[i].word == trimmedWord) {
          known = &knownWords_[i];
          lastWord_ = i;
          break;
        }
      }
    }
    KnownWord added;
    if (known == nullptr) {
      added = learnWord(trimmedWord);
      known = &added;
    }
    const char letter = known->letter;
    const NoteWord noteWord = known->noteWord;
    if (letter == 0) return fail("unknown event " + quotedCell(word));

    if (letter == 'H') return buildHeader(row);

    int64_t track = 1;
    if (!readInt(row, CsvColumn::kTrack, 1, 1000, 1, track)) return false;
    int64_t channel = 0;
    if (isChannelKind(letter)) {
      if (!cell(row, CsvColumn::kChannel)) {
        return fail("Channel is empty; " + std::string(trimmedWord) + " needs a channel 1..16");
      }
      if (!readInt(row, CsvColumn::kChannel, 1, 16, 0, channel)) return false;
    }
    uint32_t unit = 0;
    if (!readStartUnit(row, unit)) return false;

    EventInfo* event = nullptr;
    switch (letter) {
      case 'N':
        if (!buildNote(row, noteWord, unit, event)) return false;
        break;
      case 'P': {
        int64_t program = 1;
        if (!readInt(row, CsvColumn::kProgram, 1, 128, 1, program)) return false;
        auto* made = make<ProgramInfo>();
        made->program = static_cast<uint8_t>(program - 1);
        event = made;
        break;
      }
      case 'C': {
        int64_t controller = 0;
        int64_t value = 0;
        if (!readInt(row, CsvColumn::kControllerNr, 0, 127, 0, controller) ||
            !readInt(row, CsvColumn::kControllerValue, 0, 127, 0, value)) {
          return false;
        }
        auto* made = make<ControlInfo>();
        made->controller = static_cast<uint8_t>(controller);
        made->value = static_cast<uint8_t>(value);
        event = made;
        break;
      }
      case 'T': {
        uint32_t tempo = 0;
        if (!readTempo(row, tempo)) return false;
        times_.addTempo(unit, tempo);
        event = make<TempoInfo>(tempo);
        break;
      }
      case 'B': {
        int64_t numerator = 4, denominator = 4, clocks = 24, notes32 = 8;
        if (!readInt(row, CsvColumn::kMeterNom, 0, 255, 4, numerator) ||
            !readMeterDenominator(row, denominator) ||
            !readInt(row, CsvColumn::kMeterUnits, 0, 255, 24, clocks) ||
            !readInt(row, CsvColumn::kMeterNote32, 0, 255, 8, notes32)) {
          return false;
        }
        event = make<TactInfo>(static_cast<int32_t>(numerator), static_cast<int32_t>(denominator),
                               static_cast<int32_t>(clocks), static_cast<int32_t>(notes32));
        break;
      }
      case 't': {
        int32_t type = 1;
        if (std::optional<std::string_view> typeText = cell(row, CsvColumn::kTextType)) {
          type = textTypeOfWord(trimmed(*typeText));
          if (type < 0) {
            return fail("TextType " + quotedCell(*typeText) +
                        " is not a text type (text1..text15)");
          }
        }
        int index = columns_[static_cast<size_t>(CsvColumn::kText)];
        std::optional<std::string_view> text =
            index < 0 ? std::nullopt : row.fieldView(static_cast<size_t>(index));
        event = makeText(type, text.value_or(std::string_view()));
        break;
      }
      case 'p': {
        int64_t value = 0;
        if (!readInt(row, CsvColumn::kPitchbend, -8192, 8191, 0, value)) return false;
        auto* made = make<PitchbendInfo>();
        made->value = static_cast<int32_t>(value);
        event = made;
        break;
      }
      case 'a': {
        int64_t pressure = 0;
        if (!readInt(row, CsvColumn::kAftertouch, 0, 127, 0, pressure)) return false;
        auto* made = make<AftertouchInfo>();
        made->pressure = static_cast<uint8_t>(pressure);
        event = made;
        break;
      }
      case 'A': {
        int64_t key = 0;
        int64_t pressure = 127;
        if (!readNoteKey(row, CsvColumn::kPolyKey, CsvColumn::kEvent, key) ||
            !readInt(row, CsvColumn::kPolyValue, 0, 127, 127, pressure)) {
          return false;
        }
        auto* made = make<PolyAftertouchInfo>();
        made->key = static_cast<uint8_t>(key);
        made->pressure = static_cast<uint8_t>(pressure);
        event = made;
        break;
      }
      case 'k': {
        int32_t sharpsFlats = 0;
        int32_t minor = 0;
        if (std::optional<std::string_view> name = cell(row, CsvColumn::kKey)) {
          std::string_view keyName = *name;
          while (!keyName.empty() && isBlank(static_cast<unsigned char>(keyName.front()))) {
            keyName.remove_prefix(1);
          }
          if (!parseKeySignatureName(keyName, sharpsFlats, minor) || sharpsFlats < -128 ||
              sharpsFlats > 127) {
            return fail("Key " + quotedCell(*name) + " is not a key signature");
          }
        }
        event = make<KeyInfo>(sharpsFlats, minor);
        break;
      }
      case 'x': {
        if (!readHex(row, CsvColumn::kSysex, bytes_)) return false;
        event = make<SysexInfo>(bytes_);
        break;
      }
      case 'M': {
        int64_t type = 127;
        if (!readInt(row, CsvColumn::kMetaType, 0, 255, 127, type) ||
            !readHex(row, CsvColumn::kMetaData, bytes_)) {
          return false;
        }
        event = make<MetaInfo>(static_cast<int32_t>(type), bytes_);
        break;
      }
      case 'R': {
        int64_t status = 252;
        int64_t value = 0;
        if (!readInt(row, CsvColumn::kRealtimeEvent, 0, 255, 252, status)) return false;
        if (!isWritableRealtimeStatus(status)) {
          return fail("RealtimeEvent " + std::to_string(status) +
                      " is none of 242, 243, 246, 248, 250, 251, 252, 254");
        }
        int64_t highest = status == 0xF2 ? 16383 : status == 0xF3 ? 127 : kMaxInt;
        int64_t lowest = status == 0xF2 || status == 0xF3 ? 0 : -1;
        if (!readInt(row, CsvColumn::kRealtimeValue, lowest, highest, 0, value)) return false;
        auto* made = make<RealtimeInfo>();
        made->status = static_cast<int32_t>(status);
        made->value = static_cast<int32_t>(value);
        event = made;
        break;
      }
      case 'E':
        event = make<EndTrackInfo>();
        break;
      default:
        return fail("unknown event " + quotedCell(word));
    }
    event->track = static_cast<int32_t>(track);
    event->channel = static_cast<uint8_t>(channel);
    if (letter != 'N') event->startUnit = unit;
    sink_.add(*event);
    return true;
  }

  bool buildHeader(const CsvRow& row) {
    int64_t division = kDefaultDivision;
    int64_t format = 1;
    if (!readInt(row, CsvColumn::kResolution, 1, 65535, kDefaultDivision, division) ||
        !readInt(row, CsvColumn::kMidiVersion, 0, 2, 1, format)) {
      return false;
    }
    times_.setDivision(static_cast<int32_t>(division));
    sink_.addHeader(std::make_unique<HeaderInfo>(static_cast<int32_t>(format),
                                                 static_cast<int32_t>(division), 0));
    return true;
  }

  bool buildNote(const CsvRow& row, NoteWord word, uint32_t unit, EventInfo*& event) {
    int64_t key = 0;
    if (!readNoteKey(row, CsvColumn::kNoteName, CsvColumn::kNoteNumber, key)) return false;
    auto* note = make<NoteInfo>();
    note->key = static_cast<uint8_t>(key);
    note->startUnit = unit;
    note->offUnit = unit;
    if (word == NoteWord::kNoteOn) {
      int64_t velocity = 127;
      if (!readInt(row, CsvColumn::kNoteOnVelocity, 1, 127, 127, velocity)) return false;
      note->onSeen = true;
      note->onVelocity = static_cast<uint8_t>(velocity);
    } else if (word == NoteWord::kNoteOff) {
      int64_t velocity = 0;
      if (!readInt(row, CsvColumn::kNoteOffVelocity, 0, 127, 0, velocity)) return false;
      note->offSeen = true;
      note->offVelocity = static_cast<uint8_t>(velocity);
    } else {
      int64_t on = 127;
      int64_t off = 0;
      uint32_t end = unit;
      if (!readNoteEnd(row, unit, end) ||
          !readInt(row, CsvColumn::kNoteOnVelocity, 1, 127, 127, on) ||
          !readInt(row, CsvColumn::kNoteOffVelocity, 0, 127, 0, off)) {
        return false;
      }
      note->onSeen = true;
      note->offSeen = true;
      note->offUnit = end;
      note->onVelocity = static_cast<uint8_t>(on);
      note->offVelocity = static_cast<uint8_t>(off);
    }
    event = note;
    return true;
  }

  // The end of a note: its start plus NoteUnits, else the unit at which
  // NoteDuration milliseconds after its start have passed.
  bool readNoteEnd(const CsvRow& row, uint32_t start, uint32_t& end) {
    bool present = false;
    uint32_t length = 0;
    if (!readTime(row, CsvColumn::kNoteUnits, present, length)) return false;
    if (!present) {
      uint32_t duration = 0;
      if (!readTime(row, CsvColumn::kNoteDuration, present, duration)) return false;
      end = start;
      if (present && duration > 0) {
        uint32_t remainder = 0;
        uint64_t ms = uint64_t{times_.unitsToMs(start, &remainder)} + duration;
        uint32_t unit = times_.msToUnits(ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
        if (unit > start) end = unit;
      }
      return true;
    }
    if (uint64_t{start} + length > UINT32_MAX) {
      return fail("NoteUnits " + std::to_string(length) + " ends the note beyond unit " +
                  std::to_string(UINT32_MAX));
    }
    end = start + length;
    return true;
  }

  // A MeterDenom cell, a note value 1, 2, 4 ... 2^30: the MIDI file holds
  // its power of two, and the writer would put any other value down as /4.
  bool readMeterDenominator(const CsvRow& row, int64_t& denominator) {
    if (!readInt(row, CsvColumn::kMeterDenom, 1, int64_t{1} << 30, 4, denominator)) return false;
    if ((denominator & (denominator - 1)) != 0) {
      return fail("MeterDenom " + std::to_string(denominator) + " is not a power of two");
    }
    return true;
  }

  bool readTempo(const CsvRow& row, uint32_t& tempo) {
    int64_t microseconds = 0;
    if (!readInt(row, CsvColumn::kTempoMicroseconds, 0, kMaxInt, 0, microseconds)) return false;
    double bpm = 0;
    bool haveBpm = false;
    if (std::optional<std::string_view> text = cell(row, CsvColumn::kTempoBpm)) {
      // Most cells hold whole beats per minute, which parseBpmCell reads as
      // their exact value.
      int32_t whole = 0;
      if (readPlainDigits(*text, whole)) {
        bpm = whole;
      } else if (!parseBpmCell(std::string(*text), bpm)) {
        return fail("TempoBPM " + quotedCell(*text) + " is not a number");
      }
      haveBpm = true;
    }
    tempo = tempoOfCells(static_cast<uint32_t>(microseconds), haveBpm, bpm);
    if (tempo < 1 || tempo > 0xFFFFFF) {
      return fail("tempo " + std::to_string(tempo) + " is outside " + rangeText(1, 0xFFFFFF) +
                  " microseconds per quarter note");
    }
    return true;
  }

  const CsvReadOptions& options_;
  CsvEventSink& sink_;
  std::FILE* messages_;
  std::array<int, kCsvColumnCount + 1> columns_;
  TimeTable times_;
  std::string problem_;
  std::vector<uint8_t> bytes_;
  // One record of every kind a row makes, made anew for each row.
  std::tuple<NoteInfo, ProgramInfo, ControlInfo, TempoInfo, TactInfo, TextInfo, PitchbendInfo,
             AftertouchInfo, PolyAftertouchInfo, KeyInfo, SysexInfo, MetaInfo, RealtimeInfo,
             EndTrackInfo>
      records_{NoteInfo(),
               ProgramInfo(),
               ControlInfo(),
               TempoInfo(0),
               TactInfo(0, 0, 0, 0),
               TextInfo(0, std::string_view()),
               PitchbendInfo(),
               AftertouchInfo(),
               PolyAftertouchInfo(),
               KeyInfo(0, 0),
               SysexInfo(std::span<const uint8_t>()),
               MetaInfo(0, std::span<const uint8_t>()),
               RealtimeInfo(),
               EndTrackInfo()};
  const TextInfo blankText_{0, std::string_view()};
  // The event words met so far, as they were spelled, and what they mean:
  // a table uses a few spellings over and over.
  std::vector<KnownWord> knownWords_;
  size_t lastWord_ = 0;  // the index of the word found last
};

}  // namespace

uint32_t tempoOfCells(uint32_t microseconds, bool haveBpm, double bpm) {
  constexpr uint32_t kFallback = TimeTable::kDefaultTempo;
  auto fromBpm = [&]() -> uint32_t {
    if (!(bpm >= 4)) return kFallback;
    return static_cast<uint32_t>(60000000.0 / bpm);
  };
  if (!haveBpm) return microseconds == 0 ? kFallback : microseconds;
  if (microseconds == 0) return fromBpm();
  // The cell as written for these microseconds, which single precision can
  // put more than 1 away from the exact beats per minute.
  if (bpm == bpmCellOfTempo(microseconds)) return microseconds;
  double perMinute = 60000000.0 / microseconds;
  if (std::fabs(perMinute - bpm) <= 1.0 || std::fabs(100.0 * perMinute - bpm) <= 1.0) {
    return microseconds;
  }
  return fromBpm();
}

bool parseBpmCell(const std::string& text, double& bpm) {
  size_t point = text.find_last_of(".,");
  std::string number;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == point) {
      number += '.';
    } else if (c != '.' && c != ',') {
      number += c;
    }
  }
  return parseDecimalWhole(number, bpm);
}

bool parseHexBytesCell(const std::string& text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::string_view digits = trimmed(text);
  if (digits.size() == 1 && hexValue(digits[0]) >= 0) {
    bytes.push_back(static_cast<uint8_t>(hexValue(digits[0])));
    return true;
  }
  size_t i = 0;
  for (;;) {
    while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return true;
    int high = hexValue(text[i]);
    int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      bytes.clear();
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
}

namespace {

// The rows' events appended to a list, made in its arena.
class ListSink : public CsvEventSink {
 public:
  explicit ListSink(EventInfoList& list) : list_(list) {}
  // A list that cannot grow is out of memory, as the making of an event
  // would be: the row is not dropped in silence.
  void add(const EventInfo& event) override {
    if (!list_.add(copyOf(event))) throw std::bad_alloc();
  }
  void addHeader(std::unique_ptr<HeaderInfo> header) override {
    if (!list_.insertFront(std::move(header))) throw std::bad_alloc();
  }

 private:
  template <typename Kind>
  EventPtr copyAs(const EventInfo& event) {
    return list_.arena().make<Kind>(static_cast<const Kind&>(event));
  }

  // A copy of `event` in the list's arena.
  EventPtr copyOf(const EventInfo& event) {
    switch (event.typeLetter()) {
      case 'N':
        return copyAs<NoteInfo>(event);
      case 'P':
        return copyAs<ProgramInfo>(event);
      case 'C':
        return copyAs<ControlInfo>(event);
      case 'T':
        return copyAs<TempoInfo>(event);
      case 'B':
        return copyAs<TactInfo>(event);
      case 't':
        return copyAs<TextInfo>(event);
      case 'p':
        return copyAs<PitchbendInfo>(event);
      case 'a':
        return copyAs<AftertouchInfo>(event);
      case 'A':
        return copyAs<PolyAftertouchInfo>(event);
      case 'k':
        return copyAs<KeyInfo>(event);
      case 'x':
        return copyAs<SysexInfo>(event);
      case 'M':
        return copyAs<MetaInfo>(event);
      case 'R':
        return copyAs<RealtimeInfo>(event);
      default:
        return copyAs<EndTrackInfo>(event);
    }
  }

  EventInfoList& list_;
};

// Opens the table at `path`, or says why it cannot in `*errorText`.
// A table may also come from a pipe: it is read once, front to end.
std::FILE* openTable(const std::string& path, std::string* errorText) {
  std::string reason;
  std::FILE* file = platform::openTextInput(path, &reason);
  if (file == nullptr) {
    *errorText = "cannot open " + path + ": " + reason;
    return nullptr;
  }
  // The reader reads large pieces of its own: through a buffer of the
  // stream, each would take a read for most of it and one more for the rest.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// What kept a table from being read: nothing, the table as a whole (the
// reason is about the table, and a file's path goes before it), or one row
// (the reason names it).
enum class TableFault { kNone, kTable, kRow };

TableFault readRows(CsvReader& reader, CsvEventSink& sink, const CsvReadOptions& options,
                    std::FILE* messages, std::string* errorText) {
  auto unclosedQuote = [&] {
    *errorText = "row " + std::to_string(reader.unclosedQuoteLine()) +
                 ": quoted text is not closed before the end of the table";
    return TableFault::kRow;
  };
  CsvRow row;
  if (!reader.readRow(row)) row.clear();
  if (reader.readFailed()) {
    *errorText = "reading failed";
    return TableFault::kTable;
  }
  auto crOnlyLines = [&] {
    *errorText = "lines end with CR only; save the table with LF or CR LF line ends";
    return TableFault::kTable;
  };
  if (reader.linesEndWithCrOnly()) return crOnlyLines();
  if (reader.unclosedQuoteLine() != 0) return unclosedQuote();
  if (reader.textAfterQuote()) {
    *errorText = "the header row cannot be split; save the table with ';' or ',' between cells";
    return TableFault::kTable;
  }
  if (row.size() == 1) {
    // A spreadsheet that took another separator keeps the first cell of
    // each row: every row would take every value by default.
    *errorText =
        "the header row has one column; the table may have been saved with another separator: "
        "save it with ';' or ',' between cells";
    return TableFault::kTable;
  }
  RowBuilder builder(row, options, sink, messages);
  if (!builder.hasEventColumn()) {
    *errorText = "the first row names no \"Event\" column";
    return TableFault::kTable;
  }
  while (reader.readRow(row)) {
    if (reader.linesEndWithCrOnly()) return crOnlyLines();
    if (reader.textAfterQuote()) {
      // The row's cells are not the ones the table meant, and often a stray
      // quote has taken the rows after it into one text.
      std::fprintf(messages, "warning: row %lld: text after a closing quote; row dropped\n",
                   static_cast<long long>(reader.rowLine()));
      continue;
    }
    builder.addRow(row, reader.rowLine());
  }
  if (reader.readFailed()) {
    *errorText = "reading failed";
    return TableFault::kTable;
  }
  if (reader.unclosedQuoteLine() != 0) return unclosedQuote();
  return TableFault::kNone;
}

// Reads the opened table `file` as readRows does, putting `path` before a
// reason that is about the whole table, and closes it.
bool readTableFile(const std::string& path, std::FILE* file, CsvEventSink& sink,
                   const CsvReadOptions& options, std::FILE* messages, std::string* errorText) {
  CsvReader reader(file);
  TableFault fault = readRows(reader, sink, options, messages, errorText);
  std::fclose(file);
  if (fault == TableFault::kTable) *errorText = escapeControlBytes(path) + ": " + *errorText;
  return fault == TableFault::kNone;
}

}  // namespace

bool readCsvEventsInto(CsvReader& reader, CsvEventSink& sink, const CsvReadOptions& options,
                       std::FILE* messages, std::string* errorText) {
  return readRows(reader, sink, options, messages, errorText) == TableFault::kNone;
}

bool readCsvEvents(CsvReader& reader, EventInfoList& list, const CsvReadOptions& options,
                   std::FILE* messages, std::string* errorText) {
  list.clear();
  ListSink sink(list);
  return readCsvEventsInto(reader, sink, options, messages, errorText);
}

bool readCsvFileInto(const std::string& path, CsvEventSink& sink, const CsvReadOptions& options,
                     std::FILE* messages, std::string* errorText) {
  std::FILE* file = openTable(path, errorText);
  if (file == nullptr) return false;
  return readTableFile(path, file, sink, options, messages, errorText);
}

bool readCsvEventsFromFile(const std::string& path, EventInfoList& list,
                           const CsvReadOptions& options, std::FILE* messages,
                           std::string* errorText) {
  std::FILE* file = openTable(path, errorText);
  if (file == nullptr) return false;
  // A row takes 16 bytes of the table at least as gridout writes it (most
  // take 40 or more); room that is never used costs no memory, and the list
  // then never moves its entries while it grows.
  list.clear();
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long size = std::ftell(file);
    if (size > 0) list.reserveMore(static_cast<size_t>(size) / 16);
  }
  std::rewind(file);
  ListSink sink(list);
  return readTableFile(path, file, sink, options, messages, errorText);
}

void ensureHeader(EventInfoList& list) {
  if (!list.empty() && list[0]->typeLetter() == 'H') return;
  if (!list.insertFront(std::make_unique<HeaderInfo>(1, kDefaultDivision, 0))) {
    throw std::bad_alloc();
  }
}

#include "tools/csv/csv_table_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kit/byte_runs.h"
#include "kit/numbers.h"
#include "kit/strings.h"

const std::array<std::string_view, kCsvColumnCount> kCsvColumnNames = {
    "Event",
    "Unit",
    "Time",
    "Track",
    "Channel",
    "NoteName",
    "NoteNumber",
    "NoteUnits",
    "NoteDuration",
    "NoteOnVelocity",
    "NoteOffVelocity",
    "ControllerNr",
    "ControllerValue",
    "TextType",
    "Text",
    "Program",
    "TempoBPM",
    "TempoMicroseconds",
    "Pitchbend",
    "Aftertouch",
    "MeterNom",
    "MeterDenom",
    "MeterUnits",
    "MeterNote32",
    "Resolution",
    "MIDIVersion",
    "Sysex",
    "MetaType",
    "MetaData",
    "Key",
    "PolyKey",
    "PolyValue",
    "RealtimeEvent",
    "RealtimeValue",
};

namespace {

struct WordLetter {
  std::string_view word;
  char letter;
};

constexpr WordLetter kEventWords[] = {
    {"Note", 'N'},       {"NoteOn", 'N'},    {"NoteOff", 'N'},    {"Program", 'P'},
    {"Controller", 'C'}, {"Header", 'H'},    {"Tempo", 'T'},      {"Meter", 'B'},
    {"Text", 't'},       {"Pitchbend", 'p'}, {"Aftertouch", 'a'}, {"Polyaftertouch", 'A'},
    {"Key", 'k'},        {"Sysex", 'x'},     {"META", 'M'},       {"REALTIME", 'R'},
    {"Endtrack", 'E'},
};

struct TextTypeWord {
  std::string_view word;
  int32_t type;
};

constexpr TextTypeWord kTextTypeWords[] = {
    {"text", 1},       {"copyright", 2}, {"trackname", 3},
    {"instrument", 4}, {"lyric", 5},     {"cuepoint", 7},
};

bool isFormulaStart(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

// Whether the first byte of `text` is written as its entity: a formula
// start; a blank, which a reader skips before a cell that a spreadsheet
// saved without quotes; an apostrophe, which a spreadsheet takes as the
// mark of a text and drops; and the start of what a spreadsheet reads as a
// value (a number, date, time, percentage or amount) and saves in its own
// form: a digit, or a run of '$', '(', '+', '-', '.', ',' and blanks that
// reaches a digit ("$.5", "($5)", "$-5", "$ -1,000", "($ 5)"). Ordinary
// words stay as they are. Only the space counts among the blanks: the
// others are written as entities, which no spreadsheet reads as a number.
bool isGuardedStart(std::string_view text) {
  const char c = text[0];
  if (isFormulaStart(c) || c == ' ' || c == '\'') return true;
  auto isValueMark = [](char b) {
    return b == '$' || b == '(' || b == '+' || b == '-' || b == '.' || b == ',' || b == ' ';
  };
  size_t at = 0;
  while (at < text.size() && isValueMark(text[at])) ++at;
  return at < text.size() && isAsciiDigit(static_cast<unsigned char>(text[at]));
}

void appendEntity(std::string& out, unsigned char byte) {
  char digits[8];
  size_t count = 0;
  unsigned value = byte;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out += "&#";
  while (count > 0) out += digits[--count];
  out += ';';
}

}  // namespace

std::string_view columnName(CsvColumn column) {
  return kCsvColumnNames[static_cast<size_t>(column) - 1];
}

int columnNumber(std::string_view name) {
  for (size_t i = 0; i < kCsvColumnNames.size(); ++i) {
    if (equalsNoCase(kCsvColumnNames[i], name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string_view eventWord(char letter) {
  for (const WordLetter& entry : kEventWords) {
    // The first "N" entry is the word of a complete note.
    if (entry.letter == letter) return entry.word;
  }
  return {};
}

char eventLetterOfWord(std::string_view word) {
  for (const WordLetter& entry : kEventWords) {
    if (equalsNoCase(entry.word, word)) return entry.letter;
  }
  return 0;
}

std::string textTypeWord(int32_t type) {
  for (const TextTypeWord& entry : kTextTypeWords) {
    if (entry.type == type) return std::string(entry.word);
  }
  return "text" + toDecimal(type);
}

int32_t textTypeOfWord(std::string_view word) {
  // Asked of every Text row: the letters are compared in place, and only
  // for a word of the same length. The names are all small letters, which
  // '| 0x20' matches in either case and no other byte.
  auto sameNoCase = [](std::string_view name, std::string_view text) {
    for (size_t i = 0; i < name.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) | 0x20u) != static_cast<unsigned char>(name[i])) {
        return false;
      }
    }
    return true;
  };
  for (const TextTypeWord& entry : kTextTypeWords) {
    if (entry.word.size() == word.size() && sameNoCase(entry.word, word)) return entry.type;
  }
  if (word.size() <= 4 || !equalsNoCase(word.substr(0, 4), "text")) return -1;
  int32_t type = -1;
  for (char c : word.substr(4)) {
    if (!isAsciiDigit(static_cast<unsigned char>(c))) return -1;
    type = (type < 0 ? 0 : type) * 10 + (c - '0');
    if (type > 15) return -1;
  }
  return type >= 1 ? type : -1;
}

uint32_t bpmCellOfTempo(uint32_t tempo) {
  // Single precision, as the table has always shown it.
  float bpm = tempo == 0 ? 0.0f : 60000000.0f / static_cast<float>(tempo);
  return static_cast<uint32_t>(bpm + 0.5f);
}

std::string separatorOfWord(std::string_view word) {
  struct Named {
    std::string_view word;
    std::string_view separator;
  };
  static constexpr Named kNamed[] = {
      {"comma", ","},       {"semicolon", ";"}, {"colon", ":"}, {"slash", "/"},
      {"verticalbar", "|"}, {"vbar", "|"},      {"bar", "|"},
  };
  if (word.empty()) return ";";
  for (const Named& named : kNamed) {
    if (equalsNoCase(named.word, word)) return std::string(named.separator);
  }
  return std::string(word);
}

void appendQuotedText(std::string& out, std::string_view bytes) {
  out += '"';
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"') {
      out += "&doublequote;";
    } else if (byte == '&' || byte < 0x20 || byte > 0x7E || (i == 0 && isGuardedStart(bytes))) {
      appendEntity(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

bool dataCellReadsAsNumber(std::span<const uint8_t> data) {
  if (data.size() != 2) return false;
  auto isDecimal = [](uint8_t nibble) { return nibble <= 9; };
  const uint8_t first = data[0];
  const uint8_t second = data[1];
  // "dE dd ": the mantissa ends in the first byte, the exponent fills the
  // second; "dd Ed ": the second byte holds the E and the exponent.
  const bool eFirst = isDecimal(first >> 4) && (first & 0x0F) == 0x0E && isDecimal(second >> 4) &&
                      isDecimal(second & 0x0F);
  const bool eSecond = isDecimal(first >> 4) && isDecimal(first & 0x0F) && (second >> 4) == 0x0E &&
                       isDecimal(second & 0x0F);
  return eFirst || eSecond;
}

size_t readEntity(const char* text, size_t size, char& byte) {
  static constexpr std::string_view kDoubleQuote = "&doublequote;";
  // "&#" digits ";" with a value below 256, the most frequent, is told
  // first.
  if (size >= 2 && text[1] == '#') {
    size_t at = 2;
    unsigned value = 0;
    bool digits = false;
    while (at < size && text[at] >= '0' && text[at] <= '9' && value < 256) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      digits = true;
      ++at;
    }
    if (!digits || value >= 256 || at == size || text[at] != ';') return 0;
    byte = static_cast<char>(value);
    return at + 1;
  }
  if (std::string_view(text, std::min(size, kDoubleQuote.size())) != kDoubleQuote) return 0;
  byte = '"';
  return kDoubleQuote.size();
}

size_t decodeEntitiesTo(std::string_view field, char* out) {
  char* to = out;
  size_t at = 0;
  while (at < field.size()) {
    const size_t run = copyUpTo(field.substr(at), to, '&', '&');
    to += run;
    at += run;
    if (at == field.size()) break;
    char byte = '&';
    const size_t length = readEntity(field.data() + at, field.size() - at, byte);
    *to++ = byte;
    at += length == 0 ? 1 : length;
  }
  return static_cast<size_t>(to - out);
}

void decodeEntitiesInto(std::string_view field, std::string& out) {
  // The text only ever shrinks: the bytes go straight to their place in a
  // string of its size, which is cut to the bytes written.
  out.resize(field.size());
  out.resize(decodeEntitiesTo(field, out.data()));
}

std::string decodeEntities(std::string_view field) {
  std::string out;
  decodeEntitiesInto(field, out);
  return out;
}

bool readMiddleOctaveArgument(int argc, char** argv, int& at, int32_t& octave) {
  if (at + 1 >= argc) {
    std::fputs("error: missing middleoctave parameter\n", stderr);
    return false;
  }
  if (!parseUnsignedWhole(argv[++at], octave)) {
    std::fputs("error: invalid middleoctave parameter\n", stderr);
    return false;
  }
  return true;
}

/*
 * Turns the fields of each kind of event line into numbers and bytes for the reader. Each parser
 * gets the line from its keyword or after it, reads its keys with the scanners of dump_format.h,
 * mostly as pairs until the first key it does not use, and then requires that only blanks remain.
 * On any failure it returns false with errorText set by fail, which quotes the line clipped. Note,
 * controller and program values are tried as names first and then as numbers, the names coming
 * from tables built on first use and kept in function-local statics for every later call. Hex data
 * goes through scanHexRun, whose clamped 0x100 every caller refuses as out of range.
 */
#include "tools/dump/dump_line_parsers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/numbers.h"
#include "kit/strings.h"
#include "midi/midi_names.h"
#include "midi/midi_write.h"

namespace {

// The end-of-track meta type of the MIDI standard, which parseMetaLine refuses.
constexpr int32_t kEndOfTrackMeta = 0x2F;

// Takes pos by value: true when nothing but blanks follows pos, and also when pos is already at
// the end.
bool onlyBlanksFrom(std::string_view text, size_t pos) {
  skipDumpBlanks(text, pos);
  return pos == text.size();
}

// Sets `errorText` to `fixed` followed by `piece` (clipped, see
// appendQuoted) and returns false, so that a parser can fail in one
// statement.
bool fail(std::string& errorText, std::string_view fixed, std::string_view piece) {
  // assign replaces any message that an earlier parse left.
  errorText.assign(fixed);
  appendQuoted(errorText, piece);
  return false;
}

// Blanks come off both ends; a text of blanks only gives an empty view.
std::string_view trimmed(std::string_view text) {
  size_t first = 0;
  skipDumpBlanks(text, first);
  size_t last = text.size();
  while (last > first && isDumpBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Leading blanks stay, so a number after blanks still fails readWholeValue.
std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && isDumpBlank(text.back())) text.remove_suffix(1);
  return text;
}

// -1 for any other byte, which is what ends a hex run.
int32_t hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole number without sign that fills `value` and lies in low..high.
bool readWholeIn(std::string_view value, int32_t low, int32_t high, int32_t& number) {
  // Read into a local, so number is left as it was on failure.
  int32_t read = 0;
  if (!readWholeValue(value, read) || read < low || read > high) return false;
  number = read;
  return true;
}

// The same with an optional '+' or '-' in front.
bool readSignedIn(std::string_view value, int32_t low, int32_t high, int32_t& number) {
  // A lone sign leaves an empty value, which fails. The magnitude can reach 2147483647, so it is
  // negated in 64 bits and checked against low..high before narrowing: "-8192" with low -8192
  // gives -8192, while "-2147483648" already fails as a magnitude.
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  int32_t magnitude = 0;
  if (!readWholeValue(value, magnitude)) return false;
  int64_t read = negative ? -int64_t{magnitude} : int64_t{magnitude};
  if (read < low || read > high) return false;
  number = static_cast<int32_t>(read);
  return true;
}

// The names every PROG and CTRL line is compared with, built once: looking
// them up anew for each line would cost more than the rest of the line.
using NameRow = std::array<std::string, 128>;

const NameRow& controllerNames() {
  // Built on the first call and kept; a controller whose name is empty is never matched, see
  // findName.
  static const NameRow names = [] {
    NameRow row;
    for (uint32_t controller = 0; controller < 128; ++controller) {
      row[controller] = controllerName(controller);
    }
    return row;
  }();
  return names;
}

// The names of a channel are built when a line of that channel first needs
// them, and channels whose names are the same share one row: a table of
// every channel would take more memory than a small dump.
const NameRow& instrumentNames(int32_t channelIndex) {
  // One pointer per channel index 0..15, null until that channel is first asked for. The rows are
  // owned by distinct, whose unique_ptr elements keep each row at its address when the vector
  // grows, so the pointers stay valid.
  static std::array<const NameRow*, 16> byChannel = {};
  static std::vector<std::unique_ptr<const NameRow>> distinct;
  const NameRow*& row = byChannel[static_cast<size_t>(channelIndex)];
  if (row == nullptr) {
    auto built = std::make_unique<NameRow>();
    for (int32_t program = 0; program < 128; ++program) {
      (*built)[program] = instrumentName(channelIndex, program);
    }
    // A new row equal to a known one is not kept: the channel points at the known row, and built
    // is freed at the end of the block.
    for (const auto& known : distinct) {
      if (*known == *built) row = known.get();
    }
    if (row == nullptr) {
      distinct.push_back(std::move(built));
      row = distinct.back().get();
    }
  }
  return *row;
}

// The lowest index whose non-empty name equals `text` without ASCII case, or
// -1.
int32_t findName(const NameRow& names, std::string_view text) {
  // A plain scan of 128 names; when a name occurs twice, the lowest program or controller wins.
  for (size_t index = 0; index < names.size(); ++index) {
    if (!names[index].empty() && dumpEqualsNoCase(names[index], text)) {
      return static_cast<int32_t>(index);
    }
  }
  return -1;
}

// The semitone above C of each note letter in either case, -1 for other
// bytes. B and H are both the semitone below C, as parseNoteName has it.
constexpr std::array<int8_t, 256> kNoteLetterSemitones = [] {
  std::array<int8_t, 256> semitones{};
  semitones.fill(-1);
  constexpr std::string_view kLetters = "CDEFGABH";
  constexpr int8_t kSemitones[] = {0, 2, 4, 5, 7, 9, 11, 11};
  for (size_t i = 0; i < kLetters.size(); ++i) {
    semitones[static_cast<unsigned char>(kLetters[i])] = kSemitones[i];
    // Adding 32 gives the lower-case letter, so both cases map to the same semitone.
    semitones[static_cast<unsigned char>(kLetters[i] + 32)] = kSemitones[i];
  }
  return semitones;
}();

}  // namespace

bool parseNoteValue(std::string_view text, int32_t& key, std::string& errorText) {
  // The names the writer writes, a letter, '#' or nothing, and an octave
  // digit ("c5", "a#4"), are told here, as parseNoteName tells them; every
  // note line holds one. Any other text goes to parseNoteName.
  if (text.size() == 2 || (text.size() == 3 && text[1] == '#')) {
    // The octave byte is taken unsigned, so a byte below '0' wraps to a large number and fails the
    // octave test.
    const int32_t semitone = kNoteLetterSemitones[static_cast<unsigned char>(text[0])];
    const uint32_t octave = static_cast<uint32_t>(static_cast<unsigned char>(text.back()) - '0');
    if (semitone >= 0 && octave <= 9) {
      // size - 2 adds 1 for a '#', and each octave moves 12 semitones from kMiddleOctave around
      // key 60: "a#4" gives 9 + 1 - 12 + 60 = 58 when kMiddleOctave is 5, as "C5 is middle C" in
      // the message below has it.
      const int32_t named = semitone + static_cast<int32_t>(text.size() - 2) +
                            12 * (static_cast<int32_t>(octave) - kMiddleOctave) + 60;
      // A name that lands outside 0..127 falls through to the slower readers rather than failing
      // here.
      if (named >= 0 && named <= 127) {
        key = named;
        return true;
      }
    }
  }
  // Other spellings, such as three bytes without a '#' in the middle, are left to parseNoteName,
  // and its result must also lie in 0..127.
  int32_t named = parseNoteName(text);
  if (named >= 0 && named <= 127) {
    key = named;
    return true;
  }
  // Numbers come last: "60" fails the fast path, its first byte being no note letter, and when
  // parseNoteName gives no key it is read here as 60; trailing blanks are dropped first.
  if (readWholeIn(withoutTrailingBlanks(text), 0, 127, key)) return true;
  return fail(errorText, "invalid note (e.g. C5 is middle C): ", text);
}

bool parseNoteLength(std::string_view text, int64_t beatLength, int64_t& units, bool& tie,
                     std::string& errorText) {
  const std::string_view kMessage = "invalid Note length (should be TIE or beats.units): ";
  size_t pos = 0;
  skipDumpBlanks(text, pos);
  // A length that starts, after blanks, with TIE in any case is a tie; a tie has no length of its
  // own, so units is 0.
  if (text.size() - pos >= 3 && dumpEqualsNoCase(text.substr(pos, 3), "TIE")) {
    tie = true;
    units = 0;
    return true;
  }
  int32_t beats = 0;
  int32_t rest = 0;
  if (!scanWholeNumber(text, pos, beats)) return fail(errorText, kMessage, text.substr(pos));
  // The beats and the units must be joined by '.', with nothing but blanks after the units.
  if (pos >= text.size() || text[pos] != '.') return fail(errorText, kMessage, text.substr(pos));
  ++pos;
  if (!scanWholeNumber(text, pos, rest) || !onlyBlanksFrom(text, pos)) {
    return fail(errorText, kMessage, text.substr(pos));
  }
  tie = false;
  // Each beat counts beatLength units and the rest adds on: "1.048" with beatLength 96 gives 96 +
  // 48 = 144.
  units = int64_t{beats} * beatLength + rest;
  return true;
}

bool parseControllerValue(std::string_view text, int32_t& controller, std::string& errorText) {
  // A name wins over a number; the name is compared whole and without case, so the caller passes
  // the field already trimmed.
  int32_t named = findName(controllerNames(), text);
  if (named >= 0) {
    controller = named;
    return true;
  }
  if (readWholeIn(withoutTrailingBlanks(text), 0, 127, controller)) return true;
  return fail(errorText, "invalid control name or number: ", text);
}

bool parseProgramValue(std::string_view text, int32_t channel, int32_t& program,
                       std::string& errorText) {
  // Names are looked up only for channels 1..16; on channel 0 only a number is read. Numbers count
  // from 1, so "1" gives program 0 and "128" program 127, as programText writes them.
  if (channel >= 1 && channel <= 16) {
    int32_t named = findName(instrumentNames(channel - 1), text);
    if (named >= 0) {
      program = named;
      return true;
    }
  }
  int32_t number = 0;
  if (readWholeIn(withoutTrailingBlanks(text), 1, 128, number)) {
    program = number - 1;
    return true;
  }
  return fail(errorText, "invalid program name or number: ", text);
}

bool parseBeatValue(std::string_view text, int32_t& numerator, int32_t& denominator,
                    std::string& errorText) {
  size_t slash = text.find('/');
  int32_t top = 0;
  int32_t bottom = 0;
  // Both parts must be whole numbers from 1, the denominator a power of two up to 2^30: 8 & 7 is 0
  // and passes, 6 & 5 is 4 and fails. "3/4/5" fails, as "4/5" is no whole number.
  if (slash != std::string_view::npos && readWholeIn(text.substr(0, slash), 1, INT32_MAX, top) &&
      readWholeIn(text.substr(slash + 1), 1, 1 << 30, bottom) && (bottom & (bottom - 1)) == 0) {
    numerator = top;
    denominator = bottom;
    return true;
  }
  return fail(errorText, "invalid Beat value (should be nominator/denominator e.g. 3/4): ", text);
}

bool scanHexRun(std::string_view line, size_t& pos, int32_t& value) {
  size_t at = pos;
  int32_t total = 0;
  for (int32_t digit; at < line.size() && (digit = hexDigitValue(line[at])) >= 0; ++at) {
    // Once the total passes 0xFF it stays at 0x100, so a run of any length cannot overflow: "1FF"
    // goes 1, 31, 511 and gives 0x100, which callers take as out of range.
    total = total > 0xFF ? 0x100 : total * 16 + digit;
  }
  if (at == pos) return false;
  value = total > 0xFF ? 0x100 : total;
  pos = at;
  return true;
}

bool splitByKeys(std::string_view text, std::span<const std::string_view> keys,
                 std::span<std::string_view> fields, std::span<bool> found) {
  // keys must number at most kMaxSplitKeys, the size of starts, and fields and found need one
  // entry for each key.
  std::array<size_t, kMaxSplitKeys> starts;
  bool any = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Only the first place of each key counts, found anywhere in text without case, not only after
    // a blank.
    starts[i] = findNoCaseIn(text, keys[i]);
    if (starts[i] != std::string_view::npos) any = true;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    fields[i] = std::string_view();
    found[i] = false;
    if (starts[i] == std::string_view::npos) continue;
    size_t begin = starts[i] + keys[i].size();
    size_t end = text.size();
    // A field runs to the nearest later start of any key: in "CTRL:volume Value:100", CTRL: gives
    // "volume " and Value: gives "100".
    for (size_t j = 0; j < keys.size(); ++j) {
      if (starts[j] != std::string_view::npos && starts[j] >= begin && starts[j] < end) {
        end = starts[j];
      }
    }
    // A key at the very end has no field and stays not found, though it still makes the result
    // true.
    if (begin == text.size()) continue;
    fields[i] = text.substr(begin, end - begin);
    found[i] = true;
  }
  return any;
}

namespace {

// The keys of note lines.
enum class NoteKey { Note, NoteOn, NoteOff, Vel, VelOff, Len, Other };

// Whether `text` begins with the bytes of `spelling`.
template <size_t N>
bool beginsWith(std::string_view text, const char (&spelling)[N]) {
  // N - 1 leaves out the literal's closing NUL; memcmp compares case as it stands.
  return text.size() >= N - 1 && std::memcmp(text.data(), spelling, N - 1) == 0;
}

// Reads a key at `pos` as scanKey does and tells which note key it is. The
// keys as the writer spells them ("Vel:") are told by their bytes, without
// scanning the word and comparing it without case.
bool scanNoteKey(std::string_view line, size_t& pos, NoteKey& which) {
  size_t at = pos;
  skipDumpBlanks(line, at);
  const std::string_view rest = line.substr(at);
  auto spelled = [&](NoteKey key, size_t length) {
    which = key;
    pos = at + length;
    return true;
  };
  // "NoteOn:" and "NoteOff:" also begin with "Note" but not with "Note:", so the order of the
  // inner tests does not matter. A rest that begins with "Note" or "Vel" in another form, such as
  // "Notes:", skips the later tests and is read by scanKey below as Other.
  if (beginsWith(rest, "Note")) {
    if (beginsWith(rest, "Note:")) return spelled(NoteKey::Note, 5);
    if (beginsWith(rest, "NoteOn:")) return spelled(NoteKey::NoteOn, 7);
    if (beginsWith(rest, "NoteOff:")) return spelled(NoteKey::NoteOff, 8);
  } else if (beginsWith(rest, "Vel")) {
    if (beginsWith(rest, "Vel:")) return spelled(NoteKey::Vel, 4);
    if (beginsWith(rest, "VelOff:")) return spelled(NoteKey::VelOff, 7);
  } else if (beginsWith(rest, "Len:")) {
    return spelled(NoteKey::Len, 4);
  }
  // scanKey moves pos only on success, so a failed scan leaves pos where it was.
  DumpKey key;
  if (!scanKey(line, pos, key)) return false;
  which = key == "NOTE"      ? NoteKey::Note
          : key == "NOTEON"  ? NoteKey::NoteOn
          : key == "NOTEOFF" ? NoteKey::NoteOff
          : key == "VEL"     ? NoteKey::Vel
          : key == "VELOFF"  ? NoteKey::VelOff
          : key == "LEN"     ? NoteKey::Len
                             : NoteKey::Other;
  return true;
}

}  // namespace

bool parseNoteLine(std::string_view fromKeyword, DumpKeyword keyword, int64_t beatLength,
                   NoteLineFields& fields, std::string& errorText) {
  // Each keyword carries its note under its own key: Note: on NOTE lines, NoteOn: on NOTEON,
  // NoteOff: on NOTEOFF. NOTE takes Vel, VelOff and Len, NOTEON only Vel, and NOTEOFF only VelOff.
  const NoteKey keywordKey = keyword == DumpKeyword::Note     ? NoteKey::Note
                             : keyword == DumpKeyword::NoteOn ? NoteKey::NoteOn
                                                              : NoteKey::NoteOff;
  const bool takesVelocity = keyword != DumpKeyword::NoteOff;
  const bool takesOffVelocity = keyword != DumpKeyword::NoteOn;
  const bool takesLength = keyword == DumpKeyword::Note;
  // Fields are reset, so a value the line does not give keeps its default.
  fields = NoteLineFields();
  bool noteSeen = false;
  bool velocitySeen = false;
  bool offVelocitySeen = false;
  bool lengthSeen = false;

  // Pairs are read as scanPair reads them; the first pair this line does
  // not use is passed and ends the pairs.
  size_t pos = 0;
  // pos moves only after a whole pair is read, so when the loop stops it points at the unused pair
  // and the blank test below rejects the line. A key given twice is read twice and its last value
  // stays: "Vel:1 Vel:2" gives velocity 2.
  for (;;) {
    size_t at = pos;
    NoteKey key = NoteKey::Other;
    if (!scanNoteKey(fromKeyword, at, key)) break;
    const std::string_view value = scanPairValue(fromKeyword, at);
    if (value.empty()) break;
    pos = at;
    if (key == keywordKey) {
      if (!parseNoteValue(value, fields.key, errorText)) return false;
      noteSeen = true;
    } else if (key == NoteKey::Vel && takesVelocity) {
      // Velocity 0 is refused, since the MIDI standard reads a note-on with velocity 0 as a
      // note-off.
      if (!readWholeIn(value, 1, 127, fields.velocity)) {
        return fail(errorText, "invalid Note velocity  value (should be 1-127): ", fromKeyword);
      }
      velocitySeen = true;
    } else if (key == NoteKey::VelOff && takesOffVelocity) {
      if (!readWholeIn(value, 0, 127, fields.offVelocity)) {
        return fail(errorText, "invalid Note off velocity  value (should be 0-127): ", fromKeyword);
      }
      offVelocitySeen = true;
    } else if (key == NoteKey::Len && takesLength) {
      // parseNoteLength sets its own message on failure.
      if (!parseNoteLength(value, beatLength, fields.lengthUnits, fields.lengthTie, errorText)) {
        return false;
      }
      lengthSeen = true;
    } else {
      break;
    }
  }
  if (!onlyBlanksFrom(fromKeyword, pos) || !noteSeen) {
    return fail(errorText, "invalid Note line: ", fromKeyword);
  }
  if (takesVelocity && !velocitySeen) {
    return fail(errorText, "missing Vel Value (e.g. Vel:127): ", fromKeyword);
  }
  if (takesOffVelocity && !offVelocitySeen) {
    return fail(errorText, "missing OffVel Value (e.g. OffVel:0): ", fromKeyword);
  }
  if (takesLength && !lengthSeen) {
    return fail(errorText, "missing Note Len (e.g. Len:TIE or Len:0.120): ", fromKeyword);
  }
  return true;
}

bool parseControlLine(std::string_view fromKeyword, int32_t& controller, int32_t& value,
                      std::string& errorText) {
  // The keys are found with splitByKeys rather than scanned as pairs, so they may come in either
  // order and each field runs up to the other key, blanks included, which trimmed then removes.
  static constexpr std::array<std::string_view, 2> kKeys = {"CTRL:", "Value:"};
  std::array<std::string_view, 2> fields;
  std::array<bool, 2> found;
  // False only when neither key is found.
  if (!splitByKeys(fromKeyword, kKeys, fields, found)) {
    return fail(errorText, "invalid line: ", fromKeyword);
  }
  if (!found[0]) return fail(errorText, "missing CTRL (e.g. CTRL:Volume): ", fromKeyword);
  if (!found[1]) return fail(errorText, "missing CTRL Value (e.g. Value:127): ", fromKeyword);
  if (!parseControllerValue(trimmed(fields[0]), controller, errorText)) return false;
  if (!readWholeIn(trimmed(fields[1]), 0, 127, value)) {
    return fail(errorText, "invalid Ctrl Value (should be 0-127): ", fromKeyword);
  }
  return true;
}

bool parseProgramLine(std::string_view fromKeyword, int32_t channel, int32_t& program,
                      std::string& errorText) {
  size_t pos = 0;
  DumpKey key;
  // The key must be PROG, and everything after its colon, trimmed, is the value, so a program name
  // may hold blanks.
  if (scanKey(fromKeyword, pos, key) && key == "PROG") {
    return parseProgramValue(trimmed(fromKeyword.substr(pos)), channel, program, errorText);
  }
  return fail(errorText, "invalid PROG line: ", fromKeyword);
}

bool parseBeatLine(std::string_view fromKeyword, BeatLineFields& fields, std::string& errorText) {
  fields = BeatLineFields();
  bool beatSeen = false;
  size_t pos = 0;
  DumpKey key;
  std::string_view value;
  while (scanPair(fromKeyword, pos, key, value)) {
    // UnitsPerBeat and Notes32PerBeat fill clocksPerClick and notes32PerQuarter, one byte each
    // (0..255); only Beat is required, and a key given twice keeps its last value.
    if (key == "BEAT") {
      if (!parseBeatValue(value, fields.numerator, fields.denominator, errorText)) return false;
      beatSeen = true;
    } else if (key == "UNITSPERBEAT") {
      if (!readWholeIn(value, 0, 255, fields.clocksPerClick)) {
        return fail(errorText, "invalid BEAT Unitsperbeat value: ", fromKeyword);
      }
    } else if (key == "NOTES32PERBEAT") {
      if (!readWholeIn(value, 0, 255, fields.notes32PerQuarter)) {
        return fail(errorText, "invalid BEAT Notes32perbeat value: ", fromKeyword);
      }
    } else {
      break;
    }
  }
  if (!onlyBlanksFrom(fromKeyword, pos) || !beatSeen) {
    return fail(errorText, "invalid BEAT line: ", fromKeyword);
  }
  return true;
}

bool parseTempoLine(std::string_view afterKeyword, uint32_t& tempo, std::string& errorText) {
  bool bpmSeen = false;
  bool mspqSeen = false;
  double bpm = 0;
  int32_t mspq = 0;
  size_t pos = 0;
  DumpKey key;
  std::string_view value;
  while (scanPair(afterKeyword, pos, key, value)) {
    if (key == "BPM") {
      // !(bpm > 0) also refuses a NaN, for which every comparison is false.
      if (!parseDecimalWhole(std::string(value), bpm) || !(bpm > 0)) {
        return fail(errorText, "invalid TEMPO BPM value: ", afterKeyword);
      }
      bpmSeen = true;
    } else if (key == "MSPQ") {
      if (!readWholeIn(value, 1, static_cast<int32_t>(kMaxTempo), mspq)) {
        return fail(errorText, "invalid Tempo MSPQ value: ", afterKeyword);
      }
      mspqSeen = true;
    } else {
      break;
    }
  }
  if (!onlyBlanksFrom(afterKeyword, pos)) {
    return fail(errorText, "invalid TEMPO line: ", afterKeyword);
  }
  if (!bpmSeen && !mspqSeen) {
    return fail(errorText, "missing Tempo BPM (e.g. BPM:120): ", afterKeyword);
  }
  // MSPQ, when given, wins over BPM whatever their order on the line.
  if (mspqSeen) {
    tempo = static_cast<uint32_t>(mspq);
    return true;
  }
  // BPM written beside MSPQ is only rounded for the reader of the dump; alone
  // it must give a tempo that a MIDI file can hold. The quotient is taken in
  // double and converted only when it lies inside that range.
  double quotient = 60000000.0 / bpm;
  if (!(quotient >= 1 && quotient < double{kMaxTempo} + 1)) {
    return fail(errorText, "invalid TEMPO BPM value: ", afterKeyword);
  }
  // The quotient is cut, not rounded: BPM:120 gives 500000, and BPM:95.5 gives 628272.
  tempo = static_cast<uint32_t>(quotient);
  return true;
}

bool parseRangedValueLine(std::string_view fromKeyword, std::string_view name, int32_t low,
                          int32_t high, int32_t& value, std::string& errorText) {
  size_t pos = 0;
  DumpKey key;
  std::string_view text;
  // Messages name the key the caller passed: "invalid ", then name, then "  value: " or "  line:
  // ".
  auto failWith = [&](std::string_view what, std::string_view piece) {
    return fail(errorText, std::string("invalid ").append(name).append(what), piece);
  };
  // One pair only: its key must be name without case, and its value a signed number in low..high;
  // a second pair is left to the blank test, which fails the line and quotes from there.
  if (!scanPair(fromKeyword, pos, key, text) || key != name ||
      !readSignedIn(text, low, high, value)) {
    return failWith("  value: ", fromKeyword);
  }
  if (!onlyBlanksFrom(fromKeyword, pos)) return failWith("  line: ", fromKeyword.substr(pos));
  return true;
}

bool parsePolyAftertouchLine(std::string_view afterKeyword, int32_t& key, int32_t& pressure,
                             std::string& errorText) {
  bool keySeen = false;
  bool valueSeen = false;
  size_t pos = 0;
  DumpKey name;
  std::string_view value;
  // Unlike the other pair loops, a key other than Key or Value fails at once rather than ending
  // the pairs.
  while (scanPair(afterKeyword, pos, name, value)) {
    if (name == "KEY") {
      std::string ignored;
      // parseNoteValue's own message is dropped for one that quotes the whole line.
      if (!parseNoteValue(value, key, ignored)) {
        return fail(errorText, "invalid Key: ", afterKeyword);
      }
      keySeen = true;
    } else if (name == "VALUE") {
      if (!readWholeIn(value, 0, 127, pressure)) {
        return fail(errorText, "invalid Polyaftertouch Value (should be 0-127): ", afterKeyword);
      }
      valueSeen = true;
    } else {
      return fail(errorText, "invalid Polyaftertouch line: ", afterKeyword);
    }
  }
  if (!onlyBlanksFrom(afterKeyword, pos)) {
    return fail(errorText, "invalid Polyaftertouch line: ", afterKeyword);
  }
  if (!keySeen) {
    return fail(errorText, "missing Polyaftertouch Key (e.g. Key:A#5): ", afterKeyword);
  }
  if (!valueSeen) {
    return fail(errorText, "missing Polyaftertouch Value (e.g. Value:127): ", afterKeyword);
  }
  return true;
}

bool parseKeyLine(std::string_view fromKeyword, int32_t& sharpsFlats, int32_t& minor,
                  std::string& errorText) {
  size_t pos = 0;
  DumpKey key;
  std::string_view value;
  if (!scanPair(fromKeyword, pos, key, value) || key != "KEY") {
    return fail(errorText, "invalid Key line: ", fromKeyword);
  }
  int32_t count = 0;
  int32_t mode = 0;
  // The count must lie in -7..7, the range of a MIDI key signature.
  if (!parseKeySignatureName(value, count, mode) || count < -7 || count > 7) {
    return fail(errorText, "invalid Key: ", fromKeyword);
  }
  if (!onlyBlanksFrom(fromKeyword, pos)) return fail(errorText, "invalid Key line: ", fromKeyword);
  sharpsFlats = count;
  minor = mode;
  return true;
}

bool parseRealtimeLine(std::string_view afterKeyword, int32_t& status, int32_t& parameter,
                       std::string& errorText) {
  // -1 marks a status or parameter that the line did not give.
  status = -1;
  parameter = -1;
  size_t pos = 0;
  DumpKey key;
  std::string_view value;
  while (scanPair(afterKeyword, pos, key, value)) {
    if (key == "EVENT") {
      size_t end = 0;
      int32_t read = 0;
      // The hex run must fill the value: "F8x" reads F8 and stops short of the end, so it fails.
      if (!scanHexRun(value, end, read) || end != value.size() || !isWritableRealtimeStatus(read)) {
        return fail(errorText, "invalid Event: ", afterKeyword);
      }
      status = read;
    } else if (key == "PARAM") {
      // The parameter is read wide here and judged against its status below.
      if (!readWholeIn(value, 0, INT32_MAX, parameter)) {
        return fail(errorText, "invalid Realtime Value (should be 0-127): ", afterKeyword);
      }
    } else {
      break;
    }
  }
  if (!onlyBlanksFrom(afterKeyword, pos)) {
    return fail(errorText, "invalid Realtime line: ", afterKeyword);
  }
  if (status < 0) {
    return fail(errorText, "missing Realtime Key (e.g. Event:254): ", afterKeyword);
  }
  // F2 takes a parameter of 0..16383, the 14 bits of a song position, and F3 one of 0..127, a song
  // number; every other status takes none, which -1 marks.
  const int32_t limit = status == 0xF2 ? 16383 : status == 0xF3 ? 127 : -1;
  if (limit >= 0 && parameter < 0) {
    return fail(errorText, "missing Realtime Value (e.g. Param:127): ", afterKeyword);
  }
  if (limit >= 0 && parameter > limit) {
    return fail(errorText,
                "invalid Realtime Value (should be 0-" + toDecimal(limit) + "): ", afterKeyword);
  }
  if (limit < 0 && parameter >= 0) {
    return fail(errorText,
                "Realtime event " + toHex(status, 2) + " does not support Param: ", afterKeyword);
  }
  return true;
}

bool parseMetaTextHead(std::string_view afterKeyword, int32_t& textType, size_t& textStart,
                       std::string& errorText) {
  // The keys as the writer spells them, one blank before each, are told by
  // their bytes; any other spelling is read as a key.
  constexpr std::string_view kWrittenType = " Type:";
  constexpr std::string_view kWrittenText = " Text:";
  size_t pos = 0;
  DumpKey key;
  // The fast path needs exactly one blank before Type:; more blanks or another case go through
  // scanKey, which skips the blanks.
  if (afterKeyword.starts_with(kWrittenType)) {
    pos = kWrittenType.size();
  } else if (!scanKey(afterKeyword, pos, key) || key != "TYPE") {
    return fail(errorText, "missing METATEXT Type: ", afterKeyword);
  }
  // The type is one word of letters and digits, such as Lyric or Text12.
  if (!parseTextTypeName(scanWord(afterKeyword, pos), textType)) {
    return fail(errorText, "invalid METATEXT Type: ", afterKeyword);
  }
  if (afterKeyword.substr(pos).starts_with(kWrittenText)) {
    pos += kWrittenText.size();
  } else if (!scanKey(afterKeyword, pos, key) || key != "TEXT") {
    return fail(errorText, "missing METATEXT Text: ", afterKeyword);
  }
  // textStart lies right after the colon of Text:; the text runs from there to the end of the
  // line, blanks and colons included, since it is not read as a pair value.
  textStart = pos;
  return true;
}

bool parseMetaTextLine(std::string_view afterKeyword, int32_t& textType, std::string& text,
                       std::string& errorText) {
  size_t textStart = 0;
  if (!parseMetaTextHead(afterKeyword, textType, textStart, errorText)) return false;
  // A text continued over a huge data block arrives with a line feed after
  // each piece; the pieces are escaped, so no line feed belongs to the text.
  // The text only shrinks: it is written straight into `text`, cut after.
  const std::string_view rest = afterKeyword.substr(textStart);
  text.resize(rest.size());
  // unescapeTextTo returns the length it wrote, which the second resize keeps.
  text.resize(unescapeTextTo(rest, text.data(), true));
  return true;
}

bool parseMetaLine(std::string_view afterKeyword, int32_t& metaType, std::vector<uint8_t>& data,
                   std::string& errorText) {
  bool typeSeen = false;
  bool dataSeen = false;
  data.clear();
  size_t pos = 0;
  DumpKey key;
  // at restarts from pos each round, and pos takes at only after a key was handled, so an unknown
  // key leaves pos at its start for the blank test below.
  for (size_t at = pos; scanKey(afterKeyword, at, key); at = pos) {
    if (key == "TYPE") {
      // An end-of-track meta would end the track there for every reader and
      // lose what follows; ENDTRK lines place the end.
      if (!parseMetaTypeName(scanWord(afterKeyword, at), metaType) || metaType == kEndOfTrackMeta) {
        return fail(errorText, "invalid META type: ", afterKeyword);
      }
      typeSeen = true;
    } else if (key == "DATA") {
      // A second Data key starts the bytes over; Data: with no byte still counts as given, so
      // empty data passes.
      data.clear();
      int32_t byte = 0;
      while (scanHexRun(afterKeyword, at, byte)) {
        // A run of more than two digits, such as "100", arrives clamped as 0x100 and is refused.
        if (byte > 0xFF) {
          return fail(errorText, "invalid META data value (should be hexadecimal 00-ff): ",
                      afterKeyword.substr(at));
        }
        data.push_back(static_cast<uint8_t>(byte));
        size_t next = at;
        skipDumpBlanks(afterKeyword, next);
        if (next == at) break;  // a run must be followed by a blank
        at = next;
      }
      dataSeen = true;
    } else {
      break;  // another key ends the keys
    }
    pos = at;
  }
  if (!onlyBlanksFrom(afterKeyword, pos)) {
    return fail(errorText, "invalid META line: ", afterKeyword);
  }
  if (!typeSeen) {
    return fail(errorText, "missing META Type (e.g. Type:Prefixport): ", afterKeyword);
  }
  if (!dataSeen) {
    return fail(errorText, "missing META Data (hexadecimal values e.g. Data:00): ", afterKeyword);
  }
  return true;
}

bool parseSysexLine(std::string_view fromKeyword, std::vector<uint8_t>& data, SysexKind& kind,
                    std::string& errorText) {
  data.clear();
  size_t pos = 0;
  DumpKey key;
  // The keyword itself is the key, as in "SYSEX:41 10 F7", so the bytes follow its colon.
  if (!scanKey(fromKeyword, pos, key)) return fail(errorText, "invalid Sysex line: ", fromKeyword);
  if (key == "SYSEX") {
    kind = SysexKind::Message;
  } else if (key == "SYSEXF0") {
    kind = SysexKind::F0Packet;
  } else if (key == "SYSEXF7") {
    kind = SysexKind::F7Packet;
  } else {
    return fail(errorText, "invalid Sysex line: ", fromKeyword);
  }
  // Packets may hold any byte 00..FF and may be empty; a whole message may hold only 00..7F apart
  // from F7, and must end in F7.
  const bool packet = kind != SysexKind::Message;
  skipDumpBlanks(fromKeyword, pos);
  int32_t byte = 0;
  while (scanHexRun(fromKeyword, pos, byte)) {
    if (packet && byte > 0xFF) {
      return fail(errorText,
                  "invalid Sysex packet data value (should be hexadecimal 00-ff): ", fromKeyword);
    }
    if (!packet && byte > 0x7F && byte != 0xF7) {
      return fail(
          errorText,
          "invalid Sysex data value (should be hexadecimal 00-7f and end with f7): ", fromKeyword);
    }
    data.push_back(static_cast<uint8_t>(byte));
    size_t next = pos;
    skipDumpBlanks(fromKeyword, next);
    // A run not followed by a blank ends the bytes, and the blank test below rejects what is left.
    if (next == pos) break;
    pos = next;
  }
  if (!onlyBlanksFrom(fromKeyword, pos)) {
    return fail(errorText, "invalid Sysex line: ", fromKeyword);
  }
  // "SYSEX:41 10 F7" passes; "SYSEX:41 10" fails here, as does a message whose F7 is not its last
  // byte.
  if (!packet && (data.empty() || data.back() != 0xF7)) {
    return fail(errorText,
                "Sysex data must end with hexadecimal value F7 (e.g. SYSEX:41 10 42 12 40 00 7F "
                "00 41 F7): ",
                fromKeyword);
  }
  return true;
}

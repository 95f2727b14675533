/*
 * Converts between MIDI numbers and their names: key signatures, note names, meta and text event
 * types, controllers, and program or instrument names. Fixed tables map numbers to names, and each
 * parse function tries the names case-insensitively before a plain number, optionally prefixed
 * with "Text" or "META". Parsing and naming go through the same tables, so a name that comes out
 * of a table can be read back in.
 */
#include "midi/midi_names.h"

#include <array>
#include <utility>

#include "kit/numbers.h"
#include "kit/strings.h"
#include "kit/text_message.h"
#include "midi/gm_program_names.h"

namespace {

// Key names indexed by 2 * |sharps/flats| + (1 for flats); index 1 is the
// key without accidentals once more.
constexpr std::array<std::string_view, 16> kMajorKeys = {
    "C", "C", "G", "F", "D", "Bb", "A", "Eb", "E", "Ab", "B", "Db", "F#", "Gb", "C#", "Cb"};
// Indexed like kMajorKeys, where even index 2k is k sharps and odd index 2k+1 is k flats. For
// example, index 5 is 2 flats, which gives "Bb" major or "Gm" minor.
constexpr std::array<std::string_view, 16> kMinorKeys = {"Am",  "Am",  "Em",  "Dm", "Bm",  "Gm",
                                                         "F#m", "Cm",  "C#m", "Fm", "G#m", "Bbm",
                                                         "D#m", "Ebm", "A#m", "Abm"};

// Indexed by key % 12, starting at c.
constexpr std::array<std::string_view, 12> kSemitones = {"c",  "c#", "d",  "d#", "e",  "f",
                                                         "f#", "g",  "g#", "a",  "a#", "b"};

// Searched in order by metaTypeName and both parse functions. Entries 1 to 9 also serve as the
// named text types.
constexpr std::pair<uint32_t, std::string_view> kMetaTypes[] = {
    {0, "Sequencenumber"}, {1, "Text"},       {2, "Copyright"},      {3, "Trackname"},
    {4, "Instrument"},     {5, "Lyric"},      {6, "Marker"},         {7, "Cuepoint"},
    {8, "Programname"},    {9, "Devicename"}, {32, "Prefixchannel"}, {33, "Prefixport"},
    {47, "Endtrack"},      {81, "Tempo"},     {84, "SMPTE"},         {88, "Meter"},
    {89, "Key"},
};

// Only the named controllers are listed. Any number missing from the list has no name.
constexpr std::pair<uint32_t, std::string_view> kControllerList[] = {
    {0, "bank MSB"},
    {1, "wheel"},
    {2, "breath"},
    {4, "foot"},
    {5, "portamentotime"},
    {6, "data"},
    {7, "volume"},
    {10, "balance"},
    {11, "expression"},
    {12, "effect1"},
    {13, "effect2"},
    {16, "slider1"},
    {17, "slider2"},
    {18, "slider3"},
    {19, "slider4"},
    {32, "bank LSB"},
    {38, "data LSB"},
    {64, "hold"},
    {65, "portamento"},
    {66, "sustenuto"},
    {67, "soft"},
    {68, "legato"},
    {69, "hold2"},
    {70, "sound_variation"},
    {71, "resonance"},
    {72, "sound_release_time"},
    {73, "sound_attack_time"},
    {74, "xg_brightness"},
    {84, "xg_portamento"},
    {91, "reverb"},
    {92, "tremolo"},
    {93, "chorus"},
    {94, "xg_effect4"},
    {95, "phaser_level"},
    {96, "datainc"},
    {97, "datadec"},
    {98, "nrpn LSB"},
    {99, "nrpn MSB"},
    {100, "rpn LSB"},
    {101, "rpn MSB"},
    {120, "allsoundoff"},
    {121, "allcontroloff"},
    {122, "localkeyboard"},
    {123, "allnotesoff"},
    {124, "omnioff"},
    {125, "omnion"},
    {126, "mono"},
    {127, "poly"},
};

// Spreads the list over all 128 controller numbers at compile time. Unlisted numbers keep an empty
// view, so controllerName gives "" for them.
constexpr std::array<std::string_view, 128> kControllers = [] {
  std::array<std::string_view, 128> names{};
  for (const auto& [number, name] : kControllerList) names[number] = name;
  return names;
}();

// The size check comes first, so substr always gets a full prefix to compare.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// The whole of `text` must be an unsigned number from `low` to `high`.
bool parseWholeInRange(std::string_view text, int32_t low, int32_t high, int32_t& value) {
  // The value is written only on success; on failure the caller's value is left as it was.
  int32_t number = -1;
  if (!parseUnsignedWhole(std::string(text), number) || number < low || number > high) {
    return false;
  }
  value = number;
  return true;
}

// Reads an optional '-' and the digits after it, as atoi does. The value is
// held within +-10^12, far beyond any octave that can give a key, so that no
// length of digits overflows.
int64_t readOctave(std::string_view text) {
  size_t pos = 0;
  bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;
  int64_t value = 0;
  for (; pos < text.size() && isAsciiDigit(text[pos]); ++pos) {
    if (value < 1'000'000'000'000) value = value * 10 + (text[pos] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string keySignatureName(int32_t sharpsFlats, int32_t minor) {
  // Widened to 64 bits so that negating INT32_MIN cannot overflow.
  int64_t count = sharpsFlats < 0 ? -int64_t{sharpsFlats} : sharpsFlats;
  if (count <= 7) {
    // For example, -3 gives count 3 and index 2*3+1 = 7, which is "Eb" or "Cm".
    size_t index = 2 * count + (sharpsFlats < 0);
    return std::string(minor != 0 ? kMinorKeys[index] : kMajorKeys[index]);
  }
  // Counts above 7 come out as text, for example 9 sharps minor becomes "9 # m".
  return std::to_string(count) + (sharpsFlats < 0 ? " b " : " # ") + (minor != 0 ? "m" : "");
}

bool parseKeySignatureName(std::string_view text, int32_t& sharpsFlats, int32_t& minor) {
  sharpsFlats = 0;
  minor = 0;
  // A name counts only when the text ends or a blank follows it, so "C#m" is
  // 4 sharps minor and not C# with something after it.
  for (int index = 0; index < 16; ++index) {
    // Index 1 repeats index 0's name, which index 0 already matches.
    if (index == 1) continue;
    for (int isMinor = 0; isMinor <= 1; ++isMinor) {
      std::string_view name = isMinor ? kMinorKeys[index] : kMajorKeys[index];
      if (startsWithNoCase(text, name) &&
          (text.size() == name.size() || isBlank(text[name.size()]))) {
        // Odd indexes are flats, so index 5 becomes -2.
        sharpsFlats = index % 2 == 0 ? index / 2 : -(index / 2);
        minor = isMinor;
        return true;
      }
    }
  }

  size_t pos = 0;
  // This is the numeric form that keySignatureName writes, for example "3 b m", which gives -3 and
  // minor.
  if (text.empty() || !isAsciiDigit(text[0])) return false;
  // Counts up to 2^31 (as flats) fit; anything longer is no key signature.
  int64_t count = 0;
  for (; pos < text.size() && isAsciiDigit(text[pos]); ++pos) {
    count = count * 10 + (text[pos] - '0');
    // 2^31 is still allowed because -2^31 fits as flats. Sharps are held to INT32_MAX below.
    if (count > int64_t{1} << 31) return false;
  }
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  if (pos == text.size() || (text[pos] != '#' && text[pos] != 'b')) return false;
  bool flats = text[pos] == 'b';
  if (!flats && count > INT32_MAX) return false;
  for (++pos; pos < text.size() && isBlank(text[pos]);) ++pos;
  sharpsFlats = static_cast<int32_t>(flats ? -count : count);
  // Anything after the sign other than 'm' or 'M' leaves the key major.
  minor = pos < text.size() && (text[pos] == 'm' || text[pos] == 'M') ? 1 : 0;
  return true;
}

std::string noteName(uint8_t key, int32_t middleOctave) {
  // The octave count shifts by one for every 12 keys. The key's octave relative to kMiddleOctave
  // is moved onto the caller's `middleOctave`.
  int64_t octave = int64_t{middleOctave} + key / 12 - kMiddleOctave;
  return std::string(kSemitones[key % 12]) + std::to_string(octave);
}

int32_t parseNoteName(std::string_view text, int32_t middleOctave) {
  if (text.empty()) return -1;
  // B and H are both the semitone below C, as German names have it.
  constexpr std::string_view kLetters = "CDEFGABH";
  constexpr int kLetterSemitones[] = {0, 2, 4, 5, 7, 9, 11, 11};
  // Only the letter ignores case. The accidentals below are matched in lower case only.
  size_t letter = kLetters.find(asciiUpper(text[0]));
  if (letter == std::string_view::npos) return -1;
  int64_t semitone = kLetterSemitones[letter];
  std::string_view rest = text.substr(1);
  // "is" is tested before "s", and "b"/"s" before "es". For example, "As" is A minus one (key 68
  // at the middle octave) and "Ces" is 59.
  if (rest.starts_with("#")) {
    semitone += 1;
    rest.remove_prefix(1);
  } else if (rest.starts_with("is")) {
    semitone += 1;
    rest.remove_prefix(2);
  } else if (rest.starts_with("b") || rest.starts_with("s")) {
    semitone -= 1;
    rest.remove_prefix(1);
  } else if (rest.starts_with("es")) {
    semitone -= 1;
    rest.remove_prefix(2);
  }
  int64_t octave = middleOctave;
  // Without digits the note lies in `middleOctave`. For example, "C" gives 60, and an octave one
  // below the middle gives 48 plus the semitone.
  if (!rest.empty() && (isAsciiDigit(rest[0]) || rest[0] == '-')) octave = readOctave(rest);
  int64_t key = semitone + 12 * (octave - middleOctave) + 60;
  // Keys outside 0..127, such as "C" far below the middle octave, give -1.
  return key >= 0 && key <= 127 ? static_cast<int32_t>(key) : -1;
}

std::string metaTypeName(uint32_t type) {
  for (const auto& [number, name] : kMetaTypes) {
    if (number == type) return std::string(name);
  }
  return "META" + std::to_string(type);
}

std::string textTypeName(uint32_t type) {
  // Types 10 to 15 have no table name, so they are written "Text10" to "Text15". Any other unnamed
  // type becomes "META" with its number.
  if (type >= 10 && type <= 15) return "Text" + std::to_string(type);
  return metaTypeName(type);
}

bool parseTextTypeName(std::string_view text, int32_t& type) {
  // Types 1 to 9 are the ones with a name of their own. The length is told
  // here first: a dump names a text type on every text line.
  for (const auto& [number, name] : kMetaTypes) {
    // The size comparison is cheap and rejects most names before equalsNoCase is called.
    if (number >= 1 && number <= 9 && name.size() == text.size() && equalsNoCase(text, name)) {
      type = static_cast<int32_t>(number);
      return true;
    }
  }
  // This accepts "Text12" or a bare "12" in the range 1..15. "Text0" and "Text16" fail.
  std::string_view rest = startsWithNoCase(text, "Text") ? text.substr(4) : text;
  if (parseWholeInRange(rest, 1, 15, type)) return true;
  type = -1;
  return false;
}

bool parseMetaTypeName(std::string_view text, int32_t& type) {
  // Text types are tried first. After that, the non-text names and numbers 0..255, with or without
  // "META", are accepted.
  if (parseTextTypeName(text, type)) return true;
  for (const auto& [number, name] : kMetaTypes) {
    if (equalsNoCase(text, name)) {
      type = static_cast<int32_t>(number);
      return true;
    }
  }
  std::string_view rest = startsWithNoCase(text, "META") ? text.substr(4) : text;
  if (parseWholeInRange(rest, 0, 255, type)) return true;
  type = -1;
  return false;
}

std::string controllerName(uint32_t controller) {
  return controller < kControllers.size() ? std::string(kControllers[controller]) : std::string();
}

std::string instrumentName(int32_t channelIndex, int32_t program) {
  // A negative program is treated as program 0.
  if (program < 0) program = 0;
  if (channelIndex < 0 || channelIndex > 15 || program >= kGmProgramCount) return {};
  // Channel index 9 is always named as drums, whatever the program.
  if (channelIndex == 9) return "GM Drums";
  return soundNameMessage(gmProgramShortName(program)).toString();
}

std::string programDisplayName(int32_t program, int32_t channelIndex) {
  if (channelIndex == 9 && program == 0) return "Drums";
  if (channelIndex == 9 || program < 0 || program >= kGmProgramCount) {
    // The number is shown counting from 1 and widened so that INT32_MAX + 1 cannot overflow. For
    // channel index 9, only program 0 gets the name "Drums".
    return std::to_string(int64_t{program} + 1);
  }
  return std::string(gmProgramShortName(program));
}

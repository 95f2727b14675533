#include "midi/xf_chords.h"

#include <array>
#include <string_view>

namespace {

// Indexed by the low nibble of a root byte; empty means no letter.
constexpr std::array<std::string_view, 16> kRootLetters = {"", "C", "D", "E", "F", "G", "A", "B",
                                                           "", "",  "",  "",  "",  "",  "",  ""};

// Indexed by the high nibble of a root byte, from 0 up to 6; 3 is natural.
constexpr std::array<std::string_view, 7> kAccidentals = {"bbb", "bb", "b", "", "#", "##", "###"};

// Indexed by the chord type code. The table of the format lists two more rows,
// 0 "Maj" and 1 "Maj6", behind the first rows of those codes, so they never
// name anything: a major chord is the bare root and code 1 is "6".
constexpr std::array<std::string_view, 35> kChordTypes = {
    "",      "6",       "Maj7",  "Maj7(#11)", "Maj(9)", "Maj7(9)", "Maj6(9)", "aug",      "m",
    "m6",    "m7",      "m7b5",  "m(9)",      "m7(9)",  "m7(11)",  "mMaj7",   "mMaj7(9)", "dim",
    "dim7",  "7",       "7sus4", "7b5",       "7(9)",   "7(#11)",  "7(13)",   "7(b9)",    "7(b13)",
    "7(#9)", "Maj7aug", "7aug",  "1+8",       "1+5",    "sus4",    "1+2+5",   "cc"};

}  // namespace

std::optional<std::string> xfChordName(uint8_t root, uint8_t type) {
  std::string_view letter = kRootLetters[root & 0x0F];
  size_t accidental = root >> 4;
  if (letter.empty() || accidental >= kAccidentals.size() || type >= kChordTypes.size()) {
    return std::nullopt;
  }
  std::string name(letter);
  name += kAccidentals[accidental];
  name += kChordTypes[type];
  return name;
}

std::optional<std::string> xfChordText(std::span<const uint8_t> data) {
  if (data.size() != 7) return std::nullopt;
  std::optional<std::string> chord = xfChordName(data[3], data[4]);
  if (!chord) return std::nullopt;
  std::string text = "chord \"" + *chord + "\"";
  if (data[5] == 0x7F && data[6] == 0x7F) return text;
  // A bass type of 7F with a real bass root names no chord and so fails.
  std::optional<std::string> bass = xfChordName(data[5], data[6]);
  if (!bass) return std::nullopt;
  return text + " basschord \"" + *bass + "\"";
}

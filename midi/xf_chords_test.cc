/*
 * Tests the XF chord naming functions with fixed cases: names joined from the root letter,
 * accidental and type, failures for bad nibbles or type codes, and the chord text with or without
 * a bass, including malformed data.
 */
#include "midi/xf_chords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(XfChordNameTest, JoinsLetterAccidentalAndType) {
  struct Case {
    uint8_t root;
    uint8_t type;
    std::optional<std::string> name;
  };
  // 0x42 splits into low nibble 2 for "D" and high nibble 4 for "#", with type 8 "m", giving
  // "D#m"; low nibble 0 or 8..F, high nibble 7 or more, and type 35 or more all fail.
  const Case kCases[] = {
      {0x31, 0, "C"},
      {0x42, 8, "D#m"},
      {0x27, 19, "Bb7"},
      {0x03, 34, "Ebbbcc"},
      {0x31, 1, "C6"},
      {0x67, 3, "B###Maj7(#11)"},
      {0x16, 33, "Abb1+2+5"},
      {0x54, 28, "F##Maj7aug"},
      {0x35, 27, "G7(#9)"},
      {0x30, 0, std::nullopt},
      {0x38, 0, std::nullopt},
      {0x3F, 0, std::nullopt},
      {0x71, 0, std::nullopt},
      {0xF1, 0, std::nullopt},
      {0x31, 35, std::nullopt},
      {0x31, 0x7F, std::nullopt},
      {0x31, 0xFF, std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(xfChordName(c.root, c.type), c.name)
        << "root " << int{c.root} << " type " << int{c.type};
  }
}

TEST(XfChordTextTest, AddsTheBassUnlessItIsAbsent) {
  struct Case {
    std::vector<uint8_t> data;
    std::optional<std::string> text;
  };
  // Bytes 3 and 4 are the chord, 5 and 6 the bass; a bass root of 7F with a type other than 7F
  // fails because its low nibble F has no letter, and six bytes fail on size.
  const Case kCases[] = {
      {{0x43, 0x7B, 0x01, 0x31, 0x00, 0x7F, 0x7F}, "chord \"C\""},
      {{0x43, 0x7B, 0x01, 0x35, 0x13, 0x33, 0x00}, "chord \"G7\" basschord \"E\""},
      // A bass type of 7F is no chord type once the bass root is real.
      {{0x43, 0x7B, 0x01, 0x31, 0x00, 0x33, 0x7F}, std::nullopt},
      {{0x43, 0x7B, 0x01, 0x31, 0x00, 0x7F, 0x00}, std::nullopt},
      {{0x43, 0x7B, 0x01, 0x30, 0x00, 0x7F, 0x7F}, std::nullopt},
      {{0x43, 0x7B, 0x01, 0x31, 0x00, 0x7F}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(xfChordText(c.data), c.text) << testing::PrintToString(c.data);
  }
}

}  // namespace

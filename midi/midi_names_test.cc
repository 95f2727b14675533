/*
 * Checks each name function of midi_names.h against tables of exact spellings, and checks that the
 * parsers either fill their outputs or reset them on failure. Round-trip tests run names through
 * their parsers across whole value ranges, so printing and reading stay in step. The translator
 * test installs its own global `translator` and puts back null before any expectation, so no later
 * test sees it.
 */
#include "midi/midi_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "kit/text_message.h"

namespace {

// Counts beyond ±7 print the magnitude. INT32_MIN gives "2147483648 b m", so the negation must not
// wrap in 32 bits.
TEST(KeySignatureNameTest, NamesTableKeysAndSpellsOutTheRest) {
  struct Case {
    int32_t sharpsFlats;
    int32_t minor;
    std::string name;
  };
  const Case kCases[] = {
      {0, 0, "C"},
      {0, 1, "Am"},
      {-1, 1, "Dm"},
      {4, 1, "C#m"},
      {-7, 0, "Cb"},
      {7, 0, "C#"},
      {-5, 1, "Bbm"},
      {8, 0, "8 # "},
      {-9, 1, "9 b m"},
      {1000000000, 0, "1000000000 # "},
      {INT32_MIN, 1, "2147483648 b m"},
      // Any minor field but 0 is minor.
      {2, 7, "Bm"},
      {-3, -1, "Cm"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(keySignatureName(c.sharpsFlats, c.minor), c.name) << c.sharpsFlats << " " << c.minor;
  }
}

// Both outputs start at 99, so a failed parse must overwrite them with 0. "2147483648 b" reads as
// INT32_MIN because -2^31 fits, while "2147483648 #" fails because +2^31 does not. A tab ends a
// name ("ABM\tand more") but a comma does not ("Am,").
TEST(KeySignatureNameTest, ParsesNamesAndCounts) {
  struct Case {
    std::string text;
    bool ok;
    int32_t sharpsFlats;
    int32_t minor;
  };
  const Case kCases[] = {
      {"bb", true, -2, 0},
      {"f#m", true, 3, 1},
      {"C#", true, 7, 0},
      {"C#m", true, 4, 1},
      {"Bbm", true, -5, 1},
      {"ABM\tand more", true, -7, 1},
      {"C ", true, 0, 0},
      {"3 b m", true, -3, 1},
      {"8 # ", true, 8, 0},
      {"9 b m", true, -9, 1},
      {"12#M", true, 12, 1},
      {"2# x", true, 2, 0},
      {"2147483648 b", true, INT32_MIN, 0},
      {"Am,", false, 0, 0},
      {"x", false, 0, 0},
      {"12", false, 0, 0},
      {"3 B", false, 0, 0},
      {" 3 #", false, 0, 0},
      {"2147483648 #", false, 0, 0},
      {"99999999999999999999 b", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : kCases) {
    int32_t sharpsFlats = 99;
    int32_t minor = 99;
    EXPECT_EQ(parseKeySignatureName(c.text, sharpsFlats, minor), c.ok) << c.text;
    EXPECT_EQ(sharpsFlats, c.sharpsFlats) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
}

// Covers every table key from -7 to 7 plus the spelled-out extremes INT32_MIN and INT32_MAX, in
// both modes, so each printed form must parse back to the same pair.
TEST(KeySignatureNameTest, EveryNameReadsBack) {
  std::set<int32_t> counts = {INT32_MIN, -1000000000, -9, 8, INT32_MAX};
  for (int32_t n = -7; n <= 7; ++n) counts.insert(n);
  for (int32_t sharpsFlats : counts) {
    for (int32_t minor = 0; minor <= 1; ++minor) {
      std::string name = keySignatureName(sharpsFlats, minor);
      int32_t readSharpsFlats = 99;
      int32_t readMinor = 99;
      EXPECT_TRUE(parseKeySignatureName(name, readSharpsFlats, readMinor)) << name;
      EXPECT_EQ(readSharpsFlats, sharpsFlats) << name;
      EXPECT_EQ(readMinor, minor) << name;
    }
  }
}

// The octave is middleOctave + key / 12 - 5. For key 130 with middle octave 2147483647 that is
// 2147483647 + 10 - 5 = 2147483652, and 130 % 12 = 10 gives "a#". The sum must not wrap. Key 255
// shows that keys above 127 are still named.
TEST(NoteNameTest, NamesSemitoneAndOctave) {
  struct Case {
    uint8_t key;
    int32_t middleOctave;
    std::string name;
  };
  const Case kCases[] = {
      {0, 5, "c0"},  {60, 5, "c5"},   {61, 5, "c#5"},
      {71, 5, "b5"}, {127, 5, "g10"}, {255, 5, "d#21"},
      {60, 4, "c4"}, {0, 0, "c-5"},   {130, 2147483647, "a#2147483652"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(noteName(c.key, c.middleOctave), c.name) << int{c.key} << " " << c.middleOctave;
  }
}

// Expected keys follow semitone + 12 * octave - 12 * middleOctave + 60. "c-" yields 0: a lone
// minus reads as octave 0. "c+1" yields 60: "+" starts no octave, so the middle octave applies.
// "cB5" and "cIs5" yield 60 because accidentals are case-sensitive. "c-1" under middle octave 0
// gives -12 + 60 = 48.
TEST(NoteNameTest, ParsesLettersAccidentalsAndOctaves) {
  struct Case {
    std::string text;
    int32_t middleOctave;
    int32_t key;
  };
  const Case kCases[] = {
      {"c5", 5, 60},
      {"C", 5, 60},
      {"c", 5, 60},
      {"cis5", 5, 61},
      {"c#5", 5, 61},
      {"des5", 5, 61},
      {"Es", 5, 63},
      {"as4", 5, 56},
      {"H3", 5, 47},
      {"B3", 5, 47},
      {"hes", 5, 70},
      {"Bb", 5, 70},
      {"g10", 5, 127},
      {"g#10", 5, -1},
      {"cb0", 5, -1},
      {"c-1", 5, -1},
      {"cb", 5, 59},
      {"c5 tail", 5, 60},
      {"cB5", 5, 60},
      {"cIs5", 5, 60},
      {"c-", 5, 0},
      {"c+1", 5, 60},
      {"x5", 5, -1},
      {"", 5, -1},
      {"#5", 5, -1},
      {"c99999999999999999999", 5, -1},
      {"c-99999999999999999999", 5, -1},
      // Another middle octave moves every written octave, not the keys.
      {"c4", 4, 60},
      {"c", 4, 60},
      {"c5", 4, 72},
      {"c-5", 0, 0},
      {"c-1", 0, 48},
      {"c2147483647", 2147483647, 60},
      {"g2147483652", 2147483647, 127},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(parseNoteName(c.text, c.middleOctave), c.key) << c.text << " " << c.middleOctave;
  }
}

// Every key 0..127 must survive print-then-parse, including under middle octave INT32_MAX, where
// the octave number exceeds 32 bits.
TEST(NoteNameTest, EveryNameReadsBackUnderAnyMiddleOctave) {
  for (int32_t middleOctave : {0, 4, 5, 94, 2147483647}) {
    for (int key = 0; key <= 127; ++key) {
      std::string name = noteName(static_cast<uint8_t>(key), middleOctave);
      EXPECT_EQ(parseNoteName(name, middleOctave), key) << name << " " << middleOctave;
    }
  }
}

// The two namers differ only for types 10..15 ("META10" against "Text10"). From 16 on, both use
// the META form, even for numbers beyond one byte.
TEST(EventTypeNameTest, NamesMetaAndTextTypes) {
  struct Case {
    uint32_t type;
    std::string meta;
    std::string text;
  };
  const Case kCases[] = {
      {0, "Sequencenumber", "Sequencenumber"},
      {1, "Text", "Text"},
      {5, "Lyric", "Lyric"},
      {9, "Devicename", "Devicename"},
      {10, "META10", "Text10"},
      {15, "META15", "Text15"},
      {16, "META16", "META16"},
      {47, "Endtrack", "Endtrack"},
      {84, "SMPTE", "SMPTE"},
      {100, "META100", "META100"},
      {127, "META127", "META127"},
      {4000000000u, "META4000000000", "META4000000000"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(metaTypeName(c.type), c.meta) << c.type;
    EXPECT_EQ(textTypeName(c.type), c.text) << c.type;
  }
}

// Each parse starts from 99, so a failure must store -1. "0" is a meta type but no text type.
// "Text 7" allows a blank after the prefix, yet "Tempo " fails on its trailing blank. The number
// after "Text" is read so that "1e1" gives 10.
TEST(EventTypeNameTest, ParsesTextAndMetaTypes) {
  struct Case {
    std::string text;
    int32_t textType;  // -1: no text type
    int32_t metaType;  // -1: no meta type
  };
  const Case kCases[] = {
      {"LYRIC", 5, 5},       {"text12", 12, 12},  {"Text12", 12, 12},   {"12", 12, 12},
      {"text", 1, 1},        {"Text 7", 7, 7},    {"Text1e1", 10, 10},  {"5", 5, 5},
      {"Text0", -1, -1},     {"Text16", -1, -1},  {"0", -1, 0},         {"META81", -1, 81},
      {"81", -1, 81},        {"tempo", -1, 81},   {"smpte", -1, 84},    {"meta0", -1, 0},
      {"Meta 255", -1, 255}, {"META256", -1, -1}, {"Endtrack", -1, 47}, {"Key", -1, 89},
      {"Tempo ", -1, -1},    {"META-1", -1, -1},  {"", -1, -1},         {"Textx", -1, -1},
  };
  for (const Case& c : kCases) {
    int32_t type = 99;
    EXPECT_EQ(parseTextTypeName(c.text, type), c.textType >= 0) << c.text;
    EXPECT_EQ(type, c.textType) << c.text;
    type = 99;
    EXPECT_EQ(parseMetaTypeName(c.text, type), c.metaType >= 0) << c.text;
    EXPECT_EQ(type, c.metaType) << c.text;
  }
}

// Text types 1..15 and meta types 0..255 are the full ranges the parsers accept, so every printed
// name must read back.
TEST(EventTypeNameTest, EveryNameReadsBack) {
  for (uint32_t type = 1; type <= 15; ++type) {
    int32_t read = -1;
    EXPECT_TRUE(parseTextTypeName(textTypeName(type), read)) << type;
    EXPECT_EQ(read, static_cast<int32_t>(type));
  }
  for (uint32_t type = 0; type <= 255; ++type) {
    int32_t read = -1;
    EXPECT_TRUE(parseMetaTypeName(metaTypeName(type), read)) << type;
    EXPECT_EQ(read, static_cast<int32_t>(type));
  }
}

// Unnamed numbers and numbers past 127 both give an empty text rather than a numbered form.
TEST(ControllerNameTest, NamesTheControllersThatHaveOne) {
  EXPECT_EQ(controllerName(0), "bank MSB");
  EXPECT_EQ(controllerName(3), "");
  EXPECT_EQ(controllerName(38), "data LSB");
  EXPECT_EQ(controllerName(66), "sustenuto");
  EXPECT_EQ(controllerName(72), "sound_release_time");
  EXPECT_EQ(controllerName(127), "poly");
  EXPECT_EQ(controllerName(128), "");
  EXPECT_EQ(controllerName(4000000000u), "");
}

// The text readers take a controller name back to the lowest controller that
// has it, so the names must be distinct.
TEST(ControllerNameTest, FortyEightDistinctNames) {
  // insert(...).second is false for a repeat, flagging the duplicate name. Empty names are skipped
  // because many controllers share them.
  std::set<std::string> names;
  for (uint32_t controller = 0; controller < 128; ++controller) {
    std::string name = controllerName(controller);
    if (!name.empty()) {
      EXPECT_TRUE(names.insert(name).second) << name;
    }
  }
  EXPECT_EQ(names.size(), 48u);
}

// Channel index 9 wins over the program in both functions, except that instrumentName returns
// empty for programs above 127. Program -5 is treated as 0 for the instrument but displayed as -4.
// INT32_MAX + 1 must print as 2147483648, so the addition must not wrap in 32 bits.
TEST(ProgramNameTest, InstrumentAndDisplayNames) {
  struct Case {
    int32_t channelIndex;
    int32_t program;
    std::string instrument;
    std::string display;
  };
  const Case kCases[] = {
      {9, 40, "GM Drums", "41"},
      {9, 0, "GM Drums", "Drums"},
      {0, 0, "GrandPno", "GrandPno"},
      {15, 127, "Gunshot", "Gunshot"},
      {0, 24, "NylonGtr", "NylonGtr"},
      {9, 24, "GM Drums", "25"},
      {0, 128, "", "129"},
      {9, 128, "", "129"},
      {0, 200, "", "201"},
      {16, 0, "", "GrandPno"},
      {-1, 0, "", "GrandPno"},
      {0, -5, "GrandPno", "-4"},
      {9, -5, "GM Drums", "-4"},
      {0, INT32_MAX, "", "2147483648"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(instrumentName(c.channelIndex, c.program), c.instrument)
        << c.channelIndex << " " << c.program;
    EXPECT_EQ(programDisplayName(c.program, c.channelIndex), c.display)
        << c.program << " " << c.channelIndex;
  }
}

// Instrument names go through the installed translator as sound names; the
// listing form of proseout never does.
TEST(ProgramNameTest, OnlyInstrumentNamesAreTranslated) {
  // Prefixes each text with its domain, so a result shows both whether translation ran and under
  // which domain.
  struct Tagging : TextTranslator {
    std::string translate(std::string_view text, std::string_view domain) override {
      return std::string(domain) + ":" + std::string(text);
    }
  } tagging;
  // The translator is cleared before the expectations, so a failing check cannot leave it
  // installed for other tests.
  translator = &tagging;
  std::string instrument = instrumentName(0, 40);
  std::string drums = instrumentName(9, 40);
  std::string display = programDisplayName(40, 0);
  translator = nullptr;
  EXPECT_EQ(instrument, "MIDISOUNDNAMES:Violin");
  EXPECT_EQ(drums, "GM Drums");
  EXPECT_EQ(display, "Violin");
}

}  // namespace

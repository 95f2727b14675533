/*
 * Checks the chord recogniser on lists of texts: names that must pass by their prefix alone, words
 * and edge lengths that must fail, and annotation forms with the inside each one yields.
 */
#include "tools/lyrics/chord_recogniser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ChordNameTest, RecognisesChordNamesByTheirPrefix) {
  // Words such as "Amen" and "Emily" pass because only the root, accidental and first quality
  // token are examined.
  const char* kChords[] = {
      "A",      "Am",    "Dm",    "H7",    "Bb",   "F#m7",       "Cmaj7", "Csus4", "CSUS4",
      "Cis",    "Fis",   "Es",    "As",    "C/E",  "C/anything", "Do",    "Re",    "Lab",
      "Sol#m",  "C m",   "Amen",  "Emily", "Some", "Fame",       "Cmaxi", "Gadd9", "Dminor7th",
      "EbMAJ7", "C13th", "Asus2", "Bdim",  "Caug", "C  /G",
  };
  for (const char* text : kChords) EXPECT_TRUE(isChordName(text)) << text;
}

TEST(ChordNameTest, RejectsWordsThatAreNoChords) {
  const char* kWords[] = {
      "",     "And",    "Baby",   "Cat", "Cs",  "CSUS",
      "Solo", "Mine",   "do",     "C\t", "Am ", "Cm7 and more text",
      "7A",   "Gospel", "QVMIDI", "Hsu", "Cx",
      "Faug",  // "Fa" is a root of its own, and "ug" no quality
  };
  for (const char* text : kWords) EXPECT_FALSE(isChordName(text)) << '"' << text << '"';
  // Sixteen bytes pass while "Cm7 and more text" at seventeen fails on length alone, since both
  // begin with the same chord.
  EXPECT_TRUE(isChordName("Cm7 and more tex"));  // 16 bytes are allowed
}

TEST(AnnotationTest, SplitsTheForms) {
  struct Case {
    const char* text;
    bool annotation;
    const char* inside;
  };
  const Case kCases[] = {
      {"[Am]", true, "Am"},
      {"  [Am]", true, "Am"},
      {"(G7)", true, "G7"},
      {"\"Em\"", true, "Em"},
      {"\"", true, ""},
      {"%D", true, "D"},
      {"%", true, ""},
      {"[]", true, ""},
      {"{C}", true, "C"},
      {"[Am] ", false, ""},
      {"(c) 1999 (x)", false, ""},
      {"{QVMIDI}", false, ""},
      {"{a {QVMIDI} b}", false, ""},
      {"[", false, ""},
      {"", false, ""},
      {"Hello", false, ""},
      {"(C)", true, "C"},  // only the lower-case mark is excluded
  };
  for (const Case& c : kCases) {
    // "unset" makes a case expecting an empty inside fail if `inside` is left untouched.
    std::string inside = "unset";
    EXPECT_EQ(splitAnnotation(c.text, inside), c.annotation) << c.text;
    if (c.annotation) {
      EXPECT_EQ(inside, c.inside) << c.text;
    }
  }
}

}  // namespace

/*
 * Checks that each text escapes to its expected form and decodes back to the same bytes, including
 * incomplete escapes, and that findNamedKind picks the kind whose name is a case-free prefix of
 * the word.
 */
#include "tools/notelist/note_list_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  appendEscapedText(out, text);
  return out;
}

TEST(NoteListFormatTest, EscapesWhatATabSeparatedLineCannotCarry) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain text, 1-2 (ok)!", "plain text, 1-2 (ok)!"},
      {"~", "~126"},
      {"caf\xE9", "caf~233"},
      {"a\tb\nc\rd", "a~009b~010c~013d"},
      {"\"it's\"", "~034it~039s~034"},
      {std::string("nul\0", 4), "nul~000"},
      {"\x7F\xFF", "~127~255"},
      {"", ""},
  };
  // Each expected string is also decoded, so it must give back exactly the original bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.text), c.expected);
    EXPECT_EQ(decodeEscapedText(c.expected), c.text);
  }
}

TEST(NoteListFormatTest, DecodesEveryByteAndLeavesIncompleteEscapesAlone) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(decodeEscapedText(escaped(all)), all);
  EXPECT_EQ(decodeEscapedText("~300"), ",");  // 300 modulo 256
  EXPECT_EQ(decodeEscapedText("~12"), "~12");
  EXPECT_EQ(decodeEscapedText("~1x3~"), "~1x3~");
  // The first tilde has no three digits after it and stays as itself; "~126" then decodes to a
  // tilde.
  EXPECT_EQ(decodeEscapedText("~~126"), "~~");
}

TEST(NoteListFormatTest, FindsKindsByThePrefixOfTheFirstWord) {
  EXPECT_EQ(findNamedKind("Polyaftertouch")->letter, 'A');
  EXPECT_EQ(findNamedKind("aftertouch")->letter, 'a');
  // "ENDTRKS" is longer than "EndTrk", but only its first six letters are compared.
  EXPECT_EQ(findNamedKind("ENDTRKS")->letter, 'E');
  EXPECT_EQ(findNamedKind("Texts")->letter, 't');
  // "Nota" has Note's length but differs in its last letter.
  EXPECT_EQ(findNamedKind("Nota"), nullptr);
  EXPECT_EQ(findNamedKind(""), nullptr);
}

}  // namespace

/*
 * Tests for the string helpers declared in kit/strings.h, grouped by behaviour: number and byte
 * formatting, clamped slicing, ASCII-only trimming and case folding, case-blind search, splitting,
 * replacement, escaping, and line handling. Table-driven tests loop over a local Case array and
 * print the failing input next to each expectation. The escaping tests check that every one of the
 * 256 byte values survives a round trip. unescapeTextTo is also compared against
 * unescapeByteByByte, a local decoder that reads one byte at a time, on thousands of random texts,
 * with a guard region that would show a write past the input's length.
 */
#include "kit/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

// With width 0 the width is picked automatically as the smallest of 2, 4 or 8 digits that holds
// the value. For example, 300 is 0x12C, which needs three digits and so becomes "012C". Negative
// values always print as their 8-digit 32-bit form. A larger width pads with zeros, as 5 with
// width 3 gives "005". A width that is too small or negative never cuts digits.
TEST(StringsTest, FormatsHexWithAutomaticAndFixedWidth) {
  struct Case {
    int32_t value;
    int32_t width;
    const char* expected;
  };
  const Case kCases[] = {
      {0, 0, "00"},
      {10, 0, "0A"},
      {255, 0, "FF"},
      {256, 0, "0100"},
      {300, 0, "012C"},
      {65535, 0, "FFFF"},
      {65536, 0, "00010000"},
      {70000, 0, "00011170"},
      {-1, 0, "FFFFFFFF"},
      {-1, 2, "FFFFFFFF"},
      {5, 3, "005"},
      {0x1234, 2, "1234"},
      {INT32_MIN, -5, "80000000"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(toHex(c.value, c.width), c.expected) << c.value << " width " << c.width;
  }
  // The value is written as -2147483647 - 1 because 2147483648 does not fit in an int literal, so
  // the most negative int cannot be written directly.
  EXPECT_EQ(toDecimal(-2147483647 - 1), "-2147483648");
}

// bytesToHex joins uppercase byte pairs with single spaces, with no space at the end. zeroPad and
// padRightTo10 only ever lengthen a text and never cut it.
TEST(StringsTest, FormatsBytesAndPadding) {
  const uint8_t bytes[] = {0x41, 0x10, 0xFF};
  EXPECT_EQ(bytesToHex(std::span(bytes, 2)), "41 10");
  EXPECT_EQ(bytesToHex(std::span(bytes, 3)), "41 10 FF");
  EXPECT_EQ(bytesToHex({}), "");
  EXPECT_EQ(zeroPad("7", 3), "007");
  EXPECT_EQ(zeroPad("1234", 3), "1234");
  EXPECT_EQ(padRightTo10("abc"), "abc       ");
  EXPECT_EQ(padRightTo10("abcdefghijkl"), "abcdefghijkl");
}

TEST(StringsTest, SlicesAtTheEdges) {
  // A count of -1 means "to the end".
  EXPECT_EQ(midText("abc", 1, -1), "bc");
  EXPECT_EQ(midText("abc", 5, 1), "");
  EXPECT_EQ(midText("abc", 3, 1), "");
  // A negative start is raised to 0 and the count is kept, so 2 bytes from the start give "ab"
  // rather than "".
  EXPECT_EQ(midText("abc", -2, 2), "ab");
  EXPECT_EQ(midText("abc", 1, 10), "bc");
  EXPECT_EQ(leftText("abc", 2), "ab");
  EXPECT_EQ(rightText("abc", 5), "abc");
  EXPECT_EQ(rightText("abc", 2), "bc");
  // rightText with a count above the length returns the whole text, and a count of 0 returns
  // nothing.
  EXPECT_EQ(rightText("abc", 0), "");
  EXPECT_EQ(beforeLast("a.b.c", "."), "a.b");
  EXPECT_EQ(beforeLast("abc", "."), "abc");
  EXPECT_TRUE(startsWith("abc", "ab"));
  // An empty prefix counts as no match, even on an empty text, unlike
  // std::string_view::starts_with.
  EXPECT_FALSE(startsWith("abc", ""));
  EXPECT_FALSE(startsWith("", ""));
  EXPECT_FALSE(startsWith("ab", "abc"));
  EXPECT_EQ(stringFromCText(nullptr), "");
  // stringFromBuffer stops at the first NUL inside the given length, or at the length itself. A
  // null buffer gives "".
  EXPECT_EQ(stringFromBuffer("ab\0cd", 5), "ab");
  EXPECT_EQ(stringFromBuffer("abcd", 3), "abc");
  EXPECT_EQ(stringFromBuffer(nullptr, 3), "");
}

// Each of space, tab, CR, LF, VT and FF is removed. The 0xA0 byte is kept at both ends. The two
// flags choose the leading and the trailing side separately.
TEST(StringsTest, TrimsOnlyAsciiBlanks) {
  std::string text = " \t\r\n\v\f ";
  trim(text);
  EXPECT_EQ(text, "");
  text = "\xA0 x \xA0";
  trim(text);
  EXPECT_EQ(text, "\xA0 x \xA0");
  text = "  x  ";
  trim(text, true, false);
  EXPECT_EQ(text, "x  ");
  trim(text, false, true);
  EXPECT_EQ(text, "x");
}

// Only the bytes 'a'..'z' and 'A'..'Z' change case. The two high bytes are left alone, so they
// still differ after folding. equalsNoCaseAscii treats two nulls as equal and a null against any
// text as unequal.
TEST(StringsTest, FoldsOnlyAsciiCase) {
  std::string text = "Ab\xC4\xE4z";
  toUpperInPlace(text);
  EXPECT_EQ(text, "AB\xC4\xE4Z");
  toLowerInPlace(text);
  EXPECT_EQ(text, "ab\xC4\xE4z");
  EXPECT_TRUE(equalsNoCase("ABC", "abc"));
  EXPECT_FALSE(equalsNoCase("abc", "abcd"));
  EXPECT_TRUE(equalsNoCase("", ""));
  EXPECT_FALSE(equalsNoCaseAscii("\xC4", "\xE4"));
  EXPECT_TRUE(equalsNoCaseAscii("Yes", "YES"));
  EXPECT_FALSE(equalsNoCaseAscii("YES", "YE"));
  EXPECT_TRUE(equalsNoCaseAscii(nullptr, nullptr));
  EXPECT_FALSE(equalsNoCaseAscii("a", nullptr));
  // isNotNo compares with case: only the exact lowercase "no" gives false.
  EXPECT_FALSE(isNotNo("no"));
  EXPECT_TRUE(isNotNo("No"));
}

TEST(StringsTest, SearchesWithoutCase) {
  // findNoCase takes the needle first and returns an index or -1. A start of 4 skips the "lo" at
  // 3, so the next one, at 9, is found.
  EXPECT_EQ(findNoCase("LO", "hello hello", 0), 3);
  EXPECT_EQ(findNoCase("lo", "hello hello", 4), 9);
  // A negative start still finds the "lo" at 3, while a start equal to the text's length finds
  // nothing.
  EXPECT_EQ(findNoCase("lo", "hello", -4), 3);
  EXPECT_EQ(findNoCase("lo", "hello", 5), -1);
  EXPECT_EQ(findNoCase("x", "hello", 0), -1);
  EXPECT_TRUE(containsNoCase("ELL", "hello"));
  EXPECT_FALSE(containsNoCase("x", ""));

  const char* text = "Karaoke KAR file";
  // findTextNoCase returns a pointer into the text, not an index. In "Karaoke", 'e' sits at offset
  // 6, so "e k" matches "e K" there. An empty needle or a null text gives nullptr.
  EXPECT_EQ(findTextNoCase(text, "kar"), text);
  EXPECT_EQ(findTextNoCase(text, "e k"), text + 6);
  EXPECT_EQ(findTextNoCase(text, "filex"), nullptr);
  EXPECT_EQ(findTextNoCase(text, ""), nullptr);
  EXPECT_EQ(findTextNoCase(nullptr, "a"), nullptr);

  // When the wanted text appears more than once, the first of the case-blind duplicates wins.
  EXPECT_EQ(indexOfNoCase({"one", "Two", "two"}, "TWO"), 1);
  EXPECT_EQ(indexOfNoCase({"one"}, "three"), -1);

  const char* word = "ab_1-c d";
  // Letters and digits count as word characters. Without extras the scan stops at '_' (offset 2).
  // With "_-" it runs to the space at offset 6.
  EXPECT_EQ(skipWordChars(word, nullptr), word + 2);
  EXPECT_EQ(skipWordChars(word, "_-"), word + 6);
  EXPECT_EQ(skipWordChars(nullptr, "_"), nullptr);
}

TEST(StringsTest, SplitsKeepingEmptyPieces) {
  struct Case {
    const char* text;
    const char* separator;
    Pieces expected;
  };
  const Case kCases[] = {
      {"a,b,", ",", {"a", "b", ""}}, {"", ",", {}},
      {",", ",", {"", ""}},          {"a,,b", ",", {"a", "", "b"}},
      {"a::b", "::", {"a", "b"}},    {"abc", "", {"abc"}},
  };
  for (const Case& c : kCases) {
    // The vector starts with a stale entry to show that split replaces its contents instead of
    // appending to them.
    Pieces pieces = {"stale"};
    split(c.text, c.separator, pieces);
    EXPECT_EQ(pieces, c.expected) << "'" << c.text << "'";
  }
  // left and right start non-empty, so the failed split below shows that it clears both. A
  // successful split cuts only at the first "=".
  std::string left = "x", right = "y";
  EXPECT_TRUE(splitAtFirst("key=val=x", "=", left, right));
  EXPECT_EQ(left, "key");
  EXPECT_EQ(right, "val=x");
  EXPECT_FALSE(splitAtFirst("key", "=", left, right));
  EXPECT_EQ(left, "");
  EXPECT_EQ(right, "");
}

TEST(StringsTest, SplitsTokensWithoutEmptyOnes) {
  Pieces tokens;
  // An empty delimiter list uses a default set that at least splits on comma, space and semicolon.
  // Empty tokens such as the one between ";;" are dropped.
  splitTokens(tokens, "a, b;;c", "");
  EXPECT_EQ(tokens, (Pieces{"a", "b", "c"}));
  // The high byte listed as a delimiter does not split "x\xE4y", which comes back as one token
  // with the spaces gone.
  splitTokens(tokens, "  x\xE4y  ", " \xE4");
  EXPECT_EQ(tokens, (Pieces{"x\xE4y"}));
  splitTokens(tokens, ";;", ";");
  EXPECT_EQ(tokens, Pieces{});
}

TEST(StringsTest, ReplacesWithoutRescanning) {
  // The scan never rereads replaced output. "aaaa" becomes "aa" in one pass, not "a", and a
  // replacement that contains the search text does not loop. An empty search text changes nothing.
  EXPECT_EQ(replaceAll("aaaa", "aa", "a"), "aa");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(replaceAll("a.b.c", ".", ".."), "a..b..c");
}

TEST(StringsTest, EscapesSpecialAndForeignBytes) {
  // escapeText uses letter escapes for tab and NUL and uppercase \xHH for other escaped bytes.
  // Characters listed in the second argument are escaped too. Quote, apostrophe and backslash get
  // their letter forms, while the comma gets \x2C. VT, FF and the two high bytes 0xE4 and 0xDF are
  // kept as they are.
  EXPECT_EQ(escapeText("\t"), "\\t");
  EXPECT_EQ(escapeText(std::string("a\0b", 3)), "a\\0b");
  EXPECT_EQ(escapeText("\x85"), "\\x85");
  EXPECT_EQ(escapeText("a,b", ","), "a\\x2Cb");
  EXPECT_EQ(escapeText("\"'\\", "\"'\\"), "\\\"\\'\\\\");
  EXPECT_EQ(escapeText("\xE4\xDF \x01\x7F"), "\xE4\xDF \\x01\\x7F");
  EXPECT_EQ(escapeText("\v\f"), "\v\f");
}

TEST(StringsTest, EscapesControlBytesForMessages) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Unlike escapeText, NUL becomes \x00 here. Bytes below 0x20, and 0x7F, are escaped, while a
  // backslash is not doubled.
  const Case kCases[] = {
      {"\t\r\n", "\\t\\r\\n"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      // Everything else stays: printable ASCII, a backslash, high bytes.
      {"C:\\x \xE4\xFF~", "C:\\x \xE4\xFF~"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(escapeControlBytes(c.text), c.expected) << c.expected;
  }
}

// Runs of bytes that stand for themselves are copied at once: a text is
// escaped as its bytes are one at a time, whatever stands beside them.
TEST(StringsTest, EscapesATextAsItsBytesOneAtATime) {
  // Each of the 256 byte values is placed between plain letters and braces. With the extras below,
  // the bytes next to it are escaped too, so each run of copied bytes both starts and stops beside
  // an escape.
  std::string text;
  for (int b = 0; b < 256; ++b) text += "ab" + std::string(1, static_cast<char>(b)) + "{x}";
  for (const char* extra : {"", "{}", ",;x"}) {
    std::string byteByByte;
    // This is the reference: each byte escaped on its own, which no neighbour can affect.
    for (char c : text) byteByByte += escapeText(std::string_view(&c, 1), extra);
    EXPECT_EQ(escapeText(text, extra), byteByByte) << "extra '" << extra << "'";
  }
}

TEST(StringsTest, UnescapesAndLeavesUnknownEscapes) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // An escape that cannot be read stays as written, backslash included. That covers an unknown
  // letter, \x with fewer than two hex digits, a non-hex digit, or a backslash at the end. \X and
  // hex digits of either case are accepted.
  const Case kCases[] = {
      {"\\q", "\\q"},           {"\\x4", "\\x4"},
      {"\\x41", "A"},           {"\\X4a", "J"},
      {"\\xG1", "\\xG1"},       {"a\\", "a\\"},
      {"\\n\\r\\t", "\n\r\t"},  {"\\0", std::string(1, '\0')},
      {"\\\"\\'\\\\", "\"'\\"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(unescapeText(c.text), c.expected) << c.text;
  }
}

TEST(StringsTest, EscapingRoundTripsEveryByte) {
  std::string all;
  // The 9-byte tail is split as "\0" "12..." so that "\012" is not read as one octal escape. It
  // needs the explicit length 9 because it begins with a NUL.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Adjacent escapes that could be misread: "\0" before digits, "\\" before 'x'.
  all += std::string(
      "\0"
      "12\\x41\\",
      9);
  // These extras make escapeText also escape 'x', backslash and '0', which are the bytes that
  // build escape sequences themselves.
  for (const char* extra : {"", ",;", "x\\0"}) {
    EXPECT_EQ(unescapeText(escapeText(all, extra)), all) << "extra '" << extra << "'";
  }
}

// The decoding rule read a byte at a time, with line feeds left out first
// where `dropLineFeeds` says so.
std::string unescapeByteByByte(std::string_view escaped, bool dropLineFeeds) {
  // Line feeds are dropped before decoding, so an escape split by a line feed joins up again. For
  // example, backslash, line feed, 'n' decodes as one line feed.
  std::string text;
  for (char c : escaped) {
    if (!dropLineFeeds || c != '\n') text += c;
  }
  // ORing 0x20 maps 'A'..'F' onto 'a'..'f' and leaves digits as they are. For example, 'C' (0x43)
  // becomes 'c' and so 12. The range check rejects bytes such as 0x10, which would fold to '0'.
  auto hexValue = [](char c) {
    const size_t at = std::string_view("0123456789abcdef").find(static_cast<char>(c | 0x20));
    return c >= '0' && c <= 'f' && at != std::string_view::npos ? static_cast<int>(at) : -1;
  };
  const std::string_view letters("\"'\\nrt0");
  // This table runs parallel to letters: letter k decodes to bytes[k]. It needs the explicit
  // length 7 because its last byte is a NUL.
  const std::string_view bytes("\"'\\\n\r\t\0", 7);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t left = text.size() - i - 1;
    // The letter is looked up only when a byte follows. A trailing backslash has none and is
    // copied as is.
    const size_t letter = left >= 1 ? letters.find(text[i + 1]) : std::string_view::npos;
    if (text[i] != '\\' || left == 0) {
      out += text[i];
    } else if (letter != std::string_view::npos) {
      out += bytes[letter];
      // This skips the escape letter. Together with the loop's ++i, two bytes are consumed.
      i += 1;
    } else if ((text[i + 1] == 'x' || text[i + 1] == 'X') && left >= 3 &&
               hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
      // Both digits must be hex, and the value is high * 16 + low. For example, "\x4a" gives 4 *
      // 16 + 10 = 74, which is 'J'. Adding 3 skips the 'x' and both digits.
      out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      i += 3;
    } else {
      // Only the backslash is emitted, and decoding goes on at the next byte. So "\q" gives "\q"
      // and "\x4" gives "\x4".
      out += '\\';
    }
  }
  return out;
}

// Texts dense with escapes of every kind, whole and broken, runs of every
// length between them and line feeds anywhere: decoded as the rule reads
// them a byte at a time, and nothing written past the text's own length.
TEST(StringsTest, UnescapesLongTextsAsTheRuleReadsThemByteByByte) {
  // A fixed seed makes every run, and so every failure, repeat exactly.
  std::mt19937 random(31);
  // The pieces mix whole and broken escapes, a lone backslash that joins whatever piece follows,
  // CR and LF, and a 20-byte plain run that lets copied stretches cross run boundaries.
  const std::string pieces[] = {"\\x41",
                                "\\X7e",
                                "\\xC3\\xa9",
                                "\\x4",
                                "\\xG1",
                                "\\n",
                                "\\t",
                                "\\\\",
                                "\\\"",
                                "\\'",
                                "\\0",
                                "\\q",
                                "\\",
                                "\n",
                                "\r\n",
                                "word ",
                                "x41",
                                "a",
                                "0123456789abcdef0123"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t count = random() % 40;
    for (size_t i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    for (bool dropLineFeeds : {true, false}) {
      // Decoding never yields more bytes than it reads, so the first text.size() bytes are enough.
      // The 16 '#' bytes after them must come back untouched.
      std::string out(text.size() + 16, '#');
      const size_t written = unescapeTextTo(text, out.data(), dropLineFeeds);
      // Comparing the tail catches any byte written past the input's length before the output is
      // cut to the count that unescapeTextTo returned.
      EXPECT_EQ(out.substr(text.size()), std::string(16, '#')) << escapeControlBytes(text);
      out.resize(written);
      EXPECT_EQ(out, unescapeByteByByte(text, dropLineFeeds)) << escapeControlBytes(text);
    }
  }
}

TEST(StringsTest, UnescapesLeavingLineFeedsOutAsIfTheyWereNeverThere) {
  // Escapes at the edges of the 16-byte runs, a backslash last, and short
  // or broken hex escapes: line feeds put anywhere, one or two at a time,
  // read as the text without them.
  const std::string texts[] = {
      "0123456789abcd\\x41\\x4a0123456789abcdef\\t\\q\\\\\\\"end\\",
      "\\x4\\xG1\\X7e\\0\\n\\r\\'",
  };
  // "\x4" and "\xG1" stay as written, "\X7e" decodes, and "\0" gives a NUL. That NUL is why the
  // expected string needs its explicit length 12.
  EXPECT_EQ(unescapeText(texts[1]), std::string("\\x4\\xG1~\0\n\r'", 12));
  for (const std::string& text : texts) {
    const std::string expected = unescapeText(text);
    // at runs up to text.size(), so line feeds are also put after a trailing backslash.
    for (size_t at = 0; at <= text.size(); ++at) {
      for (const char* feeds : {"\n", "\n\n"}) {
        std::string withFeeds = text;
        withFeeds.insert(at, feeds);
        // A third line feed goes halfway into the rest of the text. For example, with a 20-byte
        // text, one feed at 4 gives 21 bytes, and the feed goes in at 21 - 8 = 13.
        withFeeds.insert(withFeeds.size() - (text.size() - at) / 2, "\n");
        std::string out(withFeeds.size(), '?');
        out.resize(unescapeTextTo(withFeeds, out.data(), true));
        EXPECT_EQ(out, expected) << escapeControlBytes(withFeeds);
      }
    }
    std::string kept(text.size() + 1, '?');
    // With dropLineFeeds false, the line feed is decoded as a plain byte and kept.
    kept.resize(unescapeTextTo(text + "\n", kept.data(), false));
    EXPECT_EQ(kept, expected + "\n");
  }
}

TEST(StringsTest, HandlesLines) {
  // CRLF, a lone CR and a lone LF each become one given ending. So "\r\r\n\n" holds three line
  // ends: CR, CRLF and LF.
  EXPECT_EQ(normaliseLineEnds("a\r\nb\rc\nd", "\n"), "a\nb\nc\nd");
  EXPECT_EQ(normaliseLineEnds("\r\r\n\n", "<>"), "<><><>");
  EXPECT_EQ(normaliseLineEnds("", "\n"), "");

  std::string line;
  size_t position = 0;
  // nextLine returns each line with its ending and moves position past it. It returns false once
  // position reaches the end. splitLines also keeps endings, so a blank line is its own "\n"
  // piece.
  ASSERT_TRUE(nextLine("a\nb", line, position));
  EXPECT_EQ(line, "a\n");
  ASSERT_TRUE(nextLine("a\nb", line, position));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(nextLine("a\nb", line, position));

  Pieces lines;
  splitLines("x\r\n\ny", lines);
  EXPECT_EQ(lines, (Pieces{"x\r\n", "\n", "y"}));
}

}  // namespace

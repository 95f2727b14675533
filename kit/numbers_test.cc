/*
 * Checks the cursor readers and whole-text forms of kit/numbers.h through tables where each row
 * gives a text, whether the reader succeeds, the value it leaves and how far the cursor moved, so
 * results and put-back rules are pinned together. Outputs are preset to a sentinel (-7, 42 or the
 * opposite boolean), so a reader that skips writing its output is caught. Number lists are checked
 * by probing 0..70 in a set that starts as 50-60, which shows that the reader replaces the set.
 * The whole-text forms come last, tested on trailing text and on the value they leave on failure.
 */
#include "kit/numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs a cursor reader over `text` and reports where the cursor stopped.
template <typename Reader>
ptrdiff_t stopOf(const char* text, Reader reader) {
  const char* cursor = text;
  // The reader's result is dropped; only the cursor offset is returned.
  reader(cursor);
  return cursor - text;
}

TEST(NumbersTest, ReadsUnsignedWithLimitsAndExponents) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
    ptrdiff_t stop;  // where the cursor ends up
  };
  // Worked limits: "214748364e1" is 214748364 * 10 = 2147483640, still within range, while
  // "2147483648" is one past it and puts the cursor back to 0. "e5" has no digit but its exponent
  // is consumed, so the cursor stops at 2; in "7e" the exponent has no digit, so the cursor stops
  // after the 7.
  const Case kCases[] = {
      {"12", true, 12, 2},
      {" 12 ", true, 12, 3},
      {"12x", true, 12, 2},
      {"1e3", true, 1000, 3},
      {"15e-1", true, 1, 5},
      {"1E+2", true, 100, 4},
      {"2147483647", true, 2147483647, 10},
      {"214748364e1", true, 2147483640, 11},
      {"2147483648", false, 0, 0},
      {"4294967296", false, 0, 0},
      {"5000000000", false, 0, 0},
      {"3e9", false, 0, 0},
      {" ", false, 0, 0},
      {"", false, 0, 0},
      {"e5", false, 0, 2},
      {" x", false, 0, 1},
      {"+5", false, 0, 0},
      {"-5", false, 0, 0},
      {"7e", true, 7, 1},
      {"7e-", true, 7, 1},
      // Huge exponents end at once with a defined result.
      {"0e9999999999", true, 0, 12},
      {"1e99999999999999999999", false, 0, 0},
      {"5e-99999999999999999999", true, 0, 23},
  };
  for (const Case& c : kCases) {
    const char* cursor = c.text;
    // The sentinel is -7, so rows expecting 0 show that a failure overwrites the value.
    int32_t value = -7;
    EXPECT_EQ(parseUnsigned(cursor, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.stop) << c.text;
  }
  // A null cursor is refused and still zeroes the value.
  const char* cursor = nullptr;
  int32_t value = 5;
  EXPECT_FALSE(parseUnsigned(cursor, value));
  EXPECT_EQ(value, 0);
}

TEST(NumbersTest, ReadUnsignedNumberStoresOnlyOnSuccess) {
  const char* cursor = "x";
  int32_t value = 42;
  EXPECT_FALSE(readUnsignedNumber(cursor, value));
  EXPECT_EQ(value, 42);
  cursor = "17";
  EXPECT_TRUE(readUnsignedNumber(cursor, value));
  EXPECT_EQ(value, 17);
}

TEST(NumbersTest, ReadsExponentOnlyWithDigits) {
  int64_t exponent = 9;
  // "e" alone has no digit, so the cursor stays at 0 and 9 becomes 0; "E-12x" consumes four bytes
  // and stops at 'x'.
  EXPECT_EQ(stopOf("e", [&](const char*& c) { readExponent(c, exponent); }), 0);
  EXPECT_EQ(exponent, 0);
  EXPECT_EQ(stopOf("E-12x", [&](const char*& c) { readExponent(c, exponent); }), 4);
  EXPECT_EQ(exponent, -12);
}

TEST(NumbersTest, ReadsDecimalsInTheCLocaleOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    ptrdiff_t stop;
  };
  // "1e400" overflows a double, so it fails with the cursor back at 0; "1e-400" underflows to 0.0,
  // yet succeeds and consumes all six bytes.
  const Case kCases[] = {
      {"1.5", true, 1.5, 3},    {".5", true, 0.5, 2},
      {"1.", true, 1.0, 2},     {" 2.5e2x", true, 250.0, 6},
      {"3,5", true, 3.0, 1},    // a comma is never a decimal point
      {"0x1p3", true, 0.0, 1},  // no hexadecimal floats
      {"1e", true, 1.0, 1},     {".", false, 0, 0},
      {" ", false, 0, 0},       {"-1", false, 0, 0},
      {"inf", false, 0, 0},     {"1e400", false, 0, 0},
      {"1e-400", true, 0.0, 6}, {"0.0000001e-400", true, 0.0, 14},
  };
  for (const Case& c : kCases) {
    const char* cursor = c.text;
    double value = -7;
    EXPECT_EQ(readDecimalNumber(cursor, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.stop) << c.text;
  }
}

TEST(NumbersTest, ReadsHexWithoutSkippingBlanks) {
  int32_t value = 0;
  // No blanks are skipped here, so " 1f" below fails at once.
  const char* cursor = "1fZ";
  EXPECT_TRUE(readHexNumber(cursor, value));
  EXPECT_EQ(value, 31);
  EXPECT_EQ(*cursor, 'Z');
  cursor = " 1f";
  EXPECT_FALSE(readHexNumber(cursor, value));
  // Eight F digits fill all 32 bits and give -1; of "123456789" only the last eight digits
  // survive, giving 0x23456789.
  cursor = "FFFFFFFF";
  EXPECT_TRUE(readHexNumber(cursor, value));
  EXPECT_EQ(value, -1);
  cursor = "123456789";
  EXPECT_TRUE(readHexNumber(cursor, value));
  EXPECT_EQ(value, 0x23456789);
}

TEST(NumbersTest, ReadsBooleanWordsAndNumbers) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
    ptrdiff_t stop;
  };
  // "7" and "1e2" (that is, 100) count as true because they are nonzero numbers; "0x" reads only
  // the 0. "on" and "y" are neither a listed word nor a number. In "yes\xA0" the byte from 0x80 up
  // ends the word after three bytes.
  const Case kCases[] = {
      {"yes", true, true, 3},
      {"Yes", true, true, 3},
      {"ja", true, true, 2},
      {"TRUE", true, true, 4},
      {"1", true, true, 1},
      {"7", true, true, 1},
      {"1e2", true, true, 3},
      {" no ", true, false, 3},
      {"nein", true, false, 4},
      {"0", true, false, 1},
      {"FALSE", true, false, 5},
      {"0x", true, false, 1},
      {"on", false, false, 0},
      {"y", false, false, 0},
      {"", false, false, 0},
      {"  ", false, false, 0},
      {"maybe", false, false, 0},
      {"yes\xA0", true, true, 3},
      // Only 19 bytes are compared as a word; the number reader takes the rest.
      {"0000000000000000000000001", true, true, 25},
  };
  for (const Case& c : kCases) {
    const char* cursor = c.text;
    // Each row starts from the opposite of the expected value, so a reader that never writes fails
    // the check.
    bool value = !c.value;
    EXPECT_EQ(parseBool(cursor, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.stop) << c.text;
  }
}

// Only members in 0..limit are seen; negative or larger members are invisible to this probe.
std::vector<int32_t> membersUpTo(const NumberSet& set, int32_t limit) {
  std::vector<int32_t> members;
  for (int32_t n = 0; n <= limit; ++n) {
    if (set.contains(n)) members.push_back(n);
  }
  return members;
}

TEST(NumbersTest, ReadsNumberLists) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int32_t> members;
    ptrdiff_t stop;
  };
  // "1,3-x" fails as a whole and returns the cursor to 0 although "1" had been read. In " 4 - 6 ,"
  // the trailing comma is consumed, giving a stop of 8. In "1,x" the cursor stops after "1," at 2.
  const Case kCases[] = {
      {"1-3, 5;7 9", true, {1, 2, 3, 5, 7, 9}, 10},
      {" 4 - 6 ,", true, {4, 5, 6}, 8},
      {"5-3", true, {}, 3},
      {"3,1-2,2", true, {1, 2, 3}, 7},
      {"3-", false, {}, 0},
      {"1,3-x", false, {}, 2},
      {"", false, {}, 0},
      {"x", false, {}, 0},
      {"1,x", true, {1}, 2},
      // A failed item leaves the cursor at its start, even after an exponent.
      {"1,e5", true, {1}, 2},
  };
  for (const Case& c : kCases) {
    const char* cursor = c.text;
    // The preset range 50-60 never shows up in the expected members, even for failing rows, so the
    // reader discards earlier contents.
    NumberSet set(std::vector<NumberSet::Range>{{50, 60}});
    EXPECT_EQ(parseNumberList(cursor, set), c.ok) << c.text;
    EXPECT_EQ(membersUpTo(set, 70), c.members) << c.text;
    EXPECT_EQ(cursor - c.text, c.stop) << c.text;
  }
}

// 0 is adjacent to 1, so "1-2147483647, 0" merges into one range 0..2147483647.
TEST(NumbersTest, KeepsHugeRangesAsIntervals) {
  NumberSet set;
  ASSERT_TRUE(parseNumberListWhole("1-2147483647, 0", set));
  ASSERT_EQ(set.ranges().size(), 1u);
  EXPECT_EQ(set.min(), 0);
  EXPECT_EQ(set.max(), 2147483647);
  EXPECT_TRUE(set.contains(2000000000));

  // 21 touches 10-20, and both it and 30 fall inside 1-2000000000, so one range remains; the next
  // list then gives 3-5, 7 and 9.
  ASSERT_TRUE(parseNumberListWhole("10-20 30 21 1-2000000000", set));
  EXPECT_EQ(set.ranges().size(), 1u);
  ASSERT_TRUE(parseNumberListWhole("9 7 3-4 5", set));
  ASSERT_EQ(set.ranges().size(), 3u);
  EXPECT_EQ(set.ranges()[0].first, 3);
  EXPECT_EQ(set.ranges()[0].last, 5);
  EXPECT_FALSE(set.contains(6));
  EXPECT_FALSE(set.contains(-1));
}

TEST(NumbersTest, WholeTextFormsRejectTrailingText) {
  int32_t value = 0;
  EXPECT_TRUE(parseUnsignedWhole(" 12 ", value));
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(parseUnsignedWhole("12a", value));
  EXPECT_EQ(value, 12);  // a number was read
  EXPECT_FALSE(parseUnsignedWhole("a", value));
  EXPECT_EQ(value, -1);
  EXPECT_FALSE(parseUnsignedWhole("", value));
  // A text with an embedded zero byte must fail even though its first part "1" would pass on its
  // own.
  EXPECT_FALSE(parseUnsignedWhole(std::string("1\0"
                                              "2",
                                              3),
                                  value));

  struct SignedCase {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Blanks may follow the sign ("- 5"), but only one sign is read, so "--5" fails; a lone "-" also
  // fails.
  const SignedCase kSigned[] = {
      {"-5", true, -5},   {"+5", true, 5}, {"- 5", true, -5}, {"12 ", true, 12},
      {"12a", false, -1}, {"", false, -1}, {"-", false, -1},  {"--5", false, -1},
  };
  for (const SignedCase& c : kSigned) {
    EXPECT_EQ(parseSignedWhole(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }

  // The preset 5 makes visible that a failed decimal read leaves 0.
  double decimal = 5;
  EXPECT_TRUE(parseDecimalWhole(" 1.25 ", decimal));
  EXPECT_EQ(decimal, 1.25);
  EXPECT_FALSE(parseDecimalWhole("1.25x", decimal));
  EXPECT_EQ(decimal, 0);

  NumberSet set;
  EXPECT_FALSE(parseNumberListWhole("1,x", set));
  EXPECT_FALSE(parseNumberListWhole("", set));
  // The trailing ';' is consumed as a separator, so no text remains after the list.
  EXPECT_TRUE(parseNumberListWhole("1-3;", set));
}

}  // namespace

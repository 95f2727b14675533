// Readers of numbers, booleans and number lists that work at a cursor into a
// zero-terminated text, and whole-text forms built on them. Options, settings
// values and every numeric field of the text formats are read through these,
// so their rules (blanks, exponents, limits, boolean words) are what users see.
//
// A cursor is a `const char*` passed by reference; a reader moves it past
// what it consumed. Blanks are those of kit/strings.h; bytes from 0x80 up end
// every scan. None of the readers prints or throws.
#ifndef KIT_NUMBERS_H_
#define KIT_NUMBERS_H_

#include <cstdint>
#include <string>
#include <vector>

// A set of integers kept as sorted, disjoint, non-adjacent closed ranges, so
// that a list such as "1-2000000000" costs one entry.
class NumberSet {
 public:
  struct Range {
    int32_t first;
    int32_t last;
  };

  NumberSet() = default;
  // Builds the union of `ranges`; a range with last < first adds nothing.
  explicit NumberSet(std::vector<Range> ranges);

  bool empty() const { return ranges_.empty(); }
  bool contains(int32_t number) const;
  // The smallest and the largest member. REQUIRES: !empty().
  int32_t min() const { return ranges_.front().first; }
  int32_t max() const { return ranges_.back().last; }
  // The members as sorted, disjoint, non-adjacent ranges.
  const std::vector<Range>& ranges() const { return ranges_; }
  void clear() { ranges_.clear(); }

 private:
  std::vector<Range> ranges_;
};

// Moves `cursor` past blanks. A null cursor stays null.
void skipSpaces(const char*& cursor);

// Skips blanks, an optional '+' or '-' and the blanks after it. Returns -1
// after '-', else +1. REQUIRES: `cursor` is not null.
int readSign(const char*& cursor);

// Reads an unsigned decimal number after optional blanks, with an optional
// exponent ("1e3" is 1000, "15e-1" is 1); no sign is accepted. Returns true
// when at least one digit was read and the value is at most 2147483647.
// `value` is 0 unless a number was read. When the text ends after the blanks
// or the value is too large, the cursor is put back; when no digit was read,
// it stays after the blanks (and after an exponent that followed).
bool parseUnsigned(const char*& cursor, int32_t& value);

// Reads 'e' or 'E', an optional '+' or '-' and at least one digit. On
// success moves the cursor past them; else leaves it and sets `exponent` to
// 0. Exponents beyond +-10^15 are clamped there; every digit is consumed.
// REQUIRES: `cursor` is not null.
bool readExponent(const char*& cursor, int64_t& exponent);

// As parseUnsigned, but `value` is stored only on success.
bool readUnsignedNumber(const char*& cursor, int32_t& value);

// Reads an unsigned decimal fraction after optional blanks: digits, an
// optional '.', more digits (at least one digit in all) and an optional
// exponent. Returns false, with the cursor put back and `value` 0, when there
// is no digit or the value is too large for a double.
bool readDecimalNumber(const char*& cursor, double& value);

// Reads hexadecimal digits at the cursor (no blanks skipped); only the last
// eight count. Returns whether at least one digit was read; without one,
// `value` is left as it was. REQUIRES: `cursor` is not null.
bool readHexNumber(const char*& cursor, int32_t& value);

// Reads a boolean after optional blanks: "0", "1", and without ASCII case
// "TRUE", "JA", "YES", "FALSE", "NEIN", "NO"; otherwise an unsigned number,
// true when not 0. On failure puts the cursor back and sets `value` false.
bool parseBool(const char*& cursor, bool& value);

// Reads a list of items "a" or "a-b" separated by ',', ';' or blanks into
// `numbers` ("1-3, 5;7 9"); a range with b < a adds nothing. Returns true when
// at least one item was read; the cursor then stands after the last item read
// (and its separator). A failing item leaves the cursor where it began; a
// range without its end ("3-") fails the whole list.
bool parseNumberList(const char*& cursor, NumberSet& numbers);

// Whole-text forms: the reader must succeed at the start of `text` and only
// blanks may follow; an empty text gives false.

// `value` is -1 unless a number was read at the start of the text.
bool parseUnsignedWhole(const std::string& text, int32_t& value);
// An optionally signed number ("-5", "+ 5"); `value` is -1 on failure.
bool parseSignedWhole(const std::string& text, int32_t& value);
// `value` is 0 on failure.
bool parseDecimalWhole(const std::string& text, double& value);
bool parseNumberListWhole(const std::string& text, NumberSet& numbers);

#endif  // KIT_NUMBERS_H_

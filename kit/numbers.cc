/*
 * Reads numbers from C strings through a cursor that each reader moves past what it consumed and,
 * on most failures, sets back to where it started. parseUnsigned accepts digits with an optional
 * exponent within 0..2147483647, readDecimalNumber passes the digits it scanned to
 * std::from_chars, and parseNumberList gathers ranges into a NumberSet that keeps them sorted and
 * merged for binary search. The Whole variants run one reader over a std::string and then require
 * only blanks to follow.
 */
#include "kit/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>

#include "kit/strings.h"

namespace {

// The largest int32_t; parseUnsigned refuses anything above it.
constexpr int32_t kMaxUnsigned = 2147483647;
// Far beyond any exponent that changes a 32-bit value or a double, and far
// from overflowing when digit counts are added to it.
constexpr int64_t kExponentClamp = 1000000000000000;

bool isDigitAt(const char* cursor) { return isAsciiDigit(static_cast<unsigned char>(*cursor)); }

bool onlyBlanksFrom(const char* cursor, const std::string& text) {
  skipSpaces(cursor);
  // The cursor must point into text for this comparison with its end to hold.
  return cursor == text.c_str() + text.size();
}

}  // namespace

NumberSet::NumberSet(std::vector<Range> ranges) {
  // Reversed ranges are dropped, then ranges are sorted by start and merged when they overlap or
  // touch: {5-7}, {1-3}, {4-4} become one range 1-7. The int64_t sum keeps last + 1 from
  // overflowing at 2147483647.
  std::erase_if(ranges, [](const Range& r) { return r.last < r.first; });
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  for (const Range& r : ranges) {
    if (!ranges_.empty() && static_cast<int64_t>(r.first) <= int64_t{ranges_.back().last} + 1) {
      ranges_.back().last = std::max(ranges_.back().last, r.last);
    } else {
      ranges_.push_back(r);
    }
  }
}

bool NumberSet::contains(int32_t number) const {
  // upper_bound finds the first range starting after number, so only the range before it can hold
  // number: with 1-3 and 10-12, 11 lands after 10-12, and 11 <= 12 holds.
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), number,
                                [](int32_t n, const Range& r) { return n < r.first; });
  return after != ranges_.begin() && number <= std::prev(after)->last;
}

void skipSpaces(const char*& cursor) {
  if (cursor == nullptr) return;
  while (isBlank(static_cast<unsigned char>(*cursor))) ++cursor;
}

int readSign(const char*& cursor) {
  skipSpaces(cursor);
  int sign = 1;
  if (*cursor == '+' || *cursor == '-') {
    if (*cursor == '-') sign = -1;
    ++cursor;
    // Blanks may also follow the sign, so "- 5" gives -1 here and 5 from the number that follows.
    skipSpaces(cursor);
  }
  return sign;
}

bool readExponent(const char*& cursor, int64_t& exponent) {
  exponent = 0;
  const char* at = cursor;
  // The cursor moves only when a whole exponent was read, so "12e" or "12e+" leaves it at the 'e'.
  if (*at != 'e' && *at != 'E') return false;
  ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  if (!isDigitAt(at)) return false;
  int64_t magnitude = 0;
  for (; isDigitAt(at); ++at) {
    // Clamping keeps a long run of exponent digits from overflowing int64_t.
    magnitude = std::min(magnitude * 10 + (*at - '0'), kExponentClamp);
  }
  exponent = negative ? -magnitude : magnitude;
  cursor = at;
  return true;
}

bool parseUnsigned(const char*& cursor, int32_t& value) {
  value = 0;
  if (cursor == nullptr) return false;
  const char* start = cursor;
  skipSpaces(cursor);
  if (*cursor == '\0') {
    cursor = start;
    return false;
  }
  int64_t number = 0;
  bool anyDigit = false;
  for (; isDigitAt(cursor); ++cursor) {
    number = number * 10 + (*cursor - '0');
    // Checking after each digit catches overflow while int64_t still holds the value: "2147483648"
    // fails with the cursor set back.
    if (number > kMaxUnsigned) {
      cursor = start;
      value = 0;
      return false;
    }
    anyDigit = true;
  }
  int64_t exponent = 0;
  if (readExponent(cursor, exponent)) {
    if (exponent >= 0) {
      // Only a zero survives ten or more multiplications by 10 in range.
      for (int64_t i = 0; i < exponent && number != 0; ++i) {
        number *= 10;
        if (number > kMaxUnsigned) {
          cursor = start;
          value = 0;
          return false;
        }
      }
    } else {
      // A negative exponent truncates by integer division: "25e-1" gives 2, and "5e-1" gives 0,
      // still counted as a number.
      for (int64_t i = 0; i < -exponent && number != 0; ++i) number /= 10;
    }
  }
  value = static_cast<int32_t>(number);
  return anyDigit;
}

bool readUnsignedNumber(const char*& cursor, int32_t& value) {
  int32_t number = 0;
  if (!parseUnsigned(cursor, number)) return false;
  value = number;
  return true;
}

bool readDecimalNumber(const char*& cursor, double& value) {
  value = 0;
  if (cursor == nullptr) return false;
  const char* start = cursor;
  skipSpaces(cursor);
  const char* first = cursor;
  const char* at = cursor;
  int64_t integerDigits = 0;  // after leading zeros
  int64_t fractionZeros = 0;  // leading zeros of the fraction when the integer part is 0
  bool anyDigit = false;
  bool nonZeroSeen = false;
  for (; isDigitAt(at); ++at) {
    anyDigit = true;
    if (*at != '0') nonZeroSeen = true;
    if (nonZeroSeen) ++integerDigits;
  }
  if (*at == '.') {
    ++at;
    for (; isDigitAt(at); ++at) {
      anyDigit = true;
      if (*at != '0') nonZeroSeen = true;
      if (!nonZeroSeen) ++fractionZeros;
    }
  }
  if (!anyDigit) {
    cursor = start;
    return false;
  }
  int64_t exponent = 0;
  readExponent(at, exponent);
  double number = 0;
  auto [end, error] = std::from_chars(first, at, number, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Out of range is either an underflow, which reads as 0, or an overflow,
    // which is refused. The decimal magnitude of the first significant digit
    // tells them apart.
    int64_t magnitude = integerDigits > 0 ? integerDigits + exponent : exponent - fractionZeros;
    if (magnitude > 0) {
      cursor = start;
      return false;
    }
    number = 0;
  } else if (error != std::errc() || end != at || !std::isfinite(number)) {
    cursor = start;
    return false;
  }
  value = number;
  cursor = at;
  return true;
}

bool readHexNumber(const char*& cursor, int32_t& value) {
  uint32_t number = 0;
  bool anyDigit = false;
  while (isHexDigit(static_cast<unsigned char>(*cursor))) {
    char c = asciiUpper(*cursor);
    number = number * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    anyDigit = true;
    ++cursor;
  }
  // value stays untouched when no hex digit is found.
  if (anyDigit) value = static_cast<int32_t>(number);
  return anyDigit;
}

bool parseBool(const char*& cursor, bool& value) {
  value = false;
  if (cursor == nullptr) return false;
  const char* start = cursor;
  skipSpaces(cursor);
  if (*cursor == '\0') {
    cursor = start;
    return false;
  }
  constexpr size_t kMaxToken = 19;
  std::string token;
  const char* end = cursor;
  // The token stops at a blank, a non-ASCII byte, the end or 19 bytes, so "yes please" matches
  // "YES" and leaves the cursor before " please".
  while (*end != '\0' && token.size() < kMaxToken) {
    unsigned char c = static_cast<unsigned char>(*end);
    if (isBlank(c) || c >= 0x80) break;
    token += *end;
    ++end;
  }
  static const char* const kTrueWords[] = {"1", "TRUE", "JA", "YES"};
  static const char* const kFalseWords[] = {"0", "FALSE", "NEIN", "NO"};
  for (const char* word : kTrueWords) {
    if (equalsNoCaseAscii(token.c_str(), word)) {
      value = true;
      cursor = end;
      return true;
    }
  }
  for (const char* word : kFalseWords) {
    if (equalsNoCaseAscii(token.c_str(), word)) {
      cursor = end;
      return true;
    }
  }
  int32_t number = 0;
  // Any other token falls back to a number: "1.5" reads 1 and means true, "2" is true, and "00" is
  // false.
  if (parseUnsigned(cursor, number)) {
    value = number != 0;
    return true;
  }
  cursor = start;
  return false;
}

bool parseNumberList(const char*& cursor, NumberSet& numbers) {
  numbers.clear();
  if (cursor == nullptr) return false;
  skipSpaces(cursor);
  if (*cursor == '\0') return false;
  std::vector<NumberSet::Range> ranges;
  int items = 0;
  for (;;) {
    const char* itemStart = cursor;
    int32_t first = 0;
    if (!parseUnsigned(cursor, first)) {
      // An item that is not a number ends the list there: "1, 5 x" keeps 1 and 5 with the cursor
      // at 'x', which the Whole variant then rejects.
      cursor = itemStart;
      break;
    }
    skipSpaces(cursor);
    int32_t last = first;
    if (*cursor == '-') {
      ++cursor;
      skipSpaces(cursor);
      if (!parseUnsigned(cursor, last)) {
        // A dash with no number after it fails the whole list, and numbers stays empty.
        cursor = itemStart;
        return false;
      }
    }
    ranges.push_back({first, last});
    ++items;
    skipSpaces(cursor);
    if (*cursor == ',' || *cursor == ';') ++cursor;
    skipSpaces(cursor);
    if (*cursor == '\0') break;
  }
  numbers = NumberSet(std::move(ranges));
  return items > 0;
}

bool parseUnsignedWhole(const std::string& text, int32_t& value) {
  value = -1;
  if (text.empty()) return false;
  const char* cursor = text.c_str();
  int32_t number = 0;
  if (!parseUnsigned(cursor, number)) return false;
  // value is stored before the trailing text is checked, so "12x" returns false with value 12;
  // parseSignedWhole below keeps -1 in that case.
  value = number;
  return onlyBlanksFrom(cursor, text);
}

bool parseSignedWhole(const std::string& text, int32_t& value) {
  value = -1;
  if (text.empty()) return false;
  const char* cursor = text.c_str();
  int sign = readSign(cursor);
  int32_t number = 0;
  if (!parseUnsigned(cursor, number) || !onlyBlanksFrom(cursor, text)) return false;
  value = sign * number;
  return true;
}

bool parseDecimalWhole(const std::string& text, double& value) {
  value = 0;
  if (text.empty()) return false;
  const char* cursor = text.c_str();
  double number = 0;
  if (!readDecimalNumber(cursor, number) || !onlyBlanksFrom(cursor, text)) return false;
  value = number;
  return true;
}

bool parseNumberListWhole(const std::string& text, NumberSet& numbers) {
  numbers.clear();
  if (text.empty()) return false;
  const char* cursor = text.c_str();
  return parseNumberList(cursor, numbers) && onlyBlanksFrom(cursor, text);
}

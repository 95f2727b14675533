// Decimal digits of integers written straight into a caller's bytes, two
// digits per step, for the text writers that print millions of numbers.
#ifndef KIT_DECIMAL_DIGITS_H_
#define KIT_DECIMAL_DIGITS_H_

#include <cstddef>
#include <cstdint>

// The digits of `value` (a '-' first for a negative one) are written into
// the bytes ending just before `end`; returns where the first of them is.
// REQUIRES: at least kMaxDecimalLength bytes of room before `end`.
inline constexpr size_t kMaxDecimalLength = 20;

inline char* writeDecimalEndingAt(char* end, int64_t value) {
  static constexpr char kDigitPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The magnitude as unsigned, so that the lowest value has one too.
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) magnitude = ~magnitude + 1;
  char* first = end;
  while (magnitude >= 100) {
    const auto pair = static_cast<size_t>(magnitude % 100) * 2;
    magnitude /= 100;
    *--first = kDigitPairs[pair + 1];
    *--first = kDigitPairs[pair];
  }
  if (magnitude >= 10) {
    const auto pair = static_cast<size_t>(magnitude) * 2;
    *--first = kDigitPairs[pair + 1];
    *--first = kDigitPairs[pair];
  } else {
    *--first = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--first = '-';
  return first;
}

#endif  // KIT_DECIMAL_DIGITS_H_

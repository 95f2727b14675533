// Decimal digits of integers written straight into a caller's bytes, two
// digits per step, for the text writers that print millions of numbers.
#ifndef KIT_DECIMAL_DIGITS_H_
#define KIT_DECIMAL_DIGITS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

// The digits of `value` (a '-' first for a negative one) are written into
// the bytes ending just before `end`; returns where the first of them is.
// REQUIRES: at least kMaxDecimalLength bytes of room before `end`.
inline constexpr size_t kMaxDecimalLength = 20;

namespace decimal_digits_detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of `magnitude` into the bytes ending just before `end`;
// returns where the first of them is.
inline char* writeMagnitudeEndingAt(char* end, uint64_t magnitude) {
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
  return first;
}

// The number of decimal digits of `value`, 1 for 0: from its bit length
// (1233 / 4096 is just above log10 2), less one where it falls short of that
// power of ten.
inline int digitCount(uint64_t value) {
  static constexpr uint64_t kPowers[] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000,
                                         100000000000000000,
                                         1000000000000000000,
                                         10000000000000000000u};
  const uint64_t odd = value | 1;  // same count; 0 counts as 1
  const int estimate = static_cast<int>((std::bit_width(odd) * 1233) >> 12);
  return estimate + 1 - (odd < kPowers[estimate] ? 1 : 0);
}

}  // namespace decimal_digits_detail

inline char* writeDecimalEndingAt(char* end, int64_t value) {
  // The magnitude as unsigned, so that the lowest value has one too.
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) magnitude = ~magnitude + 1;
  char* first = decimal_digits_detail::writeMagnitudeEndingAt(end, magnitude);
  if (value < 0) *--first = '-';
  return first;
}

// The digits of `value` (a '-' first for a negative one) are written from
// `at` on, without a copy; returns where they end.
// REQUIRES: at least kMaxDecimalLength bytes of room from `at`.
inline char* writeDecimalAt(char* at, int64_t value) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    magnitude = ~magnitude + 1;
    *at++ = '-';
  }
  char* end = at + decimal_digits_detail::digitCount(magnitude);
  decimal_digits_detail::writeMagnitudeEndingAt(end, magnitude);
  return end;
}

#endif  // KIT_DECIMAL_DIGITS_H_

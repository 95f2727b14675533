#include "kit/decimal_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string decimal(int64_t value) {
  char digits[kMaxDecimalLength];
  char* end = digits + sizeof digits;
  return std::string(writeDecimalEndingAt(end, value), end);
}

// Written from the front, with the length counted first.
std::string decimalAt(int64_t value) {
  char digits[kMaxDecimalLength + 8];
  return std::string(digits, writeDecimalAt(digits, value));
}

TEST(DecimalDigitsTest, WritesEveryIntegerAsPrintfDoes) {
  const int64_t kValues[] = {0,
                             7,
                             9,
                             10,
                             99,
                             100,
                             101,
                             -1,
                             -10,
                             -100,
                             12345,
                             -98765,
                             1000000,
                             std::numeric_limits<int64_t>::max(),
                             std::numeric_limits<int64_t>::min()};
  for (int64_t value : kValues) {
    EXPECT_EQ(decimal(value), std::to_string(value));
    EXPECT_EQ(decimalAt(value), std::to_string(value));
  }
}

// The length is counted from the bit length: every power of ten, its
// neighbours and every power of two are where a count could be off by one.
TEST(DecimalDigitsTest, CountsDigitsAtEveryPowerOfTenAndTwo) {
  for (int64_t power = 1; power <= std::numeric_limits<int64_t>::max() / 10; power *= 10) {
    for (int64_t value : {power - 1, power, power + 1, power * 10 - 1, -power, -(power - 1)}) {
      EXPECT_EQ(decimalAt(value), std::to_string(value));
    }
  }
  for (int bit = 0; bit < 63; ++bit) {
    const int64_t power = int64_t{1} << bit;
    for (int64_t value : {power - 1, power, power + 1, -power}) {
      EXPECT_EQ(decimalAt(value), std::to_string(value));
    }
  }
}

}  // namespace

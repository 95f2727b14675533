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
  }
}

}  // namespace

/*
 * Checks varLen against known encodings, and that SmfBuilder fills in chunk lengths and keeps
 * declared ones.
 */
#include "testing/smf_builder.h"

#include <gtest/gtest.h>

namespace testing_support {
namespace {

TEST(SmfBuilder, WritesVariableLengthNumbers) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  // Values at each 7-bit group boundary, up to the largest four-byte value.
  const Case kCases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : kCases) EXPECT_EQ(varLen(c.value), c.bytes) << c.value;
}

TEST(SmfBuilder, FillsInChunkLengths) {
  SmfBuilder smf;
  smf.header(1, 2, 96).track({0x00, 0xFF, 0x2F, 0x00}).chunk("MTrk", 99, {0x00});
  // The last chunk declares 99 bytes yet carries one, written as given; the division 96 appears as
  // 0x60.
  const Bytes expected = {'M',  'T',  'h',  'd',  0, 0,    0,    6,    0,   1,   0,   2,   0,
                          0x60, 'M',  'T',  'r',  'k', 0,    0,    0,    4,   0,   0xFF, 0x2F, 0,
                          'M',  'T',  'r',  'k',  0,   0,    0,    99,   0};
  EXPECT_EQ(smf.bytes(), expected);
}

}  // namespace
}  // namespace testing_support

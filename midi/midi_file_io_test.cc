#include "midi/midi_file_io.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using midi_file_io::kLargePageSize;

// A block of large pages starts on a large page and is fresh memory,
// zero throughout and writable to its last byte.
TEST(LargeBlockTest, MapsAnAlignedBlockOfFreshMemory) {
  uint8_t* block = midi_file_io::mapLargeBlock(3 * kLargePageSize);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargePageSize, 0u);
  size_t nonZero = 0;
  for (size_t i = 0; i < 3 * kLargePageSize; i += 4096) {
    nonZero += block[i] != 0;
    block[i] = 1;
  }
  block[3 * kLargePageSize - 1] = 1;
  EXPECT_EQ(nonZero, 0u);
  midi_file_io::freeLargeBlock(block, 3 * kLargePageSize);
}

}  // namespace

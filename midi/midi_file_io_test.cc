#include "midi/midi_file_io.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

namespace {

using midi_file_io::kLargePageSize;

// A block of large pages grows keeping its bytes, where it is or moved to
// a fresh aligned place when the addresses after it are taken.
TEST(LargeBlockTest, GrowsWhereItIsOrMovedKeepingItsBytes) {
  for (const bool followedByOtherMemory : {false, true}) {
    SCOPED_TRACE(followedByOtherMemory ? "addresses after it taken" : "free to grow");
    uint8_t* block = midi_file_io::mapLargeBlock(kLargePageSize);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargePageSize, 0u);
    for (size_t i = 0; i < kLargePageSize; ++i) block[i] = static_cast<uint8_t>(i * 7);
    void* taken = nullptr;
    if (followedByOtherMemory) {
      taken = mmap(block + kLargePageSize, 4096, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      ASSERT_NE(taken, MAP_FAILED);
    }
    uint8_t* grown = midi_file_io::growLargeBlock(block, kLargePageSize, 3 * kLargePageSize);
    ASSERT_NE(grown, nullptr);
    if (followedByOtherMemory) {
      EXPECT_NE(grown, block);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % kLargePageSize, 0u);
    size_t changed = 0;
    for (size_t i = 0; i < kLargePageSize; ++i) changed += grown[i] != static_cast<uint8_t>(i * 7);
    EXPECT_EQ(changed, 0u);
    // The new part is fresh memory of its own.
    for (size_t i = kLargePageSize; i < 3 * kLargePageSize; i += 4096) {
      EXPECT_EQ(grown[i], 0);
      grown[i] = 1;
    }
    midi_file_io::freeLargeBlock(grown, 3 * kLargePageSize);
    if (taken != nullptr) munmap(taken, 4096);
  }
}

}  // namespace

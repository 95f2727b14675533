#include "midi/event_arena.h"

#include <algorithm>

namespace {

// Blocks start small, for the many short files, and double up to a size
// where one more heap allocation per block no longer counts.
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 4 * 1024 * 1024;

}  // namespace

void* EventArena::allocateInNewBlock(size_t size) {
  size_t blockSize = blocks_.empty() ? kFirstBlock : std::min(reservedBytes_, kLargestBlock);
  blockSize = std::max(blockSize, size);
  // Room for the block's entry first, so that a failure leaks nothing.
  blocks_.reserve(blocks_.size() + 1);
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockSize));
  reservedBytes_ += blockSize;
  next_ = blocks_.back().get() + size;
  left_ = blockSize - size;
  return blocks_.back().get();
}

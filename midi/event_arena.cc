#include "midi/event_arena.h"

#include <algorithm>

#include "midi/midi_file_io.h"

namespace {

// Blocks start small, for the many short files, and double up to a size
// where one more heap allocation per block no longer counts. From
// kLargePage on they are whole large pages (see adviseLargePages).
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargePage = 2 * 1024 * 1024;
constexpr size_t kLargestBlock = 4 * 1024 * 1024;

}  // namespace

void* EventArena::allocateInNewBlock(size_t size) {
  size_t blockSize = blocks_.empty() ? kFirstBlock : std::min(reservedBytes_, kLargestBlock);
  blockSize = std::max(blockSize, size);
  const bool large = blockSize >= kLargePage;
  if (large) blockSize = (blockSize + kLargePage - 1) / kLargePage * kLargePage;
  const std::align_val_t alignment{large ? kLargePage : kAlign};
  // Room for the block's entry first, so that a failure leaks nothing.
  blocks_.reserve(blocks_.size() + 1);
  blocks_.emplace_back(static_cast<std::byte*>(::operator new(blockSize, alignment)),
                       BlockDeleter{alignment});
  std::byte* block = blocks_.back().get();
  if (large) midi_file_io::adviseLargePages(block, blockSize);
  reservedBytes_ += blockSize;
  next_ = block + size;
  left_ = blockSize - size;
  return block;
}

#include "midi/event_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "midi/midi_file_io.h"

namespace {

// Blocks start small, for the many short files, and double up to a size
// where one more heap allocation per block no longer counts. From
// kLargePage on they are whole large pages (see adviseLargePages).
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargePage = 2 * 1024 * 1024;
constexpr size_t kLargestBlock = 4 * 1024 * 1024;

// Pool blocks that have emptied, kept for the next block a pool of this
// thread starts: a pool's blocks come and go all through a read, and fresh
// memory costs a page fault for every page touched (an aligned block of this
// size is mapped and unmapped by the allocator each time).
struct SpareBlocks {
  static constexpr size_t kKept = 4;
  void* blocks[kKept] = {};
  size_t count = 0;
  ~SpareBlocks() {
    for (size_t i = 0; i < count; ++i) {
      ::operator delete (blocks[i], std::align_val_t{EventPool::kBlockSize});
    }
  }
};
thread_local SpareBlocks spareBlocks;

}  // namespace

void EventArena::rewind() {
  current_ = 0;
  next_ = blocks_.empty() ? nullptr : blocks_.front().get();
  left_ = blocks_.empty() ? 0 : blockSizes_.front();
}

size_t EventArena::usedBytes() const {
  if (blocks_.empty()) return 0;
  size_t used = blockSizes_[current_] - left_;
  for (size_t i = 0; i < current_; ++i) used += blockSizes_[i];
  return used;
}

void* EventArena::allocateInNewBlock(size_t size) {
  // Blocks kept by rewind come first.
  while (current_ + 1 < blocks_.size()) {
    ++current_;
    if (blockSizes_[current_] >= size) {
      std::byte* block = blocks_[current_].get();
      next_ = block + size;
      left_ = blockSizes_[current_] - size;
      return block;
    }
  }
  size_t blockSize = blocks_.empty() ? kFirstBlock : std::min(reservedBytes_, kLargestBlock);
  blockSize = std::max(blockSize, size);
  const bool large = blockSize >= kLargePage;
  if (large) blockSize = (blockSize + kLargePage - 1) / kLargePage * kLargePage;
  const std::align_val_t alignment{large ? kLargePage : kAlign};
  // Room for the block's entry first, so that a failure leaks nothing.
  blocks_.reserve(blocks_.size() + 1);
  blockSizes_.reserve(blocks_.size() + 1);
  blocks_.emplace_back(static_cast<std::byte*>(::operator new(blockSize, alignment)),
                       BlockDeleter{alignment});
  blockSizes_.push_back(blockSize);
  current_ = blocks_.size() - 1;
  std::byte* block = blocks_.back().get();
  if (large) midi_file_io::adviseLargePages(block, blockSize);
  reservedBytes_ += blockSize;
  next_ = block + size;
  left_ = blockSize - size;
  return block;
}

void EventDeleter::operator()(EventInfo* event) const {
  if (!event->inArena()) {
    delete event;
    return;
  }
  const bool pooled = event->inPool();
  event->~EventInfo();
  if (pooled) EventPool::release(event);
}

void EventPool::release(void* memory) {
  auto* block = reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(memory) &
                                               ~uintptr_t{kBlockSize - 1});
  if (--block->live == 0 && block->retired) freeBlock(block);
}

void EventPool::startBlock() {
  retire();
  void* memory = spareBlocks.count > 0
                     ? spareBlocks.blocks[--spareBlocks.count]
                     : ::operator new (kBlockSize, std::align_val_t{kBlockSize});
  block_ = ::new (memory) BlockHeader();
  next_ = static_cast<std::byte*>(memory) + sizeof(BlockHeader);
  left_ = kBlockSize - sizeof(BlockHeader);
}

void EventPool::retire() {
  if (block_ == nullptr) return;
  block_->retired = true;
  if (block_->live == 0) freeBlock(block_);
  block_ = nullptr;
  next_ = nullptr;
  left_ = 0;
}

void EventPool::freeBlock(BlockHeader* block) {
  block->~BlockHeader();
  if (spareBlocks.count < SpareBlocks::kKept) {
    spareBlocks.blocks[spareBlocks.count++] = block;
    return;
  }
  ::operator delete (static_cast<void*>(block), std::align_val_t{kBlockSize});
}

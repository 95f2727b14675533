#include "midi/packed_memory.h"

#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "midi/midi_file_io.h"

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

// The first blocks are small and on small pages: a small file fills a few
// pages of one. Once the blocks hold kLargeFrom bytes the file is large
// enough to fill whole large pages, which cost far fewer page faults for
// the same bytes.
constexpr size_t kSmallBlock = size_t{256} << 10;
constexpr size_t kLargeFrom = size_t{512} << 10;
constexpr size_t kLargePage = midi_file_io::kLargePageSize;

}  // namespace

PackedMemory::~PackedMemory() {
  if (filler_.joinable()) filler_.join();
  if (nextLarge_ != nullptr) midi_file_io::freeLargeBlock(nextLarge_, kLargePage);
  for (const Block& block : blocks_) {
    if (block.largeBytes != 0) {
      midi_file_io::freeLargeBlock(block.start, block.largeBytes);
    } else {
      std::free(block.start);
    }
  }
}

void PackedMemory::addBlock(uint8_t* start, size_t largeBytes) {
  try {
    blocks_.push_back({start, largeBytes});
  } catch (...) {
    if (largeBytes != 0) {
      midi_file_io::freeLargeBlock(start, largeBytes);
    } else {
      std::free(start);
    }
    throw;
  }
}

void PackedMemory::fillNextLargeBlock() {
  if (filler_.joinable()) return;
  // The thread takes no signal: the program's handlers run where they
  // always ran.
  sigset_t every;
  sigset_t saved;
  sigfillset(&every);
  pthread_sigmask(SIG_SETMASK, &every, &saved);
  try {
    filler_ = std::thread([this] {
      uint8_t* block = midi_file_io::mapLargeBlock(kLargePage);
      if (block != nullptr) {
        for (size_t at = 0; at < kLargePage; at += 4096) block[at] = 0;
      }
      nextLarge_ = block;
    });
  } catch (...) {
    // Without a thread (none could be started, or its state had no
    // memory) every block is mapped when it is needed.
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

uint8_t* PackedMemory::takeLargeBlock() {
  uint8_t* block = nullptr;
  if (filler_.joinable()) {
    filler_.join();
    block = std::exchange(nextLarge_, nullptr);
  }
  if (block == nullptr) block = midi_file_io::mapLargeBlock(kLargePage);
  if (block != nullptr) fillNextLargeBlock();
  return block;
}

uint8_t* PackedMemory::take(size_t bytes) {
  bytes = (bytes + kAlign - 1) / kAlign * kAlign;
  if (bytes > left_) {
    const bool large = blockBytes_ >= kLargeFrom;
    const size_t standard = large ? kLargePage : kSmallBlock;
    if (bytes > standard / 2) {
      // A block of its own: the rest of the block being filled stays for
      // the chunks after it.
      if (bytes >= kLargeFrom) {
        const size_t blockBytes = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        uint8_t* block = midi_file_io::mapLargeBlock(blockBytes);
        if (block == nullptr) throw std::bad_alloc();
        addBlock(block, blockBytes);
        blockBytes_ += blockBytes;
        return block;
      }
      auto* block = static_cast<uint8_t*>(std::malloc(bytes));
      if (block == nullptr) throw std::bad_alloc();
      addBlock(block, 0);
      blockBytes_ += bytes;
      return block;
    }
    uint8_t* block = large ? takeLargeBlock() : static_cast<uint8_t*>(std::malloc(standard));
    if (block == nullptr) throw std::bad_alloc();
    addBlock(block, large ? standard : 0);
    blockBytes_ += standard;
    free_ = block;
    left_ = standard;
    // Once the next block is large, it is filled ahead.
    if (!large && blockBytes_ >= kLargeFrom) fillNextLargeBlock();
  }
  uint8_t* chunk = free_;
  free_ += bytes;
  left_ -= bytes;
  return chunk;
}

// Memory that the packed events of many tracks share (see PackedEvents).
// A text form lists the events of every track by time, so the packed bytes
// of all tracks grow side by side; memory of their own would leave each
// track a part-filled page or more, and on a file of a thousand small
// tracks that is thousands of pages touched for the first time, which
// costs more than packing the events. Here the tracks take chunks, in
// turn, of a few blocks filled one after the other. Once the memory is
// large (512 KiB), a thread of its own clears the pages of the next block
// while the reader fills the one before.
#ifndef MIDI_PACKED_MEMORY_H_
#define MIDI_PACKED_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

class PackedMemory {
 public:
  PackedMemory() = default;
  ~PackedMemory();
  PackedMemory(const PackedMemory&) = delete;
  PackedMemory& operator=(const PackedMemory&) = delete;

  // Returns `bytes` bytes, aligned for any scalar, that stay until this
  // memory goes: chunks are not given back one by one. Throws
  // std::bad_alloc when the memory cannot be had.
  uint8_t* take(size_t bytes);

 private:
  // A block is taken with malloc while the memory is small, so that a
  // small file touches only the pages it fills; from 512 KiB on blocks
  // are whole large pages (midi_file_io::mapLargeBlock), `largeBytes` of
  // them.
  struct Block {
    uint8_t* start;
    size_t largeBytes;  // 0 for malloc's
  };

  void addBlock(uint8_t* start, size_t largeBytes);

  // The next block of large pages is mapped and its pages touched on a
  // thread of its own while the blocks before it fill: clearing fresh
  // pages is most of what a large page costs, and the reader need not wait
  // for it. Returns that block, or one mapped here when there is none.
  uint8_t* takeLargeBlock();
  void fillNextLargeBlock();

  std::thread filler_;
  uint8_t* nextLarge_ = nullptr;  // set by filler_, read after joining it

  std::vector<Block> blocks_;
  uint8_t* free_ = nullptr;  // the rest of the block being filled
  size_t left_ = 0;
  size_t blockBytes_ = 0;  // of all blocks so far
};

#endif  // MIDI_PACKED_MEMORY_H_

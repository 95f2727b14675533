/*
 * Keeps the score output in memory up to a limit and writes older bytes to an attached store at
 * their offsets, so patch, read and appendCopy address the whole output by offset: bytes below
 * stored_ are in the store, the rest in recent_. Without attach, everything stays in memory; flush
 * writes what remains.
 */
#include "tools/score/score_output.h"

#include <algorithm>
#include <cstring>
#include <vector>

void ScoreOutput::attach(Store& store, size_t memoryLimit) {
  store_ = &store;
  // A limit of zero becomes one, so a store receives bytes as they come.
  memoryLimit_ = std::max<size_t>(memoryLimit, 1);
}

void ScoreOutput::spill() {
  if (store_ == nullptr || recent_.empty()) return;
  if (!store_->writeAt(stored_, recent_.data(), recent_.size())) failed_ = true;
  // The offset advances even after a failed write, so later offsets still match the whole output.
  stored_ += recent_.size();
  recent_.clear();
}

void ScoreOutput::append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t room = memoryLimit_ - std::min(memoryLimit_, recent_.size());
    // Without a store, room can stay zero; taking one byte still ends the loop.
    size_t piece = std::min(bytes.size(), std::max<size_t>(room, 1));
    recent_.append(bytes.data(), piece);
    bytes.remove_prefix(piece);
    if (recent_.size() >= memoryLimit_) spill();
  }
}

void ScoreOutput::patch(uint64_t at, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i, ++at) {
    if (at >= stored_) {
      recent_[static_cast<size_t>(at - stored_)] = bytes[i];
    } else if (!store_->writeAt(at, &bytes[i], 1)) {
      failed_ = true;
    }
  }
}

void ScoreOutput::read(uint64_t at, char* data, size_t size) {
  if (at < stored_) {
    // For example, with stored_ 100, at 90 and size 20, ten bytes come from the store and ten from
    // recent_[0].
    size_t fromStore = static_cast<size_t>(std::min<uint64_t>(size, stored_ - at));
    if (!store_->readAt(at, data, fromStore)) failed_ = true;
    at += fromStore;
    data += fromStore;
    size -= fromStore;
  }
  if (size > 0) std::memcpy(data, recent_.data() + (at - stored_), size);
}

void ScoreOutput::appendCopy(uint64_t from, uint64_t length) {
  if (store_ == nullptr) {
    // All in memory: one append (room first, so that the source stays put).
    recent_.reserve(recent_.size() + static_cast<size_t>(length));
    recent_.append(recent_.data() + from, static_cast<size_t>(length));
    return;
  }
  // The copy goes through pieces of at most 64 KiB, since appending may spill the bytes being
  // read.
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(length, 1 << 16)));
  while (length > 0 && !failed_) {
    size_t size = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
    read(from, piece.data(), size);
    append(std::string_view(piece.data(), size));
    from += size;
    length -= size;
  }
}

void ScoreOutput::flush() { spill(); }

// The bytes the score compiler writes: appended at the end, patched where a
// length or count becomes known, and read back where a part or loop is
// repeated. They stay in memory until a store is attached; from then on only
// the newest bytes are held and the rest goes to the store (the output
// file), so that memory does not grow with the output.
#ifndef TOOLS_SCORE_SCORE_OUTPUT_H_
#define TOOLS_SCORE_SCORE_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ScoreOutput {
 public:
  // Where bytes go once they leave memory: positioned writes and reads.
  class Store {
   public:
    virtual ~Store() = default;
    // Both return false when the system call fails.
    virtual bool writeAt(uint64_t offset, const char* data, size_t size) = 0;
    virtual bool readAt(uint64_t offset, char* data, size_t size) = 0;
    // What failed last, as "<file>: <reason>"; empty when nothing did.
    virtual std::string errorText() const { return {}; }
  };

  // From now on bytes beyond the newest `memoryLimit` go to `store`, which
  // must be empty and outlive this object. Call before the first byte.
  void attach(Store& store, size_t memoryLimit);

  // Bytes written so far.
  uint64_t size() const { return stored_ + recent_.size(); }

  void push(uint8_t byte) {
    recent_.push_back(static_cast<char>(byte));
    if (recent_.size() >= memoryLimit_) spill();
  }
  void append(std::string_view bytes);

  // Overwrites bytes already written, from `at` on. Requires at + size <= size().
  void patch(uint64_t at, std::string_view bytes);

  // Reads `size` bytes from `at`. Requires at + size <= size().
  void read(uint64_t at, char* data, size_t size);

  // Appends a copy of the `length` bytes from `from`. Requires
  // from + length <= size().
  void appendCopy(uint64_t from, uint64_t length);

  // Sends every byte still held to the store (nothing without a store).
  void flush();

  // Whether a write or read of the store failed; the bytes are then not
  // to be trusted.
  bool failed() const { return failed_; }
  // The store's "<file>: <reason>" for that failure; empty without a store.
  std::string storeErrorText() const { return store_ ? store_->errorText() : std::string(); }

  // The bytes held in memory: all of them when no store is attached.
  const std::string& memory() const { return recent_; }

 private:
  void spill();

  Store* store_ = nullptr;
  size_t memoryLimit_ = SIZE_MAX;
  uint64_t stored_ = 0;  // bytes already in the store: they come first
  std::string recent_;
  bool failed_ = false;
};

#endif  // TOOLS_SCORE_SCORE_OUTPUT_H_

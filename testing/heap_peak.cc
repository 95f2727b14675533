#include "testing/heap_peak.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUITE_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SUITE_HEAP_HOOKS 1
#endif

#ifdef SUITE_HEAP_HOOKS
// The sanitizer runtimes' allocator interface; not every compiler ships
// its header.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace testing_support {

#ifdef SUITE_HEAP_HOOKS

namespace {

// The hooks stay installed (the allocator keeps them for good) and count
// only while a measurement runs.
std::atomic<bool> counting{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void onAllocate(const volatile void*, size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  const int64_t now = live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t highest = peak.load();
  while (now > highest && !peak.compare_exchange_weak(highest, now)) {
  }
}

void onFree(const volatile void* pointer) {
  if (!counting.load(std::memory_order_relaxed)) return;
  // The block is still allocated when the hook runs.
  live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(pointer)));
}

}  // namespace

std::optional<size_t> heapPeakOf(const std::function<void()>& run) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree) != 0;
  if (!installed) {
    run();
    return std::nullopt;
  }
  live = 0;
  peak = 0;
  struct Counting {
    Counting() { counting = true; }
    ~Counting() { counting = false; }
  } whileRunning;
  run();
  return static_cast<size_t>(std::max<int64_t>(0, peak.load()));
}

#else

std::optional<size_t> heapPeakOf(const std::function<void()>& run) {
  run();
  return std::nullopt;
}

#endif

}  // namespace testing_support

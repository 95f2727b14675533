// The most heap memory a piece of code holds at once, for tests that hold a
// program to memory that does not grow with its input. It is known only
// where the sanitizers' allocator reports each allocation (the test builds).
#ifndef TESTING_HEAP_PEAK_H_
#define TESTING_HEAP_PEAK_H_

#include <cstddef>
#include <functional>
#include <optional>

namespace testing_support {

// Runs `run` and returns the most bytes it had allocated at once beyond
// what was allocated when it started (memory it frees that was allocated
// before counts against what it allocates). Returns nullopt, after running
// `run`, where the allocator does not report allocations. Not for two
// threads at once.
std::optional<size_t> heapPeakOf(const std::function<void()>& run);

}  // namespace testing_support

#endif  // TESTING_HEAP_PEAK_H_

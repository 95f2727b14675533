// The millisecond clock of MIDI times: units (ticks) become milliseconds as
// exact integer floors, with the fraction carried from one step to the next,
// so that a clock advanced delta by delta shows what one exact division of
// the whole time would show.
#ifndef MIDI_MS_CLOCK_H_
#define MIDI_MS_CLOCK_H_

#include <cstdint>

// Advances `ms` by `delta` units at `tempo` microseconds per quarter note,
// where `division1000` is the file's units per quarter note times 1000.
// `remainder` is the part of a millisecond carried between calls, as a
// numerator over `division1000`; it starts at 0 and must be passed back with
// the same `division1000` (it is below it afterwards). Adds
// floor((remainder + delta * tempo) / division1000) to `ms` and keeps the
// rest of that division in `remainder`, for every delta however large.
// Nothing changes when `delta` or `division1000` is 0. `ms` wraps modulo
// 2^32 like every u32 time.
inline void advanceMs(uint32_t delta, uint32_t tempo, uint32_t division1000, uint32_t& remainder,
                      uint32_t& ms) {
  if (delta == 0 || division1000 == 0) return;
  // (2^32 - 1)^2 + (2^32 - 1) < 2^64: the sum is exact in 64 bits.
  uint64_t total = static_cast<uint64_t>(delta) * tempo + remainder;
  ms += static_cast<uint32_t>(total / division1000);
  remainder = static_cast<uint32_t>(total % division1000);
}

// As advanceMs, but without wrapping: returns false and changes nothing when
// `ms` would pass 2^32 - 1, the last millisecond an event record holds.
inline bool advanceMsWithin32Bits(uint32_t delta, uint32_t tempo, uint32_t division1000,
                                  uint32_t& remainder, uint32_t& ms) {
  if (delta == 0 || division1000 == 0) return true;
  uint64_t total = static_cast<uint64_t>(delta) * tempo + remainder;
  uint64_t sum = ms + total / division1000;
  if (sum > UINT32_MAX) return false;
  ms = static_cast<uint32_t>(sum);
  remainder = static_cast<uint32_t>(total % division1000);
  return true;
}

#endif  // MIDI_MS_CLOCK_H_

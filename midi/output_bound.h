// The bound on the size of a text written from a MIDI file. A song's text
// is some ten times the file's size; only a file made to blow up (a note
// held, or a pause marked bar by bar, over millions of empty measures)
// comes near the bound, and its text must not fill the disk.
#ifndef MIDI_OUTPUT_BOUND_H_
#define MIDI_OUTPUT_BOUND_H_

#include <algorithm>
#include <cstdint>

// Returns the most bytes a text written from a MIDI file of `fileSize`
// bytes may take: 64 MiB, or 256 bytes for each byte of the file when that
// is more. A negative size counts as 0.
constexpr uint64_t textByteLimit(int64_t fileSize) {
  constexpr uint64_t kLeast = uint64_t{64} << 20;
  constexpr uint64_t kPerFileByte = 256;
  return std::max(kLeast, kPerFileByte * static_cast<uint64_t>(std::max<int64_t>(fileSize, 0)));
}

#endif  // MIDI_OUTPUT_BOUND_H_

// proseout on arbitrary bytes saved as a MIDI file, in every listing mode
// and with the position, bar, decimal and channel options that the input's
// size selects, so that the sanitizers see every line the score printer
// makes of a broken file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/score/proseout.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  fuzz_support::isolateSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;
  // The full listing takes options by the bits of the size; each smaller
  // mode runs once as it is.
  std::vector<std::string> full = {"proseout"};
  const char* const kSwitches[] = {"-units", "-bar", "-ms", "-dec", "-channel", "-tact"};
  for (size_t bit = 0; bit < std::size(kSwitches); ++bit) {
    if ((size >> bit) & 1) full.push_back(kSwitches[bit]);
  }
  full.push_back(input);
  fuzz_support::runMain(proseoutMain, full);
  for (const char* mode : {"-error", "-chunk", "-short", "-info", "-lyric"}) {
    fuzz_support::runMain(proseoutMain, {"proseout", mode, "-bar", input});
  }
  return 0;
}

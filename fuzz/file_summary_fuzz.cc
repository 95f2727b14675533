// shelflist's file summary of arbitrary bytes saved as a MIDI file: title,
// format, reset modes, kind of lyrics and playing time, as plain and as CSV
// listing lines, with and without a title search, so that the sanitizers
// see every pass over the loaded events. A listed line is one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/collection/shelf_lister.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;
  for (int setting = 0; setting < 4; ++setting) {
    ShelfLister lister;
    lister.csv = (setting & 1) != 0;
    lister.showDuration = (setting & 2) != 0;
    if (setting == 3) lister.pattern = "*a*";
    std::string line;
    if (lister.summariseFile(input, line) == SummaryOutcome::Line &&
        line.find_first_of("\r\n") != std::string::npos) {
      fuzz_support::finding("a listing line holds a line break");
    }
  }
  return 0;
}

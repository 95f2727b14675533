// tonelog on arbitrary bytes saved as a MIDI file: both line forms, the unit
// and millisecond columns alone and together, a kind filter and both first
// program numbers, so that the sanitizers see every line the note list
// printer makes of a broken file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/table/tonelog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  fuzz_support::isolateSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;
  const std::vector<std::vector<std::string>> kOptionSets = {
      {},
      {"-values", "-firstprogramnumber=0"},
      {"-noheader", "-units"},
      {"-values", "-time", "-eventlist=NPtxMEB"},
  };
  for (const std::vector<std::string>& options : kOptionSets) {
    std::vector<std::string> args = {"tonelog"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    fuzz_support::runMain(tonelogMain, args);
  }
  return 0;
}

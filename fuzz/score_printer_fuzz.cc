// proseout on arbitrary bytes saved as a MIDI file. The full listing, with
// the position, bar, decimal and channel options that the input's size
// selects, must stop at the printer's byte limit and report it: the limit
// is the program's own (64 MiB, or 256 bytes for each byte of the file)
// where that is small, else 4 MiB, so that an input that blows up costs a
// run a moment, not the time of writing 64 MiB; for a file
// that loads without a warning it must compile through prosein back to the
// same events, in any order within a tick, less the README's listed losses
// (system-exclusive packets come back as whole messages, damaged values,
// events after an end of track in the middle of a track). Each smaller mode
// runs once as it is, so that the sanitizers see every line the score
// printer makes of a broken file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/round_trip.h"
#include "midi/event_list.h"
#include "midi/output_bound.h"
#include "tools/score/proseout.h"
#include "tools/score/score_compiler.h"
#include "tools/score/score_printer.h"

namespace {

using fuzz_support::finding;

// The most of a listing that is kept for the round trip; a longer one is
// only counted.
constexpr size_t kKeptListing = size_t{1} << 20;

// The byte limit the listing is held to here (see the top of the file).
constexpr uint64_t kMostListing = uint64_t{4} << 20;

std::FILE* sink() {
  static std::FILE* const file = std::fopen("/dev/null", "w");
  if (file == nullptr) std::abort();
  return file;
}

// Prints the full listing of `input` with the options the bits of `bits`
// select into `out`; true when the file was read without an error.
bool printFull(const std::string& input, size_t bits, std::FILE* out) {
  MidiPrint printer(input);
  if (!printer.isOpen()) return false;
  printer.byteLimit = std::min(printer.byteLimit, kMostListing);
  printer.output = out;
  printer.listingMode = ListingMode::Full;
  printer.showUnits = bits & 1;
  printer.showBar = bits & 2;
  printer.showMs = bits & 4;
  printer.decimal = bits & 8;
  printer.channelAlways = bits & 16;
  printer.barMarks = bits & 32;
  printer.flags = MidiReadFlags::NoSysexRecognition | MidiReadFlags::ReadOnAfterHugePause;
  const bool read = printer.read();
  const bool written = printer.flushOutput();
  if (!written && !printer.passedLimit()) finding("a listing could not be written to memory");
  return read && printer.errorCount == 0 && !printer.passedLimit();
}

void checkRoundTrip(const std::string& input, const std::string& score) {
  EventInfoList original;
  if (!round_trip::loadsCleanly(input, original) || !round_trip::everyTrackEnds(original)) return;
  ScoreCompiler compiler(sink(), sink());
  compiler.compile("song.txt", score);
  if (compiler.errorCount() != 0) finding("prosein refuses the score of a file without warnings");
  const std::string back = fuzz_support::scratchPath("back.mid");
  if (!fuzz_support::writeBytes(back, compiler.output().memory())) return;
  round_trip::Losses losses;
  losses.sysexPackets = true;
  losses.damagedValues = true;
  losses.afterEndOfTrack = true;
  round_trip::checkSameEvents(original, back, losses, "proseout and prosein");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::quietStandardOutput();
  fuzz_support::isolateSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::scratchPath("song.mid");
  if (!fuzz_support::writeBytes(input, data, size)) return 0;

  // Nothing goes out past the limit: the piece that would cross it is
  // dropped whole.
  const uint64_t bound = std::min(textByteLimit(static_cast<int64_t>(size)), kMostListing);
  round_trip::BoundedStream listing(bound, kKeptListing, "the score");
  const bool read = printFull(input, size, listing.file());
  listing.close();
  if (read && listing.whole()) checkRoundTrip(input, listing.text());

  for (const char* mode : {"-error", "-chunk", "-short", "-info", "-lyric"}) {
    fuzz_support::runMain(proseoutMain, {"proseout", mode, "-bar", input});
  }
  return 0;
}

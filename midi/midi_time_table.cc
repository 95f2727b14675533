/*
 * Connects the reader's handlers to the TimeTable. Each tempo and time signature is added at the
 * reader's current unit, the header's division is copied in at every track start, and each track
 * end may raise maxTrackUnits. The print methods put a heading with the file's path before the
 * table's own listing.
 */
#include "midi/midi_time_table.h"

#include <algorithm>

namespace {

// Both constructors set these flags, so these kinds go undecoded to the raw handler.
constexpr int kUndecodedKinds = MidiReadFlags::RawPolyAftertouch | MidiReadFlags::RawControls |
                                MidiReadFlags::RawAftertouch | MidiReadFlags::RawPitchBend;

}  // namespace

MidiTimeTable::MidiTimeTable() { flags = kUndecodedKinds; }

MidiTimeTable::MidiTimeTable(const std::string& path, Mode mode) : MidiRead(path, mode) {
  flags = kUndecodedKinds;
}

void MidiTimeTable::onTrackStart(int track, uint32_t, int) {
  setDivision(MidiRead::division);
  // Stopping track 2 and later at their start keeps their changes out of the table; the tests show
  // their ends then leave maxTrackUnits alone.
  if (!readAllTracks && !readOtherTracks && track > 1) stopTrack = true;
}

void MidiTimeTable::onTrackEnd(int) { maxTrackUnits = std::max(maxTrackUnits, currentUnit); }

void MidiTimeTable::onTimeSignature(int numerator, uint32_t denominator, int, int) {
  addBar(currentUnit, numerator, static_cast<int32_t>(denominator));
}

void MidiTimeTable::onTempo(uint32_t microsecondsPerQuarter) {
  addTempo(currentUnit, microsecondsPerQuarter);
}

void MidiTimeTable::printTempos(FILE* out) const {
  if (out == nullptr) out = stdout;
  std::fprintf(out, "tempo changes of %s:\n", path().c_str());
  TimeTable::printTempos(out);
}

void MidiTimeTable::printBars(FILE* out) const {
  if (out == nullptr) out = stdout;
  std::fprintf(out, "tempo changes of %s:\n", path().c_str());
  TimeTable::printBars(out);
}

void MidiTimeTable::printAllMeasures(FILE* out) const {
  if (out == nullptr) out = stdout;
  std::fprintf(out, "measures of %s:\n", path().c_str());
  printMeasures(maxTrackUnits, out);
}

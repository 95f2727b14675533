// The millisecond clocks that the suite's MIDI readers run over a file, walked
// over the bytes the score compiler wrote. A reader refuses a file in which an
// event comes later than 2^32 - 1 milliseconds on the clock it keeps: read
// track by track, each track's clock starts at 0 but keeps the tempo the
// track before ended with; read merged, one clock runs for all tracks and a
// tempo of any track governs them all from its time on. The bytes are walked
// as written, so tempo events that parts and loops copied count too, and
// the way a reader takes them apart is followed: running status, the stored
// lengths of metas and system-exclusive messages.
#ifndef TOOLS_SCORE_SCORE_CLOCKS_H_
#define TOOLS_SCORE_SCORE_CLOCKS_H_

#include <cstdint>
#include <string>

#include "tools/score/score_output.h"

// The clock of a reader that reads the tracks one after the other.
class TrackByTrackClock {
 public:
  // Walks the track whose chunk data are the bytes from `start` to `end` of
  // `output`, in a file of `division` (1 or more) units per quarter note,
  // starting from the tempo the track walked before ended with (500000 for
  // the first). Returns false when one of its events comes later than
  // 2^32 - 1 milliseconds. The track's bytes are followed as the readers
  // follow them up to the first they would refuse; what lies after it is
  // not timed.
  bool walkTrack(ScoreOutput& output, uint64_t start, uint64_t end, uint64_t division);

 private:
  uint32_t tempo_ = 500000;
};

// Whether every event of the finished file in `output` (a header chunk,
// then track chunks) lies within 2^32 - 1 milliseconds when all tracks are
// read merged in time. Walks each track once, holding a few kilobytes for
// each track that holds a tempo event, whatever the file's size.
bool mergedClockHolds(ScoreOutput& output);

#endif  // TOOLS_SCORE_SCORE_CLOCKS_H_

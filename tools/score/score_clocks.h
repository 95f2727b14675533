// The millisecond clocks that the suite's MIDI readers run over a file, walked
// over the bytes the score compiler wrote. A reader refuses a file in which an
// event comes later than 2^32 - 1 milliseconds on the clock it keeps: read
// track by track, each track's clock starts at 0 but keeps the tempo the
// track before ended with; read merged, one clock runs for all tracks and a
// tempo of any track governs them all from its time on. The bytes are walked
// as written, so tempo events that parts and loops copied count too.
#ifndef TOOLS_SCORE_SCORE_CLOCKS_H_
#define TOOLS_SCORE_SCORE_CLOCKS_H_

#include <cstdint>
#include <string>

#include "tools/score/score_output.h"

// Walks the finished file in `output` (a header chunk, then track chunks) once
// track by track and once merged in time, reading only the tracks that hold
// tempo events a second time. Returns an empty text when every event of
// every track lies within 2^32 - 1 milliseconds on both clocks, else what
// passes that time, e.g. "track 2 read alone" or "the tracks read together".
// A track's bytes are followed as the readers follow them up to the first
// they would refuse; what lies after it is not timed. Memory stays small
// whatever the file's size: a few kilobytes per track that holds a tempo.
// Requires a complete file: the header's division is read from it.
std::string findMillisecondOverflow(ScoreOutput& output);

#endif  // TOOLS_SCORE_SCORE_CLOCKS_H_

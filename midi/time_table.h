// The tempo and measure map of one MIDI file: its tempo changes and time
// signature changes, each ascending by unit, and the conversions between
// units, milliseconds and measure.beat.tick positions. All arithmetic is
// exact integer arithmetic; nothing here is floating point.
#ifndef MIDI_TIME_TABLE_H_
#define MIDI_TIME_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class EventInfoList;

// A tempo change: from `unit` on, a quarter note lasts `tempo` microseconds.
struct TempoEntry {
  uint32_t unit;
  uint32_t tempo;
};

// A time signature change at `unit`; `denominator` is a note value (1, 2, 4,
// 8, ...), as in TactInfo.
struct BarEntry {
  uint32_t unit;
  int32_t numerator;
  int32_t denominator;
};

// Before the first entry the tempo is kDefaultTempo (120 beats per minute)
// and the time signature 4/4; with no bar entries every measure is 4/4.
//
// A table is filled (addTempo, addBar, fillFromEvents, setDivision) and then
// queried. Queries are const but not thread-safe: the first query after a
// change builds lookup caches, after which every query is a binary search
// over the entries.
class TimeTable {
 public:
  static constexpr uint32_t kDefaultTempo = 500000;

  TimeTable() = default;
  TimeTable(const TimeTable&) = delete;
  TimeTable& operator=(const TimeTable&) = delete;
  virtual ~TimeTable() = default;

  // Units per quarter note; 0 in a new table. division1000() is division ×
  // 1000, saturated to INT32_MAX. A division of 0 or below makes every unit
  // 0 ms and every time unit 0.
  int32_t division() const { return division_; }
  int32_t division1000() const { return division1000_; }
  void setDivision(int32_t division);

  // Inserts a tempo change after every entry whose unit is at or before
  // `unit`, so that of several entries at one unit the last one added is in
  // force.
  void addTempo(uint32_t unit, uint32_t tempo);

  // Inserts a time signature change, ordered as addTempo.
  void addBar(uint32_t unit, int32_t numerator, int32_t denominator);

  // Replaces the whole content with the tempo ("T") and time signature ("B")
  // events of `events` and the division of its header ("H"; 96 when there is
  // none). Sorts `events` first (EventInfoList::sort, with its fix-ups).
  void fillFromEvents(EventInfoList& events);

  const std::vector<TempoEntry>& tempos() const { return tempos_; }
  const std::vector<BarEntry>& bars() const { return bars_; }

  // Returns the milliseconds at `unit` under the tempo map, floored, and
  // stores in *remainder the fraction left over, counted in
  // 1/division1000() ms. Times beyond UINT32_MAX ms saturate there.
  uint32_t unitsToMs(uint32_t unit, uint32_t* remainder) const;

  // Advances the running time (*ms, *remainder) by `span` units at `tempo`
  // with the reader's clock step (advanceMs in midi/ms_clock.h): *ms grows by
  // floor((*remainder + span × tempo) / division1000()), wrapping like every
  // u32 time, and *remainder keeps the rest. Division 0 sets both to 0.
  // REQUIRES *remainder < division1000().
  void addSpanMs(uint32_t span, uint32_t* remainder, uint32_t tempo, uint32_t* ms) const;

  // Returns the unit at `ms` milliseconds: inside a span that ends at a tempo
  // change the first unit at or after the time, after the last tempo change
  // the last unit at or before it. Division 0 gives 0; units beyond
  // UINT32_MAX saturate there.
  uint32_t msToUnits(uint32_t ms) const;

  // Steps from a known position (`unit`, reached at `knownMs` ms plus
  // `knownRemainder`/division1000() ms) to the time `targetMs` under the
  // constant `tempo`. Forward (the target later, or equal with no remainder)
  // gives the last unit at or before the target; backward gives the first
  // unit at or after it. Tempo 0 or division 0 returns `unit`; the result is
  // kept within 0..UINT32_MAX.
  uint32_t stepToMs(uint32_t knownMs, uint32_t knownRemainder, uint32_t targetMs, uint32_t unit,
                    uint32_t tempo) const;

  // Stores the time signature in force at `unit`.
  void barAt(uint32_t unit, int32_t* numerator, int32_t* denominator) const;

  // Returns the start unit of the measure that holds `unit` and stores its
  // index (from 0) and time signature. A measure lasts numerator × division ×
  // 4 / denominator units; a signature change inside a measure cuts it short
  // and starts the next measure there, one on a measure boundary only changes
  // the signature from there on. A signature whose measure length is 0 or
  // below makes one measure that lasts up to the next change (or for ever).
  // Indexes beyond INT32_MAX saturate there.
  uint32_t measureStart(uint32_t unit, int32_t* index, int32_t* numerator,
                        int32_t* denominator) const;

  // Returns the start unit of measure `index` (0 for an index of 0 or
  // below); UINT32_MAX when that measure would start beyond it or never
  // starts because an unbounded measure comes first.
  uint32_t measureUnit(int32_t index) const;

  // Stores the position of `unit` as measure index (from 0), beat (from 1)
  // and tick. A beat lasts 4 × division / denominator units; a length below
  // 1 becomes the division (at least 1).
  void measureBeatTick(uint32_t unit, int32_t* measure, int32_t* beat, int32_t* tick) const;

  // Diagnostic listings of the entries and of the measures up to the first
  // one that starts at or after `end` (nothing for end 0); a null `out` is
  // standard output. A measure that does not start where measureUnit says
  // adds "Warning: measure <i> too short" on standard error.
  virtual void printTempos(FILE* out) const;
  virtual void printBars(FILE* out) const;
  virtual void printMeasures(uint32_t end, FILE* out) const;

 private:
  // The running time at the unit of a tempo entry.
  struct TempoMark {
    uint64_t ms;
    uint32_t remainder;
  };

  // A stretch of the measure map with one time signature: from the unit of a
  // bar entry (or from 0) up to the next bar entry at a later unit.
  struct BarSpan {
    uint32_t start;
    int32_t numerator;
    int32_t denominator;
    int64_t length;      // measure length in units; 0 or below: unbounded
    int64_t firstIndex;  // index of the measure that begins at `start`
  };

  void buildTempoMarks() const;
  size_t tempoIndexAfter(uint32_t unit) const;
  uint32_t stepFrom(TempoMark known, uint32_t targetMs, uint32_t unit, uint32_t tempo) const;
  const std::vector<BarSpan>& barSpans() const;
  const BarSpan& spanAt(uint32_t unit) const;

  int32_t division_ = 0;
  int32_t division1000_ = 0;
  std::vector<TempoEntry> tempos_;
  std::vector<BarEntry> bars_;

  // Caches; tempoMarks_ holds valid marks for the first tempoMarksValid_
  // entries of tempos_.
  mutable std::vector<TempoMark> tempoMarks_;
  mutable size_t tempoMarksValid_ = 0;
  mutable std::vector<BarSpan> barSpans_;
  mutable bool barSpansValid_ = false;
};

#endif  // MIDI_TIME_TABLE_H_

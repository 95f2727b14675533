/*
 * Tests TimeTable's conversions between units and milliseconds, its measure, beat and tick lookup,
 * its printing and its filling from an event list. Fixed cases cover rounding, saturation, zero
 * tempo or division and damaged signatures. Two randomized tests check the same answers against
 * references computed apart from the table: an exact 128-bit sum of span × tempo, and step-by-step
 * walks over tempos and measures. Small helpers turn the table's out-parameter calls into plain
 * values so each expectation fits on one line.
 */
#include "midi/time_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "testing/program_runner.h"

namespace {

// Saturation limits that the out-of-range cases expect as results.
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();

// Unsigned 128-bit integer (a GCC/Clang extension, hence __extension__) that gives the reference
// sums and scaled targets room that 64 bits may not.
__extension__ typedef unsigned __int128 Wide;

struct MsAt {
  uint32_t ms;
  uint32_t remainder;
};

// Pairs unitsToMs's result with the remainder it writes, which is in 1/(division × 1000) ms: at
// division 480 and 500000 µs per quarter, unit 1 is 500000 / 480000 = 1 ms remainder 20000.
MsAt msAt(const TimeTable& table, uint32_t unit) {
  MsAt at{0, 0};
  at.ms = table.unitsToMs(unit, &at.remainder);
  return at;
}

struct Position {
  int32_t measure;
  int32_t beat;
  int32_t tick;
  bool operator==(const Position&) const = default;
};

Position positionOf(const TimeTable& table, uint32_t unit) {
  // Starts at -1 so a field the call leaves unwritten shows up in the comparison.
  Position p{-1, -1, -1};
  table.measureBeatTick(unit, &p.measure, &p.beat, &p.tick);
  return p;
}

// Captures what a print method writes to a FILE* as a string, so the output can be compared whole.
std::string printed(void (*print)(const TimeTable&, FILE*), const TimeTable& table) {
  return testing_support::printedText([&](FILE* file) { print(table, file); });
}

TEST(TimeTableTest, ConvertsAtTheDefaultTempo) {
  TimeTable d96;
  d96.setDivision(96);
  // division1000 is the division times 1000, the denominator of every unit-to-ms conversion: 96 ×
  // 500000 / 96000 = 500 ms.
  EXPECT_EQ(d96.division1000(), 96000);
  EXPECT_EQ(msAt(d96, 96).ms, 500u);
  EXPECT_EQ(msAt(d96, 96).remainder, 0u);
  EXPECT_EQ(d96.msToUnits(1), 0u);  // rounded down after the last change
  EXPECT_EQ(d96.msToUnits(1000), 192u);

  TimeTable d480;
  d480.setDivision(480);
  EXPECT_EQ(msAt(d480, 1).ms, 1u);
  EXPECT_EQ(msAt(d480, 1).remainder, 20000u);
  EXPECT_EQ(msAt(d480, 480).ms, 500u);
  EXPECT_EQ(msAt(d480, 480).remainder, 0u);
  // The running floor of 24 single units is 25 ms, as on the reader clock.
  uint32_t ms = 0;
  uint32_t remainder = 0;
  // Each single unit is 500000 / 480000 ≈ 1.04 ms; carrying the remainder between calls makes 24
  // of them total 12000000 / 480000 = 25 ms, where truncating each step would give 24.
  for (int i = 0; i < 24; ++i) d480.addSpanMs(1, &remainder, 500000, &ms);
  EXPECT_EQ(ms, 25u);
  EXPECT_EQ(msAt(d480, 24).ms, 25u);
  EXPECT_EQ(msAt(d480, 23).ms, 23u);
}

TEST(TimeTableTest, LastTempoInsertedAtAUnitIsInForce) {
  TimeTable table;
  table.setDivision(96);
  table.addTempo(0, 1000000);
  EXPECT_EQ(msAt(table, 96).ms, 1000u);  // replaces 500000 from the start

  table.addTempo(96, 250000);
  table.addTempo(96, 2000000);
  // Expected order 0, 48, 96 (250000), 96 (2000000): the 250000 entry covers no units, so 0–96 at
  // 1000000 gives 1000 ms and 96–192 at 2000000 gives 2000 ms.
  table.addTempo(48, 1000000);  // inserted before the two at 96
  ASSERT_EQ(table.tempos().size(), 4u);
  EXPECT_EQ(table.tempos()[1].unit, 48u);
  EXPECT_EQ(table.tempos()[3].tempo, 2000000u);
  EXPECT_EQ(msAt(table, 192).ms, 1000u + 2000u);
  EXPECT_EQ(table.msToUnits(3000), 192u);
}

TEST(TimeTableTest, MsToUnitsRoundsUpBeforeAChangeAndDownAfterTheLast) {
  TimeTable table;
  table.setDivision(96);
  table.addTempo(96, 1000000);  // 500 ms at unit 96, then 10.41 ms per unit
  struct Case {
    uint32_t ms;
    uint32_t unit;
  };
  // Before unit 96 a unit is 500 / 96 ≈ 5.21 ms, so 7 ms lies 1.34 units in and rounds up to 2;
  // after 96, 511 ms is 96 + 11 / 10.42 ≈ 97.06 and rounds down to 97, while 510 ms stays 96.
  const Case kCases[] = {
      {0, 0},    {7, 2},    {5, 1},    {6, 2},  // 5.2 ms per unit up to 96
      {499, 96}, {500, 96}, {505, 96}, {510, 96}, {511, 97}, {1000, 144},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(table.msToUnits(c.ms), c.unit) << c.ms << " ms";
  }
}

TEST(TimeTableTest, LongSpansStayExact) {
  TimeTable table;
  table.setDivision(96);
  // 0x5000000 units at 500000 µs per quarter: 83886080 × 500000 / 96000 ms.
  uint64_t exact = uint64_t{0x5000000} * 500000;
  MsAt at = msAt(table, 0x5000000);
  // The product is about 4.2 × 10^13, far beyond 32 bits; it leaves a remainder of 64000, two
  // thirds of a ms, so the truncated ms lies before unit 0x5000000.
  EXPECT_EQ(at.ms, exact / 96000);
  EXPECT_EQ(at.remainder, exact % 96000);
  EXPECT_EQ(table.msToUnits(at.ms), 0x5000000u - 1);  // 0x5000000 is later

  uint32_t ms = 7;
  uint32_t remainder = 95999;
  // Starts one 1/96000 ms short of a whole ms; the span product is about 3.9 × 10^14 while the ms
  // total, about 4.03 × 10^9, still fits in 32 bits.
  table.addSpanMs(0xFFFFFFFF, &remainder, 90000, &ms);
  uint64_t total = 95999 + uint64_t{0xFFFFFFFF} * 90000;
  EXPECT_EQ(ms, 7 + total / 96000);
  EXPECT_EQ(remainder, total % 96000);
}

TEST(TimeTableTest, OutOfRangeTimesSaturate) {
  TimeTable table;
  table.setDivision(1);
  table.addTempo(0, kMaxU32);
  EXPECT_EQ(msAt(table, kMaxU32).ms, kMaxU32);
  // Unit 2000 lies beyond 2^32 ms; a time before it still steps back exactly.
  table.addTempo(2000, 500000);
  // At division 1 each unit lasts 4294967.295 ms, so unit 1000 lands exactly on kMaxU32; kMaxU32 -
  // 1 and 4294967 fall just short of units 1000 and 1 and round up to them because a later change
  // exists.
  EXPECT_EQ(table.msToUnits(kMaxU32), 1000u);
  EXPECT_EQ(table.msToUnits(kMaxU32 - 1), 1000u);
  EXPECT_EQ(table.msToUnits(4294967), 1u);

  TimeTable fast;
  fast.setDivision(30000);
  fast.addTempo(0, 1);
  // At 1 µs per quarter and division 30000 one ms spans 30000000 units, so the unit count
  // saturates.
  EXPECT_EQ(fast.msToUnits(kMaxU32), kMaxU32);
  EXPECT_EQ(fast.stepToMs(10, 0, 0, 5, 1), 0u);  // never below unit 0

  TimeTable huge;
  huge.setDivision(kMaxI32);
  // 2147483647 × 1000 does not fit in int32, so division1000 saturates; unit 1000 is then about
  // 0.23 ms and truncates to 0.
  EXPECT_EQ(huge.division1000(), kMaxI32);
  EXPECT_EQ(msAt(huge, 1000).ms, 0u);
}

TEST(TimeTableTest, TempoAndDivisionZeroGiveDefinedAnswers) {
  TimeTable unset;  // division 0: never filled
  EXPECT_EQ(msAt(unset, 1000).ms, 0u);
  EXPECT_EQ(msAt(unset, 1000).remainder, 0u);
  EXPECT_EQ(unset.msToUnits(5), 0u);
  uint32_t ms = 9;
  uint32_t remainder = 3;
  // With division 0 the span call resets both outputs to 0 instead of adding to them.
  unset.addSpanMs(100, &remainder, 500000, &ms);
  EXPECT_EQ(ms, 0u);
  EXPECT_EQ(remainder, 0u);

  TimeTable stopped;
  stopped.setDivision(96);
  stopped.addTempo(96, 0);
  stopped.addTempo(192, 500000);
  // Tempo 0 makes units 96..192 take no time; 288 adds 96 units at 500000, another 500 ms.
  EXPECT_EQ(msAt(stopped, 150).ms, 500u);  // time stands still from 96 to 192
  EXPECT_EQ(msAt(stopped, 288).ms, 1000u);
  // 500 ms covers every unit from 96 to 192 and the lookup answers 96; 750 ms is 250 ms past 192,
  // that is 48 more units, giving 240.
  EXPECT_EQ(stopped.msToUnits(500), 96u);
  EXPECT_EQ(stopped.msToUnits(750), 240u);
  EXPECT_EQ(stopped.stepToMs(0, 0, 100, 42, 0), 42u);
  // A tempo of 0 prints 0 beats per minute instead of dividing by zero.
  EXPECT_EQ(printed([](const TimeTable& t, FILE* f) { t.printTempos(f); }, stopped),
            "U0096   beats/min:0    microsec/beat:0\n"
            "U0192   beats/min:120    microsec/beat:500000\n");
}

template <typename Event>
void addEvent(EventInfoList& list, int32_t track, uint32_t unit, std::unique_ptr<Event> event) {
  event->track = track;
  event->startUnit = unit;
  list.add(std::move(event));
}

TEST(TimeTableTest, FillsFromEventsReplacingTheContent) {
  TimeTable table;
  table.addTempo(5, 1);
  table.addBar(5, 7, 8);
  EventInfoList empty;
  // An empty list still clears earlier entries and resets the division to 96.
  table.fillFromEvents(empty);
  EXPECT_EQ(table.division(), 96);
  EXPECT_TRUE(table.tempos().empty());
  EXPECT_TRUE(table.bars().empty());

  EventInfoList list;
  addEvent(list, 2, 960, std::make_unique<TempoInfo>(250000));
  addEvent(list, 1, 0, std::make_unique<TactInfo>(3, 4, 24, 8));
  addEvent(list, 1, 960, std::make_unique<TempoInfo>(1000000));
  addEvent(list, 1, 0, std::make_unique<ProgramInfo>());
  // This header's 480 becomes the table's division; the program event adds no entry.
  addEvent(list, 0, 0, std::make_unique<HeaderInfo>(1, 480, 2));
  table.fillFromEvents(list);

  EXPECT_EQ(list[0]->typeLetter(), 'H');  // the caller's list is sorted
  EXPECT_EQ(list[4]->track, 2);
  EXPECT_EQ(table.division(), 480);
  ASSERT_EQ(table.tempos().size(), 2u);
  EXPECT_EQ(table.tempos()[1].tempo, 250000u);  // track 2 sorts after track 1
  ASSERT_EQ(table.bars().size(), 1u);
  EXPECT_EQ(table.measureUnit(1), 1440u);
  // 3/4 at division 480 is 3 × 480 = 1440 units; 0–960 at 500000 is 1000 ms and 960–1440 at 250000
  // is 250 ms.
  EXPECT_EQ(msAt(table, 1440).ms, 1000u + 250u);
}

TEST(TimeTableTest, FindsMeasureBeatAndTick) {
  struct Bar {
    uint32_t unit;
    int32_t numerator;
    int32_t denominator;
  };
  struct Case {
    const char* name;
    std::vector<Bar> bars;
    uint32_t unit;
    Position position;
    uint32_t measureStart;
    int32_t numerator;
    int32_t denominator;
  };
  // Beat is counted from 1, measure and tick from 0: in "before the cut" unit 199 is 199 / 96 = 2
  // beats and 7 ticks into measure 0, so beat 3 tick 7; each case also checks that measureUnit
  // inverts the measure index.
  const Case kCases[] = {
      {"3/4", {{0, 3, 4}}, 300, {1, 1, 12}, 288, 3, 4},
      {"3/4 second bar", {{0, 3, 4}}, 576, {2, 1, 0}, 576, 3, 4},
      {"6/8", {{0, 6, 8}}, 100, {0, 3, 4}, 0, 6, 8},
      {"no bars", {}, 1000, {2, 3, 40}, 768, 4, 4},
      {"cut short", {{0, 4, 4}, {200, 3, 4}}, 250, {1, 1, 50}, 200, 3, 4},
      {"before the cut", {{0, 4, 4}, {200, 3, 4}}, 199, {0, 3, 7}, 0, 4, 4},
      {"after the cut", {{0, 4, 4}, {200, 3, 4}}, 488, {2, 1, 0}, 488, 3, 4},
      {"on a boundary", {{384, 3, 4}}, 700, {2, 1, 28}, 672, 3, 4},
      {"before the boundary", {{384, 3, 4}}, 383, {0, 4, 95}, 0, 4, 4},
      {"last at one unit wins", {{0, 2, 4}, {0, 3, 4}}, 300, {1, 1, 12}, 288, 3, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TimeTable table;
    table.setDivision(96);
    for (const Bar& bar : c.bars) {
      table.addBar(bar.unit, bar.numerator, bar.denominator);
    }
    EXPECT_EQ(positionOf(table, c.unit), c.position);
    int32_t index = -1, numerator = 0, denominator = 0;
    EXPECT_EQ(table.measureStart(c.unit, &index, &numerator, &denominator), c.measureStart);
    EXPECT_EQ(index, c.position.measure);
    EXPECT_EQ(numerator, c.numerator);
    EXPECT_EQ(denominator, c.denominator);
    EXPECT_EQ(table.measureUnit(c.position.measure), c.measureStart);
    table.barAt(c.unit, &numerator, &denominator);
    EXPECT_EQ(numerator, c.numerator);
    EXPECT_EQ(denominator, c.denominator);
  }
}

TEST(TimeTableTest, MeasureUnitCountsCutMeasures) {
  TimeTable table;
  table.setDivision(96);
  table.addBar(0, 4, 4);
  table.addBar(200, 3, 4);
  // 4/4 at 0 is cut at 200 by the 3/4 entry, then 3/4 measures of 288 units follow.
  const uint32_t kStarts[] = {0, 200, 488, 776};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(table.measureUnit(i), kStarts[i]);
  // A negative index gives unit 0.
  EXPECT_EQ(table.measureUnit(-3), 0u);

  TimeTable plain;
  plain.setDivision(96);
  EXPECT_EQ(plain.measureUnit(1000), 384000u);
  // 2147483647 measures of 384 units lie past any 32-bit unit, so the start saturates.
  EXPECT_EQ(plain.measureUnit(kMaxI32), kMaxU32);  // beyond every unit
}

// Signatures whose measure or beat length is 0 or below: one measure lasts
// up to the next change (or for ever) and beats fall back to the division.
TEST(TimeTableTest, DamagedSignaturesFinishAtOnce) {
  struct Case {
    const char* name;
    int32_t division;
    int32_t numerator;
    int32_t denominator;
    uint32_t unit;
    Position position;
  };
  const Case kCases[] = {
      {"numerator 0", 96, 0, 4, 500, {0, 6, 20}},
      {"denominator 0", 96, 4, 0, 500, {0, 6, 20}},
      {"denominator 2^30", 96, 4, 1 << 30, 500, {0, 6, 20}},
      {"negative numerator", 96, -3, 4, 500, {0, 6, 20}},
      {"negative denominator", 96, 3, -4, 500, {0, 6, 20}},
      {"division 0", 0, 4, 4, 500, {0, 501, 0}},
      {"extreme product", kMaxI32, kMaxI32, 1, 500, {0, 1, 500}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TimeTable table;
    table.setDivision(c.division);
    table.addBar(0, c.numerator, c.denominator);
    EXPECT_EQ(positionOf(table, c.unit), c.position);
    EXPECT_EQ(positionOf(table, kMaxU32).measure, 0);
    EXPECT_EQ(table.measureUnit(1), kMaxU32);
    // At division 96 the 2/4 measures are 192 units, so measure 2 starts at 1192 and unit 1200 is
    // 8 ticks into it.
    table.addBar(1000, 2, 4);  // a sound signature ends the long measure
    EXPECT_EQ(table.measureUnit(1), 1000u);
    EXPECT_EQ(positionOf(table, 1000).measure, 1);
    if (c.division == 96) {
      EXPECT_EQ(table.measureUnit(2), 1192u);
      EXPECT_EQ(positionOf(table, 1200), (Position{2, 1, 8}));
    }
  }

  // 1/256 at division 96: a one-unit measure; far units need no walk and
  // their index saturates.
  TimeTable tiny;
  tiny.setDivision(96);
  tiny.addBar(0, 1, 256);
  // 96 × 4 / 256 truncates to one unit per measure and per beat, so the measure index equals the
  // unit.
  EXPECT_EQ(positionOf(tiny, 10000000), (Position{10000000, 1, 0}));
  EXPECT_EQ(positionOf(tiny, kMaxU32).measure, kMaxI32);
  EXPECT_EQ(tiny.measureUnit(kMaxI32), static_cast<uint32_t>(kMaxI32));
}

TEST(TimeTableTest, PrintsEntriesAndMeasures) {
  TimeTable table;
  table.setDivision(96);
  table.addTempo(0, 600000);
  table.addTempo(12345, 500000);
  table.addBar(0, 4, 4);
  table.addBar(200, 3, 4);
  // Beats per minute is 60000000 / tempo: 600000 gives 100; units are padded to at least four
  // digits.
  EXPECT_EQ(printed([](const TimeTable& t, FILE* f) { t.printTempos(f); }, table),
            "U0000   beats/min:100    microsec/beat:600000\n"
            "U12345   beats/min:120    microsec/beat:500000\n");
  EXPECT_EQ(printed([](const TimeTable& t, FILE* f) { t.printBars(f); }, table),
            "U0000   tact: 4/4\n"
            "U0200   tact: 3/4\n");
  // A limit of 500 lists four measures, through the one at 776; a limit of 0 lists none.
  EXPECT_EQ(printed([](const TimeTable& t, FILE* f) { t.printMeasures(500, f); }, table),
            "M000    at unit 0   tact 4/4\n"
            "M001    at unit 200   tact 3/4\n"
            "M002    at unit 488   tact 3/4\n"
            "M003    at unit 776   tact 3/4\n");
  EXPECT_EQ(printed([](const TimeTable& t, FILE* f) { t.printMeasures(0, f); }, table), "");
}

// References computed independently of the table's caches and jumps: the
// exact rational sum of span × tempo, and the step-by-step walks of the
// conversions, over random maps.
struct RandomMap {
  int32_t division;
  std::vector<TempoEntry> tempos;  // in insertion order
  // Numerators 0..7 and denominators including 0 and 1024 make damaged and very short signatures
  // common.
  std::vector<BarEntry> bars;
};

RandomMap randomMap(std::mt19937& random) {
  auto pick = [&random](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  RandomMap map;
  const int32_t kDivisions[] = {1, 24, 96, 480, 960, 65535};
  map.division = kDivisions[pick(0, 5)];
  // Tempo units either crowd into 5000 units or spread over 31 bits, to reach saturation.
  uint32_t reach = pick(0, 1) ? 5000 : 0x7FFFFFFF;
  for (uint32_t n = pick(0, 12); n > 0; --n) {
    // Tempos 0 and 1 and random values up to 32 bits reach the stopped and extreme cases.
    const uint32_t kTempos[] = {0, 1, 7, 500000, pick(1, 0xFFFFFF), pick(1, kMaxU32)};
    map.tempos.push_back({pick(0, reach), kTempos[pick(0, 5)]});
  }
  for (uint32_t n = pick(0, 6); n > 0; --n) {
    const int32_t kDenominators[] = {1, 2, 4, 8, 16, 0, 1024};
    map.bars.push_back(
        {pick(0, 5000), static_cast<int32_t>(pick(0, 7)), kDenominators[pick(0, 6)]});
  }
  return map;
}

// The tempo entries ordered as the table keeps them: by unit, equal units in
// insertion order.
std::vector<TempoEntry> orderedTempos(const RandomMap& map) {
  std::vector<TempoEntry> tempos = map.tempos;
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TempoEntry& a, const TempoEntry& b) { return a.unit < b.unit; });
  return tempos;
}

MsAt exactMs(const RandomMap& map, uint32_t unit) {
  // Sums span × tempo segment by segment from unit 0 at the default 500000; entries at one unit
  // cover no span, so the last inserted sets the tempo.
  Wide sum = 0;
  uint32_t from = 0;
  uint32_t tempo = 500000;
  for (const TempoEntry& entry : orderedTempos(map)) {
    if (entry.unit > unit) break;
    sum += Wide{entry.unit - from} * tempo;
    from = entry.unit;
    tempo = entry.tempo;
  }
  sum += Wide{unit - from} * tempo;
  // Divides once by division × 1000, clamping ms at kMaxU32 and keeping the exact remainder.
  Wide d = Wide{static_cast<uint32_t>(map.division)} * 1000;
  Wide ms = sum / d;
  return {ms > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(ms), static_cast<uint32_t>(sum % d)};
}

// Unit at a time, walking every tempo entry from the start.
uint32_t walkedUnits(const RandomMap& map, uint32_t t) {
  Wide d = Wide{static_cast<uint32_t>(map.division)} * 1000;
  // Time is kept scaled by d, so comparisons with the target t × d stay exact.
  Wide at = 0;  // running time in 1/d ms
  uint32_t unit = 0;
  uint32_t tempo = 500000;
  Wide target = Wide{t} * d;
  // Backward, steps back whole units by the overshoot over the tempo just crossed, which rounds
  // up: at division 96 with a change at 96, 7 ms overshoots by 47328000, 94 whole units of 500000,
  // giving unit 2. Forward rounds down and saturates; tempo 0 stays put.
  auto step = [&](bool forward) -> uint32_t {
    if (tempo == 0) return unit;
    if (forward) {
      Wide result = unit + (target - at) / tempo;
      return result > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(result);
    }
    return unit - static_cast<uint32_t>((at - target) / tempo);
  };
  for (const TempoEntry& entry : orderedTempos(map)) {
    if (entry.unit > unit) {
      at += Wide{entry.unit - unit} * tempo;
      unit = entry.unit;
      // at/d >= t holds only once at >= target, so a forward step here means the change lands
      // exactly on the time.
      if (at / d >= t) return step(target >= at);
    }
    // Set after the span is added, so the span before an entry uses the earlier tempo.
    tempo = entry.tempo;
  }
  // Past the last entry, time short of the target rounds down forward.
  return at / d < t ? step(true) : unit;
}

// Measure start at a unit by the measure-by-measure walk; a length of 0 or
// below lasts up to the next entry.
struct Walked {
  uint32_t start;
  int32_t index;
};

Walked walkedMeasure(const RandomMap& map, uint32_t unit) {
  std::vector<BarEntry> bars = map.bars;
  std::stable_sort(bars.begin(), bars.end(),
                   [](const BarEntry& a, const BarEntry& b) { return a.unit < b.unit; });
  // int64 lets start + length pass 32 bits without wrapping; 2^62 stands for a measure with no
  // end.
  int64_t start = 0;
  int32_t index = 0;
  int32_t numerator = 4;
  int32_t denominator = 4;
  size_t next = 0;
  for (;;) {
    // Every entry at the measure's start applies in turn, so the last one wins.
    while (next < bars.size() && bars[next].unit == start) {
      numerator = bars[next].numerator;
      denominator = bars[next].denominator;
      ++next;
    }
    int64_t length = denominator == 0 ? 0 : int64_t{numerator} * map.division * 4 / denominator;
    int64_t end = length > 0 ? start + length : int64_t{1} << 62;
    // An entry inside the measure cuts it; on the next pass start equals that entry's unit and it
    // takes effect.
    if (next < bars.size() && bars[next].unit < end) end = bars[next].unit;
    if (end > unit) return {static_cast<uint32_t>(start), index};
    ++index;
    start = end;
  }
}

TEST(TimeTableTest, AgreesWithReferencesOnRandomMaps) {
  // A fixed seed makes any failing round reproducible by its number.
  std::mt19937 random(20261213);
  for (int round = 0; round < 400; ++round) {
    RandomMap map = randomMap(random);
    TimeTable table;
    table.setDivision(map.division);
    for (const TempoEntry& entry : map.tempos) {
      table.addTempo(entry.unit, entry.tempo);
    }
    for (const BarEntry& entry : map.bars) {
      table.addBar(entry.unit, entry.numerator, entry.denominator);
    }
    for (int query = 0; query < 40; ++query) {
      uint32_t unit =
          std::uniform_int_distribution<uint32_t>(0, query % 2 ? 20000 : kMaxU32)(random);
      MsAt expected = exactMs(map, unit);
      MsAt actual = msAt(table, unit);
      ASSERT_EQ(actual.ms, expected.ms) << "round " << round << " unit " << unit;
      // A clamped ms carries no meaningful remainder, so the remainder is compared only below the
      // limit.
      if (expected.ms < kMaxU32) {
        ASSERT_EQ(actual.remainder, expected.remainder) << "round " << round;
      }
      uint32_t ms =
          std::uniform_int_distribution<uint32_t>(0, query % 2 ? 100000 : kMaxU32)(random);
      ASSERT_EQ(table.msToUnits(ms), walkedUnits(map, ms)) << "round " << round << " ms " << ms;
      // Folded below 30000 so the measure-by-measure walk stays short.
      uint32_t near = unit % 30000;
      Walked walked = walkedMeasure(map, near);
      int32_t index = -1, numerator = 0, denominator = 0;
      ASSERT_EQ(table.measureStart(near, &index, &numerator, &denominator), walked.start)
          << "round " << round << " unit " << near;
      ASSERT_EQ(index, walked.index);
      ASSERT_EQ(table.measureUnit(walked.index), walked.start);
    }
  }
}

// Entries that arrive out of order, with queries in between: every answer
// and the listed entries must be those of the entries added so far.
TEST(TimeTableTest, AnswersAgreeWhileEntriesArriveInAnyOrder) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    RandomMap full = randomMap(random);
    // Grows alongside the table, so references always see exactly the entries added so far.
    RandomMap added{full.division, {}, {}};
    TimeTable table;
    table.setDivision(full.division);
    size_t tempoCount = full.tempos.size();
    size_t total = tempoCount + full.bars.size();
    for (size_t n = 0; n < total; ++n) {
      if (n < tempoCount) {
        added.tempos.push_back(full.tempos[n]);
        table.addTempo(full.tempos[n].unit, full.tempos[n].tempo);
      } else {
        added.bars.push_back(full.bars[n - tempoCount]);
        table.addBar(added.bars.back().unit, added.bars.back().numerator,
                     added.bars.back().denominator);
      }
      // Skipping some queries lets several insertions pile up between answers, so state kept
      // between queries must follow each insertion.
      if (random() % 2 == 0) continue;  // several additions before a query
      std::vector<TempoEntry> tempos = orderedTempos(added);
      ASSERT_EQ(table.tempos().size(), tempos.size());
      for (size_t i = 0; i < tempos.size(); ++i) {
        ASSERT_EQ(table.tempos()[i].unit, tempos[i].unit) << "round " << round;
        ASSERT_EQ(table.tempos()[i].tempo, tempos[i].tempo) << "round " << round;
      }
      uint32_t unit = random() % 6000;
      ASSERT_EQ(msAt(table, unit).ms, exactMs(added, unit).ms) << "round " << round;
      uint32_t ms = random() % 50000;
      ASSERT_EQ(table.msToUnits(ms), walkedUnits(added, ms)) << "round " << round;
      int32_t index = -1, numerator = 0, denominator = 0;
      ASSERT_EQ(table.measureStart(unit, &index, &numerator, &denominator),
                walkedMeasure(added, unit).start)
          << "round " << round;
    }
  }
}

}  // namespace

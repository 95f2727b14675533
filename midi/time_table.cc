#include "midi/time_table.h"

#include <algorithm>
#include <limits>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/ms_clock.h"

namespace {

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();

// Stands for a length beyond any unit: a signature with a product of 2^40
// units or more has measures longer than a whole file can be.
constexpr int64_t kHugeLength = int64_t{1} << 40;

int32_t clampToI32(int64_t value) {
  if (value > kMaxI32) return kMaxI32;
  if (value < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

// numerator × division × 4 / denominator, truncated toward zero as the
// signed division of the three numbers would be, without overflow: the
// product of the first two fits 63 bits, and the factor 4 is applied to the
// quotient and the remainder separately.
int64_t measureLength(int32_t numerator, int32_t denominator, int32_t division) {
  if (denominator == 0) return 0;
  int64_t product = int64_t{numerator} * division;
  int64_t quotient = product / denominator;
  int64_t rest = product % denominator;
  if (quotient >= kHugeLength) return kHugeLength;
  if (quotient <= -kHugeLength) return -kHugeLength;
  return 4 * quotient + 4 * rest / denominator;
}

// 4 × division / denominator; a length below 1 becomes the division, and at
// least 1, so that a beat always advances.
int64_t beatLength(int32_t denominator, int32_t division) {
  int64_t length = denominator == 0 ? 0 : 4 * int64_t{division} / denominator;
  if (length < 1) length = std::max<int64_t>(division, 1);
  return length;
}

// Advances an exact running time by `span` units at `tempo`, with the same
// floor as the reader's clock (advanceMs): ms grows by
// floor((remainder + span × tempo) / d) and remainder keeps the rest, but ms
// has 64 bits here so that the table's marks never wrap. The sum fits 64
// bits because span and tempo are below 2^32 and d below 2^31.
// REQUIRES d > 0 and remainder < d.
void advanceExactMs(uint32_t span, uint32_t tempo, uint32_t d, uint32_t* remainder, uint64_t* ms) {
  uint64_t total = *remainder + uint64_t{span} * tempo;
  *ms += total / d;
  *remainder = static_cast<uint32_t>(total % d);
}

uint32_t saturateToU32(uint64_t value) {
  return value > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(value);
}

}  // namespace

void TimeTable::setDivision(int32_t division) {
  division_ = division;
  int64_t d1000 = int64_t{division} * 1000;
  division1000_ = clampToI32(d1000);
  tempoMarksValid_ = 0;
  barSpansValid_ = false;
}

void TimeTable::addTempo(uint32_t unit, uint32_t tempo) {
  size_t index = tempoIndexAfter(unit);
  tempos_.insert(tempos_.begin() + static_cast<ptrdiff_t>(index), TempoEntry{unit, tempo});
  tempoMarksValid_ = std::min(tempoMarksValid_, index);
}

void TimeTable::addBar(uint32_t unit, int32_t numerator, int32_t denominator) {
  auto at = std::upper_bound(bars_.begin(), bars_.end(), unit,
                             [](uint32_t u, const BarEntry& entry) { return u < entry.unit; });
  bars_.insert(at, BarEntry{unit, numerator, denominator});
  barSpansValid_ = false;
}

void TimeTable::fillFromEvents(EventInfoList& events) {
  bars_.clear();
  tempos_.clear();
  setDivision(96);
  events.sort();
  for (const auto& event : events) {
    switch (event->typeLetter()) {
      case 'B': {
        const auto& bar = static_cast<const TactInfo&>(*event);
        addBar(bar.startUnit, bar.numerator, bar.denominator);
        break;
      }
      case 'H':
        setDivision(static_cast<const HeaderInfo&>(*event).division);
        break;
      case 'T':
        addTempo(event->startUnit, static_cast<const TempoInfo&>(*event).tempo);
        break;
      default:
        break;
    }
  }
}

void TimeTable::addSpanMs(uint32_t span, uint32_t* remainder, uint32_t tempo, uint32_t* ms) const {
  if (division1000_ <= 0) {
    *ms = 0;
    *remainder = 0;
    return;
  }
  advanceMs(span, tempo, static_cast<uint32_t>(division1000_), *remainder, *ms);
}

// Each mark is the exact running time at its entry's unit, built from the
// mark before it, so that a conversion starts from the nearest mark instead of
// from 0. Composing the exact floors span by span gives the same result as
// one floor over the whole sum. Marks keep 64-bit milliseconds so that only
// final results saturate.
void TimeTable::buildTempoMarks() const {
  if (tempoMarksValid_ == tempos_.size()) return;
  uint32_t d = static_cast<uint32_t>(division1000_);
  tempoMarks_.resize(tempos_.size());
  for (size_t i = tempoMarksValid_; i < tempos_.size(); ++i) {
    uint32_t fromUnit = 0;
    uint32_t tempo = kDefaultTempo;
    TempoMark mark{0, 0};
    if (i > 0) {
      fromUnit = tempos_[i - 1].unit;
      tempo = tempos_[i - 1].tempo;
      mark = tempoMarks_[i - 1];
    }
    advanceExactMs(tempos_[i].unit - fromUnit, tempo, d, &mark.remainder, &mark.ms);
    tempoMarks_[i] = mark;
  }
  tempoMarksValid_ = tempos_.size();
}

size_t TimeTable::tempoIndexAfter(uint32_t unit) const {
  auto after = std::upper_bound(tempos_.begin(), tempos_.end(), unit,
                                [](uint32_t u, const TempoEntry& entry) { return u < entry.unit; });
  return static_cast<size_t>(after - tempos_.begin());
}

uint32_t TimeTable::unitsToMs(uint32_t unit, uint32_t* remainder) const {
  *remainder = 0;
  if (division1000_ <= 0) return 0;
  buildTempoMarks();
  size_t after = tempoIndexAfter(unit);
  TempoMark mark{0, 0};
  uint32_t fromUnit = 0;
  uint32_t tempo = kDefaultTempo;
  if (after > 0) {
    mark = tempoMarks_[after - 1];
    fromUnit = tempos_[after - 1].unit;
    tempo = tempos_[after - 1].tempo;
  }
  advanceExactMs(unit - fromUnit, tempo, static_cast<uint32_t>(division1000_), &mark.remainder,
                 &mark.ms);
  *remainder = mark.remainder;
  return saturateToU32(mark.ms);
}

uint32_t TimeTable::stepToMs(uint32_t knownMs, uint32_t knownRemainder, uint32_t targetMs,
                             uint32_t unit, uint32_t tempo) const {
  return stepFrom(TempoMark{knownMs, knownRemainder}, targetMs, unit, tempo);
}

// All in 1/d ms, where a unit lasts `tempo`. The distance to the target is
// computed from the difference in whole milliseconds, saturating, so that a
// mark beyond 2^32 ms steps back as exactly as one below.
uint32_t TimeTable::stepFrom(TempoMark known, uint32_t targetMs, uint32_t unit,
                             uint32_t tempo) const {
  if (tempo == 0 || division1000_ <= 0) return unit;
  uint64_t d = static_cast<uint64_t>(division1000_);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (known.ms < targetMs || (known.ms == targetMs && known.remainder == 0)) {
    uint64_t distance = (targetMs - known.ms) * d;
    distance -= std::min<uint64_t>(distance, known.remainder);
    return saturateToU32(unit + distance / tempo);
  }
  uint64_t whole = known.ms - targetMs;
  uint64_t distance = whole > (kMax - known.remainder) / d ? kMax : whole * d + known.remainder;
  uint64_t steps = distance / tempo;
  return steps >= unit ? 0 : unit - static_cast<uint32_t>(steps);
}

// The first tempo entry past those at unit 0 whose running time reaches the
// target ends the span that holds the answer, which is then stepped back to;
// when none does, the answer lies after the last entry.
uint32_t TimeTable::msToUnits(uint32_t ms) const {
  if (division1000_ <= 0) return 0;
  buildTempoMarks();
  size_t count = tempos_.size();
  size_t first = tempoIndexAfter(0);
  auto reached =
      std::partition_point(tempoMarks_.begin() + static_cast<ptrdiff_t>(first), tempoMarks_.end(),
                           [ms](const TempoMark& mark) { return mark.ms < ms; });
  size_t i = static_cast<size_t>(reached - tempoMarks_.begin());
  if (i < count) {
    uint32_t tempoBefore = i > 0 ? tempos_[i - 1].tempo : kDefaultTempo;
    return stepFrom(tempoMarks_[i], ms, tempos_[i].unit, tempoBefore);
  }
  if (count == 0) return stepFrom(TempoMark{0, 0}, ms, 0, kDefaultTempo);
  const TempoMark& last = tempoMarks_[count - 1];
  if (last.ms >= ms) return tempos_[count - 1].unit;
  return stepFrom(last, ms, tempos_[count - 1].unit, tempos_[count - 1].tempo);
}

void TimeTable::barAt(uint32_t unit, int32_t* numerator, int32_t* denominator) const {
  auto after = std::upper_bound(bars_.begin(), bars_.end(), unit,
                                [](uint32_t u, const BarEntry& entry) { return u < entry.unit; });
  *numerator = 4;
  *denominator = 4;
  if (after != bars_.begin()) {
    *numerator = (after - 1)->numerator;
    *denominator = (after - 1)->denominator;
  }
}

// Every bar entry at a new unit starts a measure there, whether the measure
// before ends exactly there or is cut short; between two such units the
// measures follow each other at the signature's length. Counting the
// measures of each stretch up front lets a query jump straight to the
// stretch and then to the measure.
const std::vector<TimeTable::BarSpan>& TimeTable::barSpans() const {
  if (barSpansValid_) return barSpans_;
  barSpans_.clear();
  BarSpan span{0, 4, 4, 0, 0};
  size_t i = 0;
  for (;;) {
    while (i < bars_.size() && bars_[i].unit == span.start) {
      span.numerator = bars_[i].numerator;
      span.denominator = bars_[i].denominator;
      ++i;
    }
    span.length = measureLength(span.numerator, span.denominator, division_);
    barSpans_.push_back(span);
    if (i == bars_.size()) break;
    uint32_t next = bars_[i].unit;
    int64_t width = next - span.start;
    int64_t measures = span.length > 0 ? (width + span.length - 1) / span.length : 1;
    span.firstIndex += measures;
    span.start = next;
  }
  barSpansValid_ = true;
  return barSpans_;
}

const TimeTable::BarSpan& TimeTable::spanAt(uint32_t unit) const {
  const std::vector<BarSpan>& spans = barSpans();
  auto after = std::upper_bound(spans.begin(), spans.end(), unit,
                                [](uint32_t u, const BarSpan& span) { return u < span.start; });
  return *(after - 1);  // the first span starts at 0
}

uint32_t TimeTable::measureStart(uint32_t unit, int32_t* index, int32_t* numerator,
                                 int32_t* denominator) const {
  const BarSpan& span = spanAt(unit);
  int64_t measures = span.length > 0 ? (unit - span.start) / span.length : 0;
  *index = clampToI32(span.firstIndex + measures);
  *numerator = span.numerator;
  *denominator = span.denominator;
  return span.start + static_cast<uint32_t>(measures * span.length);
}

uint32_t TimeTable::measureUnit(int32_t index) const {
  if (index <= 0) return 0;
  const std::vector<BarSpan>& spans = barSpans();
  auto after = std::upper_bound(spans.begin(), spans.end(), int64_t{index},
                                [](int64_t n, const BarSpan& span) { return n < span.firstIndex; });
  const BarSpan& span = *(after - 1);
  int64_t measures = index - span.firstIndex;
  if (measures == 0) return span.start;
  // Only the last stretch can hold more than one measure of an unbounded
  // signature, and its later measures never start.
  if (span.length <= 0) return kMaxU32;
  if (span.length > (int64_t{kMaxU32} - span.start) / measures) return kMaxU32;
  return span.start + static_cast<uint32_t>(measures * span.length);
}

void TimeTable::measureBeatTick(uint32_t unit, int32_t* measure, int32_t* beat,
                                int32_t* tick) const {
  int32_t numerator = 0;
  int32_t denominator = 0;
  uint32_t start = measureStart(unit, measure, &numerator, &denominator);
  int64_t length = beatLength(denominator, division_);
  int64_t offset = unit - start;
  *beat = clampToI32(offset / length + 1);
  *tick = clampToI32(offset % length);
}

void TimeTable::printTempos(FILE* out) const {
  if (out == nullptr) out = stdout;
  for (const TempoEntry& entry : tempos_) {
    unsigned long perMinute = entry.tempo == 0 ? 0 : 60000000u / entry.tempo;
    std::fprintf(out, "U%04ld   beats/min:%ld    microsec/beat:%lu\n",
                 static_cast<long>(entry.unit), static_cast<long>(perMinute),
                 static_cast<unsigned long>(entry.tempo));
  }
}

void TimeTable::printBars(FILE* out) const {
  if (out == nullptr) out = stdout;
  for (const BarEntry& entry : bars_) {
    std::fprintf(out, "U%04ld   tact: %d/%d\n", static_cast<long>(entry.unit), entry.numerator,
                 entry.denominator);
  }
}

void TimeTable::printMeasures(uint32_t end, FILE* out) const {
  if (out == nullptr) out = stdout;
  if (end == 0) return;
  for (int32_t i = 0;; ++i) {
    uint32_t start = measureUnit(i);
    int32_t index = 0;
    int32_t numerator = 0;
    int32_t denominator = 0;
    uint32_t found = measureStart(start, &index, &numerator, &denominator);
    if (index != i || found != start) {
      std::fprintf(stderr, "Warning: measure %d too short\n", i);
    }
    std::fprintf(out, "M%03d    at unit %lu   tact %d/%d\n", i, static_cast<unsigned long>(start),
                 numerator, denominator);
    if (start >= end || i == kMaxI32) break;
  }
}

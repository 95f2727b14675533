#include "tools/csv/csv_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "kit/decimal_digits.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_collect.h"
#include "midi/midi_serial.h"
#include "midi/time_code_division.h"
#include "tools/csv/csv_table_format.h"

namespace {

// Rows are gathered in a block that goes to the stream when it holds this
// much. The first writes are smaller, an eighth of what went before: a
// small table then touches only the first pages of its block, as every page
// first touched costs a fault, while a large one soon goes in whole blocks.
constexpr size_t kBlockSize = size_t{1} << 18;
constexpr size_t kFirstWrite = size_t{1} << 14;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// One first-in first-out queue of open note-ons per channel and key.
class OpenNotes {
 public:
  void push(uint32_t ordinal) { entries_.push_back(ordinal); }
  bool pop(uint32_t* ordinal) {
    if (head_ == entries_.size()) return false;
    *ordinal = entries_[head_++];
    if (head_ == entries_.size()) {
      entries_.clear();
      head_ = 0;
    }
    return true;
  }

 private:
  std::vector<uint32_t> entries_;
  size_t head_ = 0;
};

size_t queueIndex(const NoteInfo& note) {
  return (note.channel & 0x1Fu) * 128u + (note.key & 0x7Fu);
}

// The rows gathered for the stream: appends of a few bytes are plain stores
// rather than calls, which is most of the work of a row.
class Block {
 public:
  // Room for `capacity` bytes; only the pages written to are touched.
  explicit Block(size_t capacity = kBlockSize + 4096)
      : data_(std::make_unique_for_overwrite<char[]>(capacity)) {
    at_ = data_.get();
    end_ = at_ + capacity;
  }

  void push_back(char c) {
    if (at_ == end_) grow(1);
    *at_++ = c;
  }
  void append(const char* bytes, size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) grow(count);
    if (count <= 16) {
      for (size_t i = 0; i < count; ++i) at_[i] = bytes[i];
    } else {
      std::memcpy(at_, bytes, count);
    }
    at_ += count;
  }
  void append(size_t count, char c) {
    if (static_cast<size_t>(end_ - at_) < count) grow(count);
    std::memset(at_, c, count);
    at_ += count;
  }
  // Returns where the next bytes go, with room for `count` of them; commit
  // then tells where they end.
  char* room(size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) grow(count);
    return at_;
  }
  void commit(char* end) { at_ = end; }

  Block& operator+=(char c) {
    push_back(c);
    return *this;
  }
  Block& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return static_cast<size_t>(at_ - data_.get()); }
  bool empty() const { return at_ == data_.get(); }
  void clear() { at_ = data_.get(); }
  // Drops the first `count` bytes.
  void eraseFront(size_t count) {
    std::memmove(data_.get(), data_.get() + count, size() - count);
    at_ -= count;
  }

 private:
  void grow(size_t count) {
    size_t used = size();
    size_t capacity = std::max(2 * static_cast<size_t>(end_ - data_.get()), used + count);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(grown.get(), data_.get(), used);
    data_ = std::move(grown);
    at_ = data_.get() + used;
    end_ = data_.get() + capacity;
  }

  std::unique_ptr<char[]> data_;
  char* at_;
  char* end_;
};

// A cell of a few bytes and the separator after it, kept in a slot of
// fixed size: a row takes it with one copy of the whole slot and moves on
// by its size (the row's room covers the bytes copied beyond).
struct Slot {
  static constexpr size_t kBytes = 16;
  char text[kBytes] = {};
  uint8_t size = 0;

  // Returns false when `cell` and the separator do not fit.
  bool set(std::string_view cell, char separator) {
    if (cell.size() + 1 > kBytes) return false;
    std::memcpy(text, cell.data(), cell.size());
    text[cell.size()] = separator;
    size = static_cast<uint8_t>(cell.size() + 1);
    return true;
  }
  char* copyTo(char* at) const {
    std::memcpy(at, text, kBytes);
    return at + size;
  }
};

// The digits of 0..255 and their count: the small numbers of a row (keys,
// velocities, channels, controller values) are one 4-byte copy each.
struct SmallNumber {
  char digits[3];
  uint8_t count;
};
constexpr std::array<SmallNumber, 256> kSmallNumbers = [] {
  std::array<SmallNumber, 256> table{};
  for (int value = 0; value < 256; ++value) {
    const int count = value < 10 ? 1 : value < 100 ? 2 : 3;
    int rest = value;
    for (int i = count; i-- > 0;) {
      table[static_cast<size_t>(value)].digits[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    table[static_cast<size_t>(value)].count = static_cast<uint8_t>(count);
  }
  return table;
}();

// Writes `value` (below 10^8) from `at` on: its eight digits with leading
// zeros, made two at a time, are shifted down by the zeros and stored in
// one piece. Returns where its digits end. REQUIRES: 8 bytes of room.
inline char* putBelow100Million(char* at, uint32_t value) {
  constexpr const char* kPairs = decimal_digits_detail::kDigitPairs;
  const uint32_t high = value / 10000;
  const uint32_t low = value % 10000;
  char digits[8];
  std::memcpy(digits, kPairs + 2 * (high / 100), 2);
  std::memcpy(digits + 2, kPairs + 2 * (high % 100), 2);
  std::memcpy(digits + 4, kPairs + 2 * (low / 100), 2);
  std::memcpy(digits + 6, kPairs + 2 * (low % 100), 2);
  const int count = decimal_digits_detail::digitCount(value);
  uint64_t word;
  std::memcpy(&word, digits, 8);
  word >>= 8 * (8 - count);
  std::memcpy(at, &word, 8);
  return at + count;
}

// Writes `value` from `at` on; returns where its digits end.
// REQUIRES: kMaxDecimalLength bytes of room.
[[gnu::always_inline]] inline char* putNumber(char* at, int64_t value) {
  if (static_cast<uint64_t>(value) < 256) {
    const SmallNumber& entry = kSmallNumbers[static_cast<size_t>(value)];
    std::memcpy(at, &entry, sizeof entry);
    return at + entry.count;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (static_cast<uint64_t>(value) < 100000000) {
      return putBelow100Million(at, static_cast<uint32_t>(value));
    }
  }
  return writeDecimalAt(at, value);
}

class RowWriter {
 public:
  RowWriter(std::FILE* out, const CsvWriteOptions& options)
      : out_(out),
        options_(options),
        singleSeparator_(options.separator.size() == 1),
        separatorChar_(options.separator.empty() ? ';' : options.separator[0]),
        gapText_(64),
        timeText_(2 * kTimeRoom) {
    for (int key = 0; key < 128; ++key) {
      noteNames_[static_cast<size_t>(key)] =
          noteName(static_cast<uint8_t>(key), options.middleOctave);
    }
    fastRows_ = singleSeparator_;
    for (int key = 0; key < 128 && fastRows_; ++key) {
      std::string cell = '"' + noteNames_[static_cast<size_t>(key)] + '"';
      cell += separatorChar_;
      cell += std::to_string(key);
      fastRows_ = noteCells_[static_cast<size_t>(key)].set(cell, separatorChar_);
    }
    if (fastRows_) {
      wordCells_[kNoteOnWord].set("\"NoteOn\"", separatorChar_);
      wordCells_[kNoteOffWord].set("\"NoteOff\"", separatorChar_);
      wordCells_[kControllerWord].set('"' + std::string(eventWord('C')) + '"', separatorChar_);
      wordCells_[kPitchbendWord].set('"' + std::string(eventWord('p')) + '"', separatorChar_);
    }
  }

  void writeHeaderRow() {
    for (std::string_view name : kCsvColumnNames) {
      block_ += '"';
      block_ += name;
      block_ += '"';
      block_ += options_.separator;
    }
    block_ += '\n';
  }

  // Writes the row of `event`; `off` is the end of the note-off that
  // closes it when the event is a note-on without an end.
  void writeEvent(const EventInfo& event, const NoteOffTime* off) {
    writeRow(event, off);
    rowWritten();
  }

  // Whether the rows of the kinds below can be written from their fields:
  // with a separator of one character (and note names of usual length).
  bool writesFastRows() const { return fastRows_; }
  // The rows writeEvent writes for a note-on without an end, a note-off
  // without a start, a controller and a pitch bend of `track` and
  // `channel` (1..16) at `unit` and `ms`, made from the fields the reader
  // gives (`key` and the values 0..127, `bend` -8192..8191). A note-on row
  // left open (see leaveGaps) waits for closeOldestGap.
  // REQUIRES: writesFastRows().
  void writeNoteOnRow(int32_t track, int channel, uint32_t unit, uint32_t ms, int key, int velocity,
                      const NoteOffTime* off) {
    char* at = startFastRow(kNoteOnWord, track, channel, unit, ms);
    at = noteCells_[static_cast<size_t>(key & 0x7F)].copyTo(at);
    if (leaveGaps_) {
      block_.commit(at);
      openGap(unit, ms, gapKey(channel, key));
      at = block_.room(kFastRowRoom);
    } else if (off != nullptr) {
      at = writeDecimalAt(at, static_cast<int64_t>(off->unit) - unit);
      *at++ = separatorChar_;
      at = writeDecimalAt(at, static_cast<int64_t>(off->ms) - ms);
    } else {
      *at++ = separatorChar_;
    }
    *at++ = separatorChar_;
    at = putNumber(at, velocity);
    *at++ = separatorChar_;
    endFastRow(at);
  }
  void writeNoteOffRow(int32_t track, int channel, uint32_t unit, uint32_t ms, int key,
                       int velocity) {
    char* at = startFastRow(kNoteOffWord, track, channel, unit, ms);
    at = noteCells_[static_cast<size_t>(key & 0x7F)].copyTo(at);
    at = separators(at, 3);
    at = putNumber(at, velocity);
    endFastRow(at);
  }
  void writeControlRow(int32_t track, int channel, uint32_t unit, uint32_t ms, int controller,
                       int value) {
    char* at = startFastRow(kControllerWord, track, channel, unit, ms);
    at = separators(at, static_cast<int>(CsvColumn::kControllerNr) - 6);
    at = putNumber(at, controller);
    *at++ = separatorChar_;
    at = putNumber(at, value);
    endFastRow(at);
  }
  void writePitchbendRow(int32_t track, int channel, uint32_t unit, uint32_t ms, int bend) {
    char* at = startFastRow(kPitchbendWord, track, channel, unit, ms);
    at = separators(at, static_cast<int>(CsvColumn::kPitchbend) - 6);
    at = writeDecimalAt(at, bend);
    endFastRow(at);
  }
  // The row writeEvent writes for a text event (kind `type`) of `track` at
  // `unit` and `ms`, with any separator.
  void writeTextRow(int32_t track, uint32_t unit, uint32_t ms, int32_t type,
                    std::string_view text) {
    writeCommonCells(eventWord('t'), track, 0, unit, ms);
    writeTextCells(type, text);
    block_ += '\n';
    rowWritten();
  }

  // From now on a note-on row without an end leaves its end cells open
  // (see closeOldestGap) instead of taking them from `off`, and the rows
  // from the first open one on wait in memory.
  void leaveGaps() {
    leaveGaps_ = true;
    if (!lastOpenGap_) lastOpenGap_ = std::make_unique<uint32_t[]>(kGapKeys);
  }
  // A note-off of `channel` (1..16, as in the rows) and `key`: fills the
  // end cells of the oldest note-on row of the same channel and key still
  // left open, if any, with `off`.
  void closeOldestGap(int channel, int key, const NoteOffTime& off) {
    uint32_t& last = lastOpenGap_[gapKey(channel, key)];
    if (last == 0) return;
    // The open rows of one key form a ring from the newest to the oldest.
    Gap& newest = gapOf(last - 1);
    const uint32_t oldest = newest.nextOpen;
    if (oldest == last - 1) {
      last = 0;
    } else {
      newest.nextOpen = gapOf(oldest).nextOpen;
    }
    gapOf(oldest).fill(off);
  }
  // Closes every gap still open with `offOf`(ordinal), or as never closed
  // when it gives null, and leaves no more gaps. The ordinals count the
  // note-on rows left open from 0, in row order.
  template <typename OffOf>
  void closeAllGaps(OffOf offOf) {
    for (size_t i = 0; i < gapCount_; ++i) {
      Gap& gap = gapAt(i);
      if (gap.filled) continue;
      const NoteOffTime* off = offOf(firstGap_ + i);
      gap.fill(off != nullptr ? *off : NoteOffTime{0, 0, false});
    }
    leaveGaps_ = false;
    drain();
  }
  // The bytes of rows waiting for a gap to be filled.
  size_t heldBytes() const { return gapCount_ == 0 ? 0 : block_.size() - gapAt(0).offset; }

  // Writes what is left; returns false when a write failed.
  bool finish() {
    closeAllGaps([](uint64_t) { return static_cast<const NoteOffTime*>(nullptr); });
    drain();
    return !failed_;
  }

  bool writeTable(const EventInfoList& list) {
    writeHeaderRow();
    NoteOffPairing pairing(list);
    size_t openOrdinal = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const EventInfo& event = *list[i];
      NoteOffTime off;
      const NoteOffTime* offPointer = nullptr;
      if (event.typeLetter() == 'N' && event.hasStart() && !event.hasEnd()) {
        uint32_t index = pairing.noteOffOf(openOrdinal++);
        if (index != NoteOffPairing::kNone) {
          off = NoteOffTime{list[index]->endUnit(), list[index]->endMs(), true};
          offPointer = &off;
        }
      }
      writeEvent(event, offPointer);
    }
    return finish();
  }

 private:
  // The word cells of the rows written from fields.
  enum FastWord { kNoteOnWord, kNoteOffWord, kControllerWord, kPitchbendWord, kFastWords };
  // Room for a row written from fields: slots copied whole, five numbers
  // and the separators up to the pitch bend column.
  static constexpr size_t kFastRowRoom = 256;
  static constexpr size_t kGapKeys = 32 * 128;

  // A note-on row's end cells, left open at `offset` in the block.
  struct Gap {
    size_t offset;
    uint32_t startUnit;
    uint32_t startMs;
    uint32_t offUnit;  // once filled and closed: the end of the note-off
    uint32_t offMs;
    uint32_t nextOpen;  // while open: the ordinal of the next older open row of its key
    bool closed;        // filled with a note-off rather than as never closed
    bool filled;

    void fill(const NoteOffTime& off) {
      offUnit = off.unit;
      offMs = off.ms;
      closed = off.closed;
      filled = true;
    }
  };

  static size_t gapKey(int channel, int key) {
    return (static_cast<unsigned>(channel) & 0x1Fu) * 128u + (static_cast<unsigned>(key) & 0x7Fu);
  }

  // After each row: the rows go out once the block is full, unless they
  // wait for their first gap.
  void rowWritten() {
    if (block_.size() >= writeSize_ && (gapCount_ == 0 || gapAt(0).filled)) drain();
  }

  // Ends a row written from fields at `at`.
  void endFastRow(char* at) {
    *at++ = '\n';
    block_.commit(at);
    rowWritten();
  }

  // Makes room for a row written from fields and writes its common cells.
  char* startFastRow(FastWord word, int32_t track, int channel, uint32_t unit, uint32_t ms) {
    char* at = wordCells_[word].copyTo(block_.room(kFastRowRoom));
    if (!timeKnown_ || unit != timeUnit_ || ms != timeMs_) makeTimeCells(unit, ms);
    std::memcpy(at, timeText_.data(), kTimeRoom);
    at += timeText_.size();
    if (track > 0) at = putNumber(at, track);
    *at++ = separatorChar_;
    at = putNumber(at, channel);
    *at++ = separatorChar_;
    return at;
  }
  char* separators(char* at, int count) {
    std::memset(at, separatorChar_, static_cast<size_t>(count));
    return at + count;
  }

  // The time cells' room: two numbers and their separators, copied whole.
  static constexpr size_t kTimeRoom = 48;
  void makeTimeCells(uint32_t unit, uint32_t ms) {
    timeText_.clear();
    if (singleSeparator_) {
      char* at = putNumber(timeText_.room(kTimeRoom), unit);
      *at++ = separatorChar_;
      at = putNumber(at, ms);
      *at++ = separatorChar_;
      timeText_.commit(at);
    } else {
      appendNumber(timeText_, unit);
      timeText_ += options_.separator;
      appendNumber(timeText_, ms);
      timeText_ += options_.separator;
    }
    timeText_.room(kTimeRoom);
    timeKnown_ = true;
    timeUnit_ = unit;
    timeMs_ = ms;
  }

  // A note-on row's end cells are left open here, at the end of the block,
  // for the next note-off of `key` (see gapKey).
  void openGap(uint32_t unit, uint32_t ms, size_t key) {
    if (gapCount_ == gaps_.size()) growGaps();
    const uint64_t ordinal = firstGap_ + gapCount_;
    Gap& gap = gapAt(gapCount_++);
    gap = Gap{block_.size(), unit, ms, 0, 0, static_cast<uint32_t>(ordinal), false, false};
    uint32_t& last = lastOpenGap_[key];
    if (last != 0) {
      Gap& newest = gapOf(last - 1);
      gap.nextOpen = newest.nextOpen;
      newest.nextOpen = static_cast<uint32_t>(ordinal);
    }
    last = static_cast<uint32_t>(ordinal) + 1;
  }
  Gap& gapAt(size_t index) { return gaps_[(gapHead_ + index) & (gaps_.size() - 1)]; }
  const Gap& gapAt(size_t index) const { return gaps_[(gapHead_ + index) & (gaps_.size() - 1)]; }
  // The gap of the `ordinal`-th note-on row left open, counted in 32 bits.
  Gap& gapOf(uint32_t ordinal) {
    return gapAt(static_cast<uint32_t>(ordinal - static_cast<uint32_t>(firstGap_)));
  }
  void growGaps() {
    std::vector<Gap> grown(std::max<size_t>(64, 2 * gaps_.size()));
    for (size_t i = 0; i < gapCount_; ++i) grown[i] = gapAt(i);
    gaps_ = std::move(grown);
    gapHead_ = 0;
  }
  void popGap() {
    gapHead_ = (gapHead_ + 1) & (gaps_.size() - 1);
    --gapCount_;
    ++firstGap_;
  }

  // A separator of one character, the usual case, goes in without a copy
  // call.
  [[gnu::always_inline]] void sep() {
    if (singleSeparator_) {
      block_.push_back(separatorChar_);
    } else {
      block_ += options_.separator;
    }
  }
  void seps(int count) {
    if (singleSeparator_) {
      block_.append(static_cast<size_t>(count), separatorChar_);
    } else {
      for (int i = 0; i < count; ++i) block_ += options_.separator;
    }
  }

  static void appendNumber(Block& block, int64_t value) {
    block.commit(putNumber(block.room(24), value));
  }
  void number(int64_t value) { appendNumber(block_, value); }

  void quoted(std::string_view word) {
    block_ += '"';
    block_ += word;
    block_ += '"';
  }

  void hexBytes(const std::vector<uint8_t>& data) {
    if (dataCellReadsAsNumber(data)) {
      // Quoted, its first digit an entity, as a spreadsheet would save
      // the number it reads rather than the bytes.
      block_ += "\"&#";
      number('0' + (data[0] >> 4));
      block_ += ';';
      block_ += kHexDigits[data[0] & 0x0F];
      block_ += ' ';
      block_ += kHexDigits[data[1] >> 4];
      block_ += kHexDigits[data[1] & 0x0F];
      block_ += " \"";
      return;
    }
    for (uint8_t byte : data) {
      block_ += kHexDigits[byte >> 4];
      block_ += kHexDigits[byte & 0x0F];
      block_ += ' ';
    }
  }

  // Separators from the end of the common cells up to `column`.
  void padTo(CsvColumn column) { seps(static_cast<int>(column) - 6); }

  void writeCommon(const EventInfo& event, std::string_view word) {
    const bool start = event.hasStart();
    writeCommonCells(word, event.track, event.channel, start ? event.startUnit : event.endUnit(),
                     start ? event.startMs : event.endMs());
  }
  void writeCommonCells(std::string_view word, int32_t track, int channel, uint32_t unit,
                        uint32_t ms) {
    quoted(word);
    sep();
    // Rows of one time follow each other: their time cells are made once.
    if (!timeKnown_ || unit != timeUnit_ || ms != timeMs_) makeTimeCells(unit, ms);
    block_.append(timeText_.data(), timeText_.size());
    if (track > 0) number(track);
    sep();
    if (channel != 0) number(channel);
    sep();
  }

  void writeTextCells(int32_t type, std::string_view text) {
    padTo(CsvColumn::kTextType);
    quoted(textTypeWord(type));
    sep();
    text_.clear();
    appendQuotedText(text_, text);
    block_ += text_;
    sep();
  }

  void writeNote(const NoteInfo& note, const NoteOffTime* off) {
    std::string_view word = !note.hasStart() ? "NoteOff" : !note.hasEnd() ? "NoteOn" : "Note";
    writeCommon(note, word);
    if (note.key < 128) {
      quoted(noteNames_[note.key]);
    } else {
      // A damaged key gets its own name, which reads back as no key: the
      // row is reported instead of moving to another key.
      quoted(noteName(note.key, options_.middleOctave));
    }
    sep();
    number(note.key);
    sep();
    if (!note.hasStart()) {
      seps(3);
      number(note.offVelocity);
    } else if (note.hasEnd()) {
      number(note.lengthUnits());
      sep();
      number(note.lengthMs());
      sep();
      number(note.onVelocity);
      sep();
      number(note.offVelocity);
    } else {
      if (leaveGaps_) {
        openGap(note.startUnit, note.startMs, gapKey(note.channel, note.key));
      } else if (off != nullptr) {
        number(static_cast<int64_t>(off->unit) - note.startUnit);
        sep();
        number(static_cast<int64_t>(off->ms) - note.startMs);
      } else {
        sep();
      }
      sep();
      number(note.onVelocity);
      sep();
    }
  }

  void writeRow(const EventInfo& event, const NoteOffTime* off) {
    char letter = event.typeLetter();
    if (letter == 'N') {
      writeNote(static_cast<const NoteInfo&>(event), off);
      block_ += '\n';
      return;
    }
    writeCommon(event, eventWord(letter));
    switch (letter) {
      case 'C': {
        const auto& control = static_cast<const ControlInfo&>(event);
        padTo(CsvColumn::kControllerNr);
        number(control.controller);
        sep();
        number(control.value);
        break;
      }
      case 't': {
        const auto& text = static_cast<const TextInfo&>(event);
        writeTextCells(text.textType, text.text);
        break;
      }
      case 'P':
        padTo(CsvColumn::kProgram);
        number(static_cast<const ProgramInfo&>(event).program + 1);
        break;
      case 'T': {
        uint32_t tempo = static_cast<const TempoInfo&>(event).tempo;
        padTo(CsvColumn::kTempoBpm);
        number(bpmCellOfTempo(tempo));
        sep();
        number(tempo);
        break;
      }
      case 'p':
        padTo(CsvColumn::kPitchbend);
        number(static_cast<const PitchbendInfo&>(event).value);
        break;
      case 'a':
        padTo(CsvColumn::kAftertouch);
        number(static_cast<const AftertouchInfo&>(event).pressure);
        break;
      case 'B': {
        const auto& meter = static_cast<const TactInfo&>(event);
        padTo(CsvColumn::kMeterNom);
        number(meter.numerator);
        sep();
        number(meter.denominator);
        sep();
        if (meter.clocksPerClick != 24 || meter.notes32PerQuarter != 8) {
          number(meter.clocksPerClick);
          sep();
          number(meter.notes32PerQuarter);
        }
        break;
      }
      case 'H': {
        const auto& header = static_cast<const HeaderInfo&>(event);
        padTo(CsvColumn::kResolution);
        number(header.division);
        sep();
        number(header.format);
        break;
      }
      case 'x':
        padTo(CsvColumn::kSysex);
        hexBytes(static_cast<const SysexInfo&>(event).data);
        break;
      case 'M': {
        const auto& meta = static_cast<const MetaInfo&>(event);
        padTo(CsvColumn::kMetaType);
        number(meta.metaType);
        sep();
        hexBytes(meta.data);
        break;
      }
      case 'k': {
        const auto& key = static_cast<const KeyInfo&>(event);
        padTo(CsvColumn::kKey);
        quoted(keySignatureName(key.sharpsFlats, key.minor));
        break;
      }
      case 'A': {
        const auto& poly = static_cast<const PolyAftertouchInfo&>(event);
        padTo(CsvColumn::kPolyKey);
        quoted(noteNames_[poly.key & 0x7F]);
        sep();
        number(poly.pressure);
        break;
      }
      case 'R': {
        const auto& realtime = static_cast<const RealtimeInfo&>(event);
        padTo(CsvColumn::kRealtimeEvent);
        number(realtime.status);
        sep();
        number(realtime.value);
        break;
      }
      default:  // Endtrack, and kinds without cells of their own
        break;
    }
    block_ += '\n';
  }

  // Writes the rows up to the first gap still open, with the cells of the
  // filled gaps before it, and keeps the rest.
  void drain() {
    if (gapCount_ == 0) {
      write(block_.data(), block_.size());
      block_.clear();
      return;
    }
    // The filled gaps' cells, in order, and where each ends.
    gapText_.clear();
    gapTextEnds_.clear();
    size_t filled = 0;
    for (; filled < gapCount_ && gapAt(filled).filled; ++filled) {
      const Gap& gap = gapAt(filled);
      if (gap.closed) {
        gapText_.commit(
            putNumber(gapText_.room(24), static_cast<int64_t>(gap.offUnit) - gap.startUnit));
        gapText_ += options_.separator;
        gapText_.commit(
            putNumber(gapText_.room(24), static_cast<int64_t>(gap.offMs) - gap.startMs));
      } else {
        gapText_ += options_.separator;
      }
      gapTextEnds_.push_back(gapText_.size());
    }
    const size_t to = filled == gapCount_ ? block_.size() : gapAt(filled).offset;
    const size_t held = block_.size() - to;
    const size_t cells = gapText_.size();
    // The cells go in where they belong, in the block itself: the held rows
    // step aside, then each stretch of rows moves up by the cells before it,
    // from the last stretch back.
    block_.room(cells);
    char* data = block_.data();
    std::memmove(data + to + cells, data + to, held);
    size_t end = to;
    for (size_t i = filled; i-- > 0;) {
      const size_t offset = gapAt(i).offset;
      const size_t cellsFrom = i == 0 ? 0 : gapTextEnds_[i - 1];
      const size_t shift = gapTextEnds_[i];
      std::memmove(data + offset + shift, data + offset, end - offset);
      std::memcpy(data + offset + cellsFrom, gapText_.data() + cellsFrom, shift - cellsFrom);
      end = offset;
    }
    write(data, to + cells);
    std::memmove(data, data + to + cells, held);
    block_.commit(data + held);
    for (size_t i = 0; i < filled; ++i) popGap();
    for (size_t i = 0; i < gapCount_; ++i) gapAt(i).offset -= to;
  }

  void write(const char* bytes, size_t count) {
    if (count == 0) return;
    if (!failed_ && std::fwrite(bytes, 1, count, out_) != count) failed_ = true;
    written_ += count;
    writeSize_ = std::clamp(written_ / 8, kFirstWrite, kBlockSize);
  }

  std::FILE* out_;
  const CsvWriteOptions& options_;
  const bool singleSeparator_;
  const char separatorChar_;
  bool fastRows_ = false;
  size_t writeSize_ = kFirstWrite;  // the rows go out when this many are gathered
  uint64_t written_ = 0;
  // Room for rows held beyond a block's worth, in pages touched only when
  // written to.
  Block block_{4 * kBlockSize};
  std::string text_;  // a quoted text cell while it is made
  bool leaveGaps_ = false;
  // The gaps, oldest first, in a ring of a size that is a power of two.
  std::vector<Gap> gaps_;
  size_t gapHead_ = 0;
  size_t gapCount_ = 0;
  uint64_t firstGap_ = 0;  // ordinal of the oldest gap
  // By gapKey: 1 + the ordinal of the newest open gap of the key, 0 for none.
  std::unique_ptr<uint32_t[]> lastOpenGap_;
  // The cells of the gaps a drain fills, and where each gap's cells end.
  Block gapText_;
  std::vector<size_t> gapTextEnds_;
  // The unit and millisecond cells of the last row's time, with their
  // separators.
  Block timeText_;
  bool timeKnown_ = false;
  uint32_t timeUnit_ = 0;
  uint32_t timeMs_ = 0;
  std::array<std::string, 128> noteNames_;
  std::array<Slot, 128> noteCells_;  // by key: its quoted name and number
  std::array<Slot, kFastWords> wordCells_;
  bool failed_ = false;
};

}  // namespace

NoteOffPairing::NoteOffPairing(const EventInfoList& list) {
  std::vector<OpenNotes> open(32 * 128);
  for (size_t i = 0; i < list.size(); ++i) {
    const EventInfo& event = *list[i];
    if (event.typeLetter() != 'N') continue;
    const auto& note = static_cast<const NoteInfo&>(event);
    if (note.hasStart() && !note.hasEnd()) {
      open[queueIndex(note)].push(static_cast<uint32_t>(offIndex_.size()));
      offIndex_.push_back(kNone);
    } else if (!note.hasStart()) {
      uint32_t ordinal = 0;
      if (open[queueIndex(note)].pop(&ordinal)) offIndex_[ordinal] = static_cast<uint32_t>(i);
    }
  }
}

uint32_t findNoteOff(const EventInfoList& list, size_t index) {
  if (index >= list.size() || list[index]->typeLetter() != 'N') return NoteOffPairing::kNone;
  if (!list[index]->hasStart() || list[index]->hasEnd()) return NoteOffPairing::kNone;
  size_t ordinal = 0;
  for (size_t i = 0; i < index; ++i) {
    const EventInfo& event = *list[i];
    if (event.typeLetter() == 'N' && event.hasStart() && !event.hasEnd()) ++ordinal;
  }
  return NoteOffPairing(list).noteOffOf(ordinal);
}

bool writeCsvRows(const EventInfoList& list, std::FILE* out, const CsvWriteOptions& options) {
  RowWriter writer(out, options);
  return writer.writeTable(list);
}

namespace {

// The first read of a file: the end of the note-off that closes each
// note-on without an end, in the order of those note-ons.
class NoteOffFinder : public MidiCollect {
 public:
  NoteOffFinder(const std::string& path, bool pairNotes, std::deque<NoteOffTime>& offs)
      : MidiCollect(path, std::string("N")), offs_(offs), open_(32 * 128) {
    this->pairNotes = pairNotes;
  }

 protected:
  void onOutOfMemory() override {
    std::fputs("out of memory\n", stderr);
    abortRead = true;
  }
  void onEvent(EventPtr event) override {
    if (event->typeLetter() != 'N') return;
    const auto& note = static_cast<const NoteInfo&>(*event);
    if (note.hasStart() && !note.hasEnd()) {
      open_[queueIndex(note)].push(static_cast<uint32_t>(offs_.size()));
      offs_.push_back(NoteOffTime{0, 0, false});
    } else if (!note.hasStart()) {
      uint32_t ordinal = 0;
      if (open_[queueIndex(note)].pop(&ordinal))
        offs_[ordinal] = {note.endUnit(), note.endMs(), true};
    }
  }

 private:
  std::deque<NoteOffTime>& offs_;
  std::vector<OpenNotes> open_;
};

// The first read of a file whose note-on and note-off stay apart: the same
// first-in first-out pairing from the reader's note handlers, which the
// collector would call in the same order, without making an event of each
// message.
class NoteOffScanner : public MidiSerial {
 public:
  // A `quiet` scanner prints nothing: the read that writes the rows tells
  // what is wrong with the file.
  NoteOffScanner(const std::string& path, std::deque<NoteOffTime>& offs, bool quiet = false)
      : MidiSerial(path), offs_(offs), open_(32 * 128), quiet_(quiet) {
    flags = MidiReadFlags::NoSysexRecognition;  // as the collector reads
  }

 protected:
  void warning(std::string_view message) override {
    if (!quiet_) MidiSerial::warning(message);
  }
  void error(std::string_view message) override {
    if (!quiet_) return MidiSerial::error(message);
    abortRead = true;
  }
  void onNoteOn(int channel, int key, int /*velocity*/) override {
    open_[indexOf(channel, key)].push(static_cast<uint32_t>(offs_.size()));
    offs_.push_back(NoteOffTime{0, 0, false});
  }
  void onNoteOff(int channel, int key, int /*velocity*/) override {
    uint32_t ordinal = 0;
    if (open_[indexOf(channel, key)].pop(&ordinal)) offs_[ordinal] = {currentUnit, currentMs, true};
  }

 private:
  static size_t indexOf(int channel, int key) {
    return ((static_cast<unsigned>(channel) + 1) & 0x1Fu) * 128u +
           (static_cast<unsigned>(key) & 0x7Fu);
  }

  std::deque<NoteOffTime>& offs_;
  std::vector<OpenNotes> open_;
  const bool quiet_;
};

// The second read: each event's row as it arrives. The first read has
// printed the reader's warnings already.
class RowStreamer : public MidiCollect {
 public:
  // With `oneRead` (only without pairing) the note-on rows leave their end
  // cells open until their note-offs come; when the rows held back exceed
  // `holdBytes`, a read of its own finds every note-off first (into `offs`)
  // and the rows go on as in a second read. Else `offs` holds the note-offs
  // of a first read, and the reader's warnings are not printed again.
  RowStreamer(const std::string& path, bool pairNotes, std::deque<NoteOffTime>& offs,
              RowWriter& writer, bool oneRead, size_t holdBytes)
      : MidiCollect(path),
        offs_(offs),
        writer_(writer),
        path_(path),
        oneRead_(oneRead && !pairNotes),
        holdBytes_(holdBytes),
        fastRows_(!pairNotes && writer.writesFastRows()) {
    this->pairNotes = pairNotes;
    if (oneRead_) {
      leavingGaps_ = true;
      writer_.leaveGaps();
    }
    // Unpaired events go out as they are made, each gone before the next
    // is made: they are made in an arena that is rewound now and then,
    // rather than on the heap one by one. Paired notes may wait long.
    if (!pairNotes) makeEventsIn(&arena_);
  }

 protected:
  void warning(std::string_view message) override {
    if (oneRead_) MidiCollect::warning(message);
  }
  void onOutOfMemory() override {
    std::fputs("out of memory\n", stderr);
    abortRead = true;
  }
  void onEvent(EventPtr event) override {
    deliver(*event);
    // Without pairing nothing else is pending: once the event in hand is
    // gone, the arena's memory is free for the next events.
    if (!pairNotes && arena_.usedBytes() >= kArenaBytes) {
      event.reset();
      arena_.rewind();
    }
  }

  // Without pairing the collector delivers each event as it is read, the
  // header before the first: the most frequent kinds and the header are
  // written at once from the fields the collector would give their events
  // instead (or made here on the stack and written).
  void onHeader(int format, int trackCount, int division) override {
    if (isTimeCodeDivision(division)) warnTimeCodeDivision(path_);
    if (pairNotes) return MidiCollect::onHeader(format, trackCount, division);
    deliver(HeaderInfo(format, division, trackCount));
  }
  void onNoteOn(int channel, int key, int velocity) override {
    if (pairNotes) return MidiCollect::onNoteOn(channel, key, velocity);
    if (!fastRows_ || !isKey(key)) {
      NoteInfo note;
      place(note, channel);
      note.key = static_cast<uint8_t>(key);
      note.onVelocity = static_cast<uint8_t>(velocity);
      note.onSeen = true;
      note.offUnit = currentUnit;
      note.offMs = currentMs;
      return deliver(note);
    }
    writer_.writeNoteOnRow(currentTrack, channel + 1, currentUnit, currentMs, key, velocity & 0xFF,
                           takeNoteOff());
    if (leavingGaps_ && writer_.heldBytes() > holdBytes_) findEveryNoteOff();
  }
  void onNoteOff(int channel, int key, int velocity) override {
    if (pairNotes) return MidiCollect::onNoteOff(channel, key, velocity);
    if (!fastRows_ || !isKey(key)) {
      NoteInfo note;
      place(note, channel);
      note.key = static_cast<uint8_t>(key);
      note.offVelocity = static_cast<uint8_t>(velocity);
      note.offSeen = true;
      note.offUnit = currentUnit;
      note.offMs = currentMs;
      return deliver(note);
    }
    if (leavingGaps_) {
      writer_.closeOldestGap(channel + 1, key, NoteOffTime{currentUnit, currentMs, true});
    }
    writer_.writeNoteOffRow(currentTrack, channel + 1, currentUnit, currentMs, key,
                            velocity & 0xFF);
  }
  void onControl(int channel, int controller, int value) override {
    if (pairNotes) return MidiCollect::onControl(channel, controller, value);
    if (fastRows_) {
      return writer_.writeControlRow(currentTrack, channel + 1, currentUnit, currentMs,
                                     controller & 0xFF, value & 0xFF);
    }
    ControlInfo control;
    place(control, channel);
    control.controller = static_cast<uint8_t>(controller);
    control.value = static_cast<uint8_t>(value);
    deliver(control);
  }
  void onPitchBend(int channel, int value) override {
    if (pairNotes) return MidiCollect::onPitchBend(channel, value);
    if (fastRows_) {
      return writer_.writePitchbendRow(currentTrack, channel + 1, currentUnit, currentMs,
                                       value - 8192);
    }
    PitchbendInfo bend;
    place(bend, channel);
    bend.value = value - 8192;
    deliver(bend);
  }
  void onText(int type, std::string_view name, std::span<const uint8_t> data) override {
    if (pairNotes) return MidiCollect::onText(type, name, data);
    writer_.writeTextRow(currentTrack, currentUnit, currentMs, type,
                         std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }

 private:
  static constexpr size_t kArenaBytes = size_t{64} << 10;

  // Whether `key`, as a note event keeps it, is a key with a name of its
  // own (a damaged one is written as the whole-list table writes it).
  static bool isKey(int key) { return (key & 0xFF) < 128; }

  // The track, channel (`channel` 0..15) and time of an event read now.
  void place(EventInfo& event, int channel) const {
    event.track = currentTrack;
    event.channel = static_cast<uint8_t>(channel + 1);
    event.startUnit = currentUnit;
    event.startMs = currentMs;
  }

  // For the next note-on without an end: the end of the note-off a first
  // read found for it, or null (also while its row leaves a gap).
  const NoteOffTime* takeNoteOff() {
    const size_t ordinal = ordinal_++;
    if (leavingGaps_ || ordinal >= offs_.size() || !offs_[ordinal].closed) return nullptr;
    return &offs_[ordinal];
  }

  void deliver(const EventInfo& event) {
    const NoteOffTime* off = nullptr;
    if (event.typeLetter() == 'N') {
      const auto& note = static_cast<const NoteInfo&>(event);
      if (note.hasStart() && !note.hasEnd()) {
        off = takeNoteOff();
      } else if (!note.hasStart() && leavingGaps_) {
        writer_.closeOldestGap(note.channel, note.key,
                               NoteOffTime{note.endUnit(), note.endMs(), true});
      }
    }
    writer_.writeEvent(event, off);
    if (leavingGaps_ && writer_.heldBytes() > holdBytes_) findEveryNoteOff();
  }

  // Too many rows wait for a note-off: a read of the whole file finds every
  // note-off, which fill the open gaps and the rows to come.
  void findEveryNoteOff() {
    leavingGaps_ = false;
    offs_.clear();
    NoteOffScanner scanner(path_, offs_, true);
    scanner.read();
    writer_.closeAllGaps([this](uint64_t ordinal) -> const NoteOffTime* {
      return ordinal < offs_.size() && offs_[ordinal].closed ? &offs_[ordinal] : nullptr;
    });
  }

  EventArena arena_;
  std::deque<NoteOffTime>& offs_;
  RowWriter& writer_;
  const std::string path_;
  const bool oneRead_;
  const size_t holdBytes_;
  const bool fastRows_;
  bool leavingGaps_ = false;
  size_t ordinal_ = 0;
};

}  // namespace

void CsvFileTable::prepareOneRead(const std::string& path) {
  path_ = path;
  pairNotes_ = false;
  oneRead_ = true;
  offs_.clear();
}

bool CsvFileTable::prepare(const std::string& path, bool pairNotes) {
  path_ = path;
  pairNotes_ = pairNotes;
  oneRead_ = false;
  offs_.clear();
  if (!pairNotes) {
    NoteOffScanner scanner(path, offs_);
    return scanner.read();
  }
  NoteOffFinder finder(path, pairNotes, offs_);
  return finder.read();
}

bool CsvFileTable::write(std::FILE* out, const CsvWriteOptions& options, bool* outputFailed) {
  RowWriter writer(out, options);
  writer.writeHeaderRow();
  RowStreamer streamer(path_, pairNotes_, offs_, writer, oneRead_, holdBytes);
  bool read = streamer.read();
  *outputFailed = !writer.finish();
  return read && !*outputFailed;
}

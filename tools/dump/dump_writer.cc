#include "tools/dump/dump_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/strings.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/message_text.h"
#include "midi/midi_names.h"
#include "midi/time_table.h"
#include "tools/dump/dump_format.h"

namespace {

// Lines are formatted straight into a block of this size, which goes to the
// stream whenever the next line might not fit.
constexpr size_t kBlockSize = size_t{1} << 16;
// Only the first bytes of the block are used until the dump has grown this
// large: a small dump then touches a few pages of memory instead of the
// whole block, and each page first touched costs more than the writes saved.
constexpr size_t kFirstUse = size_t{1} << 14;
constexpr uint64_t kWholeBlockAfter = uint64_t{1} << 18;

// Room for everything of one line but its names, texts and data: the
// position, track and channel, a keyword and numbers of at most 20 digits.
constexpr size_t kLineRoom = 256;

// The dump's output: a block of text that goes to the stream when full.
// After a failed write, or once a block would take the output past its
// limit, nothing more is written.
class OutputBlock {
 public:
  // `limit`: the most bytes the stream may take; 0 for no limit.
  OutputBlock(std::FILE* out, uint64_t limit)
      : out_(out),
        limit_(limit),
        data_(std::make_unique_for_overwrite<char[]>(kBlockSize)),
        at_(data_.get()),
        end_(data_.get() + kFirstUse) {}

  // Returns where the next bytes go, with room for at least `count` of them
  // (REQUIRES count <= kBlockSize); commit then tells where they end.
  char* room(size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) {
      drain();
      if (static_cast<size_t>(end_ - at_) < count) end_ = data_.get() + kBlockSize;
    }
    return at_;
  }
  void commit(char* end) { at_ = end; }

  // Appends `text` of any length.
  void append(std::string_view text) {
    while (!text.empty()) {
      size_t free = static_cast<size_t>(end_ - at_);
      if (free == 0) {
        drain();
        continue;
      }
      size_t count = std::min(free, text.size());
      std::memcpy(at_, text.data(), count);
      at_ += count;
      text.remove_prefix(count);
    }
  }

  // Writes what the block holds and flushes the stream. Returns false once a
  // write has failed or the limit was reached.
  bool flush() {
    drain();
    if (!failed_ && std::fflush(out_) != 0) failed_ = true;
    return !stopped();
  }

  bool failed() const { return failed_; }
  bool passedLimit() const { return passedLimit_; }
  bool stopped() const { return failed_ || passedLimit_; }

 private:
  void drain() {
    size_t count = static_cast<size_t>(at_ - data_.get());
    at_ = data_.get();
    if (count == 0 || stopped()) return;
    if (limit_ != 0 && count > limit_ - written_) {
      passedLimit_ = true;
    } else if (std::fwrite(data_.get(), 1, count, out_) != count) {
      failed_ = true;
    } else {
      written_ += count;
      if (written_ >= kWholeBlockAfter) end_ = data_.get() + kBlockSize;
    }
  }

  std::FILE* out_;
  const uint64_t limit_;
  uint64_t written_ = 0;
  bool passedLimit_ = false;
  std::unique_ptr<char[]> data_;
  char* at_;
  char* end_;  // the end of the part of the block in use
  bool failed_ = false;
};

// Number formatting straight into the block. Each function writes at `p`
// and returns the end of what it wrote.

struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

char* putPair(char* p, uint64_t value) {  // REQUIRES value < 100
  std::memcpy(p, kDigitPairs.text + 2 * value, 2);
  return p + 2;
}

char* putUnsigned(char* p, uint64_t value) {
  if (value < 10) {
    *p = static_cast<char>('0' + value);
    return p + 1;
  }
  if (value < 100) return putPair(p, value);
  int count = 3;
  for (uint64_t limit = 1000; count < 20 && value >= limit; limit *= 10) ++count;
  char* end = p + count;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    putPair(at, value % 100);
    value /= 100;
  }
  if (value >= 10) {
    putPair(at - 2, value);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

char* putDecimal(char* p, int64_t value) {
  if (value >= 0) return putUnsigned(p, static_cast<uint64_t>(value));
  *p++ = '-';
  return putUnsigned(p, 0 - static_cast<uint64_t>(value));
}

// Writes `value` zero-padded to `width` digits (2 or 3); longer numbers, and
// negative ones, keep all their digits.
char* putPadded(char* p, int64_t value, int width) {
  if (value >= 0 && value < 100) {
    if (width == 3) *p++ = '0';
    return putPair(p, static_cast<uint64_t>(value));
  }
  if (value >= 100 && value < 1000) {
    *p++ = static_cast<char>('0' + value / 100);
    return putPair(p, static_cast<uint64_t>(value % 100));
  }
  return putDecimal(p, value);
}

template <size_t N>
char* putLiteral(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

char* putText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// One measure as the event lines see it.
struct Measure {
  int64_t number;      // from 1
  uint32_t start;      // first unit
  uint32_t end;        // first unit of the next measure
  int64_t beatLength;  // units per beat for positions, at least 1
  int64_t lengthBeat;  // units per beat for note lengths, at least 1
  char label[24];      // "M", the number in at least 3 digits, "."
  size_t labelLength;
};

// A note with note-on and note-off that goes on into later measures.
struct TiedNote {
  const NoteInfo* note;
  int64_t lastMeasure;  // number of the measure that holds its note-off unit minus 1
  EventPtr owned;       // the note, when the dump keeps it alive itself
};

// Names as lines show them, looked up once per dump; for numbers the
// tables hold the digits.
class NameTables {
 public:
  explicit NameTables(bool values) : values_(values) {
    for (int key = 0; key < 128; ++key) {
      notes_[key] = noteOrNumber(static_cast<uint8_t>(key), values);
      controllers_[key] = controllerText(static_cast<uint8_t>(key), values);
      noteLonger(notes_[key]);
      ShortName& name = shortNotes_[key];
      name.size = notes_[key].size();
      notes_[key].copy(name.bytes, sizeof name.bytes);
      noteLonger(controllers_[key]);
    }
  }

  // Writes the note name of `key` at `p`; returns the end.
  char* putNote(char* p, uint8_t key) const {
    const ShortName& name = shortNotes_[key & 0x7F];
    if (name.size > sizeof name.bytes) return putText(p, notes_[key & 0x7F]);
    std::memcpy(p, name.bytes, sizeof name.bytes);  // fixed size: one move
    return p + name.size;
  }
  const std::string& controller(uint8_t number) const { return controllers_[number & 0x7F]; }

  const std::string& program(uint8_t program, uint8_t channel) {
    const int number = program & 0x7F;
    auto [entry, added] = programs_.try_emplace(channel * 128 + number);
    if (added) {
      entry->second = values_ ? toDecimal(number + 1) : programText(number, channel);
      noteLonger(entry->second);
    }
    return entry->second;
  }

  const std::string& textType(int32_t type) {
    return typeName(textTypes_, type, [this](int32_t t) { return textTypeOrNumber(t, values_); });
  }
  const std::string& metaType(int32_t type) {
    return typeName(metaTypes_, type, [this](int32_t t) { return metaTypeOrNumber(t, values_); });
  }

  // The length of the longest name handed out so far.
  size_t longest() const { return longest_; }

 private:
  // Types 0..255 are looked up once; any other goes into `other_`.
  template <typename Lookup>
  const std::string& typeName(std::array<std::string, 256>& names, int32_t type, Lookup lookup) {
    if (type < 0 || type > 255) {
      other_ = lookup(type);
      noteLonger(other_);
      return other_;
    }
    std::string& name = names[static_cast<size_t>(type)];
    if (name.empty()) {
      name = lookup(type);
      noteLonger(name);
    }
    return name;
  }

  void noteLonger(const std::string& name) { longest_ = std::max(longest_, name.size()); }

  // A note name with room to spare, copied whole; longer names (none in the
  // tables) are written from notes_.
  struct ShortName {
    char bytes[8] = {};
    size_t size = 0;
  };

  bool values_;
  size_t longest_ = 0;
  std::array<ShortName, 128> shortNotes_;
  std::array<std::string, 128> notes_;
  std::array<std::string, 128> controllers_;
  // Program texts by channel times 128 plus program, each looked up
  // when first needed: a song uses a few programs per channel, and a table
  // of all of them per channel would take more memory than a small dump.
  std::unordered_map<int, std::string> programs_;
  std::array<std::string, 256> textTypes_;
  std::array<std::string, 256> metaTypes_;
  std::string other_;
};

// Formats event lines into the output block.
class LineBuilder {
 public:
  LineBuilder(OutputBlock& block, bool values, std::string_view inputName)
      : block_(block), names_(values), inputName_(inputName) {
    for (int channel = 0; channel <= 16; ++channel) {
      char* part = channelParts_[channel];
      if (channel == 0) {
        std::memcpy(part, "     ", 5);
      } else {
        putLiteral(putPadded(putLiteral(part, "C:"), channel, 2), " ");
      }
    }
  }

  // Appends the line (or lines, with a huge data block) of `event` in
  // `measure`. Returns false, having written nothing, for a kind without a
  // keyword.
  // `letter` is the event's typeLetter().
  bool appendEvent(const EventInfo& event, char letter, const Measure& measure, bool tie);

 private:
  char* putPrefix(char* p, const EventInfo& event, const Measure& measure, bool tie) const;
  char* putNoteLength(char* p, const NoteInfo& note, const Measure& measure) const;
  // Ends a line whose value went into the block as text or data.
  void endValue(bool lineEnded);
  // Names on standard error a value of `event` that does not come back
  // through ledgerin: one it refuses, or a controller number that loses its
  // top bit.
  [[gnu::cold]] void warnRefused(const EventInfo& event, const char* what) const;

  OutputBlock& block_;
  NameTables names_;
  // "C:01 " .. "C:16 ", and five blanks for events without a channel.
  char channelParts_[17][5];
  std::string value_;  // a text or data value, built here before it goes out
  std::string_view inputName_;
};

char* LineBuilder::putPrefix(char* p, const EventInfo& event, const Measure& measure,
                             bool tie) const {
  char* begin = p;
  if (tie) {
    p = putLiteral(p, "TIE");
  } else {
    int64_t offset = static_cast<int64_t>(event.startUnit) - measure.start;
    std::memcpy(p, measure.label, sizeof measure.label);  // fixed size: one move
    p += measure.labelLength;
    p = putDecimal(p, offset / measure.beatLength + 1);
    *p++ = '.';
    p = putPadded(p, offset % measure.beatLength, 3);
  }
  while (p - begin < 10) *p++ = ' ';
  p = putLiteral(p, " T:");
  p = putPadded(p, event.track, 2);
  *p++ = ' ';
  if (event.channel <= 16) {
    std::memcpy(p, channelParts_[event.channel], 5);
    return p + 5;
  }
  p = putLiteral(p, "C:");
  p = putPadded(p, event.channel, 2);
  *p++ = ' ';
  return p;
}

char* LineBuilder::putNoteLength(char* p, const NoteInfo& note, const Measure& measure) const {
  // A note-off exactly on the next bar line is no tie.
  if (note.offUnit > measure.end) return putLiteral(p, "TIE");
  int64_t inside = int64_t{note.offUnit} - std::max(note.startUnit, measure.start);
  p = putDecimal(p, inside / measure.lengthBeat);
  *p++ = '.';
  return putPadded(p, inside % measure.lengthBeat, 3);
}

void LineBuilder::warnRefused(const EventInfo& event, const char* what) const {
  std::fprintf(stderr, "warning: %s%s in %s\n", what,
               message_text::eventPlace(event.track, event.startUnit).c_str(),
               escapeControlBytes(inputName_).c_str());
}

void LineBuilder::endValue(bool lineEnded) {
  block_.append(value_);
  if (!lineEnded) block_.append(kLineEnd);
}

bool LineBuilder::appendEvent(const EventInfo& event, char letter, const Measure& measure,
                              bool tie) {
  // A name looked up for the first time counts in the room below.
  const std::string* name = nullptr;
  if (letter == 'P') {
    const auto& program = static_cast<const ProgramInfo&>(event);
    name = &names_.program(program.program, program.channel);
  } else if (letter == 't') {
    name = &names_.textType(static_cast<const TextInfo&>(event).textType);
  } else if (letter == 'M') {
    name = &names_.metaType(static_cast<const MetaInfo&>(event).metaType);
  }
  // A line holds at most two names.
  char* p = block_.room(kLineRoom + 2 * names_.longest());
  p = putPrefix(p, event, measure, tie);
  switch (letter) {
    case 'N': {
      const auto& note = static_cast<const NoteInfo&>(event);
      if (!note.offSeen) {
        p = putLiteral(p, "NoteOn:");
        p = names_.putNote(p, note.key);
        p = putLiteral(p, " Vel:");
        p = putUnsigned(p, note.onVelocity);
      } else if (note.onSeen) {
        p = putLiteral(p, "Note:");
        p = names_.putNote(p, note.key);
        p = putLiteral(p, " Vel:");
        p = putUnsigned(p, note.onVelocity);
        p = putLiteral(p, " VelOff:");
        p = putUnsigned(p, note.offVelocity);
        p = putLiteral(p, " Len:");
        p = putNoteLength(p, note, measure);
      } else {
        p = putLiteral(p, "NoteOff:");
        p = names_.putNote(p, note.key);
        p = putLiteral(p, " VelOff:");
        p = putUnsigned(p, note.offVelocity);
        *p++ = ' ';
      }
      break;
    }
    case 'C': {
      const auto& control = static_cast<const ControlInfo&>(event);
      if (control.controller > 127) warnRefused(event, "invalid controller number used");
      p = putLiteral(p, "CTRL:");
      p = putText(p, names_.controller(control.controller));
      p = putLiteral(p, " Value:");
      p = putUnsigned(p, control.value);
      break;
    }
    case 'P':
      p = putLiteral(p, "PROG:");
      p = putText(p, *name);
      break;
    case 'B': {
      const auto& tact = static_cast<const TactInfo&>(event);
      if (tact.numerator == 0) warnRefused(event, "invalid time signature numerator 0 used");
      p = putLiteral(p, "BEAT:");
      p = putDecimal(p, tact.numerator);
      *p++ = '/';
      p = putDecimal(p, tact.denominator);
      if (tact.clocksPerClick != 24) {
        p = putLiteral(p, " Unitsperbeat:");
        p = putDecimal(p, tact.clocksPerClick);
      }
      if (tact.notes32PerQuarter != 8) {
        p = putLiteral(p, " Notes32perbeat:");
        p = putDecimal(p, tact.notes32PerQuarter);
      }
      break;
    }
    case 'T': {
      const auto& tempo = static_cast<const TempoInfo&>(event);
      if (tempo.tempo == 0) warnRefused(event, "invalid tempo 0 used");
      p = putLiteral(p, "TEMPO BPM:");
      p = putUnsigned(p, tempo.tempo == 0 ? 0 : 60000000 / tempo.tempo);
      p = putLiteral(p, " MSPQ:");
      p = putUnsigned(p, tempo.tempo);
      break;
    }
    case 'p':
      p = putLiteral(p, "PITCHBEND:");
      p = putDecimal(p, static_cast<const PitchbendInfo&>(event).value);
      break;
    case 'a': {
      const auto& aftertouch = static_cast<const AftertouchInfo&>(event);
      if (aftertouch.pressure > 127) warnRefused(event, "invalid aftertouch value used");
      p = putLiteral(p, "AFTERTOUCH:");
      p = putUnsigned(p, aftertouch.pressure);
      break;
    }
    case 'A': {
      const auto& poly = static_cast<const PolyAftertouchInfo&>(event);
      p = putLiteral(p, "POLYAFTERTOUCH Key:");
      p = names_.putNote(p, poly.key);
      p = putLiteral(p, " Value:");
      p = putUnsigned(p, poly.pressure);
      break;
    }
    case 'k': {
      const auto& key = static_cast<const KeyInfo&>(event);
      block_.commit(putLiteral(p, "KEY:"));
      block_.append(keySignatureName(key.sharpsFlats, key.minor));
      block_.append(kLineEnd);
      return true;
    }
    case 'R': {
      const auto& realtime = static_cast<const RealtimeInfo&>(event);
      p = putLiteral(p, "REALTIME Event:");
      p = putText(p, toHex(realtime.status, 2));
      if (realtime.status == 0xF2 || realtime.status == 0xF3) {
        if (realtime.value > (realtime.status == 0xF2 ? 16383 : 127)) {
          warnRefused(event, realtime.status == 0xF2 ? "invalid song position used"
                                                     : "invalid song select used");
        }
        p = putLiteral(p, " Param:");
        p = putDecimal(p, realtime.value);
      }
      break;
    }
    case 'E':
      p = putLiteral(p, "ENDTRK");
      break;
    case 't': {
      const auto& text = static_cast<const TextInfo&>(event);
      p = putLiteral(p, "METATEXT Type:");
      p = putText(p, *name);
      block_.commit(putLiteral(p, " Text:"));
      value_.clear();
      endValue(appendTextValue(value_, text.text));
      return true;
    }
    case 'M': {
      const auto& meta = static_cast<const MetaInfo&>(event);
      p = putLiteral(p, "META Type:");
      p = putText(p, *name);
      block_.commit(putLiteral(p, " Data:"));
      value_.clear();
      endValue(appendDataValue(value_, meta.data));
      return true;
    }
    case 'x': {
      // Packets keep their status in the keyword, so that they are written
      // back exactly as they were read.
      const auto& sysex = static_cast<const SysexInfo&>(event);
      std::string_view keyword = sysex.kind == SysexKind::F0Packet   ? "SYSEXF0:"
                                 : sysex.kind == SysexKind::F7Packet ? "SYSEXF7:"
                                                                     : "SYSEX:";
      block_.commit(putText(p, keyword));
      value_.clear();
      endValue(appendDataValue(value_, sysex.data));
      return true;
    }
    default:
      return false;
  }
  block_.commit(putLiteral(p, kLineEnd));
  return true;
}

bool isSelected(const EventInfo& event, const DumpOptions& options) {
  if (!options.tracks.empty() && !options.tracks.contains(event.track)) return false;
  return options.channels.empty() || options.channels.contains(event.channel);
}

// Returns the number (from 1) of the measure that holds `unit`.
int64_t measureNumberAt(const TimeTable& table, uint32_t unit) {
  int32_t index = 0, numerator = 0, denominator = 0;
  table.measureStart(unit, &index, &numerator, &denominator);
  return int64_t{index} + 1;
}

void writeHeaderLine(OutputBlock& block, const HeaderInfo& header) {
  char* p = block.room(kLineRoom);
  p = putText(p, kDumpMagic);
  p = putLiteral(p, " Version:");
  p = putDecimal(p, header.format);
  p = putLiteral(p, " Resolution:");
  p = putDecimal(p, header.division);
  p = putLiteral(p, " Tracks:");
  p = putDecimal(p, header.trackCount);
  block.commit(putLiteral(p, kLineEnd));
}

// Walks the measures of a dump as its events come, in the order of a
// sorted list: opens each measure (its header line and the notes tied
// into it) before the first event that lies in it or beyond it, and writes
// the event lines.
class MeasureWalker {
 public:
  // `lastMeasure` is the number of the dump's last measure, 0 when it is
  // not known before the end (see finish).
  MeasureWalker(OutputBlock& block, const DumpOptions& options, const TimeTable& table,
                int64_t lastMeasure)
      : block_(block),
        options_(options),
        table_(table),
        division_(table.division()),
        lastMeasure_(lastMeasure),
        lines_(block, options.values, options.inputName) {}

  // Writes the line of `event` in the measure that holds its start (in the
  // last measure when that is known and reached). A note that goes on into
  // later measures is listed there again: it must stay alive until then,
  // which `owner` sees to when given (the walker then keeps it). Returns
  // false once the dump has failed.
  bool add(const EventInfo& event, EventPtr* owner) {
    if (!written_) return false;
    const bool hasEnd = event.hasEnd();
    latestUnit_ = std::max(latestUnit_, hasEnd ? event.endUnit() : event.startUnit);
    while (number_ == 0 ||
           (event.startUnit >= measure_.end &&
            (lastMeasure_ != 0 ? number_ != lastMeasure_ : measure_.end != UINT32_MAX))) {
      openNextMeasure();
      // A dump that stopped on the way opens no further measure.
      if (!written_) return false;
    }
    const char letter = event.typeLetter();
    if (letter == 'H' || !isSelected(event, options_)) return true;
    int64_t last = number_;
    if (letter == 'N') {
      const auto& note = static_cast<const NoteInfo&>(event);
      if (note.onSeen && note.offSeen && note.startUnit != note.offUnit) {
        // A note-off before its note-on spans no measure at all.
        if (note.offUnit < note.startUnit) return true;
        if (note.offUnit > measure_.end) last = measureNumberAt(table_, note.offUnit - 1);
      }
    }
    if (!lines_.appendEvent(event, letter, measure_, false)) {
      block_.flush();
      std::fprintf(stderr, "unknown Midi event %.*s", static_cast<int>(event.typeName().size()),
                   event.typeName().data());
      written_ = false;
      return false;
    }
    if (last > number_) {
      tied_.push_back({static_cast<const NoteInfo*>(&event), last,
                       owner != nullptr ? std::move(*owner) : EventPtr()});
    }
    if (block_.stopped()) written_ = false;
    return written_;
  }

  // Opens the measures that follow, up to the last one: the one given at
  // construction, or else the one that holds the latest time of any event
  // added (its end for notes with an end). Returns whether everything was
  // written so far.
  bool finish() {
    const int64_t last = lastMeasure_ != 0 ? lastMeasure_ : measureNumberAt(table_, latestUnit_);
    while (written_ && number_ < last) openNextMeasure();
    return written_;
  }

 private:
  void openNextMeasure() {
    if (number_ > 0 && block_.stopped()) written_ = false;
    const uint32_t start = number_ == 0 ? 0 : measure_.end;
    const int64_t number = ++number_;
    Measure& measure = measure_;
    measure = Measure{};
    measure.number = number;
    measure.start = start;
    measure.end =
        number > INT32_MAX ? UINT32_MAX : table_.measureUnit(static_cast<int32_t>(number));
    int32_t numerator = 4, denominator = 4;
    table_.barAt(start, &numerator, &denominator);
    int64_t nominal = denominator == 0 ? 0 : int64_t{numerator} * division_ * 4 / denominator;
    measure.beatLength =
        denominator == 0 ? 1 : std::max<int64_t>(int64_t{division_} * 4 / denominator, 1);
    measure.lengthBeat =
        std::max<int64_t>(denominator < 1 ? division_ : int64_t{division_} * 4 / denominator, 1);
    char* label = putLiteral(measure.label, "M");
    label = putPadded(label, number, 3);
    *label++ = '.';
    measure.labelLength = static_cast<size_t>(label - measure.label);

    char* p = block_.room(kLineRoom);
    p = putLiteral(p, "M");
    p = putPadded(p, std::min<int64_t>(number, INT32_MAX), 3);
    p = putLiteral(p, "\t");
    p = putText(p, kMeasureRule);
    p = putLiteral(p, " Beat:");
    p = putDecimal(p, numerator);
    *p++ = '/';
    p = putDecimal(p, denominator);
    // The last measure ends nowhere the dump needs: no bar entry lies inside
    // it, so it has its nominal length, or none at all when its signature
    // makes measures of 0 units (Beat:1/8 at resolution 1), which last up to
    // the next bar entry. The table gives UINT32_MAX for its end then.
    // Without the last measure's number (events that come as they are
    // read) the end tells: a measure whose length is not the nominal one
    // ends at a bar entry, and so at an event, unless it never ends.
    int64_t length = int64_t{measure.end} - measure.start;
    const bool beforeLast = lastMeasure_ != 0 ? number < lastMeasure_ : measure.end != UINT32_MAX;
    if (beforeLast && nominal != length) {
      p = putLiteral(p, " Length:");
      p = putDecimal(p, length);
    }
    block_.commit(putLiteral(p, kLineEnd));

    // Notes carried over from earlier measures come first: they started
    // earlier, so they stand before this measure's events in list order.
    for (const TiedNote& carried : tied_) lines_.appendEvent(*carried.note, 'N', measure, true);
    std::erase_if(tied_,
                  [number](const TiedNote& carried) { return carried.lastMeasure <= number; });
  }

  OutputBlock& block_;
  const DumpOptions& options_;
  const TimeTable& table_;
  const int32_t division_;
  const int64_t lastMeasure_;
  LineBuilder lines_;
  int64_t number_ = 0;  // the open measure; 0 before the first
  Measure measure_{};
  std::vector<TiedNote> tied_;
  uint32_t latestUnit_ = 0;
  bool written_ = true;
};

}  // namespace

DumpTextWriter::DumpTextWriter(std::FILE* out, const DumpOptions& options)
    : out_(out), options_(options) {}

bool DumpTextWriter::writeDump(EventInfoList& list) {
  TimeTable table;
  table.fillFromEvents(list);
  OutputBlock block(out_, options_.byteLimit);

  for (const auto& event : list) {
    if (event->typeLetter() == 'H') writeHeaderLine(block, static_cast<const HeaderInfo&>(*event));
  }

  MeasureWalker walker(block, options_, table, measureNumberAt(table, list.maxEndUnit()));
  bool written = true;
  for (const auto& event : list) {
    if (!walker.add(*event, nullptr)) {
      written = false;
      break;
    }
  }
  if (!walker.finish()) written = false;
  if (!block.flush()) written = false;
  outputFailed_ = block.failed();
  passedLimit_ = block.passedLimit();
  return written;
}

bool writeDump(EventInfoList& list, std::FILE* out, const DumpOptions& options,
               bool* outputFailed) {
  DumpTextWriter writer(out, options);
  bool written = writer.writeDump(list);
  if (outputFailed != nullptr) *outputFailed = writer.outputFailed();
  return written;
}

struct DumpStream::State {
  State(std::FILE* out, const DumpOptions& options, const TimeTable& table)
      : options(options), block(out, options.byteLimit), walker(block, this->options, table, 0) {}
  DumpOptions options;
  OutputBlock block;
  MeasureWalker walker;
};

DumpStream::DumpStream(std::FILE* out, const DumpOptions& options, const TimeTable& table)
    : state_(std::make_unique<State>(out, options, table)) {}

DumpStream::~DumpStream() = default;

bool DumpStream::add(EventPtr event) {
  if (!written_) return false;
  if (event->typeLetter() == 'H') {
    writeHeaderLine(state_->block, static_cast<const HeaderInfo&>(*event));
  } else if (!state_->walker.add(*event, &event)) {
    written_ = false;
  }
  return written_;
}

bool DumpStream::finish() {
  if (!state_->walker.finish()) written_ = false;
  if (!state_->block.flush()) written_ = false;
  return written_;
}

bool DumpStream::outputFailed() const { return state_->block.failed(); }

bool DumpStream::passedLimit() const { return state_->block.passedLimit(); }

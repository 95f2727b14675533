#include "tools/dump/dump_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "kit/strings.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_names.h"
#include "midi/time_table.h"
#include "tools/dump/dump_format.h"

namespace {

// Lines are built in memory and handed to the stream in blocks of about
// this size.
constexpr size_t kFlushSize = 1 << 16;

void appendDecimal(std::string& out, int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Appends `value` zero-padded to `width` digits; longer numbers keep all of
// theirs.
void appendPadded(std::string& out, int64_t value, size_t width) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  size_t length = static_cast<size_t>(result.ptr - digits);
  if (value >= 0 && length < width) out.append(width - length, '0');
  out.append(digits, result.ptr);
}

// One measure as the event lines see it.
struct Measure {
  int64_t number;  // from 1
  uint32_t start;  // first unit
  uint32_t end;    // first unit of the next measure
  int32_t denominator;
  int64_t beatLength;  // units per beat for positions, at least 1
};

// A note with note-on and note-off that goes on into later measures.
struct TiedNote {
  const NoteInfo* note;
  int64_t lastMeasure;  // number of the measure that holds its note-off unit minus 1
};

// Builds event lines; holds the names looked up once per dump.
class LineBuilder {
 public:
  LineBuilder(std::string& out, int32_t division, bool values)
      : out_(out), division_(division), values_(values) {
    for (int key = 0; key < 128; ++key) {
      notes_[key] = noteOrNumber(static_cast<uint8_t>(key), values);
      controllers_[key] = controllerText(static_cast<uint8_t>(key), values);
    }
  }

  // Appends the line (or lines, with a huge data block) of `event` in
  // `measure`. Returns false for a kind without a keyword.
  bool appendEvent(const EventInfo& event, const Measure& measure, bool tie);

 private:
  void appendPrefix(const EventInfo& event, const Measure& measure, bool tie);
  void appendNoteLength(const NoteInfo& note, const Measure& measure);
  void appendPair(std::string_view key, std::string_view value);
  void appendNumberPair(std::string_view key, int64_t value);
  const std::string& programText(uint8_t program, uint8_t channel);

  std::string& out_;
  int32_t division_;
  bool values_;
  std::array<std::string, 128> notes_;
  std::array<std::string, 128> controllers_;
  // Program texts per channel 0..16, filled when a channel first needs them.
  std::array<std::vector<std::string>, 17> programs_;
};

void LineBuilder::appendPrefix(const EventInfo& event, const Measure& measure, bool tie) {
  size_t begin = out_.size();
  if (tie) {
    out_ += "TIE";
  } else {
    int64_t offset = static_cast<int64_t>(event.startUnit) - measure.start;
    out_ += 'M';
    appendPadded(out_, measure.number, 3);
    out_ += '.';
    appendDecimal(out_, offset / measure.beatLength + 1);
    out_ += '.';
    appendPadded(out_, offset % measure.beatLength, 3);
  }
  if (out_.size() - begin < 10) out_.append(10 - (out_.size() - begin), ' ');
  out_ += " T:";
  appendPadded(out_, event.track, 2);
  out_ += ' ';
  if (event.channel != 0) {
    out_ += "C:";
    appendPadded(out_, event.channel, 2);
    out_ += ' ';
  } else {
    out_ += "     ";
  }
}

void LineBuilder::appendNoteLength(const NoteInfo& note, const Measure& measure) {
  // A note-off exactly on the next bar line is no tie.
  if (note.offUnit > measure.end) {
    out_ += "TIE";
    return;
  }
  int64_t beat = measure.denominator < 1 ? division_ : int64_t{division_} * 4 / measure.denominator;
  beat = std::max<int64_t>(beat, 1);
  int64_t inside = int64_t{note.offUnit} - std::max(note.startUnit, measure.start);
  appendDecimal(out_, inside / beat);
  out_ += '.';
  appendPadded(out_, inside % beat, 3);
}

void LineBuilder::appendPair(std::string_view key, std::string_view value) {
  out_ += ' ';
  out_ += key;
  out_ += ':';
  out_ += value;
}

void LineBuilder::appendNumberPair(std::string_view key, int64_t value) {
  out_ += ' ';
  out_ += key;
  out_ += ':';
  appendDecimal(out_, value);
}

const std::string& LineBuilder::programText(uint8_t program, uint8_t channel) {
  std::vector<std::string>& texts = programs_[std::min<uint8_t>(channel, 16)];
  if (texts.empty()) {
    texts.reserve(128);
    for (int p = 0; p < 128; ++p) {
      texts.push_back(values_ ? toDecimal(p + 1) : ::programText(p, channel));
    }
  }
  return texts[program & 0x7F];
}

bool LineBuilder::appendEvent(const EventInfo& event, const Measure& measure, bool tie) {
  size_t lineStart = out_.size();
  appendPrefix(event, measure, tie);
  bool lineEnded = false;
  switch (event.typeLetter()) {
    case 'N': {
      const auto& note = static_cast<const NoteInfo&>(event);
      if (!note.offSeen) {
        out_ += "NoteOn:";
        out_ += notes_[note.key & 0x7F];
        appendNumberPair("Vel", note.onVelocity);
      } else if (note.onSeen) {
        out_ += "Note:";
        out_ += notes_[note.key & 0x7F];
        appendNumberPair("Vel", note.onVelocity);
        appendNumberPair("VelOff", note.offVelocity);
        out_ += " Len:";
        appendNoteLength(note, measure);
      } else {
        out_ += "NoteOff:";
        out_ += notes_[note.key & 0x7F];
        appendNumberPair("VelOff", note.offVelocity);
        out_ += ' ';
      }
      break;
    }
    case 'C': {
      const auto& control = static_cast<const ControlInfo&>(event);
      out_ += "CTRL:";
      out_ += controllers_[control.controller & 0x7F];
      appendNumberPair("Value", control.value);
      break;
    }
    case 'P': {
      const auto& program = static_cast<const ProgramInfo&>(event);
      out_ += "PROG:";
      out_ += programText(program.program, program.channel);
      break;
    }
    case 'B': {
      const auto& tact = static_cast<const TactInfo&>(event);
      out_ += "BEAT:";
      appendDecimal(out_, tact.numerator);
      out_ += '/';
      appendDecimal(out_, tact.denominator);
      if (tact.clocksPerClick != 24) appendNumberPair("Unitsperbeat", tact.clocksPerClick);
      if (tact.notes32PerQuarter != 8) appendNumberPair("Notes32perbeat", tact.notes32PerQuarter);
      break;
    }
    case 'T': {
      const auto& tempo = static_cast<const TempoInfo&>(event);
      out_ += "TEMPO";
      appendNumberPair("BPM", tempo.tempo == 0 ? 0 : 60000000 / tempo.tempo);
      appendNumberPair("MSPQ", tempo.tempo);
      break;
    }
    case 'p':
      out_ += "PITCHBEND:";
      appendDecimal(out_, static_cast<const PitchbendInfo&>(event).value);
      break;
    case 'a':
      out_ += "AFTERTOUCH:";
      appendDecimal(out_, static_cast<const AftertouchInfo&>(event).pressure);
      break;
    case 'A': {
      const auto& poly = static_cast<const PolyAftertouchInfo&>(event);
      out_ += "POLYAFTERTOUCH";
      appendPair("Key", notes_[poly.key & 0x7F]);
      appendNumberPair("Value", poly.pressure);
      break;
    }
    case 'k': {
      const auto& key = static_cast<const KeyInfo&>(event);
      out_ += "KEY:";
      out_ += keySignatureName(key.sharpsFlats, key.minor);
      break;
    }
    case 'R': {
      const auto& realtime = static_cast<const RealtimeInfo&>(event);
      out_ += "REALTIME";
      appendPair("Event", toHex(realtime.status, 2));
      if (realtime.status == 0xF2 || realtime.status == 0xF3) {
        appendNumberPair("Param", realtime.value);
      }
      break;
    }
    case 'E':
      out_ += "ENDTRK";
      break;
    case 't': {
      const auto& text = static_cast<const TextInfo&>(event);
      out_ += "METATEXT";
      appendPair("Type", textTypeOrNumber(text.textType, values_));
      out_ += " Text:";
      lineEnded = appendTextValue(out_, text.text);
      break;
    }
    case 'M': {
      const auto& meta = static_cast<const MetaInfo&>(event);
      out_ += "META";
      appendPair("Type", metaTypeOrNumber(meta.metaType, values_));
      out_ += " Data:";
      lineEnded = appendDataValue(out_, meta.data);
      break;
    }
    case 'x':
      out_ += "SYSEX:";
      lineEnded = appendDataValue(out_, static_cast<const SysexInfo&>(event).data);
      break;
    default:
      out_.resize(lineStart);
      return false;
  }
  if (!lineEnded) out_ += kLineEnd;
  return true;
}

bool isNoteWithBothEnds(const EventInfo& event) {
  if (event.typeLetter() != 'N') return false;
  const auto& note = static_cast<const NoteInfo&>(event);
  return note.onSeen && note.offSeen;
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

}  // namespace

DumpTextWriter::DumpTextWriter(std::FILE* out, const DumpOptions& options)
    : out_(out), options_(options) {
  buffer_.reserve(kFlushSize + 4096);
}

bool DumpTextWriter::flush() {
  if (outputFailed_) return false;
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
    outputFailed_ = true;
  }
  buffer_.clear();
  if (!outputFailed_ && std::fflush(out_) != 0) outputFailed_ = true;
  return !outputFailed_;
}

bool DumpTextWriter::writeDump(EventInfoList& list) {
  TimeTable table;
  table.fillFromEvents(list);
  const int32_t division = table.division();

  for (const auto& event : list) {
    if (event->typeLetter() != 'H') continue;
    const auto& header = static_cast<const HeaderInfo&>(*event);
    buffer_ += kDumpMagic;
    buffer_ += " Version:";
    appendDecimal(buffer_, header.format);
    buffer_ += " Resolution:";
    appendDecimal(buffer_, header.division);
    buffer_ += " Tracks:";
    appendDecimal(buffer_, header.trackCount);
    buffer_ += kLineEnd;
  }

  LineBuilder lines(buffer_, division, options_.values);
  const int64_t lastMeasure = measureNumberAt(table, list.maxEndUnit());
  std::vector<TiedNote> tied;
  size_t next = 0;
  uint32_t start = 0;
  for (int64_t number = 1; number <= lastMeasure; ++number) {
    Measure measure;
    measure.number = number;
    measure.start = start;
    measure.end = number > INT32_MAX ? UINT32_MAX : table.measureUnit(static_cast<int32_t>(number));
    int32_t numerator = 4;
    table.barAt(start, &numerator, &measure.denominator);
    int64_t nominal =
        measure.denominator == 0 ? 0 : int64_t{numerator} * division * 4 / measure.denominator;
    measure.beatLength = measure.denominator == 0
                             ? 1
                             : std::max<int64_t>(int64_t{division} * 4 / measure.denominator, 1);

    buffer_ += measureLabel(static_cast<int32_t>(std::min<int64_t>(number, INT32_MAX)));
    buffer_ += kMeasureRule;
    buffer_ += " Beat:";
    appendDecimal(buffer_, numerator);
    buffer_ += '/';
    appendDecimal(buffer_, measure.denominator);
    // The last measure ends nowhere the dump needs: no bar entry lies inside
    // it, so it has its nominal length, or none at all when its signature
    // makes measures of 0 units (Beat:1/8 at resolution 1), which last up to
    // the next bar entry. The table gives UINT32_MAX for its end then.
    int64_t length = int64_t{measure.end} - measure.start;
    if (number < lastMeasure && nominal != length) {
      buffer_ += " Length:";
      appendDecimal(buffer_, length);
    }
    buffer_ += kLineEnd;

    // Notes carried over from earlier measures come first: they started
    // earlier, so they stand before this measure's events in list order.
    for (const TiedNote& carried : tied) lines.appendEvent(*carried.note, measure, true);
    std::erase_if(tied,
                  [number](const TiedNote& carried) { return carried.lastMeasure <= number; });

    while (next < list.size() && (number == lastMeasure || list[next]->startUnit < measure.end)) {
      const EventInfo& event = *list[next++];
      if (event.typeLetter() == 'H' || !isSelected(event, options_)) continue;
      int64_t last = number;
      if (isNoteWithBothEnds(event) && event.startUnit != event.endUnit()) {
        uint32_t off = event.endUnit();
        // A note-off before its note-on spans no measure at all.
        if (off < event.startUnit) continue;
        if (off > measure.end) last = measureNumberAt(table, off - 1);
      }
      if (!lines.appendEvent(event, measure, false)) {
        flush();
        std::fprintf(stderr, "unknown Midi event %.*s", static_cast<int>(event.typeName().size()),
                     event.typeName().data());
        return false;
      }
      if (last > number) tied.push_back({static_cast<const NoteInfo*>(&event), last});
    }
    if (buffer_.size() >= kFlushSize && !flush()) return false;
    start = measure.end;
  }
  return flush();
}

bool writeDump(EventInfoList& list, std::FILE* out, const DumpOptions& options,
               bool* outputFailed) {
  DumpTextWriter writer(out, options);
  bool written = writer.writeDump(list);
  if (outputFailed != nullptr) *outputFailed = writer.outputFailed();
  return written;
}

#include "tools/table/csv_writer.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "tools/table/csv_table_format.h"

namespace {

// Rows are gathered in a block that goes to the stream when it holds this
// much.
constexpr size_t kBlockSize = size_t{1} << 18;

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

class RowWriter {
 public:
  RowWriter(std::FILE* out, const CsvWriteOptions& options)
      : out_(out),
        options_(options),
        singleSeparator_(options.separator.size() == 1),
        separatorChar_(options.separator.empty() ? ';' : options.separator[0]) {
    block_.reserve(kBlockSize + 4096);
    for (int key = 0; key < 128; ++key) {
      noteNames_[static_cast<size_t>(key)] =
          noteName(static_cast<uint8_t>(key), options.middleOctave);
    }
  }

  bool writeTable(const EventInfoList& list) {
    for (std::string_view name : kCsvColumnNames) {
      block_ += '"';
      block_ += name;
      block_ += '"';
      block_ += options_.separator;
    }
    block_ += '\n';
    NoteOffPairing pairing(list);
    size_t openOrdinal = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const EventInfo& event = *list[i];
      writeRow(list, event, pairing, openOrdinal);
      if (block_.size() >= kBlockSize) drain();
    }
    drain();
    return !failed_;
  }

 private:
  // A separator of one character, the usual case, goes in without a copy
  // call.
  void sep() {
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

  void number(int64_t value) {
    if (value >= 0 && value < 10) {
      block_.push_back(static_cast<char>('0' + value));
      return;
    }
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    block_.append(digits, result.ptr);
  }

  void quoted(std::string_view word) {
    block_ += '"';
    block_ += word;
    block_ += '"';
  }

  void hexBytes(const std::vector<uint8_t>& data) {
    for (uint8_t byte : data) {
      block_ += kHexDigits[byte >> 4];
      block_ += kHexDigits[byte & 0x0F];
      block_ += ' ';
    }
  }

  // Separators from the end of the common cells up to `column`.
  void padTo(CsvColumn column) { seps(static_cast<int>(column) - 6); }

  void writeCommon(const EventInfo& event, std::string_view word) {
    quoted(word);
    sep();
    bool start = event.hasStart();
    number(start ? event.startUnit : event.endUnit());
    sep();
    number(start ? event.startMs : event.endMs());
    sep();
    if (event.track > 0) number(event.track);
    sep();
    if (event.channel != 0) number(event.channel);
    sep();
  }

  void writeNote(const EventInfoList& list, const NoteInfo& note, const NoteOffPairing& pairing,
                 size_t& openOrdinal) {
    std::string_view word = !note.hasStart() ? "NoteOff" : !note.hasEnd() ? "NoteOn" : "Note";
    writeCommon(note, word);
    quoted(noteNames_[note.key & 0x7F]);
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
      uint32_t off = pairing.noteOffOf(openOrdinal++);
      if (off != NoteOffPairing::kNone) {
        const EventInfo& noteOff = *list[off];
        number(static_cast<int64_t>(noteOff.endUnit()) - note.startUnit);
        sep();
        number(static_cast<int64_t>(noteOff.endMs()) - note.startMs);
      } else {
        sep();
      }
      sep();
      number(note.onVelocity);
      sep();
    }
  }

  void writeRow(const EventInfoList& list, const EventInfo& event, const NoteOffPairing& pairing,
                size_t& openOrdinal) {
    char letter = event.typeLetter();
    if (letter == 'N') {
      writeNote(list, static_cast<const NoteInfo&>(event), pairing, openOrdinal);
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
        padTo(CsvColumn::kTextType);
        quoted(textTypeWord(text.textType));
        sep();
        appendQuotedText(block_, text.text);
        sep();
        break;
      }
      case 'P':
        padTo(CsvColumn::kProgram);
        number(static_cast<const ProgramInfo&>(event).program + 1);
        break;
      case 'T': {
        uint32_t tempo = static_cast<const TempoInfo&>(event).tempo;
        padTo(CsvColumn::kTempoBpm);
        // Single precision, as the table has always shown it.
        float bpm = tempo == 0 ? 0.0f : 60000000.0f / static_cast<float>(tempo);
        number(static_cast<int64_t>(bpm + 0.5f));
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

  void drain() {
    if (!block_.empty() && !failed_ &&
        std::fwrite(block_.data(), 1, block_.size(), out_) != block_.size()) {
      failed_ = true;
    }
    block_.clear();
  }

  std::FILE* out_;
  const CsvWriteOptions& options_;
  const bool singleSeparator_;
  const char separatorChar_;
  std::string block_;
  std::array<std::string, 128> noteNames_;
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

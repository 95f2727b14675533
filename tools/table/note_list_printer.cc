#include "tools/table/note_list_printer.h"

#include <charconv>

#include "kit/strings.h"
#include "midi/gm_program_names.h"
#include "midi/midi_names.h"
#include "tools/table/note_list_format.h"

namespace {

// Lines are gathered up to this size before they are written.
constexpr size_t kBlockSize = 1 << 16;

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

MidiPrintNotes::MidiPrintNotes(std::FILE* out) : out_(out) {
  text_.reserve(kBlockSize + 4096);
  for (size_t i = 0; i < noteNames_.size(); ++i) {
    noteNames_[i] = noteName(static_cast<uint8_t>(i));
    programNames_[i] = std::string(gmProgramShortName(static_cast<int>(i)));
  }
}

void MidiPrintNotes::appendNumber(int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, result.ptr);
}

void MidiPrintNotes::endLine() {
  text_ += kLineEnd;
  if (text_.size() < kBlockSize) return;
  if (!failed_ && std::fwrite(text_.data(), 1, text_.size(), out_) != text_.size()) failed_ = true;
  text_.clear();
}

bool MidiPrintNotes::finish() {
  if (!text_.empty()) {
    if (!failed_ && std::fwrite(text_.data(), 1, text_.size(), out_) != text_.size()) failed_ = true;
    text_.clear();
  }
  return !failed_;
}

void MidiPrintNotes::printHeaderLine() {
  if (header) appendColumnHeaderLine(text_, units, time);
}

void MidiPrintNotes::printLineStart(const EventInfo& event) {
  if (values) {
    text_ += event.typeLetter();
  } else {
    text_ += event.typeName();
  }
  // An event without a start (a note whose note-on was not seen) stands at
  // its end.
  const bool hasStart = event.hasStart();
  if (units) appendField(hasStart ? event.startUnit : event.endUnit());
  if (time) {
    appendField(hasStart ? event.startMs : event.endMs());
    if (!values) text_ += "ms";
  }
  text_ += values ? "\t" : "\tT";
  appendNumber(event.track);
  text_ += values ? "\t" : "\tC";
  appendNumber(event.channel);
}

void MidiPrintNotes::printEvent(const EventInfo& event) {
  switch (event.typeLetter()) {
    case 'A': return printPolyAftertouch(static_cast<const PolyAftertouchInfo&>(event));
    case 'B': return printBar(static_cast<const TactInfo&>(event));
    case 'C': return printControl(static_cast<const ControlInfo&>(event));
    case 'E': return printEndTrack(event);
    case 'H': return printHeader(static_cast<const HeaderInfo&>(event));
    case 'M': return printMeta(static_cast<const MetaInfo&>(event));
    case 'N': return printNote(static_cast<const NoteInfo&>(event));
    case 'P': return printProgram(static_cast<const ProgramInfo&>(event));
    case 'R': return printRealtime(static_cast<const RealtimeInfo&>(event));
    case 'T': return printTempo(static_cast<const TempoInfo&>(event));
    case 'a': return printAftertouch(static_cast<const AftertouchInfo&>(event));
    case 'k': return printKey(static_cast<const KeyInfo&>(event));
    case 'p': return printPitch(static_cast<const PitchbendInfo&>(event));
    case 't': return printText(static_cast<const TextInfo&>(event));
    case 'x': return printSysex(static_cast<const SysexInfo&>(event));
    default: return printOther(event);
  }
}

void MidiPrintNotes::printHeader(const HeaderInfo& event) {
  printLineStart(event);
  if (values) {
    appendField(event.format);
    appendField(event.division);
    appendField(event.trackCount);
  } else {
    text_ += "\tVer";
    appendNumber(event.format);
    appendField(event.division);
    text_ += "units";
    appendField(event.trackCount);
    text_ += "tracks";
  }
  endLine();
}

void MidiPrintNotes::printTempo(const TempoInfo& event) {
  printLineStart(event);
  // Beats per minute in single precision, as the list has always shown
  // them; a tempo of 0 shows 0.00.
  const float bpm = event.tempo == 0 ? 0.0f : static_cast<float>(60000000.0 / event.tempo);
  char digits[64];
  const int length = std::snprintf(digits, sizeof digits, "\t%2.2f", static_cast<double>(bpm));
  text_.append(digits, static_cast<size_t>(length));
  if (!values) text_ += "bpm";
  appendField(event.tempo);
  if (!values) text_ += "us/b";
  endLine();
}

void MidiPrintNotes::printBar(const TactInfo& event) {
  printLineStart(event);
  if (values) {
    appendField(event.numerator);
    appendField(event.denominator);
    appendField(event.clocksPerClick);
    appendField(event.notes32PerQuarter);
  } else {
    appendField(event.numerator);
    text_ += '/';
    appendNumber(event.denominator);
    appendField(event.clocksPerClick);
    text_ += "units";
    appendField(event.notes32PerQuarter);
    text_ += "notes32";
  }
  endLine();
}

void MidiPrintNotes::printNote(const NoteInfo& event) {
  printLineStart(event);
  if (units) {
    appendField(event.lengthUnits());
    if (!values) text_ += "units";
  }
  if (time) {
    appendField(event.lengthMs());
    if (!values) text_ += "ms";
  }
  const int onVelocity = event.hasStart() ? event.onVelocity : -1;
  const int offVelocity = event.hasEnd() ? event.offVelocity : -1;
  if (values) {
    appendField(event.key);
    appendField(onVelocity);
    appendField(offVelocity);
  } else {
    text_ += '\t';
    text_ += noteNames_[event.key];
    text_ += "\tVel";
    appendNumber(onVelocity);
    text_ += "\tOffvel";
    appendNumber(offVelocity);
  }
  endLine();
}

void MidiPrintNotes::printProgram(const ProgramInfo& event) {
  printLineStart(event);
  if (values) {
    appendField(int64_t{event.program} + programBase);
  } else {
    text_ += '\t';
    text_ += programNames_[event.program];
  }
  endLine();
}

void MidiPrintNotes::printControl(const ControlInfo& event) {
  printLineStart(event);
  if (values) {
    appendField(event.controller);
    appendField(event.value);
  } else {
    text_ += "\tC";
    appendNumber(event.controller);
    text_ += "\tV";
    appendNumber(event.value);
  }
  endLine();
}

void MidiPrintNotes::printPitch(const PitchbendInfo& event) {
  printLineStart(event);
  appendField(event.value);
  endLine();
}

void MidiPrintNotes::printAftertouch(const AftertouchInfo& event) {
  printLineStart(event);
  appendField(event.pressure);
  endLine();
}

void MidiPrintNotes::printPolyAftertouch(const PolyAftertouchInfo& event) {
  printLineStart(event);
  text_ += '\t';
  if (values) {
    appendNumber(event.key);
  } else {
    text_ += noteNames_[event.key];
  }
  text_ += ' ';
  appendNumber(event.pressure);
  endLine();
}

void MidiPrintNotes::printKey(const KeyInfo& event) {
  printLineStart(event);
  text_ += '\t';
  if (values) {
    appendNumber(event.sharpsFlats);
    text_ += ' ';
    appendNumber(event.minor);
  } else {
    text_ += keySignatureName(event.sharpsFlats, event.minor);
  }
  endLine();
}

void MidiPrintNotes::printText(const TextInfo& event) {
  printLineStart(event);
  text_ += '\t';
  if (values) {
    appendNumber(event.textType);
  } else {
    text_ += textTypeName(static_cast<uint32_t>(event.textType));
  }
  text_ += '\t';
  appendEscapedText(text_, event.text);
  endLine();
}

void MidiPrintNotes::printDataBytes(const std::vector<uint8_t>& data) {
  if (data.empty()) return;
  text_ += '\t';
  for (uint8_t byte : data) {
    text_ += ' ';
    if (values) {
      appendNumber(byte);
    } else {
      text_ += kHexDigits[byte >> 4];
      text_ += kHexDigits[byte & 0xF];
    }
  }
}

void MidiPrintNotes::printSysex(const SysexInfo& event) {
  printLineStart(event);
  printDataBytes(event.data);
  endLine();
}

void MidiPrintNotes::printMeta(const MetaInfo& event) {
  printLineStart(event);
  text_ += '\t';
  if (values) {
    appendNumber(event.metaType);
  } else {
    text_ += metaTypeName(static_cast<uint32_t>(event.metaType));
  }
  printDataBytes(event.data);
  endLine();
}

void MidiPrintNotes::printRealtime(const RealtimeInfo& event) {
  printLineStart(event);
  text_ += '\t';
  if (values) {
    appendNumber(event.status);
  } else {
    const auto status = static_cast<uint8_t>(event.status);
    text_ += kHexDigits[status >> 4];
    text_ += kHexDigits[status & 0xF];
  }
  if (event.value >= 0) appendField(event.value);
  endLine();
}

void MidiPrintNotes::printEndTrack(const EventInfo& event) {
  printLineStart(event);
  endLine();
}

void MidiPrintNotes::printOther(const EventInfo& event) {
  printLineStart(event);
  endLine();
}

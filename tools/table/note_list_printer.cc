/*
 * Prints MIDI events as tab-separated lines, one per event, with names and unit labels, or as bare
 * numbers when values is set. printEvent picks the printer by the event's type letter. Each
 * printer starts with printLineStart for the kind, time, track and channel, adds its own fields
 * and ends with endLine. Text gathers in block_ and is written once a line leaves it at blockSize_
 * or more; finish writes the rest and reports whether any write failed.
 */
#include "tools/table/note_list_printer.h"

#include <cstring>

#include "kit/decimal_digits.h"
#include "kit/strings.h"
#include "midi/gm_program_names.h"
#include "midi/midi_names.h"
#include "tools/table/note_list_format.h"

namespace {

// Lines are gathered up to this size before they are written.
constexpr size_t kBlockSize = 1 << 16;
// Room past the end of a block for the line that ends it.
constexpr size_t kLineSlack = 4096;
// A list starts with blocks of this size and takes whole ones once it has
// grown this large: a short list then touches a few pages of memory
// instead of the whole block, and each page first touched costs more than
// the writes saved.
constexpr size_t kFirstBlockSize = 1 << 14;
constexpr uint64_t kWholeBlocksAfter = uint64_t{1} << 18;

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// The block starts small, with slack for one more line; the note and program names for all 128
// values are made once here.
MidiPrintNotes::MidiPrintNotes(std::FILE* out) : out_(out), block_(kFirstBlockSize + kLineSlack), blockSize_(kFirstBlockSize) {
  for (size_t i = 0; i < noteNames_.size(); ++i) {
    noteNames_[i] = noteName(static_cast<uint8_t>(i));
    programNames_[i] = std::string(gmProgramShortName(static_cast<int>(i)));
  }
}

// Takes room for the longest int64_t text first; writeDecimalAt writes in place and returns where
// the digits end.
void MidiPrintNotes::appendNumber(int64_t value) {
  if (block_.size() - used_ < 24) makeRoom(24);
  char* start = block_.data() + used_;
  used_ += static_cast<size_t>(writeDecimalAt(start, value) - start);
}

// When the text does not fit, makeRoom first writes out what is gathered and then grows the buffer
// if needed.
void MidiPrintNotes::put(std::string_view text) {
  if (block_.size() - used_ < text.size()) makeRoom(text.size());
  std::memcpy(block_.data() + used_, text.data(), text.size());
  used_ += text.size();
}

// written_ counts the bytes given to fwrite. Once it reaches 1 << 18 bytes, lines gather to
// kBlockSize before each write and the buffer grows to hold that plus the slack; before then
// kFirstBlockSize keeps a short list's memory small.
void MidiPrintNotes::writeBlock() {
  if (used_ != 0 && !failed_) {
    if (std::fwrite(block_.data(), 1, used_, out_) != used_) failed_ = true;
    written_ += used_;
  }
  used_ = 0;
  if (blockSize_ < kBlockSize && written_ >= kWholeBlocksAfter) {
    blockSize_ = kBlockSize;
    if (block_.size() < kBlockSize + kLineSlack) block_.resize(kBlockSize + kLineSlack);
  }
}

// After the write used_ is 0, so the buffer only needs size bytes in all.
void MidiPrintNotes::makeRoom(size_t size) {
  writeBlock();
  if (block_.size() < size) block_.resize(size);
}

// Writes happen here only at line ends; kLineSlack past blockSize_ gives room to the line that
// crosses the mark.
void MidiPrintNotes::endLine() {
  put(kLineEnd);
  if (used_ >= blockSize_) writeBlock();
}

bool MidiPrintNotes::finish() {
  writeBlock();
  return !failed_;
}

// Does nothing unless header is set; the header text is built in scratch_ and then copied in.
void MidiPrintNotes::printHeaderLine() {
  if (!header) return;
  scratch_.clear();
  appendColumnHeaderLine(scratch_, units, time);
  put(scratch_);
}

void MidiPrintNotes::printLineStart(const EventInfo& event) {
  // In values mode the kind is its letter, otherwise its name.
  if (values) {
    put(event.typeLetter());
  } else {
    put(event.typeName());
  }
  // An event without a start (a note whose note-on was not seen) stands at
  // its end.
  const bool hasStart = event.hasStart();
  const uint32_t unit = hasStart ? event.startUnit : event.endUnit();
  const uint32_t ms = hasStart ? event.startMs : event.endMs();
  // Lines of one time follow each other: their time fields are made once.
  if (!timeKnown_ || unit != timeUnit_ || ms != timeMs_) {
    // Room for both fields first, so that the block is not written out
    // while they are made.
    if (block_.size() - used_ < 64) makeRoom(64);
    // from marks where the time fields start, so their text can be reused by the next lines at the
    // same time. The 64 bytes taken above keep a write from resetting used_ in between, which
    // would leave from pointing at the wrong bytes.
    const size_t from = used_;
    if (units) appendField(unit);
    if (time) {
      appendField(ms);
      if (!values) put("ms");
    }
    timeText_.assign(block_.data() + from, used_ - from);
    timeKnown_ = true;
    timeUnit_ = unit;
    timeMs_ = ms;
  } else {
    put(timeText_);
  }
  // Track and channel follow a bare tab in values mode, otherwise a tab and the prefix T or C.
  put(values ? "\t" : "\tT");
  appendNumber(event.track);
  put(values ? "\t" : "\tC");
  appendNumber(event.channel);
}

// Kinds without a case here get only the common fields, through printOther.
void MidiPrintNotes::printEvent(const EventInfo& event) {
  switch (event.typeLetter()) {
    case 'A':
      return printPolyAftertouch(static_cast<const PolyAftertouchInfo&>(event));
    case 'B':
      return printBar(static_cast<const TactInfo&>(event));
    case 'C':
      return printControl(static_cast<const ControlInfo&>(event));
    case 'E':
      return printEndTrack(event);
    case 'H':
      return printHeader(static_cast<const HeaderInfo&>(event));
    case 'M':
      return printMeta(static_cast<const MetaInfo&>(event));
    case 'N':
      return printNote(static_cast<const NoteInfo&>(event));
    case 'P':
      return printProgram(static_cast<const ProgramInfo&>(event));
    case 'R':
      return printRealtime(static_cast<const RealtimeInfo&>(event));
    case 'T':
      return printTempo(static_cast<const TempoInfo&>(event));
    case 'a':
      return printAftertouch(static_cast<const AftertouchInfo&>(event));
    case 'k':
      return printKey(static_cast<const KeyInfo&>(event));
    case 'p':
      return printPitch(static_cast<const PitchbendInfo&>(event));
    case 't':
      return printText(static_cast<const TextInfo&>(event));
    case 'x':
      return printSysex(static_cast<const SysexInfo&>(event));
    default:
      return printOther(event);
  }
}

void MidiPrintNotes::printHeader(const HeaderInfo& event) {
  printLineStart(event);
  if (values) {
    appendField(event.format);
    appendField(event.division);
    appendField(event.trackCount);
  } else {
    put("\tVer");
    appendNumber(event.format);
    appendField(event.division);
    put("units");
    appendField(event.trackCount);
    put("tracks");
  }
  endLine();
}

void MidiPrintNotes::printTempo(const TempoInfo& event) {
  printLineStart(event);
  // Beats per minute in single precision, as the list has always shown
  // them; a tempo of 0 shows 0.00.
  const float bpm = event.tempo == 0 ? 0.0f : static_cast<float>(60000000.0 / event.tempo);
  char digits[64];
  // A tempo of 500000 gives 60000000 / 500000 = 120, printed after a tab as 120.00.
  const int length = std::snprintf(digits, sizeof digits, "\t%2.2f", static_cast<double>(bpm));
  put(std::string_view(digits, static_cast<size_t>(length)));
  if (!values) put("bpm");
  appendField(event.tempo);
  if (!values) put("us/b");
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
    put('/');
    appendNumber(event.denominator);
    appendField(event.clocksPerClick);
    put("units");
    appendField(event.notes32PerQuarter);
    put("notes32");
  }
  endLine();
}

void MidiPrintNotes::printNote(const NoteInfo& event) {
  printLineStart(event);
  if (units) {
    appendField(event.lengthUnits());
    if (!values) put("units");
  }
  if (time) {
    appendField(event.lengthMs());
    if (!values) put("ms");
  }
  // A side that was not seen prints as velocity -1.
  const int onVelocity = event.hasStart() ? event.onVelocity : -1;
  const int offVelocity = event.hasEnd() ? event.offVelocity : -1;
  if (values) {
    appendField(event.key);
    appendField(onVelocity);
    appendField(offVelocity);
  } else {
    put('\t');
    put(noteNames_[event.key]);
    put("\tVel");
    appendNumber(onVelocity);
    put("\tOffvel");
    appendNumber(offVelocity);
  }
  endLine();
}

void MidiPrintNotes::printProgram(const ProgramInfo& event) {
  printLineStart(event);
  if (values) {
    // programBase is added to the stored program, which counts from 0.
    appendField(int64_t{event.program} + programBase);
  } else {
    put('\t');
    put(programNames_[event.program]);
  }
  endLine();
}

void MidiPrintNotes::printControl(const ControlInfo& event) {
  printLineStart(event);
  if (values) {
    appendField(event.controller);
    appendField(event.value);
  } else {
    put("\tC");
    appendNumber(event.controller);
    put("\tV");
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
  put('\t');
  if (values) {
    appendNumber(event.key);
  } else {
    put(noteNames_[event.key]);
  }
  put(' ');
  appendNumber(event.pressure);
  endLine();
}

void MidiPrintNotes::printKey(const KeyInfo& event) {
  printLineStart(event);
  put('\t');
  if (values) {
    appendNumber(event.sharpsFlats);
    put(' ');
    appendNumber(event.minor);
  } else {
    put(keySignatureName(event.sharpsFlats, event.minor));
  }
  endLine();
}

void MidiPrintNotes::printText(const TextInfo& event) {
  printLineStart(event);
  put('\t');
  if (values) {
    appendNumber(event.textType);
  } else {
    put(textTypeName(static_cast<uint32_t>(event.textType)));
  }
  put('\t');
  scratch_.clear();
  appendEscapedText(scratch_, event.text);
  put(scratch_);
  endLine();
}

// An empty list adds nothing, not even the tab. Otherwise each byte gets a leading blank, so bytes
// 0x0A and 0xFF print a tab then 0A and FF each after a blank, or 10 and 255 in values mode.
void MidiPrintNotes::printDataBytes(const std::vector<uint8_t>& data) {
  if (data.empty()) return;
  put('\t');
  for (uint8_t byte : data) {
    put(' ');
    if (values) {
      appendNumber(byte);
    } else {
      put(kHexDigits[byte >> 4]);
      put(kHexDigits[byte & 0xF]);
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
  put('\t');
  if (values) {
    appendNumber(event.metaType);
  } else {
    put(metaTypeName(static_cast<uint32_t>(event.metaType)));
  }
  printDataBytes(event.data);
  endLine();
}

void MidiPrintNotes::printRealtime(const RealtimeInfo& event) {
  printLineStart(event);
  put('\t');
  if (values) {
    appendNumber(event.status);
  } else {
    const auto status = static_cast<uint8_t>(event.status);
    put(kHexDigits[status >> 4]);
    put(kHexDigits[status & 0xF]);
  }
  // A negative value means the message has none, and no field is written.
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

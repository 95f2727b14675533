#include "tools/notelist/note_list_printer.h"

#include <array>
#include <bit>
#include <cstring>

#include "kit/decimal_digits.h"
#include "kit/strings.h"
#include "midi/gm_program_names.h"
#include "midi/midi_names.h"
#include "tools/notelist/note_list_format.h"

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

// Copies `text` to `at` and returns the end of the copy. Up to 32 bytes are
// copied as two fixed-size pieces that overlap in the middle, which the
// compiler makes a few moves, instead of through a library call: most
// texts of a line (names, units, cached time fields) are a few bytes long.
// Reads no byte outside `text`; writes none past its copy.
inline char* copyShort(char* at, std::string_view text) {
  const size_t n = text.size();
  const char* from = text.data();
  if (n >= 16) {
    if (n > 32) {
      std::memcpy(at, from, n);
      return at + n;
    }
    std::memcpy(at, from, 16);
    std::memcpy(at + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(at, from, 8);
    std::memcpy(at + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(at, from, 4);
    std::memcpy(at + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    at[0] = from[0];
    at[n / 2] = from[n / 2];
    at[n - 1] = from[n - 1];
  }
  return at + n;
}

// Copies a literal without its terminating zero; its length is known here.
template <size_t N>
char* copyLiteral(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + N - 1;
}

// The numbers 0 to 999 as words ready to store: the digits in the first
// bytes and the count of digits in the top byte, which the store writes
// past the digits and the next field overwrites.
constexpr std::array<uint32_t, 1000> kSmallNumberWords = [] {
  std::array<uint32_t, 1000> words{};
  for (uint32_t v = 0; v < 1000; ++v) {
    const uint32_t length = v >= 100 ? 3 : v >= 10 ? 2 : 1;
    uint32_t word = length << 24;
    uint32_t rest = v;
    for (uint32_t i = length; i-- > 0; rest /= 10) word |= ('0' + rest % 10) << (8 * i);
    words[v] = word;
  }
  return words;
}();

// Writes the digits of `value` at `at` (a '-' first for a negative one) and
// returns their end. Values from 0 to 999 (tracks, channels, velocities and
// many lengths) are one word from a table, stored whole. REQUIRES:
// kMaxDecimalLength bytes of room at `at` (a small value writes four bytes
// whatever its length).
inline char* writeNumber(char* at, int64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    if (static_cast<uint64_t>(value) < kSmallNumberWords.size()) {
      const uint32_t word = kSmallNumberWords[static_cast<size_t>(value)];
      std::memcpy(at, &word, sizeof word);
      return at + (word >> 24);
    }
  }
  return writeDecimalAt(at, value);
}

// A tab, then the digits of `value`.
inline char* writeField(char* at, int64_t value) {
  *at = '\t';
  return writeNumber(at + 1, value);
}

}  // namespace

MidiPrintNotes::MidiPrintNotes(std::FILE* out)
    : out_(out), block_(kFirstBlockSize + kLineSlack), blockSize_(kFirstBlockSize) {
  for (size_t i = 0; i < noteNames_.size(); ++i) {
    noteNames_[i] = noteName(static_cast<uint8_t>(i));
    programNames_[i] = std::string(gmProgramShortName(static_cast<int>(i)));
  }
}

void MidiPrintNotes::appendNumber(int64_t value) {
  if (block_.size() - used_ < 24) makeRoom(24);
  char* start = block_.data() + used_;
  used_ += static_cast<size_t>(writeNumber(start, value) - start);
}

void MidiPrintNotes::put(std::string_view text) {
  // copyShort writes nothing past the text: the room it needs is its own.
  if (block_.size() - used_ < text.size()) makeRoom(text.size());
  char* start = block_.data() + used_;
  used_ += static_cast<size_t>(copyShort(start, text) - start);
}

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

void MidiPrintNotes::makeRoom(size_t size) {
  writeBlock();
  if (block_.size() < size) block_.resize(size);
}

void MidiPrintNotes::endLine() {
  put(kLineEnd);
  if (used_ >= blockSize_) writeBlock();
}

void MidiPrintNotes::endLineAt(char* at) {
  at = copyLiteral(at, kLineEnd);
  used_ = static_cast<size_t>(at - block_.data());
  if (used_ >= blockSize_) writeBlock();
}

bool MidiPrintNotes::finish() {
  writeBlock();
  return !failed_;
}

void MidiPrintNotes::printHeaderLine() {
  if (!header) return;
  scratch_.clear();
  appendColumnHeaderLine(scratch_, units, time);
  put(scratch_);
}

template <typename Kind>
char* MidiPrintNotes::writeLineStart(char* at, const Kind& event) {
  if (values) {
    *at++ = event.typeLetter();
  } else {
    at = copyShort(at, event.typeName());
  }
  // An event without a start (a note whose note-on was not seen) stands at
  // its end.
  const bool hasStart = event.hasStart();
  const uint32_t unit = hasStart ? event.startUnit : event.endUnit();
  const uint32_t ms = hasStart ? event.startMs : event.endMs();
  // Lines of one time follow each other: their time fields are made once
  // and then copied whole (the line's room holds the copy's full size).
  if (!timeKnown_ || unit != timeUnit_ || ms != timeMs_) {
    char* from = at;
    if (units) at = writeField(at, unit);
    if (time) {
      at = writeField(at, ms);
      if (!values) at = copyLiteral(at, "ms");
    }
    std::memcpy(timeText_.data(), from, kTimeTextRoom);
    timeLength_ = static_cast<size_t>(at - from);
    timeKnown_ = true;
    timeUnit_ = unit;
    timeMs_ = ms;
  } else {
    std::memcpy(at, timeText_.data(), kTimeTextRoom);
    at += timeLength_;
  }
  if (values) {
    at = writeField(at, event.track);
    at = writeField(at, event.channel);
  } else {
    at = writeNumber(copyLiteral(at, "\tT"), event.track);
    at = writeNumber(copyLiteral(at, "\tC"), event.channel);
  }
  return at;
}

void MidiPrintNotes::printLineStart(const EventInfo& event) {
  char* start = lineCursor();
  used_ += static_cast<size_t>(writeLineStart(start, event) - start);
}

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
  char* at = writeLineStart(lineCursor(), event);
  if (units) {
    at = writeField(at, event.lengthUnits());
    if (!values) at = copyLiteral(at, "units");
  }
  if (time) {
    at = writeField(at, event.lengthMs());
    if (!values) at = copyLiteral(at, "ms");
  }
  const int onVelocity = event.hasStart() ? event.onVelocity : -1;
  const int offVelocity = event.hasEnd() ? event.offVelocity : -1;
  if (values) {
    at = writeField(at, event.key);
    at = writeField(at, onVelocity);
    at = writeField(at, offVelocity);
  } else {
    *at++ = '\t';
    at = copyShort(at, noteNames_[event.key]);
    at = writeNumber(copyLiteral(at, "\tVel"), onVelocity);
    at = writeNumber(copyLiteral(at, "\tOffvel"), offVelocity);
  }
  endLineAt(at);
}

void MidiPrintNotes::printProgram(const ProgramInfo& event) {
  char* at = writeLineStart(lineCursor(), event);
  if (values) {
    at = writeField(at, int64_t{event.program} + programBase);
  } else {
    *at++ = '\t';
    at = copyShort(at, programNames_[event.program]);
  }
  endLineAt(at);
}

void MidiPrintNotes::printControl(const ControlInfo& event) {
  char* at = writeLineStart(lineCursor(), event);
  if (values) {
    at = writeField(at, event.controller);
    at = writeField(at, event.value);
  } else {
    at = writeNumber(copyLiteral(at, "\tC"), event.controller);
    at = writeNumber(copyLiteral(at, "\tV"), event.value);
  }
  endLineAt(at);
}

void MidiPrintNotes::printPitch(const PitchbendInfo& event) {
  endLineAt(writeField(writeLineStart(lineCursor(), event), event.value));
}

void MidiPrintNotes::printAftertouch(const AftertouchInfo& event) {
  endLineAt(writeField(writeLineStart(lineCursor(), event), event.pressure));
}

void MidiPrintNotes::printPolyAftertouch(const PolyAftertouchInfo& event) {
  char* at = writeLineStart(lineCursor(), event);
  *at++ = '\t';
  if (values) {
    at = writeNumber(at, event.key);
  } else {
    at = copyShort(at, noteNames_[event.key]);
  }
  *at++ = ' ';
  at = writeNumber(at, event.pressure);
  endLineAt(at);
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

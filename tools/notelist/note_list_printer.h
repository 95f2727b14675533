// The note list printer: writes one line per event, in the named form
// ("Note", labels and units) or the letter form (type letter and bare
// numbers), with the unit column, the millisecond column or both, onto a
// stdio stream.
#ifndef TOOLS_NOTELIST_NOTE_LIST_PRINTER_H_
#define TOOLS_NOTELIST_NOTE_LIST_PRINTER_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "midi/event_info.h"

class MidiPrintNotes {
 public:
  // Prints onto `out`, which the caller opens and closes. Lines are
  // gathered in a block and written when it fills and at finish().
  explicit MidiPrintNotes(std::FILE* out);

  bool values = false;      // the letter form instead of the named form
  bool header = true;       // the column header line above the first event
  bool units = true;        // the unit column and note lengths in units
  bool time = true;         // the millisecond column and note lengths in ms
  int32_t programBase = 1;  // added to program numbers in the letter form

  // The column header line, when `header` is set.
  void printHeaderLine();

  // One line for `event`, by its type letter; a kind without parameters of
  // its own (and any unknown one) gets the common fields only.
  void printEvent(const EventInfo& event);

  void printHeader(const HeaderInfo& event);
  void printTempo(const TempoInfo& event);
  void printBar(const TactInfo& event);
  void printNote(const NoteInfo& event);
  void printProgram(const ProgramInfo& event);
  void printControl(const ControlInfo& event);
  void printPitch(const PitchbendInfo& event);
  void printAftertouch(const AftertouchInfo& event);
  void printPolyAftertouch(const PolyAftertouchInfo& event);
  void printKey(const KeyInfo& event);
  void printText(const TextInfo& event);
  void printSysex(const SysexInfo& event);
  void printMeta(const MetaInfo& event);
  void printRealtime(const RealtimeInfo& event);
  void printEndTrack(const EventInfo& event);
  void printOther(const EventInfo& event);

  // Writes what is gathered. Returns false when this or any earlier write
  // to the stream failed (the stream itself is not flushed or closed).
  bool finish();
  // Whether a write to the stream has failed so far.
  bool failed() const { return failed_; }

 private:
  // Room that every line start takes before anything is written: the fixed
  // fields of any line (all but texts and data bytes, which ask for their
  // own room) with the bytes that fixed-size copies and numbers write past
  // their end.
  static constexpr size_t kLineRoom = 256;

  // Makes sure kLineRoom bytes are free at the end of the block; returns
  // where the next line starts. The hot kinds write their whole line from
  // there through a cursor of their own and hand its end to endLineAt.
  char* lineCursor() {
    if (block_.size() - used_ < kLineRoom) makeRoom(kLineRoom);
    return block_.data() + used_;
  }
  // Ends the line whose last field ends at `at` (from lineCursor).
  void endLineAt(char* at);
  // Writes the type, unit, millisecond, track and channel fields at `at`
  // (with kLineRoom free) and returns their end. A template so that a
  // final kind's own answers (name, start, end) are known without a call.
  template <typename Kind>
  char* writeLineStart(char* at, const Kind& event);
  // Type, unit, millisecond, track and channel fields, through `put`.
  void printLineStart(const EventInfo& event);
  void printDataBytes(const std::vector<uint8_t>& data);
  void endLine();
  void appendNumber(int64_t value);
  void appendField(int64_t value) {
    put('\t');
    appendNumber(value);
  }
  void put(char c) {
    if (used_ == block_.size()) makeRoom(1);
    block_[used_++] = c;
  }
  void put(std::string_view text);
  // Writes the block gathered so far, then makes it hold at least `size`
  // bytes.
  void makeRoom(size_t size);
  void writeBlock();

  std::FILE* out_;
  std::vector<char> block_;  // the lines gathered, block_[0..used_)
  size_t used_ = 0;
  size_t blockSize_;      // a block is written once it holds this much
  uint64_t written_ = 0;  // bytes written so far
  std::string scratch_;   // texts while they are escaped
  // The time fields of the last line, as printed: timeText_[0..timeLength_),
  // kept in a fixed array so that they are copied as one block of its size.
  static constexpr size_t kTimeTextRoom = 32;
  std::array<char, kTimeTextRoom> timeText_{};
  size_t timeLength_ = 0;
  bool timeKnown_ = false;
  uint32_t timeUnit_ = 0;
  uint32_t timeMs_ = 0;
  bool failed_ = false;
  // Names looked up once: note names of keys 0..255 and the short names of
  // programs 0..255 (empty above 127).
  std::array<std::string, 256> noteNames_;
  std::array<std::string, 256> programNames_;
};

#endif  // TOOLS_NOTELIST_NOTE_LIST_PRINTER_H_

/*
 * Writes a table of MIDI events as separated-value text: a header row of quoted column names, then
 * one row per event. RowWriter formats each kind of event into its cells and gathers rows in a
 * Block, which goes to the stream in large writes. A note-on without an end is paired first-in
 * first-out with the next note-off on the same channel and key. For a list in memory the pairing
 * is NoteOffPairing. For a file it is a first read (NoteOffFinder or NoteOffScanner) whose end
 * times a second read (RowStreamer) uses as it writes rows. CsvFileTable::prepare must run before
 * write, because write uses the path, pairing choice and note-off ends that prepare stored.
 */
#include "tools/table/csv_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_collect.h"
#include "midi/midi_serial.h"
#include "tools/table/csv_table_format.h"

namespace {

// Rows are gathered in a block that goes to the stream when it holds this
// much.
constexpr size_t kBlockSize = size_t{1} << 18;

// Indexed by a four-bit nibble, so each data byte becomes two upper-case hex digits.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// One first-in first-out queue of open note-ons per channel and key.
class OpenNotes {
 public:
  void push(uint32_t ordinal) { entries_.push_back(ordinal); }
  // Returns false and leaves ordinal untouched when no note-on is waiting; otherwise it takes the
  // oldest one.
  bool pop(uint32_t* ordinal) {
    if (head_ == entries_.size()) return false;
    *ordinal = entries_[head_++];
    // Once the last waiting ordinal is taken the vector is emptied and head_ reset, so a queue
    // whose notes open and close in turn stays small instead of growing by one slot per note.
    if (head_ == entries_.size()) {
      entries_.clear();
      head_ = 0;
    }
    return true;
  }

 private:
  // Ordinals of open note-ons in the order they opened; only those from head_ on are still
  // waiting.
  std::vector<uint32_t> entries_;
  size_t head_ = 0;
};

// The channel masked to five bits times 128 plus the key masked to seven bits, so every index is
// below 32 * 128 = 4096, the size of each queue table here. Channel 1, key 60 gives 1 * 128 + 60 =
// 188.
size_t queueIndex(const NoteInfo& note) {
  return (note.channel & 0x1Fu) * 128u + (note.key & 0x7Fu);
}

// The rows gathered for the stream: appends of a few bytes are plain stores
// rather than calls, which is most of the work of a row.
class Block {
 public:
  // Starts 4096 bytes beyond kBlockSize. writeEvent drains only after a row has brought the size
  // to kBlockSize or past it, so a row that starts just below that mark usually fits without grow.
  Block() : data_(std::make_unique_for_overwrite<char[]>(kBlockSize + 4096)) {
    at_ = data_.get();
    end_ = at_ + kBlockSize + 4096;
  }

  // at_ is the next free byte and end_ the end of the buffer; every append checks the room first
  // and grows when short.
  void push_back(char c) {
    if (at_ == end_) grow(1);
    *at_++ = c;
  }
  void append(const char* bytes, size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) grow(count);
    // Short copies are a plain loop, longer ones go through memcpy.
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
  // end must lie within the room last asked for; the bytes from at_ up to end become part of the
  // block.
  void commit(char* end) { at_ = end; }

  Block& operator+=(char c) {
    push_back(c);
    return *this;
  }
  Block& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }

  const char* data() const { return data_.get(); }
  size_t size() const { return static_cast<size_t>(at_ - data_.get()); }
  bool empty() const { return at_ == data_.get(); }
  void clear() { at_ = data_.get(); }

 private:
  // Doubles the buffer, or takes exactly used plus count when that is more, then copies the used
  // bytes and keeps at_ at the same offset. A pointer from an earlier room() is invalid
  // afterwards. With 266240 bytes of buffer and 262000 used, asking for 8000 gives 532480.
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

// Turns events into rows of cells in the column order of kCsvColumnNames and collects them in
// block_ until drain writes them to out_. options_ is kept by reference and must outlive the
// writer.
class RowWriter {
 public:
  RowWriter(std::FILE* out, const CsvWriteOptions& options)
      : out_(out),
        options_(options),
        singleSeparator_(options.separator.size() == 1),
        separatorChar_(options.separator.empty() ? ';' : options.separator[0]) {
    // The names of all 128 keys are made once, so a note row only copies one.
    for (int key = 0; key < 128; ++key) {
      noteNames_[static_cast<size_t>(key)] =
          noteName(static_cast<uint8_t>(key), options.middleOctave);
    }
  }

  // Each name is followed by a separator, the last one too, and the row ends with a newline.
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
    // Drains after the row that brings the block to kBlockSize or beyond, so each write to the
    // stream is about that size.
    writeRow(event, off);
    if (block_.size() >= kBlockSize) drain();
  }

  // Writes what is left; returns false when a write failed.
  bool finish() {
    drain();
    return !failed_;
  }

  // openOrdinal counts note-ons without an end in list order, the same order in which
  // NoteOffPairing numbered them, so it selects this note-on's note-off. The off time is a local
  // that lives for one row only.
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
  // A separator of one character, the usual case, goes in without a copy
  // call.
  [[gnu::always_inline]] void sep() {
    if (singleSeparator_) {
      block_.push_back(separatorChar_);
    } else {
      block_ += options_.separator;
    }
  }
  // With a one-character separator the run of separators is a single memset.
  void seps(int count) {
    if (singleSeparator_) {
      block_.append(static_cast<size_t>(count), separatorChar_);
    } else {
      for (int i = 0; i < count; ++i) block_ += options_.separator;
    }
  }

  // Writes digits straight into the block after taking room for a sign and 20 digits. Negating as
  // unsigned keeps the digits of the lowest int64_t. The count loop stops at 20 so that limit
  // cannot overflow. For 305 it ends with count 3 at limit 1000, and the digits are then filled
  // from the end: 5, 0, 3.
  void number(int64_t value) {
    char* p = block_.room(24);
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
      *p++ = '-';
      magnitude = 0 - magnitude;
    }
    int count = 1;
    for (uint64_t limit = 10; count < 20 && magnitude >= limit; limit *= 10) ++count;
    char* end = p + count;
    for (char* at = end; at != p;) {
      *--at = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    }
    block_.commit(end);
  }

  void quoted(std::string_view word) {
    block_ += '"';
    block_ += word;
    block_ += '"';
  }

  // Each byte becomes two hex digits and a blank, so the cell ends with a blank: bytes 0x0A and
  // 0xFF give 0A FF followed by a blank.
  void hexBytes(const std::vector<uint8_t>& data) {
    for (uint8_t byte : data) {
      block_ += kHexDigits[byte >> 4];
      block_ += kHexDigits[byte & 0x0F];
      block_ += ' ';
    }
  }

  // Separators from the end of the common cells up to `column`.
  void padTo(CsvColumn column) { seps(static_cast<int>(column) - 6); }

  // The five cells every row starts with: the quoted kind word, the time in units and in
  // milliseconds, the track and the channel, each followed by a separator. An event without a
  // start is placed at its end time. A track of 0 or less and a channel of 0 leave their cells
  // empty.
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

  void writeNote(const NoteInfo& note, const NoteOffTime* off) {
    // No start means a note-off whose note-on was not seen, and no end a note-on not yet closed; a
    // note with both is one row carrying its length.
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
    // The four cells after the key are the length in units, the length in milliseconds, the on
    // velocity and the off velocity. Each case fills the ones it knows and leaves the rest empty;
    // a note-off has only its off velocity, after three empty cells.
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
      // An open note-on gets its length from the paired note-off's end minus its own start;
      // without a pair both length cells stay empty. The off velocity cell is left empty either
      // way.
      if (off != nullptr) {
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

  // A note fills its own columns. Every other kind writes the common cells, pads to the first
  // column of its kind and writes its values; kinds not listed get only the common cells.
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
        padTo(CsvColumn::kTextType);
        quoted(textTypeWord(text.textType));
        sep();
        // text_ is reused between rows so its storage is kept; the quoted cell is made there and
        // then copied into the block.
        text_.clear();
        appendQuotedText(text_, text.text);
        block_ += text_;
        sep();
        break;
      }
      case 'P':
        padTo(CsvColumn::kProgram);
        // The stored program is written one higher, so 0 shows as 1.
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
        // Clocks per click and 32nd notes per quarter are written only when they differ from 24
        // and 8; otherwise their cells stay empty.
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

  // Hands the whole block to the stream in one fwrite. After a short write nothing more is
  // written, but the block is still emptied so it does not keep growing; finish reports the
  // failure.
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
  Block block_;
  std::string text_;  // a quoted text cell while it is made
  std::array<std::string, 128> noteNames_;
  bool failed_ = false;
};

}  // namespace

// For each note-on without an end, in list order, offIndex_ holds the list index of the note-off
// that closes it, or kNone. A note-off without a start pops the oldest open note-on on its channel
// and key. A note-off with nothing open there stays unpaired, and notes with both a start and an
// end take no part.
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

// Returns kNone unless the entry at index is a note-on without an end. Its ordinal is found by
// counting the earlier such note-ons, and then a pairing of the whole list is built, so each call
// costs passes over the entire list.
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

// One pass over the list; false when a write to out failed.
bool writeCsvRows(const EventInfoList& list, std::FILE* out, const CsvWriteOptions& options) {
  RowWriter writer(out, options);
  return writer.writeTable(list);
}

namespace {

// The first read of a file: the end of the note-off that closes each
// note-on without an end, in the order of those note-ons.
class NoteOffFinder : public MidiCollect {
 public:
  // Every note-on without an end gets a slot in offs_, and the slot is filled with the end of its
  // note-off when that arrives.
  NoteOffFinder(const std::string& path, bool pairNotes, std::deque<NoteOffTime>& offs)
      : MidiCollect(path, std::string("N")), offs_(offs), open_(32 * 128) {
    this->pairNotes = pairNotes;
  }

 protected:
  void onOutOfMemory() override {
    std::fputs("out of memory\n", stderr);
    abortRead = true;
  }
  // The same pairing as NoteOffPairing, but offs_ keeps end times instead of list indices; a slot
  // whose note-on is never closed keeps closed false.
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
  NoteOffScanner(const std::string& path, std::deque<NoteOffTime>& offs)
      : MidiSerial(path), offs_(offs), open_(32 * 128) {
    flags = MidiReadFlags::NoSysexRecognition;  // as the collector reads
  }

 protected:
  void onNoteOn(int channel, int key, int /*velocity*/) override {
    open_[indexOf(channel, key)].push(static_cast<uint32_t>(offs_.size()));
    offs_.push_back(NoteOffTime{0, 0, false});
  }
  void onNoteOff(int channel, int key, int /*velocity*/) override {
    uint32_t ordinal = 0;
    // A note-off with no open note-on on its channel and key leaves offs_ unchanged.
    if (open_[indexOf(channel, key)].pop(&ordinal)) offs_[ordinal] = {currentUnit, currentMs, true};
  }

 private:
  // The channel plus one masked to five bits, times 128, plus the key masked to seven bits:
  // channel 0 and key 60 give 1 * 128 + 60 = 188.
  static size_t indexOf(int channel, int key) {
    return ((static_cast<unsigned>(channel) + 1) & 0x1Fu) * 128u +
           (static_cast<unsigned>(key) & 0x7Fu);
  }

  std::deque<NoteOffTime>& offs_;
  std::vector<OpenNotes> open_;
};

// The second read: each event's row as it arrives. The first read has
// printed the reader's warnings already.
class RowStreamer : public MidiCollect {
 public:
  RowStreamer(const std::string& path, bool pairNotes, const std::deque<NoteOffTime>& offs,
              RowWriter& writer)
      : MidiCollect(path), offs_(offs), writer_(writer) {
    this->pairNotes = pairNotes;
  }

 protected:
  void warning(std::string_view /*message*/) override {}
  void onOutOfMemory() override {
    std::fputs("out of memory\n", stderr);
    abortRead = true;
  }
  // ordinal_ counts note-ons without an end as they arrive, in the order the first read gave them
  // slots, so offs_[ordinal_] belongs to this note. A slot beyond offs_ or never closed gives no
  // off time, and the length cells stay empty.
  void onEvent(EventPtr event) override {
    const NoteOffTime* off = nullptr;
    if (event->typeLetter() == 'N' && event->hasStart() && !event->hasEnd()) {
      if (ordinal_ < offs_.size() && offs_[ordinal_].closed) off = &offs_[ordinal_];
      ++ordinal_;
    }
    writer_.writeEvent(*event, off);
  }

 private:
  const std::deque<NoteOffTime>& offs_;
  RowWriter& writer_;
  size_t ordinal_ = 0;
};

}  // namespace

// Stores the path and pairing choice for write and fills offs_ from scratch. Without pairNotes the
// note-on and note-off stay apart, and the scanner reads the file without making events.
bool CsvFileTable::prepare(const std::string& path, bool pairNotes) {
  path_ = path;
  pairNotes_ = pairNotes;
  offs_.clear();
  if (!pairNotes) {
    NoteOffScanner scanner(path, offs_);
    return scanner.read();
  }
  NoteOffFinder finder(path, pairNotes, offs_);
  return finder.read();
}

// finish runs even when the read failed, so the rows made so far are written; outputFailed tells a
// failed write apart from a failed read.
bool CsvFileTable::write(std::FILE* out, const CsvWriteOptions& options, bool* outputFailed) {
  RowWriter writer(out, options);
  writer.writeHeaderRow();
  RowStreamer streamer(path_, pairNotes_, offs_, writer);
  bool read = streamer.read();
  *outputFailed = !writer.finish();
  return read && !*outputFailed;
}

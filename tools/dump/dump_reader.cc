#include "tools/dump/dump_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kit/byte_runs.h"
#include "kit/platform.h"
#include "kit/strings.h"
#include "midi/event_arena.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "tools/dump/dump_format.h"
#include "tools/dump/dump_line_parsers.h"

namespace {

constexpr std::string_view kNotLedgerout = "input is not a file created by ledgerout";
constexpr std::string_view kInvalidLine = "invalid line: ";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kInvalidPosition =
    "invalid measure position (should be Mxxx.beat.tick) ";
constexpr std::string_view kInvalidChannel = "Invalid channel (should be number 1-16): ";
constexpr std::string_view kMissingBeatOrLength =
    "Measure missing Beat or Length (e.g. Beat:3/4): ";

bool fail(std::string& errorText, std::string_view fixed, std::string_view piece) {
  errorText.assign(fixed);
  appendQuoted(errorText, piece);
  return false;
}

bool onlyBlanksFrom(std::string_view text, size_t pos) {
  skipDumpBlanks(text, pos);
  return pos == text.size();
}

// Blanks, a capital "M", a whole number of at least 1, blanks.
bool parseMeasureNumber(std::string_view line, size_t& pos, int32_t& number,
                        std::string& errorText) {
  skipDumpBlanks(line, pos);
  if (pos >= line.size() || line[pos] != 'M') {
    return fail(errorText, "Measure number missing (e.g. M001): ", line);
  }
  ++pos;
  if (!scanWholeNumber(line, pos, number) || number < 1) {
    return fail(errorText, "invalid measure number (should be M001 or higher): ", line);
  }
  skipDumpBlanks(line, pos);
  return true;
}

// Whether a pair with the one-letter key `upper` (any case) and a value that
// is not empty stands at `pos`, as scanPair would read it.
bool startsOneLetterPair(std::string_view line, size_t pos, char upper) {
  return line.size() - pos >= 3 && dumpUpper(line[pos]) == upper && line[pos + 1] == ':' &&
         isDumpPairValueByte(line[pos + 2]);
}

// Reads the value of a pair at `pos` as readWholeValue reads it and moves
// past it: digits up to 2147483647 that make the whole value (no other
// value byte follows them).
bool scanNumberValue(std::string_view line, size_t& pos, int32_t& number) {
  size_t at = pos;
  if (!scanWholeNumber(line, at, number)) return false;
  if (at < line.size() && isDumpPairValueByte(line[at])) return false;
  pos = at;
  return true;
}

bool parsePosition(std::string_view line, size_t& pos, EventPrefix& prefix,
                   std::string& errorText) {
  skipDumpBlanks(line, pos);
  if (line.size() - pos > 3 && dumpUpper(line[pos]) == 'T' && dumpUpper(line[pos + 1]) == 'I' &&
      dumpUpper(line[pos + 2]) == 'E' && isDumpBlank(line[pos + 3])) {
    prefix.tie = true;
    prefix.measure = prefix.beat = prefix.tick = 0;
    pos += 3;
    return true;
  }
  prefix.tie = false;
  if (!parseMeasureNumber(line, pos, prefix.measure, errorText)) return false;
  if (pos >= line.size() || line[pos] != '.') return fail(errorText, kInvalidPosition, line);
  ++pos;
  if (!scanWholeNumber(line, pos, prefix.beat) || prefix.beat < 1) {
    return fail(errorText, kInvalidPosition, line);
  }
  if (pos >= line.size() || line[pos] != '.') return fail(errorText, kInvalidPosition, line);
  ++pos;
  if (!scanWholeNumber(line, pos, prefix.tick)) return fail(errorText, kInvalidPosition, line);
  return true;
}

// What a line of a block holds: where the closing word first stands in it
// (in any case, as findNoCaseIn finds it), and whether the opening word
// stands before that. Both words have a brace at one end, which has no
// case: the line is searched once, from brace to brace.
struct BlockLine {
  size_t close = std::string_view::npos;
  bool opens = false;
};

BlockLine scanBlockLine(std::string_view line) {
  static_assert(kHugeDataEnd.front() == '}' && kHugeDataBegin.back() == '{');
  constexpr size_t kBeforeBrace = kHugeDataBegin.size() - 1;
  BlockLine found;
  for (size_t at = findEither(line, 0, '{', '}'); at != std::string_view::npos;
       at = findEither(line, at + 1, '{', '}')) {
    if (line[at] == '}') {
      if (line.size() - at >= kHugeDataEnd.size() &&
          dumpEqualsNoCase(line.substr(at, kHugeDataEnd.size()), kHugeDataEnd)) {
        found.close = at;
        return found;
      }
    } else if (at >= kBeforeBrace && dumpEqualsNoCase(line.substr(at - kBeforeBrace, kBeforeBrace),
                                                      kHugeDataBegin.substr(0, kBeforeBrace))) {
      found.opens = true;
      return found;
    }
  }
  return found;
}

// Hands out the lines of a dump one after the other, each without its line
// end; a line stays valid until the next call.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Returns false after the last line.
  virtual bool next(std::string_view& line) = 0;

  // Hands out the next line as next() does, inside a huge data block:
  // with what scanBlockLine finds in it.
  virtual bool nextInBlock(std::string_view& line, BlockLine& scanned) {
    if (!next(line)) return false;
    scanned = scanBlockLine(line);
    return true;
  }

  // Keeps the bytes from `from`, a place in the line last handed out (or,
  // when null, from the start of the next line), where they stand, in one
  // run with the line ends and the lines handed out after them, until
  // release(). Returns false for a source that cannot.
  virtual bool hold(const char* from) {
    (void)from;
    return false;
  }
  // The bytes held, up to `end`, a place in the line last handed out.
  // Sets `crLineEnds` to false when none of their line ends is a CR LF.
  virtual std::string_view held(const char* end, bool* crLineEnds) const {
    (void)end;
    *crLineEnds = false;
    return {};
  }
  virtual void release() {}
};

class VectorLineSource : public LineSource {
 public:
  explicit VectorLineSource(const std::vector<std::string>& lines) : lines_(lines) {}
  bool next(std::string_view& line) override {
    if (index_ >= lines_.size()) return false;
    line = lines_[index_++];
    return true;
  }

 private:
  const std::vector<std::string>& lines_;
  size_t index_ = 0;
};

// Reads a file in pieces of a fixed size, so that a dump of millions of
// lines needs neither a copy of itself in memory nor a string per line. LF
// ends a line, and one CR right before it is dropped; a last line without
// LF counts. The buffer grows only for a line longer than itself and is
// never filled with anything but the file's bytes.
class FileLineSource : public LineSource {
 public:
  explicit FileLineSource(std::FILE* file)
      : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(kPiece)), capacity_(kPiece) {}

  bool next(std::string_view& line) override { return handOut(begin_, line); }

  // One pass over the line finds its end and its braces: the bytes of a
  // block are searched once, not for the line end and then for the words.
  bool nextInBlock(std::string_view& line, BlockLine& scanned) override {
    static_assert(kHugeDataEnd.front() == '}' && kHugeDataBegin.back() == '{');
    constexpr size_t kBeforeBrace = kHugeDataBegin.size() - 1;
    scanned = BlockLine();
    size_t at = begin_;
    for (;;) {
      const size_t found = findLineEndOrBrace(at);
      if (found == end_) {
        at = found;
        if (atEnd_) break;  // a last line without line end
        at -= refill();
        continue;
      }
      const char* bytes = buffer_.get();
      at = found;
      if (bytes[found] == '\n') return handOutTo(bytes + found, line);
      if (bytes[found] == '}') {
        // The closing word is searched within the line: the bytes after
        // the brace are read first where the buffer ends before them.
        if (end_ - found < kHugeDataEnd.size() && !atEnd_) {
          at -= refill();
          continue;
        }
        if (end_ - found >= kHugeDataEnd.size() &&
            dumpEqualsNoCase(std::string_view(bytes + found, kHugeDataEnd.size()), kHugeDataEnd)) {
          scanned.close = found - begin_;
          break;
        }
      } else if (found - begin_ >= kBeforeBrace &&
                 dumpEqualsNoCase(std::string_view(bytes + found - kBeforeBrace, kBeforeBrace),
                                  kHugeDataBegin.substr(0, kBeforeBrace))) {
        scanned.opens = true;
        break;
      }
      at = found + 1;
    }
    // The line end still to find lies after the bytes searched; none of
    // them is one.
    return handOut(at, line);
  }

  bool hold(const char* from) override {
    holding_ = true;
    heldFrom_ = from == nullptr ? begin_ : static_cast<size_t>(from - buffer_.get());
    // The line the held bytes start in has been handed out: its line end,
    // if it has one, stands right before begin_.
    heldCrLineEnd_ =
        begin_ >= heldFrom_ + 2 && buffer_[begin_ - 1] == '\n' && buffer_[begin_ - 2] == '\r';
    return true;
  }
  std::string_view held(const char* end, bool* crLineEnds) const override {
    const char* from = buffer_.get() + heldFrom_;
    *crLineEnds = heldCrLineEnd_;
    return std::string_view(from, static_cast<size_t>(end - from));
  }
  void release() override { holding_ = false; }

 private:
  // Small enough to stay in the cache and to be touched once: every fresh
  // page of a larger buffer costs a page fault.
  static constexpr size_t kPiece = size_t{64} << 10;
  // Until this much of the file has been read, each read takes at most
  // kFirstReads bytes: a small file then touches a few pages of the buffer
  // instead of all of them, and a page costs more than the reads saved.
  static constexpr size_t kFirstReads = size_t{16} << 10;
  static constexpr uint64_t kWholeReadsAfter = uint64_t{256} << 10;

  const char* findLineEnd(size_t from) const {
    if (from >= end_) return nullptr;
    return static_cast<const char*>(std::memchr(buffer_.get() + from, '\n', end_ - from));
  }

  // Returns where the first LF, '{' or '}' from `from` on stands, or end_.
  size_t findLineEndOrBrace(size_t from) const {
    const size_t found = findOneOf(std::string_view(buffer_.get(), end_), from, '\n', '{', '}');
    return found == std::string_view::npos ? end_ : found;
  }

  // Hands out the line that starts at begin_, whose end is searched from
  // `searchFrom` on.
  bool handOut(size_t searchFrom, std::string_view& line) {
    const char* lineEnd = nullptr;
    while ((lineEnd = findLineEnd(searchFrom)) == nullptr && !atEnd_) {
      const size_t searched = end_;
      searchFrom = searched - refill();
    }
    return handOutTo(lineEnd, line);
  }

  // Hands out the line that starts at begin_ and ends at `lineEnd`, an LF
  // in the buffer, or null for a last line without one.
  bool handOutTo(const char* lineEnd, std::string_view& line) {
    const char* start = buffer_.get() + begin_;
    size_t length = 0;
    if (lineEnd != nullptr) {
      length = static_cast<size_t>(lineEnd - start);
      begin_ += length + 1;
      if (length > 0 && start[length - 1] == '\r') {
        --length;
        heldCrLineEnd_ = heldCrLineEnd_ || holding_;
      }
    } else {
      if (begin_ == end_) return false;
      length = end_ - begin_;
      begin_ = end_;
    }
    line = std::string_view(start, length);
    return true;
  }

  // Moves the unread part, and the bytes held before it, to the front (into
  // a larger buffer when they fill the whole one) and reads more of the file
  // behind it. Returns by how much the bytes kept moved.
  size_t refill() {
    const size_t keep = holding_ ? heldFrom_ : begin_;
    const size_t kept = end_ - keep;
    if (kept == capacity_) {
      size_t larger = capacity_ * 2;
      auto grown = std::make_unique_for_overwrite<char[]>(larger);
      std::memcpy(grown.get(), buffer_.get() + keep, kept);
      buffer_ = std::move(grown);
      capacity_ = larger;
    } else if (keep > 0) {
      std::memmove(buffer_.get(), buffer_.get() + keep, kept);
    }
    begin_ -= keep;
    heldFrom_ -= std::min(heldFrom_, keep);
    end_ = kept;
    size_t room = capacity_ - end_;
    if (readSoFar_ < kWholeReadsAfter) room = std::min(room, kFirstReads);
    size_t got = std::fread(buffer_.get() + end_, 1, room, file_);
    end_ += got;
    readSoFar_ += got;
    if (got == 0) atEnd_ = true;
    return keep;
  }

  std::FILE* file_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t begin_ = 0;  // the first byte not yet handed out
  size_t end_ = 0;    // the end of the bytes read
  bool holding_ = false;
  size_t heldFrom_ = 0;  // the first byte held, while holding_
  // Whether a line end among the held bytes may be a CR LF.
  bool heldCrLineEnd_ = false;
  uint64_t readSoFar_ = 0;
  bool atEnd_ = false;
};

// Reads the huge data block that begins at `begin` in `first`, handing its
// pieces in order to `takePiece(piece, closing)`: what follows the opening
// word on its line, every further line of the block, and what stands before
// the closing word on its line, which ends the block (`closing`).
//
// A block never holds the opening word (the writer escapes braces in
// texts): where one stands before the closing word, the closing word of
// this block was lost, and the read fails rather than swallow the lines up
// to the next block's end. Only blanks may follow the closing word.
template <typename TakePiece>
bool readHugeData(std::string_view first, size_t begin, LineSource& source, TakePiece takePiece,
                  std::string& errorText) {
  // The opening line is kept for the messages (as much as they quote):
  // reading on may overwrite it.
  char openingBytes[kMaxQuotedBytes + 1];
  const size_t openingSize = std::min(first.size(), sizeof openingBytes);
  std::memcpy(openingBytes, first.data(), openingSize);
  auto missingEnd = [&] {
    errorText.assign("Missing end of huge data ");
    errorText.append(kHugeDataEnd).append(": ");
    appendQuoted(errorText, std::string_view(openingBytes, openingSize));
    return false;
  };
  // Takes the piece of `line` from `from`, in which scanBlockLine finds
  // `scanned`; true when it closed the block.
  auto take = [&](std::string_view line, size_t from, const BlockLine& scanned, bool& closed) {
    std::string_view rest = line.substr(from);
    if (scanned.opens) return missingEnd();
    const size_t close = scanned.close;
    closed = close != std::string_view::npos;
    if (!closed) {
      takePiece(rest, false);
      return true;
    }
    takePiece(rest.substr(0, close), true);
    size_t after = close + kHugeDataEnd.size();
    skipDumpBlanks(rest, after);
    if (after != rest.size()) {
      errorText.assign("invalid line: ");
      appendQuoted(errorText, line);
      return false;
    }
    return true;
  };

  bool closed = false;
  const size_t tailStart = begin + kHugeDataBegin.size();
  if (tailStart < first.size()) {
    if (!take(first, tailStart, scanBlockLine(first.substr(tailStart)), closed)) return false;
    if (closed) return true;
  }
  std::string_view line;
  BlockLine scanned;
  while (source.nextInBlock(line, scanned)) {
    if (!take(line, 0, scanned, closed)) return false;
    if (closed) return true;
  }
  return missingEnd();
}

// Joins the huge data block that begins at `begin` in `first` into one
// line: the text before the opening word, then the block's pieces (see
// readHugeData), each but the closing one followed by a line feed.
//
// Called once per block, it is kept out of the reader's line loop (as is
// readTextBlockLine), which the compiler then lays out for the short lines
// that make most of a dump.
[[gnu::noinline]] bool joinHugeData(std::string_view first, size_t begin, LineSource& source,
                                    std::string& joined, std::string& errorText) {
  joined.assign(first.substr(0, begin));
  return readHugeData(
      first, begin, source,
      [&](std::string_view piece, bool closing) {
        joined.append(piece);
        if (!closing) joined += '\n';
      },
      errorText);
}

bool isChannelMessage(DumpKeyword keyword) {
  switch (keyword) {
    case DumpKeyword::Note:
    case DumpKeyword::NoteOn:
    case DumpKeyword::NoteOff:
    case DumpKeyword::Ctrl:
    case DumpKeyword::Prog:
    case DumpKeyword::Pitchbend:
    case DumpKeyword::Aftertouch:
    case DumpKeyword::PolyAftertouch:
      return true;
    default:
      return false;
  }
}

// The state of one reading: where the current measure lies.
struct MeasureState {
  int32_t division = 96;
  int64_t index = 0;  // measure header lines read so far
  int64_t start = 0;
  int64_t previousLength = 0;
  int64_t beatLength = 0;
};

constexpr std::string_view kTieWithoutNote =
    "TIE line continues no tied note of its track, channel and key: ";
constexpr std::string_view kTiedNoteWithoutEnd = "missing end of tied note (a TIE line with Len): ";

// The notes split across measures that are still open: a Note line with
// Len:TIE opens one, a TIE line with a length ends it. The reader builds a
// tied note as a note-on and a separate note-off, so a TIE line that ended
// no note, or a note never ended, would give a stray note-off or a note
// that never stops; both are refused.
class TiedNotes {
 public:
  // A note of `track`, `channel` and `key` that starts at `start` in the
  // measure `measure` goes on past its measure; `line` opened it.
  void open(int32_t track, int32_t channel, int32_t key, int64_t measure, int64_t start,
            std::string_view line) {
    // Only as much of the line is kept as a message quotes.
    open_[slot(track, channel, key)].push_back(
        OpenNote{nextOrder_++, measure, start, std::string(line.substr(0, kMaxQuotedBytes + 1))});
  }

  // A TIE line in measure `measure` continues the earliest open note of its
  // track, channel and key that began in an earlier measure and, when the
  // line ends it at `end`, no later than that; an ending line closes it.
  // Returns false when there is no such note.
  bool continueNote(int32_t track, int32_t channel, int32_t key, int64_t measure,
                    std::optional<int64_t> end) {
    auto found = open_.find(slot(track, channel, key));
    if (found == open_.end()) return false;
    std::vector<OpenNote>& notes = found->second;
    for (size_t i = 0; i < notes.size(); ++i) {
      if (notes[i].measure >= measure || (end && notes[i].start > *end)) continue;
      if (end) {
        notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
        if (notes.empty()) open_.erase(found);
      }
      return true;
    }
    return false;
  }

  // The line that opened the earliest note still open, or null.
  const std::string* firstOpen() const {
    const OpenNote* first = nullptr;
    for (const auto& [slot, notes] : open_) {
      if (!notes.empty() && (first == nullptr || notes.front().order < first->order)) {
        first = &notes.front();
      }
    }
    return first == nullptr ? nullptr : &first->line;
  }

 private:
  struct OpenNote {
    uint64_t order;   // count of notes opened before it
    int64_t measure;  // MeasureState::index of its opening line
    int64_t start;
    std::string line;
  };

  static uint32_t slot(int32_t track, int32_t channel, int32_t key) {
    return (static_cast<uint32_t>(track) * 17 + static_cast<uint32_t>(channel)) * 128 +
           static_cast<uint32_t>(key);
  }

  // Notes of one slot in the order they were opened.
  std::unordered_map<uint32_t, std::vector<OpenNote>> open_;
  uint64_t nextOrder_ = 0;
};

// Units beyond any event are never needed; measure starts stop growing there
// so that no number of long measures can overflow.
constexpr int64_t kFarUnit = int64_t{1} << 60;

bool fitsUnit(int64_t unit) { return unit >= 0 && unit <= kMaxDumpUnit; }

// Builds the note event of a Note, NoteOn or NoteOff line in `arena`. Sets
// `event` to null for a Note line that only says that a tied note sounds on.
bool buildNote(std::string_view line, std::string_view fromKeyword, DumpKeyword keyword,
               const EventPrefix& prefix, const MeasureState& measure, int64_t start,
               TiedNotes& tied, EventArena& arena, EventPtr& event, std::string& errorText) {
  if (prefix.tie && keyword != DumpKeyword::Note) {
    std::string name(dumpKeywordText(keyword));
    toUpperInPlace(name);
    return fail(errorText, "TIE is not allowed for event type ", name);
  }
  NoteLineFields fields;
  if (!parseNoteLine(fromKeyword, keyword, measure.beatLength, fields, errorText)) return false;
  if (prefix.tie && fields.lengthTie) {
    if (!tied.continueNote(prefix.track, prefix.channel, fields.key, measure.index, std::nullopt)) {
      return fail(errorText, kTieWithoutNote, line);
    }
    // The line only says that the note sounds through this measure.
    event = nullptr;
    return true;
  }
  int64_t off = start;
  if (keyword == DumpKeyword::Note && !fields.lengthTie) {
    off = (prefix.tie ? measure.start : start) + fields.lengthUnits;
  }
  if (!prefix.tie && !fitsUnit(start)) return fail(errorText, kInvalidPosition, line);
  if (!fitsUnit(off)) {
    return fail(errorText, "invalid Note length (should be TIE or beats.units): ", fromKeyword);
  }
  if (prefix.tie) {
    if (!tied.continueNote(prefix.track, prefix.channel, fields.key, measure.index, off)) {
      return fail(errorText, kTieWithoutNote, line);
    }
  } else if (keyword == DumpKeyword::Note && fields.lengthTie) {
    tied.open(prefix.track, prefix.channel, fields.key, measure.index, start, line);
  }
  OwnedEvent<NoteInfo> note = arena.make<NoteInfo>();
  note->key = static_cast<uint8_t>(fields.key);
  note->onVelocity = static_cast<uint8_t>(std::max(fields.velocity, 0));
  note->offVelocity = static_cast<uint8_t>(std::max(fields.offVelocity, 0));
  note->onSeen = keyword == DumpKeyword::NoteOn || (keyword == DumpKeyword::Note && !prefix.tie);
  note->offSeen =
      keyword == DumpKeyword::NoteOff || (keyword == DumpKeyword::Note && !fields.lengthTie);
  note->offUnit = static_cast<uint32_t>(off);
  // A note-off without its note-on takes the note-off's time as its start.
  note->startUnit = static_cast<uint32_t>(note->onSeen ? start : off);
  event = std::move(note);
  return true;
}

// Builds the event of any other line in `arena`.
bool buildEvent(std::string_view fromKeyword, std::string_view afterKeyword, DumpKeyword keyword,
                int32_t channel, DumpEventSink& sink, EventPtr& event, std::string& errorText) {
  EventArena& arena = sink.arena();
  switch (keyword) {
    case DumpKeyword::Ctrl: {
      int32_t controller = 0;
      int32_t value = 0;
      if (!parseControlLine(fromKeyword, controller, value, errorText)) return false;
      OwnedEvent<ControlInfo> control = arena.make<ControlInfo>();
      control->controller = static_cast<uint8_t>(controller);
      control->value = static_cast<uint8_t>(value);
      event = std::move(control);
      return true;
    }
    case DumpKeyword::Prog: {
      int32_t number = 0;
      if (!parseProgramLine(fromKeyword, channel, number, errorText)) return false;
      OwnedEvent<ProgramInfo> program = arena.make<ProgramInfo>();
      program->program = static_cast<uint8_t>(number);
      event = std::move(program);
      return true;
    }
    case DumpKeyword::Beat: {
      BeatLineFields fields;
      if (!parseBeatLine(fromKeyword, fields, errorText)) return false;
      event = arena.make<TactInfo>(fields.numerator, fields.denominator, fields.clocksPerClick,
                                   fields.notes32PerQuarter);
      return true;
    }
    case DumpKeyword::Tempo: {
      uint32_t tempo = 0;
      if (!parseTempoLine(afterKeyword, tempo, errorText)) return false;
      event = arena.make<TempoInfo>(tempo);
      return true;
    }
    case DumpKeyword::Pitchbend: {
      OwnedEvent<PitchbendInfo> bend = arena.make<PitchbendInfo>();
      if (!parseRangedValueLine(fromKeyword, "Pitchbend", -8192, 8191, bend->value, errorText)) {
        return false;
      }
      event = std::move(bend);
      return true;
    }
    case DumpKeyword::Aftertouch: {
      int32_t pressure = 0;
      if (!parseRangedValueLine(fromKeyword, "Aftertouch", 0, 127, pressure, errorText)) {
        return false;
      }
      OwnedEvent<AftertouchInfo> aftertouch = arena.make<AftertouchInfo>();
      aftertouch->pressure = static_cast<uint8_t>(pressure);
      event = std::move(aftertouch);
      return true;
    }
    case DumpKeyword::PolyAftertouch: {
      int32_t key = 0;
      int32_t pressure = 0;
      if (!parsePolyAftertouchLine(afterKeyword, key, pressure, errorText)) return false;
      OwnedEvent<PolyAftertouchInfo> poly = arena.make<PolyAftertouchInfo>();
      poly->key = static_cast<uint8_t>(key);
      poly->pressure = static_cast<uint8_t>(pressure);
      event = std::move(poly);
      return true;
    }
    case DumpKeyword::Key: {
      int32_t sharpsFlats = 0;
      int32_t minor = 0;
      if (!parseKeyLine(fromKeyword, sharpsFlats, minor, errorText)) return false;
      event = arena.make<KeyInfo>(sharpsFlats, minor);
      return true;
    }
    case DumpKeyword::Realtime: {
      OwnedEvent<RealtimeInfo> realtime = arena.make<RealtimeInfo>();
      if (!parseRealtimeLine(afterKeyword, realtime->status, realtime->value, errorText)) {
        return false;
      }
      event = std::move(realtime);
      return true;
    }
    case DumpKeyword::EndTrack:
      event = arena.make<EndTrackInfo>();
      return true;
    // The text and data are read straight into the new event.
    case DumpKeyword::MetaText: {
      OwnedEvent<TextInfo> text = arena.make<TextInfo>(0, std::string_view());
      text->text = sink.spareText();
      if (!parseMetaTextLine(afterKeyword, text->textType, text->text, errorText)) return false;
      event = std::move(text);
      return true;
    }
    case DumpKeyword::Meta: {
      OwnedEvent<MetaInfo> meta = arena.make<MetaInfo>(0, std::span<const uint8_t>());
      if (!parseMetaLine(afterKeyword, meta->metaType, meta->data, errorText)) return false;
      event = std::move(meta);
      return true;
    }
    case DumpKeyword::Sysex:
    case DumpKeyword::SysexF0:
    case DumpKeyword::SysexF7: {
      OwnedEvent<SysexInfo> sysex = arena.make<SysexInfo>(std::span<const uint8_t>());
      if (!parseSysexLine(fromKeyword, sysex->data, sysex->kind, errorText)) return false;
      event = std::move(sysex);
      return true;
    }
    case DumpKeyword::Note:
    case DumpKeyword::NoteOn:
    case DumpKeyword::NoteOff:
      break;  // notes are built by buildNote
  }
  return fail(errorText, kInvalidLine, fromKeyword);
}

bool readMeasureHeader(std::string_view line, MeasureState& measure, std::string& errorText) {
  MeasureHeader header;
  if (!parseMeasureHeader(line, header, errorText)) return false;
  int64_t nominal = int64_t{header.numerator} * measure.division * 4 / header.denominator;
  int64_t length = header.length >= 1 ? header.length : nominal;
  // As the writer counts them: a beat of a very short note value at a low
  // resolution still lasts one unit.
  measure.beatLength = std::max<int64_t>(1, int64_t{measure.division} * 4 / header.denominator);
  measure.start = std::min(measure.start + measure.previousLength, kFarUnit);
  measure.previousLength = length;
  ++measure.index;
  return true;
}

bool readEventLine(std::string_view line, const MeasureState& measure, TiedNotes& tied,
                   DumpEventSink& sink, std::string& errorText) {
  EventPrefix prefix;
  size_t pos = 0;
  if (!parseEventPrefix(line, pos, prefix, errorText)) return false;
  skipDumpBlanks(line, pos);
  size_t keywordStart = pos;
  std::string_view word = scanWord(line, pos);
  std::optional<DumpKeyword> keyword = findDumpKeyword(word);
  if (!keyword) return fail(errorText, kInvalidLine, line);
  if (isChannelMessage(*keyword) && prefix.channel == 0) {
    return fail(errorText, kInvalidChannel, line);
  }
  std::string_view fromKeyword = line.substr(keywordStart);
  std::string_view afterKeyword = line.substr(pos);
  int64_t start = prefix.tie
                      ? measure.start - measure.beatLength
                      : measure.start + int64_t{prefix.beat - 1} * measure.beatLength + prefix.tick;

  EventPtr event;
  if (*keyword == DumpKeyword::Note || *keyword == DumpKeyword::NoteOn ||
      *keyword == DumpKeyword::NoteOff) {
    if (!buildNote(line, fromKeyword, *keyword, prefix, measure, start, tied, sink.arena(), event,
                   errorText)) {
      return false;
    }
    if (!event) return true;
  } else {
    if (!fitsUnit(start)) return fail(errorText, kInvalidPosition, line);
    if (!buildEvent(fromKeyword, afterKeyword, *keyword, prefix.channel, sink, event, errorText)) {
      return false;
    }
    event->startUnit = static_cast<uint32_t>(start);
  }
  event->track = prefix.track;
  event->channel = static_cast<uint8_t>(prefix.channel);
  // An event the list cannot take is never dropped quietly: the read fails.
  if (!sink.add(std::move(event))) return fail(errorText, kOutOfMemory, "");
  return true;
}

// Reads a METATEXT line whose text is a huge data block, opening right
// after "Text:", without joining it: the source holds the block's lines
// where they stand, and the text is decoded from there once the block has
// closed. The event is the one that joining the block and reading the
// joined line makes: the held bytes are the joined line's text, the block's
// lines with their line ends (a CR before each line end left out). Sets
// `taken` to false, having read nothing more, when the line is of another
// form, would fail before its block or the source cannot hold its lines:
// joinHugeData and readEventLine then read it, with their messages.
[[gnu::noinline]] bool readTextBlockLine(std::string_view line, size_t begin,
                                         const MeasureState& measure, LineSource& source,
                                         DumpEventSink& sink, std::string& crFree, bool& taken,
                                         std::string& errorText) {
  taken = false;
  const std::string_view head = line.substr(0, begin);
  // The joined line would be read as an event line by its first bytes.
  if (!isEventLine(head)) return true;
  std::string unused;  // a failure here is worded by readEventLine
  EventPrefix prefix;
  size_t pos = 0;
  if (!parseEventPrefix(head, pos, prefix, unused)) return true;
  skipDumpBlanks(head, pos);
  if (findDumpKeyword(scanWord(head, pos)) != DumpKeyword::MetaText) return true;
  const int64_t start =
      prefix.tie ? measure.start - measure.beatLength
                 : measure.start + int64_t{prefix.beat - 1} * measure.beatLength + prefix.tick;
  if (!fitsUnit(start)) return true;
  const std::string_view afterKeyword = head.substr(pos);
  int32_t textType = 0;
  size_t textStart = 0;
  if (!parseMetaTextHead(afterKeyword, textType, textStart, unused) ||
      textStart != afterKeyword.size()) {
    return true;
  }
  // The text starts with what follows the opening word on its line, with
  // the line end after it; without such bytes, with the next line.
  const size_t tailStart = begin + kHugeDataBegin.size();
  if (!source.hold(tailStart < line.size() ? line.data() + tailStart : nullptr)) return true;

  taken = true;
  const char* textEnd = nullptr;
  const bool read = readHugeData(
      line, begin, source,
      [&](std::string_view piece, bool closing) {
        if (closing) textEnd = piece.data() + piece.size();
      },
      errorText);
  bool crLineEnds = false;
  std::string_view held = read ? source.held(textEnd, &crLineEnds) : std::string_view();
  source.release();
  if (!read) return false;
  if (crLineEnds) {
    crFree.clear();
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i] != '\r' || i + 1 == held.size() || held[i + 1] != '\n') crFree += held[i];
    }
    held = crFree;
  }
  OwnedEvent<TextInfo> text = sink.arena().make<TextInfo>(textType, std::string_view());
  text->text = sink.spareText();
  text->text.resize(held.size());
  text->text.resize(unescapeTextTo(held, text->text.data(), true));
  text->startUnit = static_cast<uint32_t>(start);
  text->track = prefix.track;
  text->channel = static_cast<uint8_t>(prefix.channel);
  if (!sink.add(std::move(text))) return fail(errorText, kOutOfMemory, "");
  return true;
}

}  // namespace

bool parseHeaderLine(std::string_view line, DumpHeader& header, std::string& errorText) {
  header = DumpHeader();
  size_t pos = 0;
  if (scanWord(line, pos) != kDumpMagic) return fail(errorText, kNotLedgerout, "");
  DumpKey key;
  std::string_view value;
  while (scanPair(line, pos, key, value)) {
    if (key == "VERSION") {
      if (!readWholeValue(value, header.format) || header.format > 2) {
        return fail(errorText, "invalid Version (should be 0-2)", "");
      }
    } else if (key == "RESOLUTION") {
      if (!readWholeValue(value, header.division) || header.division < 1) {
        return fail(errorText, "invalid Resolution (should be a number greater than 0)", "");
      }
      // The file header keeps the division in 16 bits.
      if (header.division > 65535) {
        return fail(errorText, "invalid Resolution (should be a number from 1 to 65535)", "");
      }
    } else if (key == "TRACKS") {
      if (!readWholeValue(value, header.trackCount)) {
        return fail(errorText, "invalid Tracks (should be a number)", "");
      }
    } else {
      break;  // a pair of no header key ends the pairs
    }
  }
  if (!onlyBlanksFrom(line, pos)) return fail(errorText, kInvalidLine, line);
  return true;
}

bool parseMeasureHeader(std::string_view line, MeasureHeader& header, std::string& errorText) {
  header = MeasureHeader();
  size_t pos = 0;
  if (!parseMeasureNumber(line, pos, header.number, errorText)) return false;
  while (pos < line.size() && line[pos] == '=') ++pos;
  skipDumpBlanks(line, pos);
  if (pos == line.size()) return fail(errorText, kMissingBeatOrLength, line);
  bool beatSeen = false;
  bool lengthSeen = false;
  DumpKey key;
  std::string_view value;
  while (scanPair(line, pos, key, value)) {
    if (key == "BEAT") {
      if (!parseBeatValue(value, header.numerator, header.denominator, errorText)) return false;
      beatSeen = true;
    } else if (key == "LENGTH") {
      if (!readWholeValue(value, header.length)) {
        return fail(errorText, "invalid measure Length (should be a number): ", line);
      }
      lengthSeen = true;
    } else {
      break;
    }
  }
  if (!beatSeen && !lengthSeen) return fail(errorText, kMissingBeatOrLength, line);
  if (!onlyBlanksFrom(line, pos)) return fail(errorText, kInvalidLine, line);
  return true;
}

bool parseEventPrefix(std::string_view line, size_t& pos, EventPrefix& prefix,
                      std::string& errorText) {
  prefix = EventPrefix();
  size_t at = pos;
  if (!parsePosition(line, at, prefix, errorText)) return false;
  // The track and channel pairs are told by their first bytes: a key is a
  // word followed by ':', so "T:" (any case) is the key "T" and any other
  // start is some other key or none.
  skipDumpBlanks(line, at);
  int32_t track = 0;
  if (!startsOneLetterPair(line, at, 'T')) {
    return fail(errorText, "Missing track (e.g. T:3): ", line);
  }
  at += 2;
  if (!scanNumberValue(line, at, track) || track < 1) {
    return fail(errorText, "Invalid track (should be a number 1 or higher): ", line);
  }
  if (track > kMaxDumpTrack) {
    return fail(errorText, "Invalid track (should be a number 1-1000): ", line);
  }
  prefix.track = track;
  size_t afterTrack = at;
  skipDumpBlanks(line, afterTrack);
  if (startsOneLetterPair(line, afterTrack, 'C')) {
    afterTrack += 2;
    if (!scanNumberValue(line, afterTrack, prefix.channel) || prefix.channel < 1 ||
        prefix.channel > 16) {
      return fail(errorText, kInvalidChannel, line);
    }
    at = afterTrack;
  }
  pos = at;
  return true;
}

namespace {

// Puts the events into a list, with room made beforehand for `maxEvents`
// events, about the most the source can hold, so that the list never moves
// its entries while it grows. Room that is never used costs no memory.
class ListSink : public DumpEventSink {
 public:
  ListSink(EventInfoList& list, size_t maxEvents) : list_(list) {
    // A fresh list, not a cleared one: the events go into the list's arena,
    // and only a new list gives back the memory of a list read before.
    list = EventInfoList();
    list.reserveMore(maxEvents);
  }
  EventArena& arena() override { return list_.arena(); }
  bool add(EventPtr event) override { return list_.add(std::move(event)); }

 private:
  EventInfoList& list_;
};

// Reads the dump from `source` into `sink`.
bool parseDumpSource(LineSource& source, DumpEventSink& sink, std::string& errorText) {
  errorText.clear();
  std::string_view line;
  if (!source.next(line)) return fail(errorText, kNotLedgerout, "");
  DumpHeader header;
  if (!parseHeaderLine(line, header, errorText)) return false;
  if (!sink.add(sink.arena().make<HeaderInfo>(header.format, header.division, header.trackCount))) {
    return fail(errorText, kOutOfMemory, "");
  }

  MeasureState measure;
  measure.division = header.division;
  TiedNotes tied;
  std::string joined;
  while (source.next(line)) {
    if (onlyBlanksFrom(line, 0)) continue;
    // Most lines hold no brace at all; only those are searched for the
    // opening word of a block.
    size_t begin =
        line.find('{') == std::string_view::npos ? std::string_view::npos : findHugeDataBegin(line);
    bool measureHeader = false;
    if (begin != std::string_view::npos) {
      // Most blocks are texts: read where they stand, never joined.
      bool taken = false;
      if (!readTextBlockLine(line, begin, measure, source, sink, joined, taken, errorText)) {
        return false;
      }
      if (taken) continue;
      if (!joinHugeData(line, begin, source, joined, errorText)) return false;
      line = joined;
      // A joined line is long and nearly always an event line, which its
      // first bytes tell: it is not searched for a measure header's rule.
      measureHeader = !isEventLine(line) && isMeasureHeaderLine(line);
    } else {
      measureHeader = isMeasureHeaderLine(line);
    }
    if (measureHeader) {
      if (!readMeasureHeader(line, measure, errorText)) return false;
    } else if (!readEventLine(line, measure, tied, sink, errorText)) {
      return false;
    }
  }
  if (const std::string* opening = tied.firstOpen()) {
    return fail(errorText, kTiedNoteWithoutEnd, *opening);
  }
  return true;
}

// How many events a dump file of this size may hold: hardly any event line
// is shorter than "M9.1.0 T:1 ENDTRK" and its line end. A file whose size
// cannot be told gets no room in advance.
// 0 for a stream, whose size is not known.
size_t maxEventsInFile(std::FILE* file) {
  constexpr long kShortestEventLine = 16;
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0 || size < 0) return 0;
  return static_cast<size_t>(size / kShortestEventLine);
}

}  // namespace

bool parseDumpText(const std::vector<std::string>& lines, EventInfoList& list,
                   std::string& errorText) {
  VectorLineSource source(lines);
  errorText.clear();
  ListSink sink(list, lines.size());
  return parseDumpSource(source, sink, errorText);
}

namespace {

// Reads the dump file `path` into the sink that `makeSink` (the file's
// largest possible event count) gives. `*unreadable` tells whether the
// file could not be read.
template <typename MakeSink>
bool readDumpFileWith(const std::string& path, std::string& errorText, bool* unreadable,
                      MakeSink makeSink) {
  *unreadable = false;
  // A regular file, or a stream read once (a FIFO, /dev/stdin), as every
  // text input.
  std::string failure;
  std::FILE* file = platform::openTextInput(path, &failure);
  if (file != nullptr) {
    const size_t maxEvents = maxEventsInFile(file);
    FileLineSource source(file);
    errorText.clear();
    bool read = false;
    {
      auto sink = makeSink(maxEvents);
      read = parseDumpSource(source, sink, errorText);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // A failed read may have cut the text short anywhere: whatever was
    // parsed from it does not count.
    if (!failed) return read;
  }
  *unreadable = true;
  return fail(errorText, "cannot read input file ", path);
}

// Passes every event on to another sink.
class ForwardingSink : public DumpEventSink {
 public:
  explicit ForwardingSink(DumpEventSink& sink) : sink_(sink) {}
  EventArena& arena() override { return sink_.arena(); }
  bool add(EventPtr event) override { return sink_.add(std::move(event)); }
  std::string spareText() override { return sink_.spareText(); }

 private:
  DumpEventSink& sink_;
};

}  // namespace

bool readDumpFile(const std::string& path, EventInfoList& list, std::string& errorText) {
  bool unreadable = false;
  const bool read = readDumpFileWith(path, errorText, &unreadable,
                                     [&](size_t maxEvents) { return ListSink(list, maxEvents); });
  if (unreadable) list.clear();
  return read;
}

bool readDumpFile(const std::string& path, DumpEventSink& sink, std::string& errorText) {
  bool unreadable = false;
  return readDumpFileWith(path, errorText, &unreadable,
                          [&](size_t) { return ForwardingSink(sink); });
}

/*
 * Compiles the scanner's token stream into a standard MIDI file held in `output_`: a header chunk,
 * then one track chunk per open track, by recursive descent with one token of lookahead
 * (peek/take). Time is kept as `writtenTime_`, the time of the last event written in the track,
 * plus `pendingDelta_`, the pause not yet written, which `beginEvent` turns into the next event's
 * delta. Parts and loops are recorded as byte ranges of the output with the two times at their
 * ends, and are repeated by copying those bytes with a recomputed first delta. Errors are counted
 * and reported; `stop` throws `Stop`, which `compile` catches. Each finished track is timed track
 * by track, and the whole file merged at the end, against the readers' 32-bit millisecond clocks.
 */
#include "tools/score/score_compiler.h"

#include <algorithm>
#include <array>

#include "midi/gm_program_names.h"
#include "tools/score/score_clocks.h"
#include "tools/score/score_messages.h"

namespace {

using K = ScoreTokenKind;

// Times saturate here instead of wrapping; anything this large fails as a
// variable-length number long before.
constexpr uint64_t kTimeLimit = uint64_t{1} << 62;
// Variable-length numbers hold 28 bits.
constexpr uint64_t kVarLenLimit = uint64_t{1} << 28;
// The suite's readers keep an event's time in 32 bits of units (and of
// milliseconds), and warn about a single delta from this size on.
constexpr uint64_t kLastUnit = 0xFFFFFFFFull;
constexpr uint64_t kHugeDelta = 0x5000000;
// The slowest tempo a tempo event holds, in microseconds per quarter note.
constexpr uint64_t kSlowestTempo = 0xFFFFFF;
// What the suite's readers take in a header: at most this many tracks, and
// format 0 with exactly one.
constexpr uint64_t kMaxTracks = 1000;
// At most this many parts are recorded per track (`parts_` is cleared by each `mtrk`); a part past
// the tenth is still compiled but not recorded, so a later copy of it reports it undefined.
constexpr int kMaxParts = 10;
// Parts and loops nest at most this deep.
constexpr int kMaxNesting = 150;

bool isTerminator(K kind) { return kind == K::kSemicolon || kind == K::kDot; }

// The chord types of the chord meta event, longest names first so that the
// first match is the longest.
struct ChordType {
  std::string_view name;
  uint8_t code;
};
// A name matches as a prefix of the text after the root, so anything after it is ignored; "Maj6"
// and "6" share code 1.
constexpr ChordType kChordTypes[] = {
    {"Maj7(#11)", 3}, {"mMaj7(9)", 16}, {"Maj7(9)", 5}, {"Maj6(9)", 6}, {"Maj7aug", 28},
    {"m7(11)", 14},   {"7(b13)", 26},   {"Maj(9)", 4},  {"m7(9)", 13},  {"7(#11)", 23},
    {"mMaj7", 15},    {"1+2+5", 33},    {"7sus4", 20},  {"7(13)", 24},  {"7(b9)", 25},
    {"7(#9)", 27},    {"m7b5", 11},     {"m(9)", 12},   {"dim7", 18},   {"7(9)", 22},
    {"7aug", 29},     {"Maj6", 1},      {"Maj7", 2},    {"sus4", 32},   {"Maj", 0},
    {"aug", 7},       {"7b5", 21},      {"dim", 17},    {"1+8", 30},    {"1+5", 31},
    {"m6", 9},        {"m7", 10},       {"cc", 34},     {"6", 1},       {"m", 8},
    {"7", 19},
};

bool isTextBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a chord text: root letter, up to three flats or sharps, a type name.
// Returns false when no root letter is found.
bool parseChordText(std::string_view text, uint8_t& root, uint8_t& type) {
  // Leading blanks and then one opening quote are skipped before the root letter.
  size_t at = 0;
  while (at < text.size() && isTextBlank(text[at])) ++at;
  if (at < text.size() && text[at] == '"') ++at;
  if (at >= text.size()) return false;
  static constexpr std::string_view kLetters = "CDEFGAB";
  char letter = text[at];
  // A lower-case root letter is folded, so "c" and "C" give the same root.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  size_t letterIndex = kLetters.find(letter);
  if (letterIndex == std::string_view::npos) return false;
  ++at;
  // 3 stands for no accidental: one to three flats lower it to 2..0, one to three sharps raise it
  // to 4..6. Sharps are looked for only when no flat was found.
  int accidental = 3;
  int count = 0;
  while (count < 3 && at < text.size() && text[at] == 'b') ++at, ++count;
  if (count > 0) {
    accidental = 3 - count;
  } else {
    while (count < 3 && at < text.size() && text[at] == '#') ++at, ++count;
    accidental = 3 + count;
  }
  while (at < text.size() && isTextBlank(text[at])) ++at;
  std::string_view rest = text.substr(at);
  // Type 0 ("Maj") is kept when no name matches, including an empty rest.
  type = 0;
  for (const ChordType& chord : kChordTypes) {
    if (rest.substr(0, chord.name.size()) == chord.name) {
      type = chord.code;
      break;
    }
  }
  // Example: "F#m7" has letter F at index 3 and one sharp (accidental 4), so root = 16 * 4 + 3 + 1
  // = 68, and "m7" gives type 10.
  root = static_cast<uint8_t>(16 * accidental + static_cast<int>(letterIndex) + 1);
  return true;
}

// Eight short names per line: the eighth name of each group ends with a line feed, the others with
// a space.
void appendProgramNameList(std::string& out) {
  out += "valid program names are: \n";
  out += "A11-D88, Dr1-Dr8, 0-127\n";
  for (int program = 0; program < kGmProgramCount; ++program) {
    out += gmProgramShortName(program);
    out += program % 8 == 7 ? '\n' : ' ';
  }
}

// A report quotes at most this much of its token, then "...": a token of
// any length gives a short report.
constexpr size_t kMaxQuotedToken = 200;
// Past this many errors the compilation stops; past this many warnings
// they are no longer shown.
constexpr long kMaxErrors = 1000;
constexpr long kMaxWarnings = 1000;

}  // namespace

// Writes the same list that a report of an invalid program appends, in one write.
void printProgramNameList(std::FILE* stream) {
  std::string list;
  appendProgramNameList(list);
  std::fwrite(list.data(), 1, list.size(), stream);
}

// A part seen in the current track: `start` and `length` are its byte range in the output; the
// pending and written fields hold `pendingDelta_` and `writtenTime_` at its start and end, from
// which `copyBlock` recomputes its first delta and its time.
struct ScoreCompiler::PartRecord {
  std::string name;
  uint64_t start = 0;
  uint64_t length = 0;
  bool complete = false;  // its end has been compiled
  uint64_t pendingStart = 0;
  uint64_t pendingEnd = 0;
  uint64_t writtenStart = 0;
  uint64_t writtenEnd = 0;
};

// The decoded first delta of a recorded byte range, as filled in by `readBlockHead`.
struct ScoreCompiler::BlockHead {
  uint64_t rest = 0;  // the first byte after the block's first delta
  uint64_t firstDelta = 0;
  bool hasEvents = false;  // bytes follow that delta within the block
};

ScoreCompiler::ScoreCompiler(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), scanner_(*this, err, out) {}

ScoreCompiler::~ScoreCompiler() = default;

// The token and the message may quote any byte of the score: a binary file
// given as a score must not drive the terminal.
void ScoreCompiler::reportScoreError(std::string_view message) {
  // Errors are counted even past the limit, so the line below is printed only once, when the count
  // first passes it.
  ++errorCount_;
  if (errorCount_ > kMaxErrors) {
    // A flood of errors says nothing more; one line ends it.
    if (errorCount_ == kMaxErrors + 1) std::fputs("too many errors, stopping\n", err_);
    // Outside `compile` nothing is thrown: the report is simply dropped.
    if (compiling_) throw Stop();
    return;
  }
  // Built whole and written at once: a report costs one write.
  std::string report = reportLine(message);
  // Any message starting with "invalid program" gets the list of valid program names in the same
  // write.
  if (message.substr(0, 15) == "invalid program") appendProgramNameList(report);
  std::fwrite(report.data(), 1, report.size(), err_);
}

// The line number and the current token come from the scanner; token and message both go through
// `escapeControlBytes`, and a token longer than 200 bytes is cut there and marked with "...".
std::string ScoreCompiler::reportLine(std::string_view message) const {
  std::string report = "Line " + std::to_string(scanner_.lineNumber()) + " at '";
  std::string_view token = scanner_.tokenText();
  if (token.size() > kMaxQuotedToken) {
    report.append(score_messages::escapeControlBytes(token.substr(0, kMaxQuotedToken)))
        .append("...");
  } else {
    report.append(score_messages::escapeControlBytes(token));
  }
  report.append("': ").append(score_messages::escapeControlBytes(message)).append("\n");
  return report;
}

// Every warning is counted, but only the first 1000 are written to `stream`; the 1001st prints one
// notice, always to `err_`, even when the warnings went to `out_`.
void ScoreCompiler::warn(std::FILE* stream, std::string_view text) {
  ++warningCount_;
  if (warningCount_ <= kMaxWarnings) {
    std::fwrite(text.data(), 1, text.size(), stream);
  } else if (warningCount_ == kMaxWarnings + 1) {
    // The warning before ends without a line feed.
    std::fputs("\nfurther warnings not shown\n", err_);
  }
}

// `compiling_` lets `reportScoreError` throw `Stop` while the score is parsed. Errors that did not
// stop the parse are only counted in `errorCount_`, and the result is still true.
bool ScoreCompiler::compile(const std::string& name, std::string text,
                            const score_files::FileIdentity& identity) {
  scanner_.start(name, std::move(text), identity);
  compiling_ = true;
  try {
    parseScore();
  } catch (const Stop&) {
    compiling_ = false;
    return false;
  }
  compiling_ = false;
  return true;
}

// `fetched_` marks that the scanner's current token is the lookahead and not yet taken, so
// repeated peeks do not scan on.
const ScoreToken& ScoreCompiler::peek() {
  if (!fetched_) {
    scanner_.next();
    fetched_ = true;
  }
  return scanner_.token();
}

// Returns the token that `peek` holds and clears `fetched_`, so the next `peek` scans a new one.
const ScoreToken& ScoreCompiler::take() {
  peek();
  fetched_ = false;
  return scanner_.token();
}

// `syntaxError` never returns, so the token returned here is always of `kind`.
const ScoreToken& ScoreCompiler::expect(ScoreTokenKind kind) {
  if (peek().kind != kind) syntaxError();
  return take();
}

int64_t ScoreCompiler::expectNumber() { return expect(K::kNumber).value; }

// Each path below ends in `Stop`.
void ScoreCompiler::syntaxError() {
  // A program name that matched nothing has been reported already and ends
  // the text there.
  if (peek().kind == K::kAbort) throw Stop();
  // A comment left open runs to the end of the text: say where it began.
  long commentLine = peek().kind == K::kEnd ? scanner_.unclosedCommentLine() : -1;
  // A positive line is the line of the main text where the comment opened; 0 means it opened in an
  // included file; -1 means no open comment, or a token other than the end.
  if (commentLine > 0) {
    stop("syntax error: the comment opened at line " + std::to_string(commentLine) +
         " is never closed");
  }
  if (commentLine == 0) stop("syntax error: a comment opened in an included file is never closed");
  stop("syntax error");
}

void ScoreCompiler::stop(std::string_view message) {
  reportScoreError(message);
  throw Stop();
}

// The progress line ends in a carriage return, so a line feed is written first when a percentage
// has been shown.
void ScoreCompiler::stopOnOutput(std::string_view message) {
  // No line of the score is at fault: the progress line is ended and the
  // output file's error text says which file and why.
  ++errorCount_;
  std::string report = lastPercent_ > 0 ? "\n" : "";
  report.append(message);
  const std::string failure = output_.storeErrorText();
  if (!failure.empty()) report.append(": ").append(failure);
  report.append("\n");
  std::fwrite(report.data(), 1, report.size(), err_);
  throw Stop();
}

// Mute and solo selections may come before and after the header.
void ScoreCompiler::parseScore() {
  parseSelections();
  parseHeader();
  parseSelections();
  // Transpositions are reset once per score, not per track: a `transpose` in one track still
  // applies in the tracks after it.
  std::fill(std::begin(transposition_), std::end(transposition_), 0);
  while (peek().kind == K::kMtrk) parseTrack();
  if (peek().kind != K::kEnd) syntaxError();
  // The limits are checked only after all tracks are written, because left-out tracks are not
  // counted.
  if (tracksWritten_ > kMaxTracks) stop("too many tracks (more than 1000)");
  if (version_ == 0 && tracksWritten_ != 1) {
    stop("version 0 needs exactly one track, not " + std::to_string(tracksWritten_));
  }
  // The 16-bit big-endian track count goes into the placeholder that `parseHeader` wrote.
  char count[2] = {static_cast<char>(tracksWritten_ >> 8),
                   static_cast<char>(tracksWritten_ & 0xFF)};
  output_.patch(trackCountPosition_, std::string_view(count, 2));
  if (output_.failed()) stopOnOutput("cannot write midi file");
  // Read merged, tempo events of later tracks change the times of earlier
  // ones: those milliseconds are known only now, over the whole file.
  if (errorCount_ == 0 && mayPassLastMillisecond(latestTime_)) {
    bool holds = mergedClockHolds(output_);
    if (output_.failed()) stopOnOutput("cannot read midi file");
    if (!holds) {
      stop(
          "event time beyond 32 bits (more than 4294967295 milliseconds) when the tracks are "
          "read together");
    }
  }
}

// An upper bound in milliseconds: `time` units at the slowest tempo seen. `writtenTime_` never
// passes 2^32 - 1 and tempos hold 24 bits, so the product stays below 2^56. Example: at unit 192
// and tempo 500000, the bound passes 4294967295 ms only beyond about 1,649,267,441 units.
bool ScoreCompiler::mayPassLastMillisecond(uint64_t time) const {
  // No clock runs slower than the slowest tempo written, so most files need
  // no walk.
  return time * slowestTempo_ / (unit_ * 1000) > kLastUnit;
}

// Each track's clock starts at 0, so the track's own end time is what is bounded. Tracks that pass
// the bound are only queued, but all queued tracks are walked in order once one may fail, because
// `trackByTrack_` carries the tempo each track ends with into the next.
void ScoreCompiler::timeTrackByTrack(uint64_t start) {
  untimedTracks_.emplace_back(start, output_.size());
  if (!mayPassLastMillisecond(writtenTime_)) return;
  // The tracks before were within the bound: only this one can fail, but
  // the tempo they end with is carried on.
  for (auto [trackStart, trackEnd] : untimedTracks_) {
    bool holds = trackByTrack_.walkTrack(output_, trackStart, trackEnd, unit_);
    if (output_.failed()) stopOnOutput("cannot read midi file");
    if (!holds) {
      stop(
          "event time beyond 32 bits (more than 4294967295 milliseconds) when the tracks are "
          "read one by one");
    }
  }
  untimedTracks_.clear();
}

// Each number after `mute` or `solo` selects one more channel.
void ScoreCompiler::parseSelections() {
  for (;;) {
    K kind = peek().kind;
    if (kind != K::kMute && kind != K::kSolo) return;
    take();
    int64_t channel = expectNumber();
    for (;;) {
      // Channels are taken modulo 16 without a range check: channel 17 selects bit 0, and channel
      // 0 gives (unsigned)(-1) & 15 = bit 15.
      unsigned bit = static_cast<unsigned>(channel - 1) & 15;
      if (kind == K::kMute) {
        channelMask_ = static_cast<uint16_t>(channelMask_ & ~(1u << bit));
        // A mute marks that the next solo starts a new set: that solo first clears the mask, and
        // further solos add to it.
        soloStartsNewSet_ = true;
      } else {
        if (soloStartsNewSet_) channelMask_ = 0;
        channelMask_ = static_cast<uint16_t>(channelMask_ | (1u << bit));
        soloStartsNewSet_ = false;
      }
      if (peek().kind != K::kNumber) break;
      channel = take().value;
    }
  }
}

// The chunk length is written as 0 and patched to 6 once the three 16-bit fields are written.
void ScoreCompiler::parseHeader() {
  expect(K::kMthd);
  output_.append(std::string_view("MThd\0\0\0\0", 8));
  chunkDataStart_ = output_.size();
  int64_t version = 1;
  if (peek().kind == K::kVersion) {
    take();
    version = expectNumber();
  }
  // A version above 2 is reported but still written and kept.
  if (version > 2) reportScoreError("invalid version number: only 0,1,2 are supported");
  version_ = version;
  put16(static_cast<uint64_t>(version));
  // The track count is written as 0 here; `parseScore` patches it at this position.
  trackCountPosition_ = output_.size();
  put16(0);
  int64_t unit = 192;
  if (peek().kind == K::kUnit) {
    take();
    unit = expectNumber();
  }
  // An out-of-range unit is reported and replaced by the default 192, so the division written is
  // never 0.
  if (unit < 1 || unit > 65535) {
    reportScoreError("invalid unit (should be 1-65535)");
    unit = 192;
  }
  unit_ = static_cast<uint64_t>(unit);
  put16(unit_);
  patch32(chunkDataStart_ - 4, 6);
  expect(K::kEndWord);
  expect(K::kMthd);
}

void ScoreCompiler::parseTrack() {
  take();
  // Times and parts belong to one track; 255 means no channel.
  writtenTime_ = 0;
  pendingDelta_ = 0;
  parts_.clear();
  trackChannel_ = channelInForce_ = eventChannel_ = 255;
  if (peek().kind == K::kLeftParen) {
    take();
    int64_t channel = expectNumber();
    expect(K::kRightParen);
    if (channel < 1 || channel > 16) {
      reportScoreError("channel out of range 1-16");
      channel = 1;
    }
    trackChannel_ = channelInForce_ = eventChannel_ = static_cast<uint8_t>(channel - 1);
  }
  // A track is left out when its channel is disabled.
  trackOpen_ = trackChannel_ == 255 || ((channelMask_ >> trackChannel_) & 1);
  if (trackOpen_) {
    output_.append(std::string_view("MTrk\0\0\0\0", 8));
    chunkDataStart_ = output_.size();
    // 255 matches no status, so the first channel event writes its status byte.
    lastStatus_ = 255;
  }
  parseItems(0);
  expect(K::kEndWord);
  expect(K::kMtrk);
  if (trackOpen_) {
    // The end-of-track meta takes any pause still pending, so trailing pauses lengthen the track.
    beginEvent();
    output_.append(std::string_view("\xFF\x2F\x00", 3));
    latestTime_ = std::max(latestTime_, writtenTime_);
    // The chunk length is patched over the placeholder before the track is timed, and the track is
    // read back from the output.
    patch32(chunkDataStart_ - 4, output_.size() - chunkDataStart_);
    ++tracksWritten_;
    trackOpen_ = false;
    timeTrackByTrack(chunkDataStart_);
  }
}

// The closing tokens are not taken here; the caller expects them.
void ScoreCompiler::parseItems(int depth) {
  for (;;) {
    K kind = peek().kind;
    if (kind == K::kEndWord || kind == K::kEnd || kind == K::kAbort) return;
    parseItem(depth);
  }
}

void ScoreCompiler::parseTerminator() {
  if (!isTerminator(peek().kind)) syntaxError();
  // "." marks a bar line for the reader; it never moves the time.
  take();
}

// Saturates at 2^62: `ticks` is clipped first, so the sum is at most 2^63 and cannot wrap.
void ScoreCompiler::addTime(uint64_t& time, uint64_t ticks) {
  time = std::min(kTimeLimit, time + std::min(ticks, kTimeLimit));
}

// Saturating product; a count of 0 gives 0.
uint64_t ScoreCompiler::timesCount(uint64_t ticks, uint64_t count) {
  if (count != 0 && ticks > kTimeLimit / count) return kTimeLimit;
  return ticks * count;
}

// The block's extent in time, from its start point (written time plus pending pause at its start)
// to its end point, each clipped. Example: started at 100 + 20 = 120 and ended at 300 + 5 = 305,
// so it takes 185 units.
uint64_t ScoreCompiler::blockTime(uint64_t pendingStart, uint64_t pendingEnd, uint64_t writtenStart,
                                  uint64_t writtenEnd) {
  uint64_t end = std::min(kTimeLimit, writtenEnd + pendingEnd);
  uint64_t begin = std::min(kTimeLimit, writtenStart + pendingStart);
  return end >= begin ? end - begin : 0;
}

void ScoreCompiler::parseItem(int depth) {
  switch (peek().kind) {
    case K::kVelocOn:
      take();
      // Only the low 8 bits are kept here; `writeNoteOn` and `writeNoteOff` refuse values above
      // 127.
      noteOnVelocity_ = static_cast<uint8_t>(expectNumber() & 0xFF);
      return;
    case K::kVelocOff:
      take();
      noteOffVelocity_ = static_cast<uint8_t>(expectNumber() & 0xFF);
      return;
    case K::kNumber:
      // A bare length is a pause: it only grows the pending delta of the next event.
      addTime(pendingDelta_, parseLength());
      parseTerminator();
      return;
    case K::kPrint:
      take();
      parseTerminator();
      if (eventWritten()) {
        // The printed time is the time the next event would get; nothing is printed when events on
        // the channel in force are left out.
        uint64_t now = std::min(kTimeLimit, writtenTime_ + pendingDelta_);
        std::fprintf(out_, "Channel %d at %llu (%05llXh)\n", eventChannel_ + 1,
                     static_cast<unsigned long long>(now), static_cast<unsigned long long>(now));
      }
      return;
    case K::kTranspose: {
      take();
      K kind = peek().kind;
      if (kind != K::kNumber && kind != K::kSignedNumber) syntaxError();
      int64_t semitones = take().value;
      parseTerminator();
      // Applies to the channel in force; with none (255) the transposition is dropped. The low 8
      // bits are stored signed, so 200 becomes -56.
      if (channelInForce_ <= 15) {
        transposition_[channelInForce_] = static_cast<int8_t>(static_cast<uint8_t>(semitones));
      }
      return;
    }
    case K::kSemicolon:
    case K::kDot:
      parseTerminator();
      return;
    case K::kCopy: {
      take();
      expect(K::kPart);
      const std::string& name = expect(K::kString).text;
      // Only parts whose end has been compiled are found, so a part cannot copy itself from inside
      // its own body.
      auto found = std::find_if(parts_.begin(), parts_.end(), [&](const PartRecord& part) {
        return part.complete && part.name == name;
      });
      if (found == parts_.end()) {
        // An undefined part adds no time.
        reportScoreError("part not defined " + name);
        return;
      }
      copyBlock(found->start, found->length, found->pendingStart, found->pendingEnd,
                found->writtenStart, found->writtenEnd);
      return;
    }
    case K::kPart:
      parsePart(depth + 1);
      return;
    case K::kLoop:
      parseLoop(depth + 1);
      return;
    default:
      parseEvent();
      return;
  }
}

// "A/B" is A B-th parts of a whole note (four quarters). Example at unit 192: "1/8" gives 1 * 192
// * 4 / 8 = 96 units.
uint64_t ScoreCompiler::parseLength() {
  uint64_t ticks = static_cast<uint64_t>(expectNumber());
  if (peek().kind != K::kSlash) return ticks;
  take();
  uint64_t divisor = static_cast<uint64_t>(expectNumber());
  if (divisor == 0) {
    reportScoreError("division by zero: a length of A/0");
    return 0;
  }
  return ticks * unit_ * 4 / divisor;  // below 2^50: no overflow
}

void ScoreCompiler::parsePart(int depth) {
  // Every nesting level of parts and loops adds one to `depth`; past 150 the compilation stops.
  if (depth > kMaxNesting) stop("yacc stack overflow");
  take();
  std::string name = expect(K::kString).text;
  PartRecord* record = nullptr;
  size_t recordIndex = 0;
  bool duplicate = std::any_of(parts_.begin(), parts_.end(),
                               [&](const PartRecord& part) { return part.name == name; });
  // A duplicate is reported and its body is still compiled, but it is not recorded; past ten parts
  // a part is left unrecorded without a report.
  if (duplicate) {
    reportScoreError("duplicate part name " + name);
  } else if (parts_.size() < kMaxParts) {
    PartRecord part;
    part.name = name;
    part.start = output_.size();
    part.pendingStart = pendingDelta_;
    part.writtenStart = writtenTime_;
    recordIndex = parts_.size();
    parts_.push_back(std::move(part));
    record = &parts_.back();
  }
  // The first channel event of a part always has its status byte, so that a
  // copy of the part stands on its own.
  lastStatus_ = 255;
  // An empty part is a syntax error.
  if (peek().kind == K::kEndWord) syntaxError();
  parseItems(depth);
  if (record != nullptr) {
    // Nested parts push onto `parts_` while the body is parsed, which can move its elements, so
    // the record is found again by index.
    record = &parts_[recordIndex];
    record->length = output_.size() - record->start;
    record->pendingEnd = pendingDelta_;
    record->writtenEnd = writtenTime_;
    record->complete = true;
  }
  expect(K::kEndWord);
  expect(K::kPart);
  const std::string& closing = expect(K::kString).text;
  // A mismatched closing name stops the compilation, after the part has been recorded.
  if (closing != name) stop("end of part " + name + " not found");
}

void ScoreCompiler::parseLoop(int depth) {
  if (depth > kMaxNesting) stop("yacc stack overflow");
  take();
  int64_t count = expectNumber();
  uint64_t start = output_.size();
  uint64_t pendingStart = pendingDelta_;
  uint64_t writtenStart = writtenTime_;
  lastStatus_ = 255;
  if (peek().kind == K::kEndWord) syntaxError();
  parseItems(depth);
  expect(K::kEndWord);
  expect(K::kLoop);
  // The body is repeated whatever channel is in force now: what it wrote
  // comes again, and what it left out still takes its time, so that a muted
  // channel moves no other channel.
  if (count < 2) return;
  uint64_t length = output_.size() - start;
  uint64_t pendingEnd = pendingDelta_;
  uint64_t writtenEnd = writtenTime_;
  uint64_t copies = static_cast<uint64_t>(count) - 1;
  BlockHead head = readBlockHead(start, length);
  // Nothing written to copy: for example the body's channel was muted, or it held only pauses.
  if (!head.hasEvents) {
    // Nothing written to repeat: the copies add only the body's time.
    uint64_t bodyTime = blockTime(pendingStart, pendingEnd, writtenStart, writtenEnd);
    addTime(pendingDelta_, timesCount(bodyTime, copies));
    return;
  }
  // Every copy repeats the first one's bytes and time exactly, so what all
  // of them need is known before the first: a loop too large is refused
  // before it is copied.
  uint64_t copyLength = varLenSize(copyDelta(head, pendingStart)) + (start + length - head.rest);
  checkRoom(timesCount(copyLength, copies));
  uint64_t copyTime = timeOfCopy(pendingStart, writtenStart, writtenEnd);
  // The time after the last copy is checked up front; the time of each copy is computed while
  // `pendingDelta_` still equals `pendingEnd`, the value `copyBlock` sees.
  checkEventTime(writtenTime_ + timesCount(copyTime, copies));
  copyBlock(start, length, pendingStart, pendingEnd, writtenStart, writtenEnd);
  // The copies already made are appended again as one block, doubling each
  // time, instead of reading the body back once per copy.
  uint64_t made = 1;
  uint64_t remaining = copies - 1;
  while (remaining > 0) {
    uint64_t more = std::min(made, remaining);
    uint64_t bytes = more * copyLength;
    checkRoom(bytes);
    output_.appendCopy(output_.size() - bytes, bytes);
    if (output_.failed()) stopOnOutput("cannot read midi file");
    addTime(writtenTime_, timesCount(copyTime, more));
    made += more;
    remaining -= more;
  }
}

// Decodes up to four bytes of the variable-length delta at `start`, never reading past the block
// or the output.
ScoreCompiler::BlockHead ScoreCompiler::readBlockHead(uint64_t start, uint64_t length) {
  BlockHead head;
  uint64_t end = output_.size();
  uint64_t blockEnd = start + length;
  head.rest = start;
  for (int i = 0; i < 4 && head.rest < blockEnd && blockEnd <= end; ++i) {
    char byte = 0;
    output_.read(head.rest++, &byte, 1);
    head.firstDelta = (head.firstDelta << 7) | (static_cast<uint8_t>(byte) & 0x7F);
    if ((static_cast<uint8_t>(byte) & 0x80) == 0) break;
  }
  if (output_.failed()) stopOnOutput("cannot read midi file");
  // Every written event begins with a delta, so bytes after the first delta mean at least one
  // event was written. An empty block has no events.
  head.hasEvents = head.rest < blockEnd && blockEnd <= end;
  return head;
}

// Example: a block started with 20 units pending, and its first event had delta 30, so the event
// lay 10 units into it; copied with 10 pending, the event gets delta 20. A negative result is
// clipped to 0.
uint64_t ScoreCompiler::copyDelta(const BlockHead& head, uint64_t pendingStart) const {
  // The block's first event stays as far from the copy point as it was from
  // the block's start.
  uint64_t delta = pendingDelta_ + head.firstDelta;
  return delta >= pendingStart ? delta - pendingStart : 0;
}

// The block's written span, less the pause that was pending at its start, is the time from its
// start point to its last event; the current pending pause is added. Example: written 100 to 300
// with 20 pending at the start and 10 pending now gives 180 + 10 = 190.
uint64_t ScoreCompiler::timeOfCopy(uint64_t pendingStart, uint64_t writtenStart,
                                   uint64_t writtenEnd) const {
  uint64_t time = writtenEnd - writtenStart;
  time = time >= pendingStart ? time - pendingStart : 0;
  return std::min(kTimeLimit, time + pendingDelta_);
}

// Bytes a delta takes, at most four: 127 takes 1, 128 takes 2, 16384 takes 3.
uint64_t ScoreCompiler::varLenSize(uint64_t value) {
  int size = 1;
  while (size < 4 && value >= (uint64_t{1} << (7 * size))) ++size;
  return static_cast<uint64_t>(size);
}

bool ScoreCompiler::copyBlock(uint64_t start, uint64_t length, uint64_t pendingStart,
                              uint64_t pendingEnd, uint64_t writtenStart, uint64_t writtenEnd) {
  // The returned flag tells whether bytes were copied; the callers here ignore it.
  BlockHead head = readBlockHead(start, length);
  if (!head.hasEvents) {
    // Nothing of the block was written (its events were left out, or it
    // holds only pauses): the copy still takes the block's time.
    addTime(pendingDelta_, blockTime(pendingStart, pendingEnd, writtenStart, writtenEnd));
    return false;
  }
  uint64_t restLength = start + length - head.rest;
  // Room for the copied rest of the block plus its new first delta.
  checkRoom(restLength + 5);
  uint64_t time = timeOfCopy(pendingStart, writtenStart, writtenEnd);
  checkEventTime(writtenTime_ + time);
  putDelta(copyDelta(head, pendingStart));
  addTime(writtenTime_, time);
  // The pause that followed the block's last event follows the copy too.
  pendingDelta_ = pendingEnd;
  // The copied bytes start with a status byte of their own, because parts and loops reset
  // `lastStatus_` before their bodies.
  output_.appendCopy(head.rest, restLength);
  if (output_.failed()) stopOnOutput("cannot read midi file");
  // The copy may end in any status; the next event writes its own.
  lastStatus_ = 255;
  return true;
}

// With a track channel only that channel's mask bit counts; without one, events with no channel in
// force (255) are always written.
bool ScoreCompiler::eventWritten() const {
  if (!trackOpen_) return false;
  if (trackChannel_ != 255) return (channelMask_ >> trackChannel_) & 1;
  return channelInForce_ == 255 || ((channelMask_ >> channelInForce_) & 1);
}

// A missing channel is counted as an error, and the event goes to channel 1. The hint is shown
// once per compiler.
int ScoreCompiler::channelForMessage() {
  if (eventChannel_ != 255) return eventChannel_;
  reportScoreError("midi command missing channel number (1-16), using default channel 1");
  if (!channelHintShown_) {
    warn(out_,
         "Info: set track channel using `mtrk(channel)` or set event channel using [channel]\n");
    channelHintShown_ = true;
  }
  return 0;
}

// The percentage is of the main text consumed (100 for an empty one), and is written only when it
// changes.
void ScoreCompiler::showProgress() {
  size_t size = scanner_.mainSize();
  int percent = size == 0 ? 100 : static_cast<int>(scanner_.mainPosition() * 100 / size);
  if (percent != lastPercent_) {
    std::fprintf(err_, "%d%%\r", percent);
    lastPercent_ = percent;
  }
}

// `outputCap_` bounds the whole output; a write that has already failed also stops here.
void ScoreCompiler::checkRoom(uint64_t more) {
  if (output_.size() + more > outputCap_) stop("output too large");
  if (output_.failed()) stopOnOutput("cannot write midi file");
}

// Sixty-four bytes cover a delta and any fixed-size event. The time is checked before the delta is
// written.
void ScoreCompiler::beginEvent() {
  checkRoom(64);
  checkEventTime(writtenTime_ + pendingDelta_);
  putDelta(pendingDelta_);
  addTime(writtenTime_, pendingDelta_);
  pendingDelta_ = 0;
}

void ScoreCompiler::putStatus(uint8_t status) {
  // Running status for note-off and note-on only.
  if (status != lastStatus_ || status >= 0xA0) put(status);
  lastStatus_ = status;
}

void ScoreCompiler::checkEventTime(uint64_t time) {
  if (time > kLastUnit) stop("event time beyond 32 bits (more than 4294967295 units)");
}

void ScoreCompiler::putDelta(uint64_t delta) {
  // The readers read on after such a pause, but warn about it.
  if (delta >= kHugeDelta && delta < kVarLenLimit) {
    warn(err_, reportLine("warning: generating unrealistic large pause"));
  }
  putVarLen(delta);
}

void ScoreCompiler::putVarLen(uint64_t value) {
  // A value of 2^28 or more is reported and cut to its low 28 bits, so at most four bytes follow.
  if (value >= kVarLenLimit) {
    reportScoreError("number too large for a MIDI file (2^28 or more)");
    value &= kVarLenLimit - 1;
  }
  uint8_t bytes[4];
  int count = 0;
  // Seven bits per byte, most significant group first, with bit 7 set on all but the last byte.
  // Example: 200 = 1 * 128 + 72 gives 0x81 0x48.
  do {
    bytes[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) put(static_cast<uint8_t>(bytes[--count] | 0x80));
  put(bytes[0]);
}

void ScoreCompiler::put16(uint64_t value) {
  put(static_cast<uint8_t>((value >> 8) & 0xFF));
  put(static_cast<uint8_t>(value & 0xFF));
}

void ScoreCompiler::patch32(uint64_t at, uint64_t value) {
  char bytes[4];
  // Big-endian, as chunk lengths are stored.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  output_.patch(at, std::string_view(bytes, 4));
}

void ScoreCompiler::writeMeta(uint8_t type, std::string_view bytes) {
  // A meta on a left-out channel writes nothing and takes no time here.
  if (!eventWritten()) return;
  checkRoom(bytes.size() + 16);
  beginEvent();
  put(0xFF);
  put(type);
  putVarLen(bytes.size());
  output_.append(bytes);
  // 0xFF matches no channel status, so the next channel event writes its own.
  lastStatus_ = 0xFF;
  if (type == 0x51 && bytes.size() >= 3) {
    uint64_t tempo = uint64_t{static_cast<uint8_t>(bytes[0])} << 16 |
                     uint64_t{static_cast<uint8_t>(bytes[1])} << 8 | static_cast<uint8_t>(bytes[2]);
    // The slowest tempo written feeds `mayPassLastMillisecond`.
    slowestTempo_ = std::max(slowestTempo_, tempo);
  }
}

void ScoreCompiler::writeSysex(std::string_view bytes) {
  if (!eventWritten()) return;
  checkRoom(bytes.size() + 16);
  beginEvent();
  put(0xF0);
  // The stored length counts the closing F7, so a reader that takes the message by its length ends
  // on that F7.
  putVarLen(bytes.size() + 1);
  output_.append(bytes);
  put(0xF7);
  lastStatus_ = 0xF0;
}

// The error for a missing channel is reported before the mask check.
void ScoreCompiler::writeChannelBytes(uint8_t status, std::initializer_list<int64_t> data) {
  int channel = channelForMessage();
  if (!eventWritten()) return;
  beginEvent();
  putStatus(static_cast<uint8_t>(status | channel));
  // Data bytes are cut to 8 bits; the callers check their ranges.
  for (int64_t byte : data) put(static_cast<uint8_t>(byte));
}

void ScoreCompiler::writeControl(int64_t controller, int64_t value) {
  if (controller > 127) {
    reportScoreError("controller number must be 0-127");
    return;
  }
  if (value > 127) {
    reportScoreError("controller value must be 0-127");
    return;
  }
  writeChannelBytes(0xB0, {controller, value});
}

void ScoreCompiler::writeNoteOff(int64_t key, int64_t velocity) {
  if (key > 127) {
    reportScoreError("note number must be 0-127");
    return;
  }
  if (velocity > 127) {
    reportScoreError("note off velocity must be 0-127");
    return;
  }
  // A note-off of velocity 0 is written as a note-on of velocity 0, which shares the running
  // status with note-ons.
  writeChannelBytes(velocity == 0 ? 0x90 : 0x80, {key, velocity});
}

// `checked`: the velocity must be 1..127 (note names and signed keys); "+"
// takes 0 as well.
void ScoreCompiler::writeNoteOn(int64_t key, int64_t velocity, bool checked) {
  if (key > 127) {
    reportScoreError("note number must be 0-127");
    return;
  }
  if (velocity > 127 || (checked && velocity < 1)) {
    reportScoreError("note on velocity must be 1-127");
    return;
  }
  writeChannelBytes(0x90, {key, velocity});
}

void ScoreCompiler::writeTempo(int64_t tempo) {
  if (tempo > 0xFFFFFF) {
    reportScoreError("tempo too large (more than 24 bits)");
    return;
  }
  // The tempo is stored as three big-endian bytes.
  char bytes[3] = {static_cast<char>(tempo >> 16), static_cast<char>((tempo >> 8) & 0xFF),
                   static_cast<char>(tempo & 0xFF)};
  writeMeta(0x51, std::string_view(bytes, 3));
}

int64_t ScoreCompiler::parseNoteKey() {
  K kind = peek().kind;
  if (kind != K::kNote && kind != K::kNumber) syntaxError();
  int64_t key = take().value;
  // The channel in force's transposition is added; a result below 0 stops the compilation, while
  // one above 127 is left to the callers.
  if (channelInForce_ != 255) key += transposition_[channelInForce_];
  if (key < 0) stop("invalid note");
  return key;
}

void ScoreCompiler::collectBlock(ScoreTokenKind itemEnd, std::string& bytes) {
  bool tooLong = false;
  for (;;) {
    const ScoreToken& token = peek();
    if (token.kind == itemEnd) return;
    size_t before = bytes.size();
    // Strings and numbers are taken until `end`; hex bytes are taken until `kEox`. Any other token
    // is a syntax error. The closing token is left for the caller.
    if (token.kind == K::kString && itemEnd == K::kEndWord) {
      bytes += token.text;
    } else if ((token.kind == K::kNumber && itemEnd == K::kEndWord) ||
               (token.kind == K::kHexByte && itemEnd == K::kEox)) {
      bytes += static_cast<char>(token.value & 0xFF);
    } else {
      syntaxError();
    }
    take();
    // Bytes past `outputCap_` are dropped one token at a time and reported once, and the block is
    // still read to its end.
    if (bytes.size() > outputCap_) {
      bytes.resize(before);
      if (!tooLong) reportScoreError("Event too long");
      tooLong = true;
    }
  }
}

void ScoreCompiler::parseEvent() {
  showProgress();
  if (peek().kind == K::kLeftBracket) {
    take();
    int64_t channel = expectNumber();
    expect(K::kRightBracket);
    if (channel < 1 || channel > 16) {
      reportScoreError("event channel out of range 1-16");
      channel = 1;
    }
    // A bracketed channel also becomes the channel in force for the events after it.
    eventChannel_ = static_cast<uint8_t>(channel - 1);
    if (trackChannel_ != 255 && trackChannel_ != eventChannel_) {
      // This warning ends without a line feed.
      warn(err_, "Warning: multiple channels used in single channel track");
    }
    channelInForce_ = eventChannel_;
  } else {
    eventChannel_ = channelInForce_;
  }

  const ScoreToken& first = peek();
  switch (first.kind) {
    case K::kSeqNumber: {
      take();
      int64_t number = expectNumber();
      // The sequence number is stored as two big-endian bytes.
      char bytes[2] = {static_cast<char>((number >> 8) & 0xFF), static_cast<char>(number & 0xFF)};
      writeMeta(0x00, std::string_view(bytes, 2));
      return;
    }
    case K::kTextMeta: {
      uint8_t type = static_cast<uint8_t>(take().value);
      writeMeta(type, expect(K::kString).text);
      return;
    }
    case K::kSmpteOfs: {
      take();
      int64_t rate = expectNumber();
      int64_t fields[5];
      fields[0] = expectNumber();
      for (int i = 1; i < 5; ++i) {
        expect(K::kColon);
        fields[i] = expectNumber();
      }
      // The frame rate goes above bit 4 of the first byte; the hours field is taken modulo 32 into
      // its low bits.
      char bytes[5] = {static_cast<char>((rate * 32 + fields[0] % 32) & 0xFF),
                       static_cast<char>(fields[1] & 0xFF), static_cast<char>(fields[2] & 0xFF),
                       static_cast<char>(fields[3] & 0xFF), static_cast<char>(fields[4] & 0xFF)};
      writeMeta(0x54, std::string_view(bytes, 5));
      return;
    }
    case K::kTact: {
      take();
      int64_t numerator = expectNumber();
      expect(K::kSlash);
      int64_t denominator = expectNumber();
      int64_t clocks = expectNumber();
      int64_t thirtySeconds = expectNumber();
      if (numerator > 255 || denominator < 1 || clocks > 255 || thirtySeconds > 255) {
        reportScoreError(
            "invalid time signature (numerator, clocks and 32nds 0-255, "
            "denominator 1 or more)");
        return;
      }
      // `power` is the whole part of log2 of the denominator: 8 gives 3, and 6 gives 2.
      int power = 0;
      while ((int64_t{2} << power) <= denominator) ++power;
      numerator_ = numerator;
      denominator_ = denominator;
      char bytes[4] = {static_cast<char>(numerator), static_cast<char>(power),
                       static_cast<char>(clocks), static_cast<char>(thirtySeconds)};
      writeMeta(0x58, std::string_view(bytes, 4));
      return;
    }
    case K::kPrefixChannel: {
      take();
      // The channel is written 0-based, cut to 8 bits.
      char byte = static_cast<char>((expectNumber() - 1) & 0xFF);
      writeMeta(0x20, std::string_view(&byte, 1));
      return;
    }
    case K::kPrefixPort: {
      take();
      char byte = static_cast<char>(expectNumber() & 0xFF);
      writeMeta(0x21, std::string_view(&byte, 1));
      return;
    }
    case K::kTempo:
      take();
      writeTempo(expectNumber());
      return;
    case K::kBeats:
      // The token carries the tempo value itself.
      writeTempo(take().value);
      return;
    case K::kKey: {
      take();
      std::string_view text = expect(K::kString).text;
      int sharpsFlats = 0;
      bool minor = false;
      size_t at = 0;
      // "C" means no sharps or flats; "3b" gives -3 and "2#" gives 2. After an invalid key the
      // mode is not read.
      if (!text.empty() && text[0] == 'C') {
        at = 1;
      } else if (text.size() >= 2 && text[0] >= '1' && text[0] <= '7' &&
                 (text[1] == 'b' || text[1] == '#')) {
        sharpsFlats = (text[0] - '0') * (text[1] == 'b' ? -1 : 1);
        at = 2;
      } else {
        reportScoreError("invalid key signature should be: C or 1-7b 1-7#");
        at = text.size();
      }
      while (at < text.size() && isTextBlank(text[at])) ++at;
      std::string_view mode = text.substr(at);
      if (!mode.empty()) {
        // Only the letters after the first are compared: "min" and "Min" give minor, "maj" and
        // "Maj" major; text with no mode is major. The meta is written even after an error.
        bool m = mode[0] == 'm' || mode[0] == 'M';
        if (m && mode.substr(1, 2) == "in") {
          minor = true;
        } else if (!m || mode.substr(1, 2) != "aj") {
          reportScoreError("illegal key signature: missing maj or min");
        }
      }
      char bytes[2] = {static_cast<char>(static_cast<int8_t>(sharpsFlats)),
                       static_cast<char>(minor ? 1 : 0)};
      writeMeta(0x59, std::string_view(bytes, 2));
      return;
    }
    case K::kEvent: {
      take();
      std::string bytes;
      collectBlock(K::kEndWord, bytes);
      take();
      expect(K::kEvent);
      if (eventWritten()) {
        checkRoom(bytes.size() + 8);
        beginEvent();
        output_.append(bytes);
        // The block may hold any status; the next event writes its own.
        lastStatus_ = 255;
        // It may hold a tempo too, or the start of one.
        slowestTempo_ = kSlowestTempo;
      }
      return;
    }
    case K::kMetaEvent: {
      take();
      int64_t type = expectNumber();
      // An out-of-range type is reported and written with its low byte; type 47 is also reported
      // yet still written.
      if (type > 255) reportScoreError("invalid metaevent (should be in range 0-255)");
      if (type == 0x2F) {
        reportScoreError("metaevent 47 would end the track here: end mtrk writes it");
      }
      std::string bytes;
      collectBlock(K::kEndWord, bytes);
      take();
      expect(K::kMetaEvent);
      writeMeta(static_cast<uint8_t>(type & 0xFF), bytes);
      return;
    }
    case K::kSysEvent: {
      take();
      std::string bytes;
      collectBlock(K::kEndWord, bytes);
      take();
      expect(K::kSysEvent);
      writeSysex(bytes);
      return;
    }
    case K::kSysHex: {
      take();
      std::string bytes;
      collectBlock(K::kEox, bytes);
      take();
      writeSysex(bytes);
      return;
    }
    case K::kPsrMeta: {
      take();
      expect(K::kChord);
      // Without a bass chord, its two bytes stay 127.
      uint8_t chord[4] = {0, 0, 127, 127};
      if (!parseChordText(expect(K::kString).text, chord[0], chord[1])) {
        reportScoreError("invalid psr chord");
      }
      if (peek().kind == K::kBassChord) {
        take();
        if (!parseChordText(expect(K::kString).text, chord[2], chord[3])) {
          reportScoreError("invalid psr basschord");
        }
      }
      std::string bytes("\x43\x7B\x01", 3);
      bytes.append(reinterpret_cast<const char*>(chord), 4);
      writeMeta(0x7F, bytes);
      return;
    }
    case K::kResetWord: {
      static constexpr std::string_view kResets[] = {
          std::string_view("\x7E\x7F\x09\x01", 4),
          std::string_view("\x7E\x7F\x09\x03", 4),
          std::string_view("\x41\x10\x42\x12\x40\x00\x7F\x00\x41", 9),
          std::string_view("\x41\x10\x42\x12\x40\x00\x7F\x7F\x42", 9),
          std::string_view("\x43\x10\x4C\x00\x00\x7E\x00", 7),
      };
      // The token's value selects one of the five messages.
      writeSysex(kResets[take().value]);
      return;
    }
    case K::kProgram: {
      take();
      int64_t program = expect(K::kProgramValue).value;
      // A program outside 1..128 writes nothing; the byte written is one less than the value.
      if (program >= 1 && program <= 128) writeChannelBytes(0xC0, {program - 1});
      return;
    }
    case K::kControl: {
      take();
      int64_t controller = expectNumber();
      writeControl(controller, expectNumber());
      return;
    }
    case K::kController: {
      int64_t controller = take().value;
      writeControl(controller, expectNumber());
      return;
    }
    case K::kBankWord: {
      // Both halves come from the same token, since `take` returns the token `first` refers to;
      // the high half goes to controller 0, the low half to controller 32.
      int64_t high = first.value;
      int64_t low = take().value2;
      writeControl(0, high);
      writeControl(32, low);
      return;
    }
    case K::kBalance:
    case K::kHold: {
      int64_t controller = take().kind == K::kBalance ? 10 : 64;
      K kind = peek().kind;
      // A word (left or right for balance, on or off for hold) supplies its own value; otherwise a
      // number follows.
      bool word = controller == 10 ? (kind == K::kLeft || kind == K::kRight)
                                   : (kind == K::kOn || kind == K::kOff);
      int64_t value = word ? take().value : expectNumber();
      writeControl(controller, value);
      return;
    }
    case K::kPitchBendRange: {
      take();
      int64_t semitones = expectNumber();
      if (semitones > 127) {
        reportScoreError("controller value must be 0-127");
        return;
      }
      // Selects parameter 0 through controllers 101 and 100, then sets it through controller 6.
      writeControl(101, 0);
      writeControl(100, 0);
      writeControl(6, semitones);
      return;
    }
    case K::kModeWord: {
      int64_t data = first.value2;
      int64_t controller = take().value;
      writeControl(controller, data);
      return;
    }
    case K::kSongPosition: {
      take();
      int64_t position = expectNumber();
      if (!eventWritten()) return;
      beginEvent();
      put(0xF2);
      // Fourteen bits, low seven first. Example: 300 gives 44, then 2.
      put(static_cast<uint8_t>(position % 128));
      put(static_cast<uint8_t>((position / 128) % 128));
      // Remembering F2 makes the next channel event write its status.
      lastStatus_ = 0xF2;
      return;
    }
    case K::kSongSelect: {
      take();
      int64_t song = expectNumber();
      if (!eventWritten()) return;
      beginEvent();
      put(0xF3);
      put(static_cast<uint8_t>(song % 128));
      lastStatus_ = 0xF3;
      return;
    }
    case K::kSystemWord: {
      uint8_t status = static_cast<uint8_t>(take().value);
      if (!eventWritten()) return;
      beginEvent();
      put(status);
      lastStatus_ = status;
      return;
    }
    case K::kPolyAftertouch: {
      take();
      int64_t key = parseNoteKey();
      int64_t pressure = expectNumber();
      if (key > 127) {
        reportScoreError("note number must be 0-127");
        return;
      }
      // The key is checked after transposition; the pressure is taken modulo 128.
      writeChannelBytes(0xA0, {key, pressure % 128});
      return;
    }
    case K::kAftertouch:
      take();
      writeChannelBytes(0xD0, {expectNumber() % 128});
      return;
    case K::kPitchBend: {
      take();
      int64_t bend = expectNumber();
      // Fourteen bits, low seven first. Example: 8192 gives 0, then 64.
      writeChannelBytes(0xE0, {bend % 128, (bend / 128) % 128});
      return;
    }
    case K::kNote:
      parseNoteStatement();
      return;
    case K::kPlus:
    case K::kMinus:
      parseNoteOnOff(first.kind == K::kPlus);
      return;
    case K::kSignedNumber:
      parseSignedNote();
      return;
    default:
      syntaxError();
  }
}

void ScoreCompiler::parseNoteStatement() {
  int64_t key = take().value;
  uint64_t length = parseLength();
  int64_t velocity = noteOnVelocity_;
  if (peek().kind == K::kNumber) velocity = take().value;
  parseTerminator();
  uint64_t before = output_.size();
  writeNoteOn(key, velocity, true);
  // An unchanged output size means the note-on was refused or left out.
  if (output_.size() == before) {
    // Not written (or refused): the time still moves on by the length.
    addTime(pendingDelta_, length);
    return;
  }
  // The note-off follows after the length, under running status.
  checkRoom(16);
  checkEventTime(writtenTime_ + length);
  putDelta(length);
  addTime(writtenTime_, length);
  put(static_cast<uint8_t>(key));
  put(0);
}

void ScoreCompiler::parseNoteOnOff(bool on) {
  take();
  int64_t key = parseNoteKey();
  int64_t velocity = on ? noteOnVelocity_ : noteOffVelocity_;
  if (peek().kind == K::kNumber) velocity = take().value;
  parseTerminator();
  if (on) {
    // "+" accepts velocity 0, written as a note-on of velocity 0.
    writeNoteOn(key, velocity, false);
  } else {
    writeNoteOff(key, velocity);
  }
}

void ScoreCompiler::parseSignedNote() {
  const ScoreToken& token = take();
  bool off = token.text[0] == '-';
  // The key is negated when the text starts with '-'. No transposition is added, and both the
  // note-on and the note-off take the note-on velocity when none is given.
  int64_t key = off ? -token.value : token.value;
  int64_t velocity = noteOnVelocity_;
  if (peek().kind == K::kNumber) velocity = take().value;
  parseTerminator();
  if (off) {
    writeNoteOff(key, velocity);
  } else {
    writeNoteOn(key, velocity, true);
  }
}

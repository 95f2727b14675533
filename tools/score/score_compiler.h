// The score compiler: parses score text token by token and writes the bytes
// of the Standard MIDI File while it parses. Parts and loops are repeated by
// copying bytes already written; chunk lengths and the track count are
// patched in when they are known.
#ifndef TOOLS_SCORE_SCORE_COMPILER_H_
#define TOOLS_SCORE_SCORE_COMPILER_H_

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/score/score_clocks.h"
#include "tools/score/score_files.h"
#include "tools/score/score_output.h"
#include "tools/score/score_scanner.h"

// Writes the list of valid program names ("valid program names are: ", the
// short forms, then the 128 General MIDI short names, eight to a line).
void printProgramNameList(std::FILE* stream);

class ScoreCompiler : public ScoreErrorReporter {
 public:
  // Messages, reports and progress go to `err`; `print` lines, the
  // missing-channel hint and what hex mode does not understand go to `out`.
  explicit ScoreCompiler(std::FILE* out = stdout, std::FILE* err = stderr);
  ~ScoreCompiler() override;

  // The output never grows beyond this many bytes: past it the compilation
  // stops with "output too large".
  static constexpr size_t kDefaultOutputCap = size_t{1} << 30;
  void setOutputCap(size_t bytes) { outputCap_ = bytes; }

  // Compiles `text`, the content of the score file `name` (whose identity
  // keeps it from including itself), into output(). Prints "Compiling
  // <name>" first. Returns true when the whole text was accepted, false when
  // the compilation stopped early; either way the run failed when
  // errorCount() is not 0. Call once per compiler.
  bool compile(const std::string& name, std::string text,
               const score_files::FileIdentity& identity = {});

  // The bytes of the MIDI file; attach a store before compile() to keep
  // them in a file instead of memory.
  ScoreOutput& output() { return output_; }
  const ScoreOutput& output() const { return output_; }
  // Errors reported so far (by the scanner too).
  long errorCount() const { return errorCount_; }
  // The last progress percentage shown (0 before any).
  int lastPercent() const { return lastPercent_; }

  // Prints "Line <n> at '<token>': <message>" in one write and counts the
  // error; a token longer than 200 bytes is quoted as its first 200 and
  // "...". After a message that begins with "invalid program" the program
  // name list follows. The 1001st error prints "too many errors, stopping"
  // in its place and ends the compilation.
  void reportScoreError(std::string_view message) override;

 private:
  struct PartRecord;
  struct Stop {};  // ends the compilation early; never leaves this class
  struct BlockHead;

  // "Line <n> at '<token>': <message>" and a line feed, as a report has it.
  std::string reportLine(std::string_view message) const;

  // Tokens: peek() reads the next token once, take() consumes it.
  const ScoreToken& peek();
  const ScoreToken& take();
  const ScoreToken& expect(ScoreTokenKind kind);
  int64_t expectNumber();
  [[noreturn]] void syntaxError();
  [[noreturn]] void stop(std::string_view message);
  // Stops for a failed write or read of the output file (see stop), naming
  // the file and the reason rather than a line of the score.
  [[noreturn]] void stopOnOutput(std::string_view message);

  void parseScore();
  void parseSelections();
  void parseHeader();
  void parseTrack();
  void parseItems(int depth);
  void parseItem(int depth);
  void parseTerminator();
  void parsePart(int depth);
  void parseLoop(int depth);
  void parseEvent();
  void parseNoteStatement();
  void parseNoteOnOff(bool on);
  void parseSignedNote();
  uint64_t parseLength();
  int64_t parseNoteKey();
  void collectBlock(ScoreTokenKind itemEnd, std::string& bytes);

  // Writing.
  bool eventWritten() const;
  int channelForMessage();
  void showProgress();
  // Writes a warning or hint to `stream`, counted apart from the errors;
  // after 1,000 of them "further warnings not shown" stands once for the
  // rest.
  void warn(std::FILE* stream, std::string_view text);
  void beginEvent();
  void put(uint8_t byte) { output_.push(byte); }
  void putStatus(uint8_t status);
  void putVarLen(uint64_t value);
  // A delta before an event: warns about one the readers call unrealistic.
  void putDelta(uint64_t delta);
  // Stops the compilation when an event at `time` lies beyond what the
  // readers' 32 bits of units hold.
  void checkEventTime(uint64_t time);
  void put16(uint64_t value);
  void patch32(uint64_t at, uint64_t value);
  void checkRoom(uint64_t more);
  void writeMeta(uint8_t type, std::string_view bytes);
  void writeSysex(std::string_view bytes);
  void writeControl(int64_t controller, int64_t value);
  void writeChannelBytes(uint8_t status, std::initializer_list<int64_t> data);
  void writeNoteOff(int64_t key, int64_t velocity);
  void writeNoteOn(int64_t key, int64_t velocity, bool checked);
  void writeTempo(int64_t tempo);
  // Appends a copy of a recorded block at the current time and moves the
  // time on by the block's. Returns false when the block had no bytes to
  // copy; its time is added all the same.
  // Where a recorded block's bytes after its first delta begin, and that
  // delta.
  BlockHead readBlockHead(uint64_t start, uint64_t length);
  // The delta before a copy of the block made now.
  uint64_t copyDelta(const BlockHead& head, uint64_t pendingStart) const;
  // How far a copy of the block made now moves the written time on.
  uint64_t timeOfCopy(uint64_t pendingStart, uint64_t writtenStart, uint64_t writtenEnd) const;
  // The bytes a variable-length number takes in the file (at most 4).
  static uint64_t varLenSize(uint64_t value);
  bool copyBlock(uint64_t start, uint64_t length, uint64_t pendingStart, uint64_t pendingEnd,
                 uint64_t writtenStart, uint64_t writtenEnd);
  void addTime(uint64_t& time, uint64_t ticks);
  // Whether an event at `time` may lie beyond 2^32 - 1 milliseconds, given
  // the slowest tempo written so far.
  bool mayPassLastMillisecond(uint64_t time) const;
  // Times the track just ended, whose chunk data begin at `start`, as a
  // reader that reads track by track does, and stops the compilation when
  // an event of it passes 2^32 - 1 milliseconds.
  void timeTrackByTrack(uint64_t start);
  // `ticks` times `count`, held at the time limit.
  static uint64_t timesCount(uint64_t ticks, uint64_t count);
  // The time from a block's start to its end, pauses not yet written
  // included.
  static uint64_t blockTime(uint64_t pendingStart, uint64_t pendingEnd, uint64_t writtenStart,
                            uint64_t writtenEnd);

  std::FILE* out_;
  std::FILE* err_;
  ScoreScanner scanner_;
  bool fetched_ = false;
  size_t outputCap_ = kDefaultOutputCap;
  ScoreOutput output_;

  int64_t version_ = 1;
  uint64_t unit_ = 192;
  int64_t numerator_ = 4;
  int64_t denominator_ = 4;
  uint64_t trackCountPosition_ = 0;
  uint64_t chunkDataStart_ = 0;
  uint64_t tracksWritten_ = 0;
  // The time of the last event of any track, and the slowest tempo written
  // (the readers start at 500000): the longest the file can last.
  uint64_t latestTime_ = 0;
  uint64_t slowestTempo_ = 500000;
  // Tracks not timed yet, as chunk data start and end: their tempos are
  // carried into the next track timed.
  std::vector<std::pair<uint64_t, uint64_t>> untimedTracks_;
  TrackByTrackClock trackByTrack_;
  bool trackOpen_ = false;
  uint8_t trackChannel_ = 255;
  uint8_t channelInForce_ = 255;
  uint8_t eventChannel_ = 255;
  uint64_t writtenTime_ = 0;
  uint64_t pendingDelta_ = 0;
  unsigned lastStatus_ = 255;
  uint8_t noteOnVelocity_ = 127;
  uint8_t noteOffVelocity_ = 0;
  int8_t transposition_[16] = {};
  uint16_t channelMask_ = 0xFFFF;
  bool soloStartsNewSet_ = true;
  std::vector<PartRecord> parts_;
  long errorCount_ = 0;
  long warningCount_ = 0;
  bool compiling_ = false;
  bool channelHintShown_ = false;
  int lastPercent_ = 0;
};

#endif  // TOOLS_SCORE_SCORE_COMPILER_H_

// The scanner of the score text: turns the text of a score, with the files it
// includes, into tokens with their values, keeps the line number of the file
// being read and reports lexical errors through the compiler's reporter.
#ifndef TOOLS_SCORE_SCORE_SCANNER_H_
#define TOOLS_SCORE_SCORE_SCANNER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/score/score_files.h"

// What a token is. Group tokens carry their meaning in the token's values.
enum class ScoreTokenKind {
  kEnd,    // end of the text
  kAbort,  // reading ended early (a program name that matches nothing, too many includes)
  // Values.
  kNumber,        // unsigned number
  kSignedNumber,  // number with a sign; the text keeps the sign ("-0")
  kString,        // decoded bytes in `text`
  kNote,          // key number 0..127
  kProgramValue,  // program value after `program`, counted from 1
  kHexByte,       // a byte of a `syshex` list
  kBeats,         // tempo in microseconds per quarter note
  // Punctuation.
  kLeftParen,
  kRightParen,
  kColon,
  kLeftBracket,
  kRightBracket,
  kSlash,
  kSemicolon,
  kDot,
  kPlus,
  kMinus,
  kUnused,  // "*" and a lone "x": no statement takes them
  // Keywords.
  kMthd,
  kMtrk,
  kEndWord,
  kVersion,
  kUnit,
  kTempo,
  kTranspose,
  kSeqNumber,
  kTextMeta,  // value: the meta type 1..9
  kKey,
  kPrefixChannel,
  kPrefixPort,
  kSmpteOfs,
  kTact,
  kEvent,
  kMetaEvent,
  kPsrMeta,
  kSysEvent,
  kSysHex,
  kEox,
  kProgram,
  kControl,
  kVelocOn,
  kVelocOff,
  kLoop,
  kMute,
  kSolo,
  kPart,
  kCopy,
  kPrint,
  kBalance,
  kHold,
  kController,  // value: the controller number
  kLeft,        // value 0
  kRight,       // value 127
  kOn,          // value 127
  kOff,         // value 0
  kModeWord,    // value: controller, value2: data
  kSongPosition,
  kSongSelect,
  kSystemWord,  // value: the status byte
  kPitchBendRange,
  kPolyAftertouch,
  kAftertouch,
  kPitchBend,
  kBankWord,   // value: controller 0's value, value2: controller 32's value
  kResetWord,  // value: a ScoreResetWord
  kChord,
  kBassChord,
};

// The standard reset messages, in the order of their keywords.
enum ScoreResetWord { kGmReset, kGm2Reset, kGsReset, kGsExit, kXgReset };

struct ScoreToken {
  ScoreTokenKind kind = ScoreTokenKind::kEnd;
  int64_t value = 0;   // numbers keep their sign; magnitudes fit 32 bits
  int64_t value2 = 0;  // second value of mode and bank words
  // The token as written, for error reports; a note name's first letter is
  // upper case; a string holds its decoded bytes.
  std::string text;
};

// Where every error of a compilation goes. The compiler implements it: it
// reads the line number and the token text from the scanner, prints the
// report and counts it.
class ScoreErrorReporter {
 public:
  virtual ~ScoreErrorReporter() = default;
  virtual void reportScoreError(std::string_view message) = 0;
};

class ScoreScanner {
 public:
  // "Compiling" and "Including" go to `messages`; the characters that hex
  // mode does not understand are copied to `echo`.
  explicit ScoreScanner(ScoreErrorReporter& reporter, std::FILE* messages = stderr,
                        std::FILE* echo = stdout);
  ~ScoreScanner();
  ScoreScanner(const ScoreScanner&) = delete;
  ScoreScanner& operator=(const ScoreScanner&) = delete;

  // Prints "Compiling <name>" and starts reading `text`, the main file's
  // content (a carriage return before a line feed is dropped, and so is a
  // byte order mark at the start, here and in every included file). `identity` is
  // the main file's, so that including it again is refused.
  void start(const std::string& name, std::string text,
             const score_files::FileIdentity& identity = {});

  // Reads the next token into token() and returns its kind. After the end
  // of the main file, or after kAbort, every call returns kEnd.
  ScoreTokenKind next();

  const ScoreToken& token() const { return token_; }
  // The line number in the file being read, from 1.
  long lineNumber() const;
  // The text of the current token, for error reports.
  const std::string& tokenText() const { return token_.text; }
  // After the end of the text, when it ended inside a comment: the line of
  // the main file where that comment was opened, or 0 when it was opened in
  // an included file. -1 otherwise.
  long unclosedCommentLine() const;
  // How far the main file has been read, and its size (for progress).
  size_t mainPosition() const;
  size_t mainSize() const;

  // Included files may nest this deep.
  static constexpr size_t kMaxIncludeDepth = 64;
  // One compilation opens at most this many included files and reads at
  // most this many bytes of them, every inclusion counted; past either,
  // "too many includes: <name>" is reported and the text ends there
  // (kAbort).
  static constexpr size_t kMaxIncludeOpenings = 10000;
  static constexpr size_t kMaxIncludedBytes = size_t{1} << 30;

 private:
  enum class Mode { kNormal, kComment, kProgram, kHex };
  struct Source;

  // One longest match per mode, from the source's position. Each returns
  // the kind of the token it read into token_, or kEnd when it only skipped
  // characters (white space, a comment, a directive, an error).
  ScoreTokenKind scanNormal(Source& source);
  ScoreTokenKind scanProgram(Source& source);
  ScoreTokenKind scanHex(Source& source);
  void skipComment(Source& source);
  bool tryInclude(Source& source);
  void include(const std::string& name);
  void stopIncluding(const std::string& name);
  ScoreTokenKind scanNumber(Source& source, size_t start, bool programMode);
  ScoreTokenKind scanString(Source& source);
  ScoreTokenKind scanWord(Source& source);
  bool tryBeats(Source& source, size_t wordEnd);
  void report(const std::string& message);
  void invalidCharacter(Source& source);
  // A zero byte anywhere in the text is an error, also in strings and
  // comments.
  void zeroByte();
  void reportZeroBytes(std::string_view text);
  void pushSource(std::string name, std::string text, const score_files::FileIdentity& identity);

  ScoreErrorReporter& reporter_;
  std::FILE* messages_;
  std::FILE* echo_;
  std::vector<std::unique_ptr<Source>> sources_;  // the main file first
  Mode mode_ = Mode::kNormal;
  bool ended_ = false;
  bool abortPending_ = false;  // the next token is kAbort
  long commentLine_ = 0;       // where the open comment began; see unclosedCommentLine()
  size_t includeOpenings_ = 0;
  size_t includedBytes_ = 0;
  ScoreToken token_;
};

// Decodes a score string's body (the text between its quotes): "\xHH" is
// the byte HH, a backslash before any other character is that character.
// Returns false when a "\x" lacks its two hexadecimal digits (that escape
// then stands for "x").
bool decodeScoreString(std::string_view body, std::string& bytes);

// Returns the length of the longest note name at the start of `text` (0 when
// none) and its key number in `key` (outside 0..127 when out of range).
size_t matchScoreNote(std::string_view text, int& key);

// Returns the program value (1..128) of a program name, or 0 when none
// matches: "Drums", then for each program in turn its General MIDI short
// name, its name in the second list and its drum-set name.
int scoreProgramByName(std::string_view name);

#endif  // TOOLS_SCORE_SCORE_SCANNER_H_

#include "tools/score/score_scanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "midi/gm_program_names.h"
#include "tools/score/score_messages.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
// Besides letters and digits, this takes the punctuation that appears in the program names below,
// as in "Bass&Lead", "A.Guitar", "BX-3Organ" and "Stadium!!"; scanProgram takes a whole run of
// these characters as one name.
bool isProgramNameChar(char c) {
  return isLetter(c) || isDigit(c) || c == '!' || c == '&' || c == '-' || c == '.';
}
// Gives the value 0..15 of a hexadecimal digit in either case, or -1 for any other character,
// which isHexDigit relies on.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }
// Converts ASCII only, so unlike the <cctype> functions the result does not depend on the locale.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// White space between tokens, besides the line feed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Numbers whose magnitude needs more than 32 bits are refused.
constexpr uint64_t kNumberLimit = 0xFFFFFFFFull;

// A keyword: in `pattern` an upper-case letter stands for that letter in
// either case, every other character only for itself.
struct Keyword {
  std::string_view pattern;
  ScoreTokenKind kind;
  // These are copied into the token's value and value2 when the keyword is read; their meaning
  // depends on the kind.
  int64_t value = 0;
  int64_t value2 = 0;
  // When true, the keyword is refused if its word reaches the very end of the text; in the table
  // only MThd, MTrk and Tempo set it to false.
  bool needsDelimiter = true;
};

using K = ScoreTokenKind;
// keywordIndex looks patterns up by lower case, so two entries must not share a lower-case
// spelling, since emplace would keep only the first. Each pattern's own case then limits the
// spellings: "MThd" accepts "mthd" and "mThd" but not "MTHD", because its lower-case "hd" must
// match exactly. Several spellings may give the same kind and values, as Unit and Units do.
constexpr Keyword kKeywords[] = {
    {"MThd", K::kMthd, 0, 0, false},
    {"MTrk", K::kMtrk, 0, 0, false},
    {"END", K::kEndWord},
    {"Version", K::kVersion},
    {"Unit", K::kUnit},
    {"Units", K::kUnit},
    {"Tempo", K::kTempo, 0, 0, false},
    {"Transpose", K::kTranspose},
    {"SeqNumber", K::kSeqNumber},
    {"Text", K::kTextMeta, 1},
    {"Copyright", K::kTextMeta, 2},
    {"Trackname", K::kTextMeta, 3},
    {"Instrument", K::kTextMeta, 4},
    {"Lyric", K::kTextMeta, 5},
    {"Marker", K::kTextMeta, 6},
    {"CuePoint", K::kTextMeta, 7},
    {"Programname", K::kTextMeta, 8},
    {"Devicename", K::kTextMeta, 9},
    {"Key", K::kKey},
    {"PrefixChannel", K::kPrefixChannel},
    {"PrefixPort", K::kPrefixPort},
    {"SMPTEOfs", K::kSmpteOfs},
    {"Tact", K::kTact},
    {"Event", K::kEvent},
    {"MetaEvent", K::kMetaEvent},
    {"PSRMeta", K::kPsrMeta},
    {"SysEvent", K::kSysEvent},
    {"SysHex", K::kSysHex},
    {"Program", K::kProgram},
    {"Control", K::kControl},
    {"Velocon", K::kVelocOn},
    {"Velocyon", K::kVelocOn},
    {"Velocoff", K::kVelocOff},
    {"Velocyoff", K::kVelocOff},
    {"Loop", K::kLoop},
    {"Mute", K::kMute},
    {"Solo", K::kSolo},
    {"Part", K::kPart},
    {"Copy", K::kCopy},
    {"Print", K::kPrint},
    {"Balance", K::kBalance},
    {"Hold", K::kHold},
    {"Reverb", K::kController, 91},
    {"Chorus", K::kController, 93},
    {"Brightness", K::kController, 74},
    {"Expression", K::kController, 11},
    {"Pitchmodulation", K::kController, 1},
    {"Left", K::kLeft, 0},
    {"Right", K::kRight, 127},
    {"On", K::kOn, 127},
    {"Off", K::kOff, 0},
    {"Wheel", K::kController, 1},
    {"Breath", K::kController, 2},
    {"Foot", K::kController, 4},
    {"PortamentoTime", K::kController, 5},
    {"Portamento", K::kController, 65},
    {"Data", K::kController, 6},
    {"Volume", K::kController, 7},
    {"Sustain", K::kController, 64},
    {"Sostenuto", K::kController, 66},
    {"SoftPedal", K::kController, 67},
    {"DataInc", K::kController, 96},
    {"DataDec", K::kController, 97},
    {"LowRPN", K::kController, 100},
    {"HighRPN", K::kController, 101},
    {"Hbank", K::kController, 0},
    {"Lbank", K::kController, 32},
    {"LocalOn", K::kModeWord, 122, 127},
    {"LocalOff", K::kModeWord, 122, 0},
    {"Silent", K::kModeWord, 123, 0},
    {"AllNotesOff", K::kModeWord, 123, 0},
    {"OmniOff", K::kModeWord, 124, 0},
    {"OmniOn", K::kModeWord, 125, 0},
    {"MonoOn", K::kModeWord, 126, 0},
    {"PolyOn", K::kModeWord, 127, 0},
    {"SongPosition", K::kSongPosition},
    {"SongPos", K::kSongPosition},
    {"SongSelect", K::kSongSelect},
    {"TuneRequest", K::kSystemWord, 0xF6},
    {"TimingClock", K::kSystemWord, 0xF8},
    {"Start", K::kSystemWord, 0xFA},
    {"Continue", K::kSystemWord, 0xFB},
    {"Stop", K::kSystemWord, 0xFC},
    {"ActiveSensing", K::kSystemWord, 0xFE},
    {"PitchBendRange", K::kPitchBendRange},
    {"PolyAfterTouch", K::kPolyAftertouch},
    {"AfterTouch", K::kAftertouch},
    {"PitchBend", K::kPitchBend},
    {"BankA", K::kBankWord, 56, 0},
    {"BankB", K::kBankWord, 56, 0},
    {"BankC", K::kBankWord, 0, 1},
    {"BankD", K::kBankWord, 0, 1},
    {"BankDrum", K::kBankWord, 62, 0},
    {"BankDrums", K::kBankWord, 62, 0},
    {"GMReset", K::kResetWord, kGmReset},
    {"GM2Reset", K::kResetWord, kGm2Reset},
    {"GSReset", K::kResetWord, kGsReset},
    {"GSEnter", K::kResetWord, kGsReset},
    {"GSExit", K::kResetWord, kGsExit},
    {"XGReset", K::kResetWord, kXgReset},
    {"Chord", K::kChord},
    {"BassChord", K::kBassChord},
};

// The keywords by their lower-case spelling.
const std::unordered_map<std::string, const Keyword*>& keywordIndex() {
  // The index is built on the first call and kept through a static pointer for the rest of the
  // program; the language runs the initialisation of a function-local static once, even when
  // several threads call at the same time.
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string, const Keyword*>();
    for (const Keyword& keyword : kKeywords) {
      std::string lower;
      for (char c : keyword.pattern) lower += lowerAscii(c);
      map->emplace(lower, &keyword);
    }
    return map;
  }();
  return *index;
}

// True when the lengths agree and each character matches: an upper-case pattern letter accepts the
// word's letter in either case, and any other pattern character accepts only itself. For the
// pattern "Beats", "beats" and "Beats" match, but "BEATS" does not, because 'E' is not the
// lower-case 'e' of the pattern.
bool matchesCasePattern(std::string_view pattern, std::string_view word) {
  if (pattern.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char p = pattern[i];
    if (p >= 'A' && p <= 'Z') {
      if (upperAscii(word[i]) != p) return false;
    } else if (word[i] != p) {
      return false;
    }
  }
  return true;
}

const Keyword* findKeyword(std::string_view word) {
  // No table pattern is longer than 16 characters, so longer words are refused before a lower-case
  // copy is made.
  if (word.size() > 16) return nullptr;
  std::string lower;
  for (char c : word) lower += lowerAscii(c);
  const auto& index = keywordIndex();
  auto found = index.find(lower);
  // The index finds the entry regardless of case; the pattern check then decides whether this
  // spelling's case is accepted.
  if (found == index.end() || !matchesCasePattern(found->second->pattern, word)) return nullptr;
  return found->second;
}

// The second list of program names, programs 1 to 128.
constexpr std::array<std::string_view, 128> kSecondProgramNames = {
    "Piano",      "BritePiano", "HammerPiano", "HonkeyTonk",  "NewTines",    "DigiPiano",
    "Harpsicord", "Clav",       "Celesta",     "Glocken",     "MusicBox",    "Vibes",
    "Marimba",    "Xylophon",   "Tubular",     "Santur",      "FullOrgan",   "PercOrgan",
    "BX-3Organ",  "ChurchPipe", "Positive",    "Musette",     "Harmonica",   "Tango",
    "ClassicGtr", "A.Guitar",   "JazzGuitar",  "CleanGtr",    "MuteGuitar",  "OverDrive",
    "DistGuitar", "RockMonics", "JazzBass",    "DeepBass",    "PickBass",    "FretLess",
    "SlapBass1",  "SlapBass2",  "SynthBass1",  "SynthBass2",  "Violin",      "Viola",
    "Cello",      "ContraBass", "TremoloStr",  "Pizzicato",   "Harp",        "Timpani",
    "Marcato",    "SlowString", "AnalogPad",   "StringPad",   "Choir",       "DooVoice",
    "Voices",     "OrchHit",    "Trumpet",     "Trombone",    "Tuba",        "MutedTrumpet",
    "FrenchHorn", "Brass",      "SynBrass1",   "SynBrass2",   "SopranoSax",  "AltoSax",
    "TenorSax",   "BariSax",    "SweetOboe",   "EnglishHorn", "BasoonOboe",  "Clarinet",
    "Piccolo",    "Flute",      "Recorder",    "PanFlute",    "Bottle",      "Shakuhachi",
    "Whistle",    "Ocarina",    "SquareWave",  "SawWave",     "SynCalinope", "SynChiff",
    "Charang",    "AirChorus",  "Rezzo4ths",   "Bass&Lead",   "Fantasia",    "WarmPad",
    "PolyPad",    "GhostPad",   "BowedGlas",   "MetalPad",    "HaloPad",     "Sweep",
    "IceRain",    "SoundTrack", "Crystal",     "Atmosphere",  "Brightness",  "Goblin",
    "EchoDrop",   "StarTheme",  "Sitar",       "Banjo",       "Shamisen",    "Koto",
    "Kalimba",    "Scotland",   "Fiddle",      "Shanai",      "MetalBell",   "Agogo",
    "SteelDrums", "Woodblock",  "Taiko",       "Tom",         "SynthTom",    "RevCymbal",
    "FretNoise",  "NoiseChiff", "Seashore",    "Birds",       "Telephone",   "Helicopter",
    "Stadium!!",  "GunShot",
};

// Extra names for program values, used only when scoreProgramByName builds its index.
struct DrumSet {
  int program;
  std::string_view name;
};
constexpr DrumSet kDrumSets[] = {{1, "Dr1"},  {17, "Dr2"}, {25, "Dr7"}, {26, "Dr3"},
                                 {33, "Dr4"}, {41, "Dr5"}, {49, "Dr8"}, {65, "Dr6"}};

// The semitone of a note letter, or -1.
int noteSemitone(char letter) {
  // B and H both name semitone 11.
  switch (upperAscii(letter)) {
    case 'C':
      return 0;
    case 'D':
      return 2;
    case 'E':
      return 4;
    case 'F':
      return 5;
    case 'G':
      return 7;
    case 'A':
      return 9;
    case 'B':
      return 11;
    case 'H':
      return 11;
    default:
      return -1;
  }
}

// Length of an octave ("-"? and a number 0..19) at the start of `text`, 0
// when there is none; its value in `octave`.
size_t matchOctave(std::string_view text, int& octave) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && text[at] == '-') {
    negative = true;
    ++at;
  }
  // A lone '-' is no octave: 0 is returned and `octave` is left as it was, which matchScoreNote
  // relies on for its default.
  if (at >= text.size() || !isDigit(text[at])) return 0;
  int value = text[at] - '0';
  ++at;
  // Only a leading 1 may take a second digit, so "12" reads as 12, while "23" reads as 2 with
  // length 1 and leaves the 3 unread.
  if (value == 1 && at < text.size() && isDigit(text[at])) {
    value = 10 + (text[at] - '0');
    ++at;
  }
  octave = negative ? -value : value;
  return at;
}

}  // namespace

// Copies byte by byte; a backslash that is the body's last byte has nothing to escape and is kept
// as it is. The body a\x41 gives "aA"; the body \x4 gives "x4" and returns false, with the '4'
// staying an ordinary character.
bool decodeScoreString(std::string_view body, std::string& bytes) {
  bytes.clear();
  bytes.reserve(body.size());
  bool valid = true;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\' || i + 1 >= body.size()) {
      bytes += c;
      continue;
    }
    char escaped = body[++i];
    if (escaped == 'x' || escaped == 'X') {
      if (i + 2 < body.size() && isHexDigit(body[i + 1]) && isHexDigit(body[i + 2])) {
        bytes += static_cast<char>(hexDigitValue(body[i + 1]) * 16 + hexDigitValue(body[i + 2]));
        i += 2;
        continue;
      }
      valid = false;
    }
    bytes += escaped;
  }
  return valid;
}

// Tries every accidental the letter allows, each followed by an optional octave (5 when none is
// written), and keeps the longest match; among matches of equal length the earlier entry wins. The
// key is semitone + shift + 12 * octave: "Cis4" gives 0 + 1 + 48 = 49, and a bare "C" gives 60.
size_t matchScoreNote(std::string_view text, int& key) {
  if (text.empty()) return 0;
  int semitone = noteSemitone(text[0]);
  if (semitone < 0) return 0;
  char letter = upperAscii(text[0]);
  bool raises = letter == 'C' || letter == 'D' || letter == 'F' || letter == 'G' || letter == 'A';
  bool lowers = letter == 'A' || letter == 'B' || letter == 'D' || letter == 'E' || letter == 'G' ||
                letter == 'H';
  // The sharps "#" and "is" and the flats "b" and "es" depend on the letter; the short flat "s" is
  // open only to A and E, and only with an octave written after it.
  bool lowersWithS = letter == 'A' || letter == 'E';
  struct Accidental {
    std::string_view text;
    int shift;
    bool allowed;
    bool needsOctave;
  };
  const Accidental accidentals[] = {
      {"", 0, true, false},     {"#", 1, raises, false},   {"is", 1, raises, false},
      {"b", -1, lowers, false}, {"es", -1, lowers, false}, {"s", -1, lowersWithS, true},
  };
  size_t best = 0;
  std::string_view rest = text.substr(1);
  for (const Accidental& accidental : accidentals) {
    if (!accidental.allowed || rest.substr(0, accidental.text.size()) != accidental.text) continue;
    size_t length = 1 + accidental.text.size();
    // Reset for each accidental, because matchOctave leaves it untouched when no octave follows.
    int octave = 5;
    size_t octaveLength = matchOctave(text.substr(length), octave);
    // "Es3" gives 4 - 1 + 36 = 39, but a bare "Es" matches only "E" with length 1, so scanWord
    // does not take it as a note.
    if (accidental.needsOctave && octaveLength == 0) continue;
    length += octaveLength;
    if (length > best) {
      best = length;
      key = semitone + accidental.shift + 12 * octave;
    }
  }
  return best;
}

// The index is built on the first call. emplace keeps the first value for a name, so "Drums" means
// 1, and a name listed for several programs gives the lowest of them. Lookup is case-sensitive,
// unlike keywords. From the tables below, "Dr2" gives 17, and "Brightness" from the second list
// gives 101 unless an earlier entry claims that name.
int scoreProgramByName(std::string_view name) {
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, int>();
    map->emplace("Drums", 1);
    for (int program = 1; program <= 128; ++program) {
      map->emplace(gmProgramShortName(program - 1), program);
      map->emplace(kSecondProgramNames[static_cast<size_t>(program - 1)], program);
      for (const DrumSet& drums : kDrumSets) {
        if (drums.program == program) map->emplace(drums.name, program);
      }
    }
    return map;
  }();
  auto found = index->find(name);
  return found == index->end() ? 0 : found->second;
}

// One open source file: the main file or an included one.
struct ScoreScanner::Source {
  std::string name;
  std::string text;
  // Byte offset of the next unread character; the scanners advance it.
  size_t pos = 0;
  // Only next(), skipComment, tryInclude and tryBeats add to this, each for the line feeds it
  // steps over.
  long line = 1;
  // include() compares this against every open file to refuse a file that includes itself.
  score_files::FileIdentity identity;
  // A string started before this position finds no closing quote on its
  // line: every quote it passed was escaped, so a string started at one of
  // them ends the same way.
  size_t unclosedStringEnd = 0;
  // The last search for a '>' and for a line feed: none lies in
  // [from, found), so a later search from inside that range has its answer.
  struct Search {
    size_t from = std::string::npos;
    size_t found = 0;
  };
  Search angle;
  Search lineFeed;

  // The first `c` at or after `index` (npos when none), remembered in
  // `search` so that a bad line is not read again for each token on it.
  size_t find(char c, size_t index, Search& search) const {
    // The cached answer holds for any index from the last start up to the character found, since
    // nothing in between is `c`. A found value of npos covers the rest of the text, so after one
    // failed search every later search from that start on returns npos at once. A search from 10
    // that found 50 answers a later search from 30 with 50, without reading the text.
    if (index >= search.from && index <= search.found) return search.found;
    search.from = index;
    search.found = text.find(c, index);
    return search.found;
  }

  bool at(size_t index, char c) const { return index < text.size() && text[index] == c; }
  // Returns '\0' past the end, which none of the callers' character tests accepts, so lookahead
  // needs no separate bound check.
  char charAt(size_t index) const { return index < text.size() ? text[index] : '\0'; }
  bool has(size_t index) const { return index < text.size(); }
};

ScoreScanner::ScoreScanner(ScoreErrorReporter& reporter, std::FILE* messages, std::FILE* echo)
    : reporter_(reporter), messages_(messages), echo_(echo) {}

ScoreScanner::~ScoreScanner() = default;

void ScoreScanner::pushSource(std::string name, std::string text,
                              const score_files::FileIdentity& identity) {
  // Line ends of either kind look the same: a carriage return directly
  // before a line feed is dropped. The bytes before the first carriage
  // return stay where they are, and a text without one is not copied.
  const size_t first = text.find('\r');
  if (first != std::string::npos) {
    size_t out = first;
    for (size_t in = first; in < text.size(); ++in) {
      // A carriage return is dropped only when a line feed follows; a lone one stays and is
      // scanned as a blank, so "a\r\nb\r" becomes "a\nb\r".
      if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
      text[out++] = text[in];
    }
    text.resize(out);
  }
  // A byte order mark that an editor put at the start is no text.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  auto source = std::make_unique<Source>();
  source->name = std::move(name);
  source->text = std::move(text);
  source->identity = identity;
  sources_.push_back(std::move(source));
}

void ScoreScanner::start(const std::string& name, std::string text,
                         const score_files::FileIdentity& identity) {
  // Resets every piece of state a previous compilation may have left, the include budgets among
  // them, so one scanner can compile several scores in turn. Until start() is called, sources_ is
  // empty and next() returns kEnd.
  std::fprintf(messages_, "Compiling %s\n", score_messages::escapeControlBytes(name).c_str());
  sources_.clear();
  mode_ = Mode::kNormal;
  ended_ = false;
  abortPending_ = false;
  includeOpenings_ = 0;
  includedBytes_ = 0;
  commentLine_ = 0;
  token_ = ScoreToken();
  pushSource(name, std::move(text), identity);
}

long ScoreScanner::unclosedCommentLine() const {
  // Valid only after the text has ended: a comment still open at that point leaves mode_ at
  // kComment.
  return ended_ && mode_ == Mode::kComment ? commentLine_ : -1;
}

// The top of the stack is the file being read, so after an included file ends, the including
// file's line is reported again.
long ScoreScanner::lineNumber() const { return sources_.empty() ? 0 : sources_.back()->line; }

size_t ScoreScanner::mainPosition() const { return sources_.empty() ? 0 : sources_[0]->pos; }

size_t ScoreScanner::mainSize() const { return sources_.empty() ? 0 : sources_[0]->text.size(); }

void ScoreScanner::report(const std::string& message) { reporter_.reportScoreError(message); }

void ScoreScanner::zeroByte() {
  // Sets the token text to a visible backslash-zero before reporting, since the reporter takes the
  // token text for its message.
  token_.text = "\\0";
  report("zero byte in the score text");
}

void ScoreScanner::reportZeroBytes(std::string_view text) {
  for (char c : text) {
    if (c == '\0') zeroByte();
  }
}

void ScoreScanner::invalidCharacter(Source& source) {
  // Consumes exactly one byte, so scanning resumes at the next character.
  token_.text.assign(1, source.text[source.pos]);
  ++source.pos;
  report("invalid character " + token_.text);
}

ScoreTokenKind ScoreScanner::next() {
  for (;;) {
    // This is checked before ended_ so that the kAbort set by stopIncluding comes out once, in the
    // same call that read the include directive; ended_ then makes every later call return kEnd.
    if (abortPending_) {
      abortPending_ = false;
      ended_ = true;
      token_.kind = ScoreTokenKind::kAbort;
      return ScoreTokenKind::kAbort;
    }
    if (ended_ || sources_.empty()) {
      token_ = ScoreToken();
      return ScoreTokenKind::kEnd;
    }
    Source& source = *sources_.back();
    // A finished included file is popped and reading goes on in the file that included it; only
    // the end of the main file ends the text.
    if (source.pos >= source.text.size()) {
      if (sources_.size() == 1) {
        ended_ = true;
        continue;
      }
      // Back to the including file; the mode goes on as it is.
      sources_.pop_back();
      continue;
    }
    char c = source.text[source.pos];
    // Line feeds and zero bytes are handled here for every mode, so no scanner below sees one at
    // the position it starts from.
    if (c == '\n') {
      ++source.line;
      ++source.pos;
      continue;
    }
    if (c == '\0') {
      ++source.pos;
      zeroByte();
      continue;
    }
    ScoreTokenKind kind = ScoreTokenKind::kEnd;
    bool produced = false;
    switch (mode_) {
      case Mode::kComment:
        skipComment(source);
        break;
      case Mode::kNormal:
        kind = scanNormal(source);
        produced = kind != ScoreTokenKind::kEnd;
        break;
      case Mode::kProgram:
        kind = scanProgram(source);
        produced = kind != ScoreTokenKind::kEnd;
        break;
      case Mode::kHex:
        kind = scanHex(source);
        produced = kind != ScoreTokenKind::kEnd;
        break;
    }
    // Skipped characters produce nothing, and the loop goes on with the next character.
    if (!produced) continue;
    token_.kind = kind;
    // A kAbort from scanProgram, for a program name that matches nothing, ends the text the same
    // way.
    if (kind == ScoreTokenKind::kAbort) ended_ = true;
    return kind;
  }
}

void ScoreScanner::skipComment(Source& source) {
  // Counts the line feeds and reports the zero bytes inside the comment, since next() never sees
  // them.
  size_t close = source.text.find("*/", source.pos);
  size_t end = close == std::string::npos ? source.text.size() : close;
  for (size_t i = source.pos; i < end; ++i) {
    if (source.text[i] == '\n') ++source.line;
    if (source.text[i] == '\0') zeroByte();
  }
  if (close == std::string::npos) {
    // Still open at the end of this file: the comment goes on in the file
    // that included it.
    source.pos = source.text.size();
    return;
  }
  source.pos = close + 2;
  mode_ = Mode::kNormal;
}

// Returns kEnd when the characters were skipped (white space, comments,
// errors, an include directive) and no token was produced.
ScoreTokenKind ScoreScanner::scanNormal(Source& source) {
  size_t pos = source.pos;
  char c = source.text[pos];
  if (isBlank(c)) {
    ++source.pos;
    return ScoreTokenKind::kEnd;
  }
  // Single-character tokens carry their character as text and the value 0.
  auto punctuation = [&](ScoreTokenKind kind) {
    token_.text.assign(1, c);
    token_.value = 0;
    ++source.pos;
    return kind;
  };
  switch (c) {
    case '"':
      return scanString(source);
    case '#':
      // When the directive does not match, only the '#' is consumed, as an invalid character, and
      // the rest, such as the word include, is scanned as ordinary text.
      if (!tryInclude(source)) invalidCharacter(source);
      return ScoreTokenKind::kEnd;
    case '/':
      if (source.at(pos + 1, '/')) {
        size_t lineEnd = source.text.find('\n', pos + 2);
        // Without a line feed the two slashes are two tokens.
        if (lineEnd != std::string::npos) {
          reportZeroBytes(std::string_view(source.text).substr(pos, lineEnd - pos));
          source.pos = lineEnd;  // the line feed is counted by the caller
          return ScoreTokenKind::kEnd;
        }
      } else if (source.at(pos + 1, '*')) {
        source.pos = pos + 2;
        mode_ = Mode::kComment;
        // Only a comment opened in the main file keeps its line; one opened in an included file
        // records 0, as unclosedCommentLine() reports.
        commentLine_ = sources_.size() == 1 ? source.line : 0;
        return ScoreTokenKind::kEnd;
      }
      return punctuation(ScoreTokenKind::kSlash);
    case '(':
      return punctuation(ScoreTokenKind::kLeftParen);
    case ')':
      return punctuation(ScoreTokenKind::kRightParen);
    case ':':
      return punctuation(ScoreTokenKind::kColon);
    case '[':
      return punctuation(ScoreTokenKind::kLeftBracket);
    case ']':
      return punctuation(ScoreTokenKind::kRightBracket);
    case ';':
      return punctuation(ScoreTokenKind::kSemicolon);
    case '.':
      return punctuation(ScoreTokenKind::kDot);
    case '*':
      return punctuation(ScoreTokenKind::kUnused);
    case '+':
    case '-': {
      char after = source.charAt(pos + 1);
      // A sign belongs to a number only when a digit, or "$" with a hex digit, follows it
      // directly; "- 5" is a minus and then a number.
      if (isDigit(after) || (after == '$' && isHexDigit(source.charAt(pos + 2)))) {
        return scanNumber(source, pos, false);
      }
      return punctuation(c == '+' ? ScoreTokenKind::kPlus : ScoreTokenKind::kMinus);
    }
    case '$':
      // A "$" with no hex digit after it is an invalid character.
      if (isHexDigit(source.charAt(pos + 1))) return scanNumber(source, pos, false);
      invalidCharacter(source);
      return ScoreTokenKind::kEnd;
    default:
      break;
  }
  if (isDigit(c)) return scanNumber(source, pos, false);
  if (isLetter(c) || c == '_') return scanWord(source);
  invalidCharacter(source);
  return ScoreTokenKind::kEnd;
}

// Reads one of three forms: "$" and hex digits, "0x" and hex digits, or decimal digits, which
// count as octal when they begin with 0 and hold no 8 or 9. "$1F" gives 31, "-$10" gives -16,
// "017" gives 15 and "019" gives 19. The caller has checked that a digit, or "$" with a hex digit,
// follows any sign.
ScoreTokenKind ScoreScanner::scanNumber(Source& source, size_t start, bool programMode) {
  const std::string& text = source.text;
  size_t pos = start;
  bool hasSign = text[pos] == '+' || text[pos] == '-';
  bool negative = text[pos] == '-';
  if (hasSign) ++pos;
  uint64_t magnitude = 0;
  bool tooLarge = false;
  // Once the magnitude passes 32 bits, no more digits are added, so the 64-bit product never
  // overflows; the whole run of digits is still consumed.
  auto add = [&](int base, int digit) {
    if (tooLarge) return;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > kNumberLimit) tooLarge = true;
  };
  if (text[pos] == '$') {
    ++pos;
    while (pos < text.size() && isHexDigit(text[pos])) add(16, hexDigitValue(text[pos++]));
  } else if (text[pos] == '0' && (source.at(pos + 1, 'x') || source.at(pos + 1, 'X')) &&
             isHexDigit(source.charAt(pos + 2))) {
    pos += 2;
    while (pos < text.size() && isHexDigit(text[pos])) add(16, hexDigitValue(text[pos++]));
  } else {
    // The digits are read to their end before any is added, because a single 8 or 9 anywhere turns
    // the base from 8 to 10.
    size_t digitsStart = pos;
    bool octal = text[pos] == '0';
    while (pos < text.size() && isDigit(text[pos])) {
      if (text[pos] >= '8') octal = false;
      ++pos;
    }
    for (size_t i = digitsStart; i < pos; ++i) add(octal ? 8 : 10, text[i] - '0');
  }
  source.pos = pos;
  token_.text.assign(text, start, pos - start);
  int64_t value = static_cast<int64_t>(magnitude);
  token_.value = negative ? -value : value;
  // A number that is too large is still returned as a token, with the value 0, after the error.
  if (tooLarge) {
    token_.value = 0;
    report("number does not fit 32 bits: " + token_.text);
  }
  // In program mode the number is the program value itself, and it ends program mode.
  if (programMode) {
    mode_ = Mode::kNormal;
    return ScoreTokenKind::kProgramValue;
  }
  // The kind records that a sign was written, even for "+0"; in "-0" the sign survives only in the
  // text, since the value is 0.
  return hasSign ? ScoreTokenKind::kSignedNumber : ScoreTokenKind::kNumber;
}

ScoreTokenKind ScoreScanner::scanString(Source& source) {
  const std::string& text = source.text;
  size_t pos = source.pos + 1;
  // This quote lies inside a string already found unclosed, so it cannot close either; it is
  // refused without scanning the line again, which keeps a line of many quotes from being read
  // once per quote.
  if (source.pos < source.unclosedStringEnd) {
    invalidCharacter(source);
    return ScoreTokenKind::kEnd;
  }
  while (pos < text.size() && text[pos] != '"' && text[pos] != '\n') {
    // A backslash skips the character after it, so an escaped quote does not end the string; an
    // escaped line feed is not skipped and still ends it.
    if (text[pos] == '\\' && pos + 1 < text.size() && text[pos + 1] != '\n') ++pos;
    ++pos;
  }
  if (pos >= text.size() || text[pos] != '"') {
    // A quote that starts no string on this line.
    source.unclosedStringEnd = pos;
    invalidCharacter(source);
    return ScoreTokenKind::kEnd;
  }
  std::string_view body(text.data() + source.pos + 1, pos - source.pos - 1);
  source.pos = pos + 1;
  // Zero bytes are reported from the raw body; the token is produced even when an escape is
  // invalid.
  reportZeroBytes(body);
  bool valid = decodeScoreString(body, token_.text);
  // The value is the decoded length, which can be shorter than the body, since each escape takes
  // two or four characters and gives one byte.
  token_.value = static_cast<int64_t>(token_.text.size());
  if (!valid) report("invalid escape in string: \\x needs two hexadecimal digits");
  return ScoreTokenKind::kString;
}

// Accepts "#", optional blanks or line feeds, "include", at least one blank or line feed, and then
// "<name>", with the name and its '>' on the line of '<' and a line feed somewhere after them.
// Whatever follows the '>' on that line is skipped unread. On false, no position or line count has
// changed.
bool ScoreScanner::tryInclude(Source& source) {
  const std::string& text = source.text;
  size_t pos = source.pos + 1;
  long lineFeeds = 0;
  while (pos < text.size() && (isBlank(text[pos]) || text[pos] == '\n')) {
    if (text[pos] == '\n') ++lineFeeds;
    ++pos;
  }
  if (text.compare(pos, 7, "include") != 0) return false;
  pos += 7;
  size_t blanksStart = pos;
  while (pos < text.size() && (isBlank(text[pos]) || text[pos] == '\n')) {
    if (text[pos] == '\n') ++lineFeeds;
    ++pos;
  }
  if (pos == blanksStart || !source.at(pos, '<')) return false;
  size_t nameStart = pos + 1;
  // The cached searches keep a line with many failing '#' characters from being searched to its
  // end once per '#'.
  size_t lineEnd = source.find('\n', nameStart, source.lineFeed);
  size_t nameEnd = std::min(source.find('>', nameStart, source.angle), lineEnd);
  // An empty name, or a line feed before any '>', refuses the directive.
  if (nameEnd == nameStart || !source.at(nameEnd, '>')) return false;
  if (lineEnd == std::string::npos) return false;
  // The directive up to its '>' becomes the token text, so the errors include() reports, such as a
  // file that cannot be opened, come with the directive.
  token_.text.assign(text, source.pos, nameEnd + 1 - source.pos);
  // The directive's own line feed is left to be counted as usual.
  source.line += lineFeeds;
  source.pos = lineEnd;
  include(text.substr(nameStart, nameEnd - nameStart));
  return true;
}

// The checks run in this order: nesting depth, which refuses without touching the budgets; the
// opening budget, charged before the read so that failed opens count too; the read; the byte
// budget; and only then, with the identity the read returned, the test against every open file. A
// file refused as including itself has already been charged. The same file included twice in a row
// is not refused, since only files still open are compared.
void ScoreScanner::include(const std::string& name) {
  if (sources_.size() >= kMaxIncludeDepth) {
    report("include nesting too deep: " + name);
    return;
  }
  // Files that include others more than once multiply: the whole
  // compilation has a budget of openings and of included text.
  if (includeOpenings_ >= kMaxIncludeOpenings) {
    stopIncluding(name);
    return;
  }
  ++includeOpenings_;
  std::string text;
  score_files::FileIdentity identity;
  std::string errorText;
  if (!score_files::readWholeFile(name, text, identity, errorText)) {
    report("cannot open include file " + name);
    return;
  }
  // Written as a subtraction because includedBytes_ never exceeds the limit, while the sum could
  // overflow size_t.
  if (text.size() > kMaxIncludedBytes - includedBytes_) {
    stopIncluding(name);
    return;
  }
  includedBytes_ += text.size();
  for (const auto& open : sources_) {
    if (open->identity == identity) {
      report("file includes itself: " + name);
      return;
    }
  }
  std::fprintf(messages_, "Including %s\n", score_messages::escapeControlBytes(name).c_str());
  pushSource(name, std::move(text), identity);
}

void ScoreScanner::stopIncluding(const std::string& name) {
  report("too many includes: " + name);
  // The pending abort makes next() return kAbort, after which the text has ended; no file is
  // opened.
  abortPending_ = true;
}

// Runs after the word Beats: it needs at least one blank or line feed, then a decimal number with
// an optional fraction, and returns false otherwise so that scanWord goes on with the keyword
// table. The value is the tempo 60000000 / beats in microseconds per quarter note, cut to an
// integer: "Beats 120" gives 500000 and "Beats 90" gives 666666.
bool ScoreScanner::tryBeats(Source& source, size_t wordEnd) {
  const std::string& text = source.text;
  size_t pos = wordEnd;
  long lineFeeds = 0;
  while (pos < text.size() && (isBlank(text[pos]) || text[pos] == '\n')) {
    if (text[pos] == '\n') ++lineFeeds;
    ++pos;
  }
  if (pos == wordEnd || pos >= text.size() || !isDigit(text[pos])) return false;
  size_t numberStart = pos;
  while (pos < text.size() && isDigit(text[pos])) ++pos;
  if (source.at(pos, '.') && isDigit(source.charAt(pos + 1))) {
    ++pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
  }
  size_t numberEnd = pos;
  // An exact tempo in a comment on the same line belongs to the token.
  size_t commentText = 0;
  size_t look = pos;
  while (look < text.size() && isBlank(text[look])) ++look;
  // Only a comment that closes before the line ends is taken; its text becomes part of the token
  // whether or not it holds a usable number.
  if (source.at(look, '/') && source.at(look + 1, '*')) {
    size_t close = text.find("*/", look + 2);
    size_t lineEnd = text.find('\n', look + 2);
    if (close != std::string::npos && (lineEnd == std::string::npos || close < lineEnd)) {
      commentText = look + 2;
      pos = close + 2;
    }
  }
  double number = 0;
  auto parsed = std::from_chars(text.data() + numberStart, text.data() + numberEnd, number);
  bool huge = parsed.ec == std::errc::result_out_of_range;
  token_.text.assign(text, source.pos, pos - source.pos);
  source.line += lineFeeds;
  source.pos = pos;
  // A value below 1 is reported and replaced by 500000, the tempo of 120 beats.
  if (!huge && number < 1.0) {
    token_.value = 500000;
    report("beats value is too small (< 1.0)");
    return true;
  }
  int64_t tempo = huge ? 0 : static_cast<int64_t>(60000000.0 / number);
  if (commentText != 0) {
    size_t at = commentText;
    while (at < text.size() && isBlank(text[at])) ++at;
    int64_t exact = 0;
    size_t digits = 0;
    // At most 12 digits are read, so `exact` stays far inside int64_t.
    while (at < text.size() && isDigit(text[at]) && digits < 12) {
      exact = exact * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits > 0 && exact >= tempo - 5 && exact <= tempo + 5) tempo = exact;
  }
  token_.value = tempo;
  return true;
}

// Tries, in order, a note, the tempo form of Beats and the keyword table; a word that is none of
// these, other than a lone x, is reported and skipped.
ScoreTokenKind ScoreScanner::scanWord(Source& source) {
  const std::string& text = source.text;
  size_t start = source.pos;
  size_t end = start;
  while (end < text.size() && isWordChar(text[end])) ++end;
  size_t wordLength = end - start;
  std::string_view word(text.data() + start, wordLength);
  token_.value = 0;
  token_.value2 = 0;

  int key = 0;
  size_t noteLength = matchScoreNote(std::string_view(text).substr(start), key);
  // The note must cover the whole word, so "Data" is a word and not the note D followed by "ata".
  // The note may run past the word, as the octave sign does in "C-1", where the word ends at '-'.
  if (noteLength > 0 && noteLength >= wordLength) {
    token_.text.assign(text, start, noteLength);
    // Note names are stored with an upper-case letter and the rest as written.
    token_.text[0] = upperAscii(token_.text[0]);
    source.pos = start + noteLength;
    // An out-of-range note is reported and given key 0, but it is still returned as a note.
    if (key < 0 || key > 127) {
      report("note " + token_.text + " out of range C-1..C9");
      key = 0;
    }
    token_.value = key;
    return ScoreTokenKind::kNote;
  }
  // Beats is case-checked here because it is not in the keyword table; when tryBeats refuses, the
  // keyword lookup then fails and the word is reported as unknown.
  if (matchesCasePattern("Beats", word) && tryBeats(source, end)) return ScoreTokenKind::kBeats;
  const Keyword* keyword = findKeyword(word);
  // A keyword needs a delimiter after it, which the end of the text is not.
  if (keyword != nullptr && (!keyword->needsDelimiter || end < text.size())) {
    token_.text.assign(word);
    token_.value = keyword->value;
    token_.value2 = keyword->value2;
    source.pos = end;
    // These two keywords switch the mode for the tokens that follow them.
    if (keyword->kind == ScoreTokenKind::kProgram) mode_ = Mode::kProgram;
    if (keyword->kind == ScoreTokenKind::kSysHex) mode_ = Mode::kHex;
    return keyword->kind;
  }
  token_.text.assign(word);
  source.pos = end;
  // Only the lower-case x is accepted; "X" is reported as an unknown keyword.
  if (word == "x") return ScoreTokenKind::kUnused;
  report("unknown keyword " + token_.text);
  return ScoreTokenKind::kEnd;
}

// Reads the value after Program: a number, a bank code such as A11, or a program name. Blanks and
// line feeds before it are passed over, so the value may stand on a later line.
ScoreTokenKind ScoreScanner::scanProgram(Source& source) {
  const std::string& text = source.text;
  size_t pos = source.pos;
  char c = text[pos];
  if (isBlank(c)) {
    ++source.pos;
    return ScoreTokenKind::kEnd;
  }
  if (isDigit(c) || (c == '$' && isHexDigit(source.charAt(pos + 1)))) {
    return scanNumber(source, pos, true);
  }
  if (isLetter(c)) {
    size_t end = pos + 1;
    while (end < text.size() && isProgramNameChar(text[end])) ++end;
    // A bank letter and two digits 1-8, with a delimiter after them.
    if (c >= 'A' && c <= 'D' && end == pos + 3 && end < text.size() && text[pos + 1] >= '1' &&
        text[pos + 1] <= '8' && text[pos + 2] >= '1' && text[pos + 2] <= '8') {
      token_.text.assign(text, pos, 3);
      // Banks A and C give 0 and banks B and D give 64, so "B23" gives 1 + 2 + 8 + 64 = 75; the
      // codes run from "A11" at 1 to "B88" at 128.
      int bank = (c - 'A') % 2;
      token_.value = 1 + (text[pos + 2] - '1') + 8 * (text[pos + 1] - '1') + 64 * bank;
      source.pos = end;
      mode_ = Mode::kNormal;
      return ScoreTokenKind::kProgramValue;
    }
    // A single letter is no name and falls through to the invalid-character case.
    if (end - pos >= 2) {
      token_.text.assign(text, pos, end - pos);
      source.pos = end;
      int program = scoreProgramByName(token_.text);
      // An unknown name ends reading entirely through kAbort, and the mode is left as it is.
      if (program == 0) {
        report("invalid program name " + token_.text);
        return ScoreTokenKind::kAbort;
      }
      token_.value = program;
      mode_ = Mode::kNormal;
      return ScoreTokenKind::kProgramValue;
    }
  }
  invalidCharacter(source);
  return ScoreTokenKind::kEnd;
}

// Reads the bytes of a SysHex list until EOX, which matches in any case but, like a run of hex
// digits, needs a non-word character after it rather than the end of the text.
ScoreTokenKind ScoreScanner::scanHex(Source& source) {
  const std::string& text = source.text;
  size_t pos = source.pos;
  char c = text[pos];
  if (isBlank(c)) {
    ++source.pos;
    return ScoreTokenKind::kEnd;
  }
  auto delimited = [&](size_t at) { return at < text.size() && !isWordChar(text[at]); };
  if (matchesCasePattern("EOX", std::string_view(text).substr(pos, 3)) && delimited(pos + 3)) {
    token_.text.assign(text, pos, 3);
    source.pos = pos + 3;
    mode_ = Mode::kNormal;
    return ScoreTokenKind::kEox;
  }
  if (isHexDigit(c)) {
    size_t end = pos;
    while (end < text.size() && isHexDigit(text[end])) ++end;
    // A run of hex digits becomes one token when a non-word character follows it; its value is
    // read in base 16 and refused, with the value 0, only above 32 bits.
    if (delimited(end)) {
      token_.text.assign(text, pos, end - pos);
      uint64_t value = 0;
      bool tooLarge = false;
      for (size_t i = pos; i < end && !tooLarge; ++i) {
        value = value * 16 + static_cast<uint64_t>(hexDigitValue(text[i]));
        tooLarge = value > kNumberLimit;
      }
      source.pos = end;
      token_.value = tooLarge ? 0 : static_cast<int64_t>(value);
      if (tooLarge) report("number does not fit 32 bits: " + token_.text);
      return ScoreTokenKind::kHexByte;
    }
  } else if (delimited(pos + 1)) {
    token_.text.assign(1, c);
    ++source.pos;
    report("invalid hexadecimal digit " + token_.text);
    return ScoreTokenKind::kEnd;
  }
  // Anything else in a byte list is copied out as it stands.
  std::fputc(c, echo_);
  ++source.pos;
  return ScoreTokenKind::kEnd;
}

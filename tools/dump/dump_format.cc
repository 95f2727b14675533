#include "tools/dump/dump_format.h"

#include <array>

#include "kit/byte_runs.h"
#include "kit/numbers.h"
#include "kit/strings.h"
#include "midi/midi_names.h"

namespace {

struct KeywordEntry {
  DumpKeyword keyword;
  std::string_view text;
  bool gluedValue;
};

constexpr std::array<KeywordEntry, 18> kKeywords = {{
    {DumpKeyword::Note, "Note", true},
    {DumpKeyword::NoteOn, "NoteOn", true},
    {DumpKeyword::NoteOff, "NoteOff", true},
    {DumpKeyword::Ctrl, "CTRL", true},
    {DumpKeyword::Prog, "PROG", true},
    {DumpKeyword::Beat, "BEAT", true},
    {DumpKeyword::Tempo, "TEMPO", false},
    {DumpKeyword::Pitchbend, "PITCHBEND", true},
    {DumpKeyword::Aftertouch, "AFTERTOUCH", true},
    {DumpKeyword::PolyAftertouch, "POLYAFTERTOUCH", false},
    {DumpKeyword::Key, "KEY", true},
    {DumpKeyword::Realtime, "REALTIME", false},
    {DumpKeyword::EndTrack, "ENDTRK", false},
    {DumpKeyword::MetaText, "METATEXT", false},
    {DumpKeyword::Meta, "META", false},
    {DumpKeyword::Sysex, "SYSEX", true},
    {DumpKeyword::SysexF0, "SYSEXF0", true},
    {DumpKeyword::SysexF7, "SYSEXF7", true},
}};

const KeywordEntry& entryOf(DumpKeyword keyword) { return kKeywords[static_cast<size_t>(keyword)]; }

// Appends one piece of a huge data block per kHugeDataPiece source bytes,
// each rendered by `render`, framed by the block's opening and closing words.
template <typename Render>
void appendBlock(std::string& out, size_t size, Render render) {
  out += kHugeDataBegin;
  out += kLineEnd;
  for (size_t at = 0; at < size; at += kHugeDataPiece) {
    render(at, std::min(kHugeDataPiece, size - at));
    out += kLineEnd;
  }
  out += kHugeDataEnd;
  out += kLineEnd;
}

}  // namespace

std::string_view dumpKeywordText(DumpKeyword keyword) { return entryOf(keyword).text; }

// The keywords by length, the longest being 14 bytes: every event line's
// word is looked up, and only the few of its length can equal it.
constexpr size_t kLongestKeyword = 14;
struct KeywordsOfLength {
  std::array<uint8_t, kKeywords.size()> indices{};
  size_t count = 0;
};
constexpr std::array<KeywordsOfLength, kLongestKeyword + 1> kKeywordsByLength = [] {
  std::array<KeywordsOfLength, kLongestKeyword + 1> byLength{};
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    KeywordsOfLength& same = byLength[kKeywords[i].text.size()];
    same.indices[same.count++] = static_cast<uint8_t>(i);
  }
  return byLength;
}();

std::optional<DumpKeyword> findDumpKeyword(std::string_view word) {
  if (word.size() > kLongestKeyword) return std::nullopt;
  const KeywordsOfLength& candidates = kKeywordsByLength[word.size()];
  for (size_t i = 0; i < candidates.count; ++i) {
    const KeywordEntry& entry = kKeywords[candidates.indices[i]];
    if (dumpEqualsNoCase(word, entry.text)) return entry.keyword;
  }
  return std::nullopt;
}

bool keywordTakesGluedValue(DumpKeyword keyword) { return entryOf(keyword).gluedValue; }

std::string measureLabel(int32_t measure) {
  std::string label = "M";
  label += zeroPad(toDecimal(measure), 3);
  label += '\t';
  return label;
}

std::string noteOrNumber(uint8_t key, bool values) {
  return values ? toDecimal(key) : noteName(key);
}

std::string textTypeOrNumber(int32_t type, bool values) {
  return values ? toDecimal(type) : textTypeName(static_cast<uint32_t>(type));
}

std::string metaTypeOrNumber(int32_t type, bool values) {
  return values ? toDecimal(type) : metaTypeName(static_cast<uint32_t>(type));
}

std::string controllerText(uint8_t controller, bool values) {
  if (!values) {
    std::string name = controllerName(controller);
    if (!name.empty()) return name;
  }
  return toDecimal(controller);
}

std::string programText(int32_t program, int32_t channel) {
  if (channel >= 1 && channel <= 16 && channel != 10) {
    std::string name = instrumentName(channel - 1, program);
    if (!name.empty()) return name;
  }
  return toDecimal(program + 1);
}

bool isPlainText(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte > 0x7E) && byte != '\t') return false;
  }
  auto isEdgeBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return !isEdgeBlank(text.front()) && !isEdgeBlank(text.back());
}

bool textNeedsBraceEscape(std::string_view text) {
  // Both words hold a brace; most texts hold none.
  if (text.find('{') == std::string_view::npos && text.find('}') == std::string_view::npos) {
    return false;
  }
  // The text is judged as written: the hex digits of an escape may spell
  // the start of a word with the bytes after it ("\x1B" and "EGINHUGEDATA{").
  const std::string written = escapeText(text);
  return findHugeDataBegin(written) != std::string_view::npos || holdsHugeDataEnd(written);
}

std::string escapeDumpText(std::string_view text, bool escapeBraces) {
  return escapeText(text, escapeBraces ? "{}" : "");
}

bool appendTextValue(std::string& out, std::string_view text) {
  bool escapeBraces = textNeedsBraceEscape(text);
  if (text.size() <= kHugeDataPiece && isPlainText(text)) {
    out += escapeDumpText(text, escapeBraces);
    return false;
  }
  appendBlock(out, text.size(), [&](size_t at, size_t count) {
    std::string piece = escapeDumpText(text.substr(at, count), escapeBraces);
    // Editors strip blanks at the ends of lines. A blank that ends the piece
    // is a byte of the text (an escape never ends in one): it is written
    // escaped, which the reader reads back alike.
    if (!piece.empty() && isDumpBlank(piece.back())) {
      const unsigned char blank = static_cast<unsigned char>(piece.back());
      piece.pop_back();
      piece += "\\x";
      piece += toHex(blank, 2);
    }
    out += piece;
  });
  return true;
}

bool appendDataValue(std::string& out, std::span<const uint8_t> data) {
  if (data.size() <= kHugeDataPiece) {
    out += bytesToHex(data);
    return false;
  }
  appendBlock(out, data.size(),
              [&](size_t at, size_t count) { out += bytesToHex(data.subspan(at, count)); });
  return true;
}

void appendQuoted(std::string& out, std::string_view piece) {
  if (piece.size() <= kMaxQuotedBytes) {
    out.append(escapeControlBytes(piece));
    return;
  }
  out.append(escapeControlBytes(piece.substr(0, kMaxQuotedBytes))).append("...");
}

size_t findNoCaseIn(std::string_view line, std::string_view word) {
  if (word.empty()) return 0;
  if (word.size() > line.size()) return std::string_view::npos;
  // The places where the word may begin are found sixteen bytes at a time:
  // its first byte in either case.
  const char first = dumpUpper(word[0]);
  const char lower = first >= 'A' && first <= 'Z' ? static_cast<char>(first + 32) : first;
  const size_t last = line.size() - word.size();
  const std::string_view starts = line.substr(0, last + 1);
  for (size_t at = findEither(starts, 0, first, lower); at != std::string_view::npos;
       at = findEither(starts, at + 1, first, lower)) {
    size_t i = 1;
    while (i < word.size() && dumpUpper(line[at + i]) == dumpUpper(word[i])) ++i;
    if (i == word.size()) return at;
  }
  return std::string_view::npos;
}

size_t findHugeDataBegin(std::string_view line) {
  // As findNoCaseIn finds it, from brace to brace: the word ends with one,
  // which has no case, and most lines hold none.
  static_assert(kHugeDataBegin.back() == '{');
  constexpr size_t kBeforeBrace = kHugeDataBegin.size() - 1;
  for (size_t at = line.find('{'); at != std::string_view::npos; at = line.find('{', at + 1)) {
    if (at >= kBeforeBrace && dumpEqualsNoCase(line.substr(at - kBeforeBrace, kBeforeBrace),
                                               kHugeDataBegin.substr(0, kBeforeBrace))) {
      return at - kBeforeBrace;
    }
  }
  return std::string_view::npos;
}

bool holdsHugeDataEnd(std::string_view line) {
  return findNoCaseIn(line, kHugeDataEnd) != std::string_view::npos;
}

bool isEventLine(std::string_view line) {
  size_t pos = 0;
  skipDumpBlanks(line, pos);
  std::string_view rest = line.substr(pos);
  if (rest.size() >= 3 && dumpUpper(rest[0]) == 'T' && dumpUpper(rest[1]) == 'I' &&
      dumpUpper(rest[2]) == 'E') {
    return rest.size() == 3 || isDumpBlank(rest[3]);
  }
  if (rest.empty() || rest[0] != 'M') return false;
  size_t digits = 1;
  while (digits < rest.size() && isDumpDigit(rest[digits])) ++digits;
  return digits > 1 && digits < rest.size() && rest[digits] == '.';
}

bool isMeasureHeaderLine(std::string_view line) {
  // The reader asks this of every line; the rule, which event lines hardly
  // ever hold, is the quicker test to fail.
  if (line.find(kMeasureRule) == std::string_view::npos || isEventLine(line)) return false;
  return findNoCaseIn(line, "beat:") != std::string_view::npos ||
         findNoCaseIn(line, "length:") != std::string_view::npos;
}

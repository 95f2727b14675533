#include "tools/csv/csv_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "kit/byte_runs.h"
#include "tools/csv/csv_table_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How far the first line is searched for a bare CR: any header row ends
// well within it.
constexpr size_t kFirstLineScanSize = size_t{64} << 10;

// How far past a bare CR an event word is looked for: the longest word,
// its quotes and blanks around them fit well within it.
constexpr size_t kWordAfterCrScanSize = 64;

// Whether `text`, the bytes after a bare CR outside quotes, holds an event
// word up to the next separator in force, CR, LF or its end: quoted or
// not, blanks around it allowed ("Endtrack", " \"Note\""). Such a CR ends
// a row, as a table whose lines end in bare CRs has it; any other CR
// belongs to its cell.
bool eventWordFollows(std::string_view text, bool stopAtComma, bool stopAtSemicolon) {
  size_t end = 0;
  while (end < text.size()) {
    const char b = text[end];
    if (b == '\r' || b == '\n' || (b == ',' && stopAtComma) || (b == ';' && stopAtSemicolon)) {
      break;
    }
    if (++end > kWordAfterCrScanSize) return false;
  }
  std::string_view word = text.substr(0, end);
  auto isBlank = [](char b) { return b == ' ' || b == '\t'; };
  while (!word.empty() && isBlank(word.front())) word.remove_prefix(1);
  while (!word.empty() && isBlank(word.back())) word.remove_suffix(1);
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    word = word.substr(1, word.size() - 2);
  }
  return eventLetterOfWord(word) != 0;
}

}  // namespace

void CsvRow::makeRoom(size_t index) {
  if (index >= fields_.size()) {
    fields_.resize(index + 1);
    room_ = fields_.size();
  }
  for (size_t i = count_; i < index; ++i) fields_[i].present = false;
  if (index >= count_) count_ = index + 1;
}

void CsvRow::setField(size_t index, std::string_view text) { startField(index).assign(text); }

void CsvRow::swapField(size_t index, std::string& text) { startField(index).swap(text); }

const std::string* CsvRow::fieldText(size_t index) const {
  if (index >= count_ || !fields_[index].present) return nullptr;
  if (index >= owned_.size()) owned_.resize(index + 1);
  const Field& field = fields_[index];
  if (!field.owned) owned_[index].assign(field.data, field.size);
  return &owned_[index];
}

bool CsvRow::empty() const {
  for (size_t i = 0; i < count_; ++i) {
    if (fields_[i].present) return false;
  }
  return true;
}

CsvReader::CsvReader(std::FILE* file, size_t pieceSize)
    : file_(file), pieceSize_(std::max<size_t>(pieceSize, 1)) {}

CsvReader::CsvReader(std::string_view text) : data_(text) {}

size_t CsvReader::refill(size_t count) {
  if (readFailed_) return data_.size() - pos_;
  // Keep what is not consumed yet and read the next pieces behind it.
  size_t size = data_.size() - pos_;
  if (size > 0) std::memmove(buffer_.get(), buffer_.get() + pos_, size);
  pos_ = 0;
  while (size < count) {
    // The next piece goes into the room the buffer has: it grows only for
    // a line longer than half a piece, not for the part of a line kept.
    if (bufferCapacity_ - size < (pieceSize_ + 1) / 2) {
      size_t capacity = std::max(2 * bufferCapacity_, size + pieceSize_);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (size > 0) std::memcpy(grown.get(), buffer_.get(), size);
      buffer_ = std::move(grown);
      bufferCapacity_ = capacity;
    }
    size_t got =
        std::fread(buffer_.get() + size, 1, std::min(pieceSize_, bufferCapacity_ - size), file_);
    size += got;
    if (got == 0) {
      if (std::ferror(file_)) readFailed_ = true;
      break;
    }
  }
  data_ = std::string_view(buffer_.get(), size);
  return size;
}

namespace {

// The texts of the one-character tokens.
constexpr std::string_view kLineFeed = "\n";
constexpr std::string_view kQuote = "\"";

// How the line splitter treats a byte within an unquoted cell: passes it,
// notes it and passes it ('&'), or stops at it (the
// separator in force, CR, LF).
constexpr uint8_t kPlainByte = 0;
constexpr uint8_t kNotedByte = 1;
constexpr uint8_t kStopByte = 2;

struct ByteKinds {
  uint8_t kinds[256];
};

constexpr ByteKinds byteKinds(char leading) {
  ByteKinds table{};
  table.kinds[static_cast<unsigned char>(leading)] = kStopByte;
  table.kinds[static_cast<unsigned char>('\r')] = kStopByte;
  table.kinds[static_cast<unsigned char>('\n')] = kStopByte;
  table.kinds[static_cast<unsigned char>('&')] = kNotedByte;
  return table;
}

constexpr ByteKinds kCommaLeads = byteKinds(',');
constexpr ByteKinds kSemicolonLeads = byteKinds(';');

// Bit i of each mask stands for byte i of a line of at most 64 bytes.
struct LineMasks {
  uint64_t separators = 0;  // the separator in force
  uint64_t quotes = 0;
  uint64_t noted = 0;   // '&', the other separator or a CR
  uint64_t blanks = 0;  // a byte up to ' '
};

constexpr size_t kMaskedLineSize = 64;

// The masks of the `size` bytes at `text`; the 64 bytes from `text` on must
// be readable (the bytes after the line are ignored).
LineMasks lineMasks(const char* text, size_t size, char leading, char other) {
  LineMasks masks;
#if defined(__SSE2__)
  const __m128i separator = _mm_set1_epi8(leading);
  const __m128i otherSeparator = _mm_set1_epi8(other);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i space = _mm_set1_epi8(' ');
  auto bits = [](__m128i equal) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(equal)));
  };
  for (size_t block = 0; block * 16 < size; ++block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + block * 16));
    const unsigned shift = static_cast<unsigned>(block * 16);
    masks.separators |= bits(_mm_cmpeq_epi8(bytes, separator)) << shift;
    masks.quotes |= bits(_mm_cmpeq_epi8(bytes, quote)) << shift;
    masks.noted |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand),
                                                  _mm_cmpeq_epi8(bytes, otherSeparator)),
                                     _mm_cmpeq_epi8(bytes, carriageReturn)))
                   << shift;
    masks.blanks |= bits(_mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes)) << shift;
  }
#else
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    const uint64_t bit = uint64_t{1} << i;
    if (c == leading) masks.separators |= bit;
    if (c == '"') masks.quotes |= bit;
    if (c == '&' || c == other || c == '\r') masks.noted |= bit;
    if (static_cast<unsigned char>(c) <= ' ') masks.blanks |= bit;
  }
#endif
  const uint64_t inLine = size == kMaskedLineSize ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
  masks.separators &= inLine;
  masks.quotes &= inLine;
  masks.noted &= inLine;
  masks.blanks &= inLine;
  return masks;
}

// The line feed that ends a line in the 64 bytes at `text`, or npos.
size_t lineFeedWithin64(const char* text) {
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  for (size_t block = 0; block < kMaskedLineSize; block += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + block));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed));
    if (found != 0)
      return block + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
  return std::string_view::npos;
#else
  return std::string_view(text, kMaskedLineSize).find('\n');
#endif
}

// The number of bits set in `bits`, without a call: the build targets
// processors that may lack a popcount instruction, and std::popcount then
// calls a library function.
int countBits(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

// The bits of the positions from `from` on, for `from` below 64.
uint64_t bitsFrom(size_t from) { return ~uint64_t{0} << from; }
// The bits of the positions after `at`, for `at` below 64.
uint64_t bitsAfter(size_t at) { return ~((uint64_t{2} << at) - 1); }

// Splits a line of 1..64 bytes (`readable` of them from `text` on) at once,
// as the cell loop of readLine would, when it holds no entity, no other
// separator, no CR, no blank where a field starts and no quoted field with a
// doubled quote or text after its closing quote. Returns false otherwise,
// having stored fields in `row` perhaps.
bool splitPlainLine(const char* text, size_t size, size_t readable, char leading, char other,
                    CsvRow& row, int64_t& leadingCount) {
  char copy[kMaskedLineSize];
  const char* masked = text;
  if (readable < kMaskedLineSize) {
    std::memset(copy, 0, sizeof copy);
    std::memcpy(copy, text, size);
    masked = copy;
  }
  const LineMasks masks = lineMasks(masked, size, leading, other);
  const uint64_t fieldStarts = 1 | (masks.separators << 1);
  if (masks.noted != 0 || (masks.blanks & fieldStarts) != 0) return false;
  int64_t count = 0;
  size_t at = 0;
  for (size_t index = 0;; ++index) {
    if (text[at] == '"') {
      const uint64_t closing = masks.quotes & bitsAfter(at);
      if (closing == 0) return false;
      const size_t end = static_cast<size_t>(std::countr_zero(closing));
      if (end + 1 < size && text[end + 1] != leading) return false;
      const uint64_t quoted = masks.separators & bitsFrom(at) & ~bitsFrom(end);
      if (quoted != 0) count += countBits(quoted);
      row.setView(index, std::string_view(text + at + 1, end - at - 1));
      at = end + 1;
    } else if (text[at] != leading) {
      const uint64_t next = masks.separators & bitsFrom(at);
      const size_t end = next == 0 ? size : static_cast<size_t>(std::countr_zero(next));
      row.setView(index, std::string_view(text + at, end - at));
      at = end;
    }
    if (at == size) break;
    ++at;  // the separator
    ++count;
    if (at == size) break;
  }
  leadingCount = count;
  return true;
}

}  // namespace

void CsvReader::nextToken() {
  if (lineEndPending_) {
    ++line_;
    lineEndPending_ = false;
  }
  if (atStart_) {
    atStart_ = false;
    if (available(kByteOrderMark.size()) >= kByteOrderMark.size() &&
        data_.substr(pos_, kByteOrderMark.size()) == kByteOrderMark) {
      pos_ += kByteOrderMark.size();
    }
    crOnlyLines_ = firstLineEndsInBareCr();
  }
  if (available(1) == 0) {
    text_ = {};
    type_ = CsvTokenType::kEnd;
    return;
  }
  char c = data_[pos_];
  switch (c) {
    case '\r':
      if (available(2) >= 2 && data_[pos_ + 1] == '\n') {
        pos_ += 2;
        text_ = kLineFeed;
        type_ = CsvTokenType::kLineEnd;
        lineEndPending_ = true;
        return;
      }
      if (!inQuotes_) noteBareCr();
      [[fallthrough]];
    case '\t':
    case ' ':
      text_ = data_.substr(pos_, 1);
      ++pos_;
      type_ = CsvTokenType::kBlank;
      return;
    case '\n':
      ++pos_;
      text_ = kLineFeed;
      type_ = CsvTokenType::kLineEnd;
      lineEndPending_ = true;
      return;
    case '"':
      ++pos_;
      text_ = kQuote;
      type_ = CsvTokenType::kQuote;
      return;
    case ',':
    case ';': {
      int64_t& mine = c == ',' ? commaCount_ : semicolonCount_;
      int64_t other = c == ',' ? semicolonCount_ : commaCount_;
      ++mine;
      if (mine > other) {
        text_ = data_.substr(pos_, 1);
        ++pos_;
        type_ = CsvTokenType::kSeparator;
        return;
      }
      break;  // a word, which ends at once when both separators count
    }
    default:
      break;
  }
  // A word runs up to a separator in force, a line break, a double quote
  // or the end of the input.
  const bool stopAtComma = commaCount_ >= semicolonCount_;
  const bool stopAtSemicolon = semicolonCount_ >= commaCount_;
  auto isStop = [&](char b) {
    return b == '\n' || b == '\r' || b == '"' || (b == ',' && stopAtComma) ||
           (b == ';' && stopAtSemicolon);
  };
  type_ = CsvTokenType::kWord;
  size_t begin = pos_;
  size_t end = data_.size();
  size_t at = begin;
  while (at != end && !isStop(data_[at])) ++at;
  pos_ = at;
  if (at != end || file_ == nullptr) {
    text_ = data_.substr(begin, at - begin);
    return;
  }
  // The word goes on in the next piece of the file.
  token_.assign(data_.substr(begin, at - begin));
  while (available(1) > 0) {
    end = data_.size();
    at = pos_;
    while (at != end && !isStop(data_[at])) ++at;
    token_.append(data_.substr(pos_, at - pos_));
    pos_ = at;
    if (at != end) break;
  }
  text_ = token_;
}

void CsvReader::noteBareCrAt(std::string_view line, size_t at, char leading) {
  if (eventWordFollows(line.substr(at + 1), leading == ',', leading == ';')) crOnlyLines_ = true;
}

void CsvReader::noteBareCr() {
  // available may read on and move the bytes: pos_ is read after it.
  const size_t scanned = std::min(available(kWordAfterCrScanSize + 2), kWordAfterCrScanSize + 2);
  const bool stopAtComma = commaCount_ >= semicolonCount_;
  const bool stopAtSemicolon = semicolonCount_ >= commaCount_;
  if (eventWordFollows(data_.substr(pos_ + 1, scanned - 1), stopAtComma, stopAtSemicolon)) {
    crOnlyLines_ = true;
  }
}

bool CsvReader::firstLineEndsInBareCr() {
  // available may read on and move the bytes: pos_ is read after it.
  const size_t scanned = std::min(available(kFirstLineScanSize), kFirstLineScanSize);
  const std::string_view head = data_.substr(pos_, scanned);
  bool quoted = false;
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == '\n') {
      return false;
    } else if (c == '\r') {
      // CR CR LF and blanks before the line feed are a line end still.
      size_t next = i + 1;
      while (next < head.size() &&
             (head[next] == ' ' || head[next] == '\t' || head[next] == '\r')) {
        ++next;
      }
      if (next < head.size() && head[next] != '\n') return true;
      i = next - 1;
    }
  }
  return false;
}

bool CsvReader::readField(std::string& out) {
  while (type_ == CsvTokenType::kBlank) nextToken();
  if (type_ == CsvTokenType::kEnd || type_ == CsvTokenType::kLineEnd ||
      type_ == CsvTokenType::kSeparator) {
    return false;
  }
  out.clear();
  bool quoted = type_ == CsvTokenType::kQuote;
  inQuotes_ = quoted;
  if (quoted) nextToken();
  for (;;) {
    switch (type_) {
      case CsvTokenType::kEnd:
        if (quoted) unclosedQuoteLine_ = rowLine_;
        break;
      case CsvTokenType::kLineEnd:
      case CsvTokenType::kSeparator:
        if (!quoted) break;
        out += text_;
        nextToken();
        continue;
      case CsvTokenType::kQuote:
        if (!quoted) {
          out += '"';
          nextToken();
          continue;
        }
        inQuotes_ = false;
        nextToken();
        if (type_ == CsvTokenType::kQuote) {
          out += '"';
          inQuotes_ = true;
          nextToken();
          continue;
        }
        // The closing quote: what follows up to the next separator or line
        // end belongs to no field; more than blanks there is noted. (An
        // empty word is no text: it stands before a separator that is read
        // again while both separators count.)
        while (type_ != CsvTokenType::kEnd && type_ != CsvTokenType::kLineEnd &&
               type_ != CsvTokenType::kSeparator) {
          if (type_ == CsvTokenType::kQuote || (type_ == CsvTokenType::kWord && !text_.empty())) {
            textAfterQuote_ = true;
          }
          nextToken();
        }
        break;
      case CsvTokenType::kBlank:
      case CsvTokenType::kWord:
        out += text_;
        nextToken();
        continue;
    }
    break;
  }
  inQuotes_ = false;
  if (out.find('&') != std::string::npos) {
    decodeEntitiesInto(out, decoded_);
    out.swap(decoded_);
  }
  return true;
}

bool CsvReader::readRow(CsvRow& row) {
  row.clear();
  textAfterQuote_ = false;
  // A table whose lines end in bare CRs has no row past the one that
  // showed it: the bytes after it are not rows as the table meant them.
  if (crOnlyRowGiven_) return false;
  if (type_ == CsvTokenType::kLineEnd) {
    if (wholeLines && readLine(row)) {
      crOnlyRowGiven_ = crOnlyLines_;
      return true;
    }
    nextToken();  // the token after the line end of the row before
  }
  if (type_ == CsvTokenType::kEnd || type_ == CsvTokenType::kLineEnd) {
    nextToken();
    if (type_ == CsvTokenType::kEnd) return false;
  }
  while (type_ == CsvTokenType::kLineEnd || type_ == CsvTokenType::kBlank) nextToken();
  rowLine_ = line_;
  for (size_t index = 0;; ++index) {
    if (type_ != CsvTokenType::kSeparator && readField(field_)) row.swapField(index, field_);
    if (type_ == CsvTokenType::kLineEnd) break;
    nextToken();
    if (type_ == CsvTokenType::kLineEnd || type_ == CsvTokenType::kEnd) break;
  }
  if (unclosedQuoteLine_ != 0) {
    row.clear();
    return false;
  }
  crOnlyRowGiven_ = crOnlyLines_;
  // The token after the line end is read by the next call, which may take
  // the whole next line at once instead.
  return true;
}

// The whole line is taken at once when the token reader could not change
// its mind about the separator within it: the separator in force leads the
// other by more than the separators of the line, so every one of its
// characters separates and none of the other's does. The counts then grow
// exactly as the token reader counts: every leading separator, and the other
// one where it starts a token.
namespace {

// The quotes and the ampersands among the 16 bytes at `text`: bit i stands
// for byte i.
struct QuotedMasks {
  uint32_t quotes = 0;
  uint32_t ampersands = 0;
};

QuotedMasks quotedMasks(const char* text) {
  QuotedMasks masks;
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  masks.quotes =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
  masks.ampersands =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))));
#else
  for (int i = 0; i < 16; ++i) {
    masks.quotes |= text[i] == '"' ? uint32_t{1} << i : 0;
    masks.ampersands |= text[i] == '&' ? uint32_t{1} << i : 0;
  }
#endif
  return masks;
}

// The commas and semicolons of a line, and the places where the separator
// not in force starts a token.
struct SeparatorCounts {
  int64_t commas = 0;
  int64_t semicolons = 0;
  int64_t otherStarts = 0;
};

// Whether the separator at text[at] (not the one in force, `leading`)
// starts a token: the byte before it, blanks passed over, is the line's
// start, the leading separator, a quote or a CR.
bool startsToken(const char* text, size_t at, char leading) {
  size_t before = at;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  if (before == 0) return true;
  const char c = text[before - 1];
  return c == leading || c == '"' || c == '\r';
}

// The counts of the `size` bytes at `text`, byte by byte; `text` is the
// line from `from` bytes before it on.
void countSeparators(const char* text, size_t size, size_t from, char leading, char other,
                     SeparatorCounts& counts) {
  for (size_t i = 0; i < size; ++i) {
    counts.commas += text[i] == ',' ? 1 : 0;
    counts.semicolons += text[i] == ';' ? 1 : 0;
    if (text[i] == other && startsToken(text - from, from + i, leading)) ++counts.otherStarts;
  }
}

// Finds the line feed in the `size` bytes at `text` (a line's start) and
// counts its separators before it, in one pass, `leading` being the one in
// force and `other` the other. Returns npos, with the counts unset, when
// there is none.
size_t findLineFeedCounting(const char* text, size_t size, char leading, char other,
                            SeparatorCounts& counts) {
  size_t at = 0;
  SeparatorCounts found;
#if defined(__SSE2__)
  // Bytes of the vectors count up to 255 blocks; their sums are taken
  // before they could overflow. The byte before each byte of a block is
  // read from one byte earlier, and for the first block it is the line's
  // start, which opens a token as the leading separator does.
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i leadingBytes = _mm_set1_epi8(leading);
  const __m128i otherBytes = _mm_set1_epi8(other);
  auto sum = [](__m128i byteCounts) {
    const __m128i halves = _mm_sad_epu8(byteCounts, _mm_setzero_si128());
    return static_cast<int64_t>(_mm_cvtsi128_si32(halves) +
                                _mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
  };
  while (at + 16 <= size) {
    __m128i commaCounts = _mm_setzero_si128();
    __m128i semicolonCounts = _mm_setzero_si128();
    __m128i startCounts = _mm_setzero_si128();
    const size_t blocksEnd = at + std::min<size_t>((size - at) / 16, 255) * 16;
    for (; at < blocksEnd; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const int end = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed));
      const __m128i commas = _mm_cmpeq_epi8(bytes, comma);
      const __m128i semicolons = _mm_cmpeq_epi8(bytes, semicolon);
      const __m128i before =
          at == 0 ? _mm_or_si128(_mm_slli_si128(bytes, 1),
                                 _mm_cvtsi32_si128(static_cast<unsigned char>(leading)))
                  : _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at - 1));
      const __m128i others = _mm_cmpeq_epi8(bytes, otherBytes);
      const __m128i opening = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(before, leadingBytes),
                                                        _mm_cmpeq_epi8(before, _mm_set1_epi8('"'))),
                                           _mm_cmpeq_epi8(before, _mm_set1_epi8('\r')));
      const __m128i starts = _mm_and_si128(others, opening);
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(' ')),
                                         _mm_cmpeq_epi8(before, _mm_set1_epi8('\t')));
      // After a blank, the bytes before it tell (seldom).
      auto countAfterBlanks = [&](unsigned afterBlank) {
        for (; afterBlank != 0; afterBlank &= afterBlank - 1) {
          const size_t place = at + static_cast<size_t>(std::countr_zero(afterBlank));
          if (startsToken(text, place, leading)) ++found.otherStarts;
        }
      };
      const unsigned afterBlank =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(others, blank)));
      if (end != 0) {
        // Only the bytes before the line feed count in its block.
        const unsigned last = static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(end)));
        const unsigned counted = (1u << last) - 1;
        auto bitsOf = [&](__m128i equal) {
          return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal)) & counted);
        };
        countAfterBlanks(afterBlank & counted);
        found.commas += sum(commaCounts) + countBits(bitsOf(commas));
        found.semicolons += sum(semicolonCounts) + countBits(bitsOf(semicolons));
        found.otherStarts += sum(startCounts) + countBits(bitsOf(starts));
        counts = found;
        return at + last;
      }
      commaCounts = _mm_sub_epi8(commaCounts, commas);
      semicolonCounts = _mm_sub_epi8(semicolonCounts, semicolons);
      startCounts = _mm_sub_epi8(startCounts, starts);
      countAfterBlanks(afterBlank);
    }
    found.commas += sum(commaCounts);
    found.semicolons += sum(semicolonCounts);
    found.otherStarts += sum(startCounts);
  }
#endif
  for (; at < size; ++at) {
    if (text[at] == '\n') {
      counts = found;
      return at;
    }
    countSeparators(text + at, 1, at, leading, other, found);
  }
  return std::string_view::npos;
}

// The same as readEntity for an '&' with 16 readable bytes from it on
// (those after the field included). The two frequent forms, "&doublequote;"
// and "&#" with one to three digits, are told apart without a branch, as
// texts mix them at random; any other form is left to readEntity.
[[gnu::always_inline]] inline size_t entityAt(const char* text, size_t size, char& byte) {
#if defined(__SSE2__)
  alignas(16) static constexpr char kDoubleQuote[16] = "&doublequote;";
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const unsigned sameAsQuote = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubleQuote)))));
  // Bitwise '&' rather than '&&' below: no branch to mispredict.
  const bool doubleQuote = ((sameAsQuote & 0x1FFFu) == 0x1FFFu) & (size >= 13);
  // The first byte from the third on that is not a digit ends the number.
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const unsigned digits = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)));
  const unsigned end = static_cast<unsigned>(std::countr_zero(~digits & 0xFFFCu));
  const unsigned count = end - 2;
  // The value of one to three digits: the four bytes from the third on,
  // the first in the low byte, shifted so that the digits fill the top
  // bytes of a word, then added up in pairs, and the pairs.
  // One load: processors with SSE2 keep the first byte in the low byte.
  uint32_t word;
  std::memcpy(&word, text + 2, sizeof word);
  word -= 0x30303030u;
  word <<= 8 * (4 - std::clamp(count, 1u, 3u));
  word = (word * 10 + (word >> 8)) & 0x00FF00FFu;
  const unsigned value = (word * (1 + (100u << 16))) >> 16;
  const bool number = (text[1] == '#') & (count - 1 < 3u) & (end < size) &
                      (text[std::min(end, 5u)] == ';') & (value < 256);
  // At most one of the two forms holds.
  const size_t length = ((end + 1) & (0u - static_cast<unsigned>(number))) |
                        (13u & (0u - static_cast<unsigned>(doubleQuote)));
  if (length != 0) {
    byte = static_cast<char>(doubleQuote ? '"' : value);
    return length;
  }
#endif
  return readEntity(text, size, byte);
}

// Copies the `count` bytes at `from` to `to` in pieces of 16, at least 32
// bytes: up to 32 bytes after them are read and written too.
void copyRun(char* to, const char* from, size_t count) {
  std::memcpy(to, from, 16);
  std::memcpy(to + 16, from + 16, 16);
  for (size_t done = 32; done < count; done += 16) std::memcpy(to + done, from + done, 16);
}

// What decodeQuotedText did with a quoted text.
enum class QuotedText { kDecoded, kUnclosed, kDoubledQuote };

// Decodes the quoted text from text[at] (just after its opening quote) on,
// up to its closing quote, to `out`: sets `end` to the index after the
// closing quote and `written` to the bytes written. A doubled quote is left
// to the caller. Needs 32 readable bytes after the line's `size` and as
// many of room after the text's in `out`.
//
// The text is scanned first, for its closing quote and the places of its
// ampersands; the runs between them are then copied and each entity
// decoded. No entity holds an '&' after its first byte, so every '&' starts
// one or stands for itself, and the entities decode independently of each
// other: only where the output goes depends on those before.
QuotedText decodeQuotedText(const char* text, size_t at, size_t size, char* out, size_t& end,
                            size_t& written, std::vector<uint16_t>& ampersands) {
  // Every 16 bytes of a line need one mask at most, and the masks are read
  // four at a time.
  if (ampersands.size() < size / 16 + 5) ampersands.resize(size / 16 + 5);
  size_t blocks = 0;
  size_t close = at;
  for (;;) {
    const QuotedMasks masks = quotedMasks(text + close);
    uint32_t quotes = masks.quotes;
    // The end of the line stops the scan as a quote would; only the last
    // block holds it.
    if (size - close < 16) quotes |= 1u << (size - close);
    const uint32_t amps = masks.ampersands;
    if (quotes != 0) {
      const unsigned quote = static_cast<unsigned>(std::countr_zero(quotes));
      ampersands[blocks++] = static_cast<uint16_t>(amps & ((1u << quote) - 1));
      close += quote;
      break;
    }
    ampersands[blocks++] = static_cast<uint16_t>(amps);
    close += 16;
  }
  if (close >= size) return QuotedText::kUnclosed;
  if (close + 1 < size && text[close + 1] == '"') return QuotedText::kDoubledQuote;
  for (size_t block = blocks; block < blocks + 3; ++block) ampersands[block] = 0;
  char* to = out;
  size_t from = at;  // the start of the run not yet copied
  for (size_t block = 0; block < blocks; block += 4) {
    // The masks of four blocks, the first in the low bits.
    uint64_t amps = 0;
#if defined(__SSE2__)
    // One load: processors with SSE2 keep the first mask in the low bits.
    std::memcpy(&amps, ampersands.data() + block, sizeof amps);
#else
    for (size_t i = 0; i < 4; ++i) amps |= uint64_t{ampersands[block + i]} << (16 * i);
#endif
    for (; amps != 0; amps &= amps - 1) {
      const size_t amp = at + block * 16 + static_cast<size_t>(std::countr_zero(amps));
      copyRun(to, text + from, amp - from);
      to += amp - from;
      char byte = '&';
      const size_t length = entityAt(text + amp, size - amp, byte);
      *to++ = byte;
      from = amp + std::max<size_t>(length, 1);
    }
  }
  copyRun(to, text + from, close - from);
  to += close - from;
  end = close + 1;
  written = static_cast<size_t>(to - out);
  return QuotedText::kDecoded;
}

}  // namespace

bool CsvReader::readLine(CsvRow& row) {
  // Most lines end within 64 bytes, found without a call; a longer line
  // has its separators counted while its end is looked for.
  size_t lineFeed = std::string_view::npos;
  if (data_.size() - pos_ >= kMaskedLineSize) {
    lineFeed = lineFeedWithin64(data_.data() + pos_);
    if (lineFeed != std::string_view::npos) lineFeed += pos_;
  }
  const bool commaLeads = commaCount_ > semicolonCount_;
  const char leading = commaLeads ? ',' : ';';
  const char other = commaLeads ? ';' : ',';
  SeparatorCounts counts;
  bool counted = false;
  if (lineFeed == std::string_view::npos) {
    for (;;) {
      const size_t had = data_.size() - pos_;
      lineFeed = findLineFeedCounting(data_.data() + pos_, had, leading, other, counts);
      if (lineFeed != std::string_view::npos) {
        lineFeed += pos_;
        counted = true;
        break;
      }
      // the last line, without a line end
      if (file_ == nullptr || readFailed_ || available(had + 1) == had) return false;
    }
  }
  size_t end = lineFeed;
  if (end > pos_ && data_[end - 1] == '\r') --end;
  std::string_view line = data_.substr(pos_, end - pos_);

  // The lead usually exceeds the whole length of a line; count only when
  // it does not.
  int64_t lead =
      commaCount_ > semicolonCount_ ? commaCount_ - semicolonCount_ : semicolonCount_ - commaCount_;
  if (lead <= static_cast<int64_t>(line.size())) {
    if (!counted) countSeparators(line.data(), line.size(), 0, leading, other, counts);
    counted = true;
    if (lead <= counts.commas + counts.semicolons) return false;
  }
  const uint8_t* kinds = commaLeads ? kCommaLeads.kinds : kSemicolonLeads.kinds;

  // The line is split in one pass. The byte after it (the CR or LF that
  // ends it) stops every cell, so cells need no check of the length per
  // byte. Every separator in force on the line counts, whether it splits
  // cells or stands in a quoted text.
  const char* text = line.data();
  const size_t size = line.size();
  int64_t leadingCount = 0;
  bool holdsOther = false;
  bool afterQuote = false;  // more than blanks after a closing quote
  // Most lines split at once; the cell loop takes the others.
  const bool splitAtOnce =
      size > 0 && size <= kMaskedLineSize &&
      splitPlainLine(text, size, data_.size() - pos_, leading, other, row, leadingCount);
  if (!splitAtOnce) {
    row.clear();
    if (!counted) countSeparators(line.data(), line.size(), 0, leading, other, counts);
    leadingCount = commaLeads ? counts.commas : counts.semicolons;
    holdsOther = (commaLeads ? counts.semicolons : counts.commas) > 0;
  }
  // Decoded cells go to the cells' buffer, which has room for the whole
  // line and the 32 bytes that a copy may write beyond a cell.
  const size_t readable = data_.size() - pos_;
  if (!splitAtOnce && cellsCapacity_ < size + 48) {
    cellsCapacity_ = std::max(2 * cellsCapacity_, size + 48);
    cells_ = std::make_unique_for_overwrite<char[]>(cellsCapacity_);
  }
  char* out = cells_.get();
  size_t at = 0;
  for (size_t index = 0; !splitAtOnce; ++index) {
    // Blanks are rare: one comparison rules out most bytes.
    while (at < size && static_cast<unsigned char>(text[at]) <= ' ' &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) {
      if (text[at] == '\r') noteBareCrAt(line, at, leading);
      ++at;
    }
    if (at == size) {
      if (index == 0) return false;  // a blank line: skipped as tokens
      break;
    }
    if (text[at] != leading) {
      if (text[at] == '"') {
        ++at;
        char* const first = out;
        QuotedText quoted = QuotedText::kDoubledQuote;
        if (readable >= size + 32) {
          size_t end = 0;
          size_t written = 0;
          quoted = decodeQuotedText(text, at, size, out, end, written, ampersands_);
          if (quoted == QuotedText::kUnclosed) {
            row.clear();  // the quote closes on a later line
            return false;
          }
          if (quoted == QuotedText::kDecoded) {
            at = end;
            out += written;
          }
        }
        // Near the end of the input, and for a text with a doubled quote,
        // the text is decoded as it is scanned: its bytes go to the cells'
        // buffer sixteen at a time, and each entity or doubled quote, where
        // the scan stops, is written in its place.
        for (; quoted != QuotedText::kDecoded;) {
          size_t span;  // bytes passed before the next quote or '&'
          if (readable - at >= 16) {
            std::memcpy(out, text + at, 16);
            // The end of the line stops the scan as well.
            const QuotedMasks masks = quotedMasks(text + at);
            const uint32_t stops =
                masks.quotes | masks.ampersands | (size - at < 16 ? 1u << (size - at) : 0x10000u);
            span = static_cast<size_t>(std::countr_zero(stops));
          } else {
            span = 0;
            while (at + span < size && text[at + span] != '"' && text[at + span] != '&') {
              out[span] = text[at + span];
              ++span;
            }
          }
          at += span;
          out += span;
          if (at >= size) {
            row.clear();  // the quote closes on a later line
            return false;
          }
          if (span == 16) continue;
          if (text[at] == '&') {
            char byte = '&';
            const size_t length = readable - at >= 16 ? entityAt(text + at, size - at, byte)
                                                      : readEntity(text + at, size - at, byte);
            *out++ = byte;
            if (length == 0) {
              ++at;
              continue;
            }
            at += length;
            continue;
          }
          ++at;
          if (at < size && text[at] == '"') {
            *out++ = '"';
            ++at;
            continue;
          }
          break;
        }
        row.setView(index, std::string_view(first, static_cast<size_t>(out - first)));
        while (at < size && text[at] != leading) {
          afterQuote |= text[at] != ' ' && text[at] != '\t' && text[at] != '\r';
          if (text[at] == '\r') noteBareCrAt(line, at, leading);
          ++at;
        }
      } else {
        bool entity = false;
        size_t from = at;
        for (;;) {
          const uint8_t kind = kinds[static_cast<unsigned char>(text[at])];
          if (kind == kPlainByte) {
            ++at;
          } else if (kind == kNotedByte) {
            entity |= text[at] == '&';
            ++at;
          } else if (at < size && text[at] != leading) {
            noteBareCrAt(line, at, leading);
            ++at;  // a CR within the line
          } else {
            break;
          }
        }
        const std::string_view view(text + from, at - from);
        if (entity) {
          const size_t decoded = decodeEntitiesTo(view, out);
          row.setView(index, std::string_view(out, decoded));
          out += decoded;
        } else {
          row.setView(index, view);
        }
      }
    }
    if (at == size) break;
    ++at;  // the separator
  }

  // The other separator counts where it starts a token.
  const int64_t otherCount = holdsOther ? counts.otherStarts : 0;

  if (commaLeads) {
    commaCount_ += leadingCount;
    semicolonCount_ += otherCount;
  } else {
    semicolonCount_ += leadingCount;
    commaCount_ += otherCount;
  }
  if (lineEndPending_) ++line_;
  rowLine_ = line_;
  textAfterQuote_ = afterQuote;
  pos_ = lineFeed + 1;
  lineEndPending_ = true;
  text_ = kLineFeed;
  type_ = CsvTokenType::kLineEnd;
  return true;
}

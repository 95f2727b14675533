#include "tools/table/csv_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "tools/table/csv_table_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How far the first line is searched for a bare CR: any header row ends
// well within it.
constexpr size_t kFirstLineScanSize = size_t{64} << 10;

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
// notes it and passes it ('&', the other separator), or stops at it (the
// separator in force, CR, LF).
constexpr uint8_t kPlainByte = 0;
constexpr uint8_t kNotedByte = 1;
constexpr uint8_t kStopByte = 2;

struct ByteKinds {
  uint8_t kinds[256];
};

constexpr ByteKinds byteKinds(char leading, char other) {
  ByteKinds table{};
  table.kinds[static_cast<unsigned char>(leading)] = kStopByte;
  table.kinds[static_cast<unsigned char>('\r')] = kStopByte;
  table.kinds[static_cast<unsigned char>('\n')] = kStopByte;
  table.kinds[static_cast<unsigned char>(other)] = kNotedByte;
  table.kinds[static_cast<unsigned char>('&')] = kNotedByte;
  return table;
}

constexpr ByteKinds kCommaLeads = byteKinds(',', ';');
constexpr ByteKinds kSemicolonLeads = byteKinds(';', ',');


// Bit i of each mask stands for byte i of a line of at most 64 bytes.
struct LineMasks {
  uint64_t separators = 0;  // the separator in force
  uint64_t quotes = 0;
  uint64_t noted = 0;   // '&' or the other separator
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
  const __m128i space = _mm_set1_epi8(' ');
  auto bits = [](__m128i equal) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(equal)));
  };
  for (size_t block = 0; block * 16 < size; ++block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + block * 16));
    const unsigned shift = static_cast<unsigned>(block * 16);
    masks.separators |= bits(_mm_cmpeq_epi8(bytes, separator)) << shift;
    masks.quotes |= bits(_mm_cmpeq_epi8(bytes, quote)) << shift;
    masks.noted |= bits(_mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand),
                                     _mm_cmpeq_epi8(bytes, otherSeparator)))
                   << shift;
    masks.blanks |= bits(_mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes)) << shift;
  }
#else
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    const uint64_t bit = uint64_t{1} << i;
    if (c == leading) masks.separators |= bit;
    if (c == '"') masks.quotes |= bit;
    if (c == '&' || c == other) masks.noted |= bit;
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
    if (found != 0) return block + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(found)));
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
// separator, no blank where a field starts and no quoted field with a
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
        nextToken();
        if (type_ == CsvTokenType::kQuote) {
          out += '"';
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
  if (out.find('&') != std::string::npos) {
    decodeEntitiesInto(out, decoded_);
    out.swap(decoded_);
  }
  return true;
}

bool CsvReader::readRow(CsvRow& row) {
  row.clear();
  textAfterQuote_ = false;
  if (type_ == CsvTokenType::kLineEnd) {
    if (wholeLines && readLine(row)) return true;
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

// Masks of the bytes a quoted cell looks at among the 16 bytes at `text`:
// bit i stands for byte i.
struct QuotedMasks {
  uint32_t quotes = 0;
  uint32_t ampersands = 0;
  uint32_t leading = 0;  // the separator in force
  uint32_t other = 0;    // the other separator
};

QuotedMasks quotedMasks(const char* text, char leading, char other) {
  QuotedMasks masks;
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  auto maskOf = [&](char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
  };
  masks.quotes = maskOf('"');
  masks.ampersands = maskOf('&');
  masks.leading = maskOf(leading);
  masks.other = maskOf(other);
#else
  for (int i = 0; i < 16; ++i) {
    const uint32_t bit = uint32_t{1} << i;
    masks.quotes |= text[i] == '"' ? bit : 0;
    masks.ampersands |= text[i] == '&' ? bit : 0;
    masks.leading |= text[i] == leading ? bit : 0;
    masks.other |= text[i] == other ? bit : 0;
  }
#endif
  return masks;
}

}  // namespace

bool CsvReader::readLine(CsvRow& row) {
  // Most lines end within 64 bytes, found without a call.
  size_t lineFeed = std::string_view::npos;
  if (data_.size() - pos_ >= kMaskedLineSize) {
    lineFeed = lineFeedWithin64(data_.data() + pos_);
    if (lineFeed != std::string_view::npos) lineFeed += pos_;
  }
  if (lineFeed == std::string_view::npos) lineFeed = data_.find('\n', pos_);
  while (lineFeed == std::string_view::npos && file_ != nullptr && !readFailed_) {
    size_t had = data_.size() - pos_;
    if (available(had + 1) == had) return false;  // the last line, without a line end
    lineFeed = data_.find('\n', pos_ + had);
  }
  if (lineFeed == std::string_view::npos) return false;
  size_t end = lineFeed;
  if (end > pos_ && data_[end - 1] == '\r') --end;
  std::string_view line = data_.substr(pos_, end - pos_);

  // The lead usually exceeds the whole length of a line; count only when
  // it does not.
  int64_t lead =
      commaCount_ > semicolonCount_ ? commaCount_ - semicolonCount_ : semicolonCount_ - commaCount_;
  if (lead <= static_cast<int64_t>(line.size())) {
    int64_t separators = 0;
    for (char c : line) separators += (c == ',' || c == ';') ? 1 : 0;
    if (lead <= separators) return false;
  }
  const bool commaLeads = commaCount_ > semicolonCount_;
  const char leading = commaLeads ? ',' : ';';
  const char other = commaLeads ? ';' : ',';
  const uint8_t* kinds = commaLeads ? kCommaLeads.kinds : kSemicolonLeads.kinds;

  // The line is split in one pass. The byte after it (the CR or LF that
  // ends it) stops every cell, so cells need no check of the length per
  // byte. The other separator and '&' are noted where they are met.
  const char* text = line.data();
  const size_t size = line.size();
  int64_t leadingCount = 0;  // counted as the fields are split
  bool holdsOther = false;
  bool afterQuote = false;  // more than blanks after a closing quote
  // Most lines split at once; the cell loop takes the others.
  const bool splitAtOnce =
      size > 0 && size <= kMaskedLineSize &&
      splitPlainLine(text, size, data_.size() - pos_, leading, other, row, leadingCount);
  if (!splitAtOnce) row.clear();
  size_t at = 0;
  for (size_t index = 0; !splitAtOnce; ++index) {
    // Blanks are rare: one comparison rules out most bytes.
    while (at < size && static_cast<unsigned char>(text[at]) <= ' ' &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) {
      ++at;
    }
    if (at == size) {
      if (index == 0) return false;  // a blank line: skipped as tokens
      break;
    }
    if (text[at] != leading) {
      bool entity = false;
      std::string_view view;
      std::string* built = nullptr;  // a field made of several pieces
      if (text[at] == '"') {
        ++at;
        for (;;) {
          size_t from = at;
          while (at < size) {
            // Long texts are looked at sixteen bytes at a time, up to the
            // next quote.
            if (size - at >= 16) {
              const QuotedMasks masks = quotedMasks(text + at, leading, other);
              const uint32_t before =
                  masks.quotes == 0 ? 0xFFFF : (masks.quotes & (0u - masks.quotes)) - 1;
              entity |= (masks.ampersands & before) != 0;
              holdsOther |= (masks.other & before) != 0;
              leadingCount += countBits(masks.leading & before);
              if (masks.quotes == 0) {
                at += 16;
                continue;
              }
              at += static_cast<size_t>(std::countr_zero(masks.quotes));
              break;
            }
            if (text[at] == '"') break;
            entity |= text[at] == '&';
            holdsOther |= text[at] == other;
            leadingCount += text[at] == leading ? 1 : 0;
            ++at;
          }
          if (at == size) {
            row.clear();  // the quote closes on a later line
            return false;
          }
          std::string_view piece(text + from, at - from);
          ++at;
          const bool doubled = at < size && text[at] == '"';
          if (built == nullptr && !doubled) {
            view = piece;
            break;
          }
          if (built == nullptr) built = &row.startField(index);
          built->append(piece);
          if (doubled) {
            *built += '"';
            ++at;
            continue;
          }
          break;
        }
        while (at < size && text[at] != leading) {
          holdsOther |= text[at] == other;
          afterQuote |= text[at] != ' ' && text[at] != '\t' && text[at] != '\r';
          ++at;
        }
      } else {
        size_t from = at;
        for (;;) {
          const uint8_t kind = kinds[static_cast<unsigned char>(text[at])];
          if (kind == kPlainByte) {
            ++at;
          } else if (kind == kNotedByte) {
            entity |= text[at] == '&';
            holdsOther |= text[at] == other;
            ++at;
          } else if (at < size && text[at] != leading) {
            ++at;  // a CR within the line
          } else {
            break;
          }
        }
        view = std::string_view(text + from, at - from);
      }
      if (built != nullptr) {
        if (entity) {
          decodeEntitiesInto(*built, decoded_);
          built->swap(decoded_);
        }
      } else if (entity) {
        decodeEntitiesInto(view, row.startField(index));
      } else {
        row.setView(index, view);
      }
    }
    if (at == size) break;
    ++at;  // the separator
    ++leadingCount;
  }

  // The other separator counts where it starts a token (rare: only where a
  // line holds it).
  // It starts one where the byte before it, blanks passed over, is the
  // line's start, the leading separator, a quote or a CR.
  int64_t otherCount = 0;
  if (holdsOther) {
    for (size_t at = line.find(other); at != std::string_view::npos;
         at = line.find(other, at + 1)) {
      size_t before = at;
      while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t')) --before;
      if (before == 0) {
        ++otherCount;
        continue;
      }
      const char c = line[before - 1];
      otherCount += c == leading || c == '"' || c == '\r' ? 1 : 0;
    }
  }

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

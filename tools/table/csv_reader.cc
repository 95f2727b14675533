#include "tools/table/csv_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "tools/table/csv_table_format.h"

namespace {

// The file is read in pieces of this size.
constexpr size_t kPieceSize = size_t{1} << 20;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void CsvRow::makeRoom(size_t index) {
  if (index >= fields_.size()) fields_.resize(index + 1);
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

CsvReader::CsvReader(std::FILE* file) : file_(file) {}

CsvReader::CsvReader(std::string_view text) : data_(text) {}

size_t CsvReader::refill(size_t count) {
  if (readFailed_) return data_.size() - pos_;
  // Keep what is not consumed yet and read the next pieces behind it.
  size_t size = data_.size() - pos_;
  if (size > 0) std::memmove(buffer_.get(), buffer_.get() + pos_, size);
  pos_ = 0;
  while (size < count) {
    if (bufferCapacity_ - size < kPieceSize) {
      size_t capacity = std::max(2 * bufferCapacity_, size + kPieceSize);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (size > 0) std::memcpy(grown.get(), buffer_.get(), size);
      buffer_ = std::move(grown);
      bufferCapacity_ = capacity;
    }
    size_t got = std::fread(buffer_.get() + size, 1, kPieceSize, file_);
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
        // The closing quote: the rest of the field is ignored.
        while (type_ != CsvTokenType::kEnd && type_ != CsvTokenType::kLineEnd &&
               type_ != CsvTokenType::kSeparator) {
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
bool CsvReader::readLine(CsvRow& row) {
  size_t lineFeed = data_.find('\n', pos_);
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

  size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return false;  // a blank line: skipped as tokens

  // The separators as the token reader counts them: every leading one, and
  // the other one where it starts a token (rare: only where a line holds it).
  int64_t leadingCount = 0;  // counted below, as the fields are split
  int64_t otherCount = 0;
  if (line.find(other) != std::string_view::npos) {
    bool atTokenStart = true;
    for (char c : line) {
      if (c == leading || c == '"' || c == '\r') {
        atTokenStart = true;
      } else if (c == other) {
        otherCount += atTokenStart ? 1 : 0;
        atTokenStart = false;
      } else if (c != ' ' && c != '\t') {
        atTokenStart = false;
      }
    }
  }

  const char* text = line.data();
  const size_t size = line.size();
  const bool mayHoldEntity = line.find('&') != std::string_view::npos;
  size_t at = 0;
  for (size_t index = 0;; ++index) {
    // Blanks are rare: one comparison rules out most bytes.
    while (at < size && static_cast<unsigned char>(text[at]) <= ' ' &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) {
      ++at;
    }
    if (at == size) break;
    if (text[at] != leading) {
      bool entity = false;
      std::string_view view;
      std::string* built = nullptr;  // a field made of several pieces
      if (text[at] == '"') {
        ++at;
        for (;;) {
          size_t from = at;
          while (at < size && text[at] != '"') {
            entity |= text[at] == '&';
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
        while (at < size && text[at] != leading) ++at;
      } else {
        // Cells are short: a plain loop beats a search call.
        size_t from = at;
        while (at < size && text[at] != leading) ++at;
        view = std::string_view(text + from, at - from);
        entity = mayHoldEntity && view.find('&') != std::string_view::npos;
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

  if (commaLeads) {
    commaCount_ += leadingCount;
    semicolonCount_ += otherCount;
  } else {
    semicolonCount_ += leadingCount;
    commaCount_ += otherCount;
  }
  if (lineEndPending_) ++line_;
  rowLine_ = line_;
  pos_ = lineFeed + 1;
  lineEndPending_ = true;
  text_ = kLineFeed;
  type_ = CsvTokenType::kLineEnd;
  return true;
}

#include "tools/table/csv_reader.h"

#include <cstring>

#include "tools/table/csv_table_format.h"

namespace {

// The file is read in pieces of this size.
constexpr size_t kPieceSize = size_t{1} << 20;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void CsvRow::makeRoom(size_t index) {
  if (index >= fields_.size()) {
    fields_.resize(index + 1);
    present_.resize(index + 1, 0);
  }
  for (size_t i = count_; i < index; ++i) present_[i] = 0;
  if (index >= count_) count_ = index + 1;
}

void CsvRow::setField(size_t index, std::string_view text) {
  makeRoom(index);
  fields_[index].assign(text);
  present_[index] = 1;
}

void CsvRow::swapField(size_t index, std::string& text) {
  makeRoom(index);
  fields_[index].swap(text);
  present_[index] = 1;
}

bool CsvRow::empty() const {
  for (size_t i = 0; i < count_; ++i) {
    if (present_[i]) return false;
  }
  return true;
}

CsvReader::CsvReader(std::FILE* file) : file_(file) {}

CsvReader::CsvReader(std::string_view text) : data_(text) {}

size_t CsvReader::available(size_t count) {
  size_t have = data_.size() - pos_;
  if (have >= count || file_ == nullptr || readFailed_) return have;
  // Keep what is not consumed yet and read the next piece behind it.
  buffer_.erase(0, pos_);
  pos_ = 0;
  while (buffer_.size() < count) {
    size_t old = buffer_.size();
    buffer_.resize(old + kPieceSize);
    size_t got = std::fread(buffer_.data() + old, 1, kPieceSize, file_);
    buffer_.resize(old + got);
    if (got == 0) {
      if (std::ferror(file_)) readFailed_ = true;
      break;
    }
  }
  data_ = buffer_;
  return data_.size() - pos_;
}

void CsvReader::nextToken() {
  if (lineEndPending_) {
    ++line_;
    lineEndPending_ = false;
  }
  token_.clear();
  if (atStart_) {
    atStart_ = false;
    if (available(kByteOrderMark.size()) >= kByteOrderMark.size() &&
        data_.substr(pos_, kByteOrderMark.size()) == kByteOrderMark) {
      pos_ += kByteOrderMark.size();
    }
  }
  if (available(1) == 0) {
    type_ = CsvTokenType::kEnd;
    return;
  }
  char c = data_[pos_];
  switch (c) {
    case '\r':
      if (available(2) >= 2 && data_[pos_ + 1] == '\n') {
        pos_ += 2;
        token_ = "\n";
        type_ = CsvTokenType::kLineEnd;
        lineEndPending_ = true;
        return;
      }
      [[fallthrough]];
    case '\t':
    case ' ':
      ++pos_;
      token_ = c;
      type_ = CsvTokenType::kBlank;
      return;
    case '\n':
      ++pos_;
      token_ = "\n";
      type_ = CsvTokenType::kLineEnd;
      lineEndPending_ = true;
      return;
    case '"':
      ++pos_;
      token_ = "\"";
      type_ = CsvTokenType::kQuote;
      return;
    case ',':
    case ';': {
      int64_t& mine = c == ',' ? commaCount_ : semicolonCount_;
      int64_t other = c == ',' ? semicolonCount_ : commaCount_;
      ++mine;
      if (mine > other) {
        ++pos_;
        token_ = c;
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
  bool stopAtComma = commaCount_ >= semicolonCount_;
  bool stopAtSemicolon = semicolonCount_ >= commaCount_;
  type_ = CsvTokenType::kWord;
  for (;;) {
    size_t have = available(1);
    if (have == 0) return;
    const char* begin = data_.data() + pos_;
    const char* end = begin + have;
    const char* at = begin;
    while (at != end) {
      char b = *at;
      if (b == '\n' || b == '\r' || b == '"' || (b == ',' && stopAtComma) ||
          (b == ';' && stopAtSemicolon)) {
        break;
      }
      ++at;
    }
    token_.append(begin, at);
    pos_ += static_cast<size_t>(at - begin);
    if (at != end) return;
  }
}

bool CsvReader::readField(std::string& out) {
  while (type_ == CsvTokenType::kBlank) nextToken();
  if (type_ == CsvTokenType::kEnd || type_ == CsvTokenType::kLineEnd ||
      type_ == CsvTokenType::kSeparator) {
    return false;
  }
  raw_.clear();
  bool quoted = type_ == CsvTokenType::kQuote;
  if (quoted) nextToken();
  for (;;) {
    switch (type_) {
      case CsvTokenType::kEnd:
        break;
      case CsvTokenType::kLineEnd:
      case CsvTokenType::kSeparator:
        if (!quoted) break;
        raw_ += token_;
        nextToken();
        continue;
      case CsvTokenType::kQuote:
        if (!quoted) {
          raw_ += '"';
          nextToken();
          continue;
        }
        nextToken();
        if (type_ == CsvTokenType::kQuote) {
          raw_ += '"';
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
        raw_ += token_;
        nextToken();
        continue;
    }
    break;
  }
  if (raw_.find('&') == std::string::npos) {
    out.swap(raw_);
  } else {
    decodeEntitiesInto(raw_, out);
  }
  return true;
}

bool CsvReader::readRow(CsvRow& row) {
  row.clear();
  if (type_ == CsvTokenType::kEnd || type_ == CsvTokenType::kLineEnd) {
    nextToken();
    if (type_ == CsvTokenType::kEnd) return false;
  }
  while (type_ == CsvTokenType::kLineEnd || type_ == CsvTokenType::kBlank) nextToken();
  rowLine_ = line_;
  for (size_t index = 0;; ++index) {
    if (readField(field_)) row.swapField(index, field_);
    if (type_ == CsvTokenType::kLineEnd) break;
    nextToken();
    if (type_ == CsvTokenType::kLineEnd || type_ == CsvTokenType::kEnd) break;
  }
  if (type_ == CsvTokenType::kLineEnd) nextToken();
  return true;
}

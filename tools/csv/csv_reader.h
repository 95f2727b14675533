// Splits a CSV table into rows of fields, finding the separator while it
// reads: a comma or a semicolon, whichever it has met more often at the start
// of a token so far (both while the counts are equal). Fields may be quoted;
// inside quotes two double quotes stand for one and separators and line
// breaks belong to the field. Every field is decoded once for its entities
// (decodeEntities). A byte order mark at the start is skipped; lines end in
// LF or CR LF.
#ifndef TOOLS_CSV_CSV_READER_H_
#define TOOLS_CSV_CSV_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CsvTokenType { kEnd, kLineEnd, kBlank, kQuote, kSeparator, kWord };

// One row: fields by index, each present (possibly empty) or missing. A
// field is either the row's own text or a view of the reader's input or of
// its decoded cells, valid until the reader reads the next row.
class CsvRow {
 public:
  void clear() { count_ = 0; }
  // Stores `text` at `index`; fields between the last one stored and
  // `index` are missing.
  void setField(size_t index, std::string_view text);
  // Stores a view of `text` at `index`, which must stay valid while the row
  // is used.
  void setView(size_t index, std::string_view text) {
    Field& field = place(index);
    field.data = text.data();
    field.size = text.size();
    field.owned = false;
  }
  // Returns the field at `index`, present, owned and emptied, for the
  // caller to fill.
  std::string& startField(size_t index) {
    Field& field = place(index);
    field.owned = true;
    if (index >= owned_.size()) owned_.resize(index + 1);
    owned_[index].clear();
    return owned_[index];
  }
  // Takes the content of `text` (which gets the old content of the field).
  void swapField(size_t index, std::string& text);
  // The text at `index`, or nothing when the field is missing or `index` is
  // outside the row.
  std::optional<std::string_view> fieldView(size_t index) const {
    if (index >= count_ || !fields_[index].present) return std::nullopt;
    const Field& field = fields_[index];
    return field.owned ? std::string_view(owned_[index]) : std::string_view(field.data, field.size);
  }
  // The same as a string of the row (a view is copied into it), or null.
  const std::string* fieldText(size_t index) const;
  // The number of fields up to the last one stored.
  size_t size() const { return count_; }
  // Whether no field of the row is present.
  bool empty() const;

 private:
  struct Field {
    const char* data = nullptr;  // a view's text, unless owned
    size_t size = 0;
    bool present = false;
    bool owned = false;  // the text is owned_[index]
  };

  // The field at `index`, made present; the ones between the last one
  // stored and it missing.
  Field& place(size_t index) {
    if (index == count_ && index < room_) {
      count_ = index + 1;
    } else {
      makeRoom(index);
    }
    fields_[index].present = true;
    return fields_[index];
  }
  void makeRoom(size_t index);

  std::vector<Field> fields_;
  size_t room_ = 0;  // fields_.size(), kept at hand
  // Owned texts by index; a deque, so that growing it moves none of them.
  mutable std::deque<std::string> owned_;
  size_t count_ = 0;
};

class CsvReader {
 public:
  // The size of the pieces in which a file is read: small enough to stay in
  // the cache, as the buffer is read again and again.
  static constexpr size_t kPieceSize = size_t{64} << 10;

  // Reads the table from `file`, which the caller opened and closes,
  // `pieceSize` bytes at a time (at least 1): tests and fuzz targets pass
  // small sizes, so that fields and line ends fall across pieces; the rows
  // never depend on the size.
  explicit CsvReader(std::FILE* file, size_t pieceSize = kPieceSize);
  // Reads the table held in `text`, which must outlive the reader.
  explicit CsvReader(std::string_view text);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the next row into `row`, skipping empty and blank lines before it.
  // A separator right before the line end adds no field. Returns false at
  // the end of the table.
  bool readRow(CsvRow& row);

  // The line on which the row last read begins (from 1).
  int64_t rowLine() const { return rowLine_; }
  // Whether the row last read holds more than blanks after the closing
  // quote of a field, up to the next separator or line end. That text is
  // not part of any field, so the row's cells are not what the table meant:
  // a stray quote has joined rows, or the cells are split by something that
  // is neither ',' nor ';'.
  bool textAfterQuote() const { return textAfterQuote_; }
  // The line of the row in which a quoted field opened that the end of the
  // table closed, or 0 when there is none; readRow returns false for that
  // row.
  int64_t unclosedQuoteLine() const { return unclosedQuoteLine_; }
  // Whether the table's lines end in bare CRs: outside quotes, its first
  // line holds a CR without an LF after it, followed by more than blanks
  // (known once the first row was read), or a later line holds a bare CR
  // followed, up to the next separator, by an event word ("Note",
  // "\"Text\"", ...), which starts a row there (known once the row that
  // holds it was read, which ends at that CR). Such a table reads as one
  // row; any other bare CR belongs to its cell.
  bool linesEndWithCrOnly() const { return crOnlyLines_; }
  // Whether reading the file failed (readRow then ended early).
  bool readFailed() const { return readFailed_; }

  // Whether a row on one line may be taken at once rather than token by
  // token; the result is the same either way (tests compare the two).
  bool wholeLines = true;

  // The token reader, for tests: advances to the next token.
  void nextToken();
  CsvTokenType tokenType() const { return type_; }
  // The text of the current token (the character of a separator); valid
  // until the next call of nextToken.
  std::string_view token() const { return text_; }

 private:
  // Makes at least `count` bytes available from pos_ when the input has
  // them; returns the number available.
  size_t available(size_t count) {
    size_t have = data_.size() - pos_;
    return have >= count || file_ == nullptr ? have : refill(count);
  }
  size_t refill(size_t count);
  // Reads the row on the line at pos_ at once when that gives what the
  // token reader would give; returns false, having consumed nothing, when
  // the tokens must decide.
  bool readLine(CsvRow& row);
  // Reads the next field into `out`; returns false for an empty field (one
  // that holds no token at all).
  bool readField(std::string& out);
  // Whether the first line, from pos_ on, ends in a bare CR (see
  // linesEndWithCrOnly).
  bool firstLineEndsInBareCr();
  // Notes a table whose lines end in bare CRs (see linesEndWithCrOnly) at
  // the CR at pos_, outside quotes, from the bytes that follow it.
  void noteBareCr();
  // The same for the CR at line[at] of a line read whole, `leading` being
  // the separator in force.
  void noteBareCrAt(std::string_view line, size_t at, char leading);

  std::FILE* file_ = nullptr;
  size_t pieceSize_ = kPieceSize;
  // Bytes read from the file, from pos_ on not yet consumed; not zeroed
  // before the file's bytes fill it.
  std::unique_ptr<char[]> buffer_;
  size_t bufferCapacity_ = 0;
  std::string_view data_;  // the window: the buffer's bytes or the caller's text
  size_t pos_ = 0;
  bool atStart_ = true;
  bool readFailed_ = false;

  std::string_view text_;  // the current token: into the window, or token_
  std::string token_;      // a word that runs over the end of the window
  CsvTokenType type_ = CsvTokenType::kBlank;
  int64_t commaCount_ = 0;
  int64_t semicolonCount_ = 0;
  int64_t line_ = 1;
  int64_t rowLine_ = 0;
  bool lineEndPending_ = false;
  bool textAfterQuote_ = false;
  int64_t unclosedQuoteLine_ = 0;
  bool crOnlyLines_ = false;
  bool inQuotes_ = false;  // the token reader is within a quoted field
  // Whether the row that showed the lines to end in bare CRs was given:
  // readRow gives none after it.
  bool crOnlyRowGiven_ = false;
  std::string field_;
  std::string decoded_;
  // The decoded cells of the row last read by readLine, which the row
  // views.
  std::unique_ptr<char[]> cells_;
  size_t cellsCapacity_ = 0;
  std::vector<uint16_t> ampersands_;  // where a quoted text's '&'s stand
};

#endif  // TOOLS_CSV_CSV_READER_H_

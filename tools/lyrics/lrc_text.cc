#include "tools/lyrics/lrc_text.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include "kit/files.h"
#include "kit/numbers.h"
#include "kit/strings.h"
#include "kit/text_message.h"

namespace {

constexpr int64_t kMaxMs = std::numeric_limits<int32_t>::max();
constexpr uint64_t kFieldLimit = std::numeric_limits<uint32_t>::max();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

bool digitAt(std::string_view text, size_t position) {
  return position < text.size() && isAsciiDigit(static_cast<unsigned char>(text[position]));
}

// Reads the run of digits at `position`, saturating at kFieldLimit; counts
// its digits.
uint64_t readDigits(std::string_view text, size_t& position, int& digits) {
  uint64_t value = 0;
  digits = 0;
  while (digitAt(text, position)) {
    value = std::min(kFieldLimit, value * 10 + static_cast<uint64_t>(text[position] - '0'));
    ++position;
    ++digits;
  }
  return value;
}

// The first three digits of a fraction in milliseconds: ".5" is 500.
uint64_t fractionMs(std::string_view text, size_t start, int digits) {
  uint64_t ms = 0;
  for (int i = 0; i < 3; ++i) {
    ms *= 10;
    if (i < digits) ms += static_cast<uint64_t>(text[start + i] - '0');
  }
  return ms;
}

// Whether a "[time]" or "<time>" tag begins at `position` (`open` is its
// first byte); on success sets its time and the position behind it.
bool tagAt(std::string_view text, size_t position, char open, char close, int32_t& ms,
           size_t& end) {
  if (position >= text.size() || text[position] != open) return false;
  size_t cursor = position + 1;
  if (!parseLrcTime(text, cursor, ms)) return false;
  if (cursor >= text.size() || text[cursor] != close) return false;
  end = cursor + 1;
  return true;
}

bool lineTagAt(std::string_view text, size_t position, int32_t& ms, size_t& end) {
  return tagAt(text, position, '[', ']', ms, end);
}

bool wordTagAt(std::string_view text, size_t position, int32_t& ms, size_t& end) {
  return tagAt(text, position, '<', '>', ms, end);
}

bool anyTagAt(std::string_view text, size_t position) {
  int32_t ms = 0;
  size_t end = 0;
  return lineTagAt(text, position, ms, end) || wordTagAt(text, position, ms, end);
}

// Finds the next ']' of one line for positions that only grow, so that a
// line full of '[' is still read in one pass.
class CloseFinder {
 public:
  explicit CloseFinder(const std::string& line) : line_(line) {}
  size_t after(size_t position) {
    if (!searched_ || (found_ != std::string::npos && found_ <= position)) {
      found_ = line_.find(']', position + 1);
      searched_ = true;
    }
    return found_;
  }

 private:
  const std::string& line_;
  size_t found_ = std::string::npos;
  bool searched_ = false;
};

// A header tag ("[" and an ASCII byte that is no digit) with its closing
// "]"; sets the position behind it. An "[offset:N]" tag sets `offset`.
bool headerTagAt(const std::string& line, size_t position, CloseFinder& closes, int32_t& offset,
                 size_t& end) {
  if (line[position] != '[' || position + 1 >= line.size()) return false;
  const auto next = static_cast<unsigned char>(line[position + 1]);
  if (next >= 0x80 || isAsciiDigit(next)) return false;
  const size_t close = closes.after(position);
  if (close == std::string::npos) return false;
  constexpr std::string_view kOffset = "offset:";
  if (std::string_view(line).substr(position + 1).starts_with(kOffset)) {
    const char* cursor = line.c_str() + position + 1 + kOffset.size();
    const int sign = readSign(cursor);
    int32_t value = 0;
    if (parseUnsigned(cursor, value)) offset = sign < 0 ? -value : value;
  }
  end = close + 1;
  return true;
}

// Appends the segments of one element's text to the writer's output.
struct LrcWriter {
  std::string out;
  size_t column = 0;
  std::string previousTag;
  bool linesOnly = false;

  void write(const LyricElement& element) {
    const std::string tag =
        element.time >= 0 ? formatLrcTime(static_cast<uint32_t>(element.time)) : std::string();
    const std::string_view text(element.text.c_str());  // up to the first NUL
    if (text.empty()) {
      if (column == 0 && !tag.empty()) out += "[" + tag + "]" + kLineEnd;
    } else {
      size_t position = 0;
      while (position < text.size()) {
        size_t breakAt = position;
        while (breakAt < text.size() && !isLineBreak(text[breakAt])) ++breakAt;
        size_t next = breakAt;
        while (next < text.size() && text[next] == '\r') ++next;
        if (next < text.size() && text[next] == '\n') ++next;
        writeSegment(tag, text.substr(position, breakAt - position), next > breakAt);
        position = next;
      }
    }
    previousTag = tag;
  }

  void writeSegment(const std::string& tag, std::string_view characters, bool lineBreak) {
    if (column == 0) {
      if (!tag.empty()) out += "[" + tag + "]";
    } else if (!linesOnly && !tag.empty() && (!characters.empty() || tag != previousTag)) {
      out += "<" + tag + ">";
    }
    out += characters;
    column += characters.size();
    if (lineBreak) {
      out += kLineEnd;
      column = 0;
    }
  }
};

// Ends the last element of `list` as a line unless it ends with one.
void endLastLine(LyricElementList& list) {
  if (list.empty()) return;
  const std::string& text = list.back().text;
  if (text.empty() || !isLineBreak(text.back())) list.back().endLine();
}

}  // namespace

std::string formatLrcTime(uint32_t ms) {
  uint64_t seconds = ms / 1000;
  uint64_t hundredths = (ms % 1000 + 5) / 10;
  uint64_t minutes = seconds / 60;
  seconds %= 60;
  if (hundredths == 100) {
    hundredths = 0;
    ++seconds;
    if (seconds == 60) {
      seconds = 0;
      ++minutes;
    }
  }
  char text[40];
  std::snprintf(text, sizeof text, "%02lu:%02d.%02d", static_cast<unsigned long>(minutes),
                static_cast<int>(seconds), static_cast<int>(hundredths));
  return text;
}

bool parseLrcTime(std::string_view text, size_t& position, int32_t& ms) {
  size_t cursor = position;
  uint64_t fields[3] = {0, 0, 0};
  int count = 0;
  bool colonTaken = false;
  bool dotTaken = false;
  bool fractionRead = false;  // the last field read followed a '.'
  size_t fractionStart = 0;
  int fractionDigits = 0;
  bool afterDot = false;
  while (count < 3 && digitAt(text, cursor)) {
    const size_t start = cursor;
    int digits = 0;
    fields[count++] = readDigits(text, cursor, digits);
    fractionRead = afterDot;
    if (afterDot) {
      fractionStart = start;
      fractionDigits = digits;
    }
    afterDot = false;
    if (count == 3 || cursor >= text.size()) break;
    if (text[cursor] == ':' && !colonTaken && !dotTaken) {
      colonTaken = true;
      ++cursor;
    } else if (text[cursor] == '.') {
      dotTaken = afterDot = true;
      ++cursor;
    } else {
      break;
    }
  }
  if (count == 0) return false;

  uint64_t minutes = 0;
  uint64_t seconds = 0;
  uint64_t fraction = 0;
  if (fractionRead) {
    fraction = fractionMs(text, fractionStart, fractionDigits);
    seconds = count >= 2 ? fields[count - 2] : 0;
    minutes = count >= 3 ? fields[count - 3] : 0;
  } else {
    // No fraction (a last '.' without digits after it brings none): the
    // fields read are seconds and, before them, minutes.
    seconds = fields[count - 1];
    minutes = count >= 2 ? fields[count - 2] : 0;
  }
  const uint64_t total = (minutes * 60 + seconds) * 1000 + fraction;
  if (total > static_cast<uint64_t>(kMaxMs)) return false;
  ms = static_cast<int32_t>(total);
  position = cursor;
  return true;
}

std::string writeLrcText(const LyricElementList& list, bool linesOnly) {
  LrcWriter writer;
  writer.linesOnly = linesOnly;
  for (size_t i = 0; i < list.size(); ++i) writer.write(list[i]);
  writer.out += kLineEnd;
  return std::move(writer.out);
}

std::string stripWordTags(std::string_view line) {
  const std::string text(line);  // zero-terminated for the number reader
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    if (text[position] == '<') {
      const char* cursor = text.c_str() + position + 1;
      int32_t value = 0;
      bool tag = parseUnsigned(cursor, value);
      if (tag && *cursor == ':') tag = parseUnsigned(++cursor, value);
      if (tag && *cursor == '.') tag = parseUnsigned(++cursor, value);
      if (tag && *cursor == '>') {
        position = static_cast<size_t>(cursor + 1 - text.c_str());
        continue;
      }
    }
    out += text[position++];
  }
  return out;
}

bool parseLrcLines(const std::vector<std::string>& lines, LyricElementList& list,
                   std::string& errorText) {
  list.clear();
  errorText.clear();
  int32_t offset = 0;
  int32_t nextIndex = 0;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    // A new input line ends the element before it, tagged or not.
    endLastLine(list);
    int32_t lineTime = -1;
    size_t position = 0;
    CloseFinder closes(line);
    while (position < line.size()) {
      int32_t tagMs = 0;
      size_t end = 0;
      if (headerTagAt(line, position, closes, offset, end)) {
        position = end;
        continue;
      }
      if (lineTagAt(line, position, tagMs, end)) {
        endLastLine(list);
        const int64_t moved = std::clamp<int64_t>(int64_t{tagMs} + offset, 0, kMaxMs);
        lineTime = std::max(lineTime, static_cast<int32_t>(moved));
        position = end;
      } else if (wordTagAt(line, position, tagMs, end)) {
        lineTime = std::max(lineTime, tagMs);
        position = end;
      }
      // Text up to the line's end, a line break or the next tag (the byte at
      // `position` begins no tag), with the line break itself: a run of CRs
      // and at most one LF. An empty text still makes an element.
      size_t textEnd = position;
      while (textEnd < line.size() && !isLineBreak(line[textEnd]) && !anyTagAt(line, textEnd))
        ++textEnd;
      while (textEnd < line.size() && line[textEnd] == '\r') ++textEnd;
      if (textEnd < line.size() && line[textEnd] == '\n') ++textEnd;
      list.add(std::make_unique<LyricElement>(lineTime, line.substr(position, textEnd - position),
                                              nextIndex++));
      position = textEnd;
    }
  }
  return true;
}

bool readLrcFile(const std::string& path, LyricElementList& list, std::string& errorText) {
  std::vector<std::string> lines;
  std::string readError;
  std::string reason;
  if (!readTextLines(lines, path, readError, &reason)) {
    errorText = TextMessage("error reading file", kLyricsDomain).textWithSuffix(": ") + path;
    if (!reason.empty()) errorText += ": " + reason;
    return false;
  }
  if (!lines.empty() && lines[0].starts_with("\xEF\xBB\xBF")) lines[0].erase(0, 3);
  for (std::string& line : lines) line = stripWordTags(line);
  return parseLrcLines(lines, list, errorText);
}

#include "kit/strings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kit/byte_runs.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string upperCopy(std::string_view text) {
  std::string copy(text);
  toUpperInPlace(copy);
  return copy;
}

// The Windows-1252 letters ä ö ü ß Ä Ö Ü, which escaped texts keep as bytes.
bool isKeptHighLetter(unsigned char c) {
  return c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xDF || c == 0xC4 || c == 0xD6 || c == 0xDC;
}

constexpr int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isHexDigit(unsigned char c) { return hexValue(c) >= 0; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string toDecimal(int32_t value) { return std::to_string(value); }

std::string toHex(int32_t value, int32_t width) {
  if (width <= 0) {
    if (value < 0) {
      width = 8;
    } else if (value <= 0xFF) {
      width = 2;
    } else if (value <= 0xFFFF) {
      width = 4;
    } else {
      width = 8;
    }
  }
  uint32_t bits = static_cast<uint32_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), kHexDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  return zeroPad(digits, width);
}

std::string bytesToHex(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string zeroPad(std::string_view text, int width) {
  std::string padded;
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    padded.assign(static_cast<size_t>(width) - text.size(), '0');
  }
  padded += text;
  return padded;
}

std::string padRightTo10(std::string_view text) {
  std::string padded(text);
  if (padded.size() < 10) padded.resize(10, ' ');
  return padded;
}

std::string midText(std::string_view text, int start, int count) {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= text.size()) return "";
  std::string_view rest = text.substr(static_cast<size_t>(start));
  if (count < 0 || static_cast<size_t>(count) > rest.size()) return std::string(rest);
  return std::string(rest.substr(0, static_cast<size_t>(count)));
}

std::string leftText(std::string_view text, int count) { return midText(text, 0, count); }

std::string rightText(std::string_view text, int count) {
  if (count <= 0) return "";
  if (static_cast<size_t>(count) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - static_cast<size_t>(count)));
}

std::string beforeLast(std::string_view text, std::string_view separator) {
  size_t at = text.rfind(separator);
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  if (text.empty() || prefix.empty() || text.size() < prefix.size()) return false;
  return text.substr(0, prefix.size()) == prefix;
}

std::string charToString(char c) { return std::string(1, c); }

std::string stringFromCText(const char* text) { return text == nullptr ? "" : text; }

std::string stringFromBuffer(const char* buffer, size_t n) {
  if (buffer == nullptr) return "";
  const void* nul = std::memchr(buffer, '\0', n);
  size_t length = nul == nullptr ? n : static_cast<size_t>(static_cast<const char*>(nul) - buffer);
  return std::string(buffer, length);
}

const char* cTextOf(const std::string& text) { return text.c_str(); }

void trim(std::string& text, bool left, bool right) {
  if (right) {
    size_t end = text.size();
    while (end > 0 && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    text.erase(end);
  }
  if (left) {
    size_t begin = 0;
    while (begin < text.size() && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
    text.erase(0, begin);
  }
}

void toLowerInPlace(std::string& text) {
  for (char& c : text) c = asciiLower(c);
}

void toUpperInPlace(std::string& text) {
  for (char& c : text) c = asciiUpper(c);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool equalsNoCaseAscii(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    if (asciiLower(*a) != asciiLower(*b)) return false;
    if (*a == '\0') return true;
  }
}

bool isNotNo(std::string_view text) { return text != "no"; }

int findNoCase(std::string_view needle, std::string_view haystack, int start) {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= haystack.size()) return -1;
  size_t at = upperCopy(haystack).find(upperCopy(needle), static_cast<size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

bool containsNoCase(std::string_view needle, std::string_view haystack) {
  return findNoCase(needle, haystack, 0) >= 0;
}

const char* findTextNoCase(const char* text, const char* needle) {
  if (text == nullptr || needle == nullptr || *text == '\0' || *needle == '\0') return nullptr;
  for (const char* at = text; *at != '\0'; ++at) {
    size_t i = 0;
    while (needle[i] != '\0' && at[i] != '\0' && asciiLower(at[i]) == asciiLower(needle[i])) ++i;
    if (needle[i] == '\0') return at;
    if (at[i] == '\0') return nullptr;  // the rest of the text is shorter than the needle
  }
  return nullptr;
}

int indexOfNoCase(const std::vector<std::string>& list, std::string_view text) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (equalsNoCase(list[i], text)) return static_cast<int>(i);
  }
  return -1;
}

const char* skipWordChars(const char* cursor, const char* extra) {
  if (cursor == nullptr) return nullptr;
  while (*cursor != '\0') {
    unsigned char c = static_cast<unsigned char>(*cursor);
    if (!isAsciiLetter(c) && !isAsciiDigit(c) &&
        (extra == nullptr || std::strchr(extra, c) == nullptr)) {
      break;
    }
    ++cursor;
  }
  return cursor;
}

void split(std::string_view text, std::string_view separator, std::vector<std::string>& pieces) {
  pieces.clear();
  if (text.empty()) return;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return;
  }
  size_t begin = 0;
  for (;;) {
    size_t at = text.find(separator, begin);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(text.substr(begin, at - begin));
    begin = at + separator.size();
  }
  pieces.emplace_back(text.substr(begin));
}

bool splitAtFirst(std::string_view text, std::string_view separator, std::string& left,
                  std::string& right) {
  left.clear();
  right.clear();
  size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  left = text.substr(0, at);
  right = text.substr(at + separator.size());
  return true;
}

void splitTokens(std::vector<std::string>& tokens, std::string_view text,
                 std::string_view separators) {
  tokens.clear();
  if (separators.empty()) separators = ",;: \t\r\n";
  bool isSeparator[256] = {};
  for (char c : separators) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) isSeparator[byte] = true;
  }
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator[static_cast<unsigned char>(text[i])]) ++i;
    size_t begin = i;
    while (i < text.size() && !isSeparator[static_cast<unsigned char>(text[i])]) ++i;
    if (i > begin) tokens.emplace_back(text.substr(begin, i - begin));
  }
}

std::string replaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  if (find.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  size_t begin = 0;
  for (;;) {
    size_t at = text.find(find, begin);
    if (at == std::string_view::npos) break;
    result.append(text.substr(begin, at - begin));
    result.append(replacement);
    begin = at + find.size();
  }
  result.append(text.substr(begin));
  return result;
}

namespace {

// Appends the escaped form of one byte of a text, as escapeText writes it.
void appendEscapedByte(std::string& result, char c, std::string_view extra) {
  unsigned char byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\0':
      result += "\\0";
      return;
    case '\t':
      result += "\\t";
      return;
    case '\n':
      result += "\\n";
      return;
    case '\r':
      result += "\\r";
      return;
    case '"':
    case '\'':
    case '\\':
      result += '\\';
      result += c;
      return;
    default:
      break;
  }
  bool plain = (byte >= 0x20 && byte <= 0x7E) || isKeptHighLetter(byte) || isBlank(byte);
  if (plain && extra.find(c) == std::string_view::npos) {
    result += c;
  } else {
    result += "\\x";
    result += kHexDigits[byte >> 4];
    result += kHexDigits[byte & 0xF];
  }
}

// Whether escapeText writes a byte as it is (unless `extra` names it).
const std::array<bool, 256>& bytesKeptAsTheyAre() {
  static const std::array<bool, 256> kept = [] {
    std::array<bool, 256> table{};
    for (int value = 0; value < 256; ++value) {
      const auto byte = static_cast<unsigned char>(value);
      std::string written;
      appendEscapedByte(written, static_cast<char>(byte), {});
      table[byte] = written.size() == 1;
    }
    return table;
  }();
  return kept;
}

}  // namespace

std::string escapeText(std::string_view text, std::string_view extra) {
  const std::array<bool, 256>& kept = bytesKeptAsTheyAre();
  std::string result;
  result.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // A run of bytes written as they are goes in at once.
    size_t end = at;
    while (end < text.size() && kept[static_cast<unsigned char>(text[end])] &&
           (extra.empty() || extra.find(text[end]) == std::string_view::npos)) {
      ++end;
    }
    result.append(text.data() + at, end - at);
    if (end == text.size()) break;
    appendEscapedByte(result, text[end], extra);
    at = end + 1;
  }
  return result;
}

std::string escapeControlBytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      static constexpr char kHexDigits[] = "0123456789ABCDEF";
      escaped += "\\x";
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0xF];
    }
  }
  return escaped;
}

namespace {

// The byte that the escape of backslash and `letter` stands for, or -1 for
// none of the one-letter escapes.
constexpr int oneLetterEscape(char letter) {
  switch (letter) {
    case '"':
    case '\'':
    case '\\':
      return static_cast<unsigned char>(letter);
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '0':
      return 0;
    default:
      return -1;
  }
}

// What the byte after a backslash makes of the escape, and the value of
// each hex digit, for every byte.
struct EscapeTable {
  static constexpr int16_t kHex = -2;
  constexpr EscapeTable() {
    for (int byte = 0; byte < 256; ++byte) {
      byteOf[byte] = static_cast<int16_t>(oneLetterEscape(static_cast<char>(byte)));
      hexOf[byte] = static_cast<int8_t>(hexValue(static_cast<unsigned char>(byte)));
    }
    byteOf[static_cast<unsigned char>('x')] = kHex;
    byteOf[static_cast<unsigned char>('X')] = kHex;
  }
  int16_t byteOf[256] = {};  // the byte a one-letter escape stands for, -1 for none
  int8_t hexOf[256] = {};    // -1 for no hex digit
};
constexpr EscapeTable kEscapeTable;

// Reads the escape whose backslash stands at `i` in `text`, line feeds left
// out where `dropLineFeeds` says so: writes its byte (or the backslash, when
// it starts no escape) at `out` and returns where reading goes on.
size_t readEscape(std::string_view text, size_t i, char* out, bool dropLineFeeds) {
  // The up to three bytes that follow the backslash, and where each ends.
  char next[3] = {};
  size_t after[3] = {};
  size_t count = 0;
  for (size_t at = i + 1; count < 3 && at < text.size(); ++at) {
    if (dropLineFeeds && text[at] == '\n') continue;
    next[count] = text[at];
    after[count++] = at + 1;
  }
  if (count > 0) {
    const int byte = oneLetterEscape(next[0]);
    if (byte >= 0) {
      *out = static_cast<char>(byte);
      return after[0];
    }
    if ((next[0] == 'x' || next[0] == 'X') && count == 3) {
      const int high = hexValue(static_cast<unsigned char>(next[1]));
      const int low = hexValue(static_cast<unsigned char>(next[2]));
      if (high >= 0 && low >= 0) {
        *out = static_cast<char>(high * 16 + low);
        return after[2];
      }
    }
  }
  // Not an escape: the backslash stays and the next byte is read normally.
  *out = '\\';
  return i + 1;
}

#if defined(__SSE2__)
// Decodes from `at`, where a backslash or `other` (a line feed left out)
// stands, for as long as at least kStopsMargin bytes follow each stop, and
// returns where the bytes not yet written begin (a stop, or text.size()
// when no stop follows, or the bytes after an escape near the end).
//
// Where the next stop lies never waits on what an escape stands for: a hex
// escape's digits are never a stop, so after any escape that reads whole
// the next stop is searched from the third byte on, while its value and
// length go to the output beside. The bytes after an escape are copied
// sixteen at a time before their length is known.
constexpr size_t kStopsMargin = 36;

// Copies the `length` bytes at `from` to `to`, the first 32 of which have
// been copied already. With `roomAfter`, up to fifteen bytes after them may
// be read and written too.
inline void copyLongRun(const char* from, char* to, size_t length, bool roomAfter) {
  if (!roomAfter) {
    std::memcpy(to + 32, from + 32, length - 32);
    return;
  }
  for (size_t at = 32; at < length; at += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
  }
}

size_t decodeStops(std::string_view text, size_t at, char*& out, char other) {
  const char* const bytes = text.data();
  const size_t size = text.size();
  const __m128i backslashes = _mm_set1_epi8('\\');
  const __m128i others = _mm_set1_epi8(other);
  char* to = out;
  while (at + kStopsMargin <= size) {
    size_t runStart = at + 1;  // a line feed left out
    size_t searchFrom = at + 1;
    if (bytes[at] == '\\') {
      const int escape = kEscapeTable.byteOf[static_cast<unsigned char>(bytes[at + 1])];
      const int high = kEscapeTable.hexOf[static_cast<unsigned char>(bytes[at + 2])];
      const int low = kEscapeTable.hexOf[static_cast<unsigned char>(bytes[at + 3])];
      // Told apart without a branch: which kind comes next is as good as
      // random in a text, and a wrong guess would cost more than both.
      // `told` is below 0 just when the escape does not read whole: no
      // escape letter, or a hex escape without two hex digits.
      const int hexMask = -static_cast<int>(escape == EscapeTable::kHex);
      const int told = (escape & ~hexMask) | ((high | low) & hexMask);
      if (__builtin_expect(told >= 0, 1)) {
        const int value = (escape & ~hexMask) | ((high * 16 + low) & hexMask);
        const int hex = hexMask & 1;
        *to++ = static_cast<char>(value);
        runStart = at + 2 + 2 * static_cast<size_t>(hex);
        searchFrom = at + 2;
      } else {
        runStart = searchFrom = readEscape(text, at, to++, other == '\n');
        if (runStart + 32 > size) {
          at = runStart;
          break;
        }
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + runStart)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + runStart + 16)));
    const __m128i ahead = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + searchFrom));
    const __m128i further =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + searchFrom + 16));
    const unsigned found =
        static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(ahead, backslashes), _mm_cmpeq_epi8(ahead, others)))) |
        static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(further, backslashes), _mm_cmpeq_epi8(further, others))))
            << 16;
    size_t next = 0;
    if (found != 0) {
      next = searchFrom + static_cast<size_t>(__builtin_ctz(found));
    } else {
      next = findEither(text, searchFrom + 32, '\\', other);
      if (next == std::string_view::npos) next = size;
    }
    const size_t length = next - runStart;
    if (length > 32) copyLongRun(bytes + runStart, to, length, next + 16 <= size);
    to += length;
    at = next;
  }
  out = to;
  return at;
}
#endif

}  // namespace

size_t unescapeTextTo(std::string_view text, char* out, bool dropLineFeeds) {
  char* const first = out;
  const char other = dropLineFeeds ? '\n' : '\\';
  size_t i = 0;
  while (i < text.size()) {
    // The bytes up to the next backslash (or line feed left out) stand for
    // themselves.
    const size_t run = copyUpTo(text.substr(i), out, '\\', other);
    out += run;
    i += run;
    if (i == text.size()) break;
#if defined(__SSE2__)
    // Long texts go from stop to stop sixteen bytes ahead; the last bytes
    // of a text, and every text without SSE2, one run at a time.
    if (i + kStopsMargin <= text.size()) {
      i = decodeStops(text, i, out, other);
      continue;
    }
#endif
    if (text[i] == '\n') {
      ++i;
      continue;
    }
    // Most escapes are whole on their line and read in place, told by
    // table rather than by a branch per kind; one with a line feed among
    // its bytes (never an escape letter or a hex digit) is gathered first.
    if (i + 3 < text.size()) {
      const int escape = kEscapeTable.byteOf[static_cast<unsigned char>(text[i + 1])];
      const int high = kEscapeTable.hexOf[static_cast<unsigned char>(text[i + 2])];
      const int low = kEscapeTable.hexOf[static_cast<unsigned char>(text[i + 3])];
      const bool oneLetter = escape >= 0;
      if (oneLetter || (escape == EscapeTable::kHex && (high | low) >= 0)) {
        *out++ = static_cast<char>(oneLetter ? escape : high * 16 + low);
        i += oneLetter ? 2 : 4;
        continue;
      }
    }
    i = readEscape(text, i, out++, dropLineFeeds);
  }
  return static_cast<size_t>(out - first);
}

std::string unescapeText(std::string_view text) {
  // The text only ever shrinks: the bytes go straight to their place in a
  // string of its size, which is cut to the bytes written.
  std::string result(text.size(), '\0');
  result.resize(unescapeTextTo(text, result.data(), false));
  return result;
}

std::string normaliseLineEnds(std::string_view text, std::string_view lineEnd) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      result.append(lineEnd);
    } else if (c == '\n') {
      result.append(lineEnd);
    } else {
      result += c;
    }
  }
  return result;
}

bool nextLine(std::string_view text, std::string& line, size_t& position) {
  if (position >= text.size()) return false;
  size_t end = text.find('\n', position);
  end = end == std::string_view::npos ? text.size() : end + 1;
  line.assign(text.substr(position, end - position));
  position = end;
  return true;
}

void splitLines(std::string_view text, std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  size_t position = 0;
  while (nextLine(text, line, position)) lines.push_back(line);
}

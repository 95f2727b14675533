#include "tools/notelist/note_list_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kit/byte_runs.h"
#include "kit/strings.h"

namespace {

constexpr std::array<NoteListKind, 15> kKinds = {{
    {"Header", 'H'},
    {"Text", 't'},
    {"Bar", 'B'},
    {"Tempo", 'T'},
    {"EndTrk", 'E'},
    {"Control", 'C'},
    {"Program", 'P'},
    {"Aftertouch", 'a'},
    {"Pitch", 'p'},
    {"Note", 'N'},
    {"Meta", 'M'},
    {"Sysex", 'x'},
    {"Key", 'k'},
    {"Polyaftertouch", 'A'},
    {"Realtime", 'R'},
}};

bool needsEscape(unsigned char c) {
  return c < 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '~';
}

}  // namespace

std::span<const NoteListKind> noteListKinds() { return kKinds; }

const NoteListKind* findNamedKind(std::string_view word) {
  if (word.empty()) return nullptr;
  // The first letter rules out most kinds before a whole comparison.
  const char first = asciiLower(word[0]);
  for (const NoteListKind& kind : kKinds) {
    if (asciiLower(kind.name[0]) == first && word.size() >= kind.name.size() &&
        equalsNoCase(word.substr(0, kind.name.size()), kind.name)) {
      return &kind;
    }
  }
  return nullptr;
}

void appendColumnHeaderLine(std::string& out, bool units, bool time) {
  out += "Cmd";
  if (units) out += "\tUnit";
  if (time) out += "\tAt";
  out += "\tTrack\tChannel\tParams";
  out += kLineEnd;
}

void appendEscapedText(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!needsEscape(byte)) {
      out += c;
      continue;
    }
    const char escaped[4] = {'~', static_cast<char>('0' + byte / 100),
                             static_cast<char>('0' + byte / 10 % 10),
                             static_cast<char>('0' + byte % 10)};
    out.append(escaped, 4);
  }
}

std::string decodeEscapedText(std::string_view text) {
  // The text only ever shrinks: the bytes go straight to their place in a
  // string of its size, which is cut to the bytes written. The bytes up to
  // each tilde go over in one run.
  std::string decoded(text.size(), '\0');
  char* const first = decoded.data();
  char* out = first;
  size_t from = 0;
  while (from < text.size()) {
    const size_t run = copyUpTo(text.substr(from), out, '~', '~');
    out += run;
    const size_t i = from + run;
    if (i == text.size()) break;
    // Digits are told inline: the kit's test is a call per byte.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (i + 3 < text.size() && digit(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) {
      const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
      *out++ = static_cast<char>(value % 256);
      from = i + 4;
    } else {
      *out++ = '~';
      from = i + 1;
    }
  }
  decoded.resize(static_cast<size_t>(out - first));
  return decoded;
}

/*
 * Decides whether lyric text is a chord annotation: splitAnnotation strips an enclosing form and
 * isChordName tests what remains. isChordName advances one position through the text, by
 * rootLength and then accidentalLength, and answers true at the end, at a '/' after blanks, or at
 * any token of kQualities.
 */
#include "tools/lyrics/chord_recogniser.h"

#include <cstddef>

#include "kit/strings.h"

namespace {

// With anyCase a token matches without ASCII case, otherwise exactly, so "CSUS4" passes by "sus4"
// while "CSUS" fails, "sus" being exact.
struct Token {
  std::string_view text;
  bool anyCase;
};

// Quality tokens, tried in this order; the first that matches counts.
constexpr Token kQualities[] = {
    {"13th", false},    {"13", false},    {"9th", false},     {"7th", false},   {"6", false},
    {"7", false},       {"9", false},     {"add", false},     {"aug", false},   {"dim", false},
    {"sus2", true},     {"sus4", true},   {"sus7", true},     {"sus", false},   {"semidim", true},
    {"minor7th", true}, {"minor7", true}, {"minor6th", true}, {"minor6", true}, {"minor", false},
    {"major7th", true}, {"major7", true}, {"major", false},   {"maj7th", true}, {"maj7", true},
    {"maj", true},      {"min7th", true}, {"min7", true},     {"min6th", true}, {"min6", true},
    {"min", false},     {"m6", true},     {"m7", true},       {"m", true},
};

constexpr std::string_view kSolfegeRoots[] = {"DO", "RE", "MI", "FA", "SO", "LA", "SI"};

// Callers keep `position` within `text`; a token running past the end is simply no match.
bool startsAt(std::string_view text, size_t position, std::string_view token, bool anyCase) {
  if (text.size() - position < token.size()) return false;
  const std::string_view part = text.substr(position, token.size());
  return anyCase ? equalsNoCase(part, token) : part == token;
}

// The length of the root at the start of `text`, 0 when there is none.
size_t rootLength(std::string_view text) {
  // "SOL" comes before "SO", which would take only two bytes of "Sol#m" and leave "l#m", which no
  // later step accepts.
  if (startsAt(text, 0, "SOL", true)) return 3;
  for (std::string_view root : kSolfegeRoots)
    if (startsAt(text, 0, root, true)) return 2;
  if (startsAt(text, 0, "QVMIDI", true)) return 0;
  return std::string_view("CDEFGABH").find(text[0]) != std::string_view::npos ? 1 : 0;
}

// The length of the accidental at `position`, 0 when there is none.
size_t accidentalLength(std::string_view text, size_t position) {
  if (position >= text.size()) return 0;
  if (text[position] == '#' || text[position] == 'b') return 1;
  for (std::string_view twoBytes : {"is", "IS", "es", "ES"})
    if (startsAt(text, position, twoBytes, false)) return 2;
  // A lone 's' counts only when the text begins with 'A' or 'E' and no "sus" starts there: "As"
  // passes, "Asus2" keeps its quality, "Cs" fails.
  if (text[position] == 's' && (text[0] == 'A' || text[0] == 'E') &&
      !startsAt(text, position, "sus", true))
    return 1;
  return 0;
}

}  // namespace

bool splitAnnotation(std::string_view text, std::string& inside) {
  std::string trimmed(text);
  trim(trimmed, true, false);
  if (trimmed.empty()) return false;
  const char first = trimmed.front();
  const char last = trimmed.back();
  const auto enclosed = [&] {
    return trimmed.size() >= 2 ? trimmed.substr(1, trimmed.size() - 2) : std::string();
  };
  if (first == '[' && last == ']') {
    inside = enclosed();
    return true;
  }
  if (first == '{' && last == '}') {
    if (trimmed.find("{QVMIDI}") != std::string::npos) return false;
    inside = enclosed();
    return true;
  }
  if (first == '(' && last == ')') {
    if (trimmed.starts_with("(c)")) return false;
    inside = enclosed();
    return true;
  }
  if (first == '"' && last == '"') {
    inside = enclosed();
    return true;
  }
  if (first == '%') {
    inside = trimmed.substr(1);
    return true;
  }
  return false;
}

bool isChordName(std::string_view text) {
  // A space at the end rules a text out even when it begins with a chord, as "Am " shows.
  if (text.empty() || text.back() == ' ' || text.size() > 16) return false;
  if (text[0] < 'A' || text[0] > 'Z') return false;
  size_t position = rootLength(text);
  if (position == 0) return false;
  position += accidentalLength(text, position);
  if (position == text.size()) return true;
  while (position < text.size() && isBlank(static_cast<unsigned char>(text[position]))) ++position;
  if (position < text.size() && text[position] == '/') return true;
  for (const Token& quality : kQualities)
    if (startsAt(text, position, quality.text, quality.anyCase)) return true;
  return false;
}

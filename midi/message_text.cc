/*
 * Builds the pieces that MIDI core messages put around quoted text: a copy of the text with its
 * control bytes escaped, and the place of an event.
 */
#include "midi/message_text.h"

namespace message_text {

std::string escapeControlBytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Comparing the unsigned byte lets 0x80 and up pass through unchanged.
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      // For example, ESC (0x1B) gives "\x1B": high nibble 1, low nibble B.
      static constexpr char kHexDigits[] = "0123456789ABCDEF";
      escaped += "\\x";
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0xF];
    }
  }
  return escaped;
}

std::string eventPlace(int track, uint32_t unit) {
  return " at track " + std::to_string(track) + ", unit " + std::to_string(unit);
}

}  // namespace message_text

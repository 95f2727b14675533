/*
 * Writes the status line through showStatus only on a terminal; clear erases it only after show,
 * so repeated clears write nothing.
 */
#include "tools/collection/walk_status.h"

#include <string>

#include "kit/platform.h"
#include "kit/status_line.h"

WalkStatus::WalkStatus() : terminal_(platform::standardErrorIsTerminal()) {}

void WalkStatus::show(std::string_view text) {
  if (!terminal_) return;
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  showStatus(shown);
  shown_ = true;
}

void WalkStatus::clear() {
  if (!terminal_ || !shown_) return;
  showStatus("");
  shown_ = false;
}

/*
 * Keeps a single status line on standard error: showStatus blanks it, then writes the clipped text
 * between carriage returns, so each call overwrites the last.
 */
#include "kit/status_line.h"

#include <cstdio>

std::string statusBlanks() { return std::string(kStatusWidth, ' '); }

std::string clipMiddle(std::string_view text, std::string_view ellipsis) {
  if (text.size() <= kStatusWidth) return std::string(text);
  const size_t room = ellipsis.size() < kStatusWidth ? kStatusWidth - ellipsis.size() : 0;
  // Odd room favours the head: 57 splits into 29 and 28.
  const size_t head = (room + 1) / 2;
  const size_t tail = room - head;
  std::string clipped;
  clipped.reserve(room + ellipsis.size());
  clipped += text.substr(0, head);
  clipped += ellipsis;
  clipped += text.substr(text.size() - tail);
  return clipped;
}

void showStatus(std::string_view text) {
  const std::string bytes = "\r" + statusBlanks() + "\r" + clipMiddle(text, "...") + "\r";
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

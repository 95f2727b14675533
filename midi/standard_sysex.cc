/*
 * Recognises the five mode-switching system-exclusive messages by comparing a message body byte
 * for byte with each fixed template. isStandardSysex tries the templates in turn and stops at the
 * first that matches.
 */
#include "midi/standard_sysex.h"

#include <algorithm>

bool matchSysexTemplate(std::span<const uint8_t> pattern, std::span<const uint8_t> message) {
  if (message.size() != pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (message[i] == pattern[i]) continue;
    // Only byte 1 of a template whose device byte is 1n acts as a wildcard. For example, a GS
    // reset sent to device 0x13 still matches, but one sent to 0x20 fails; GM templates, with 7F
    // there, never relax.
    bool anyDevice = i == 1 && (pattern[1] & 0xF0) == 0x10;
    if (!anyDevice || (message[i] & 0xF0) != 0x10) return false;
  }
  return true;
}

bool isGmReset(std::span<const uint8_t> message) {
  return matchSysexTemplate(sysexGmReset, message);
}
bool isGm2Reset(std::span<const uint8_t> message) {
  return matchSysexTemplate(sysexGm2Reset, message);
}
bool isGsReset(std::span<const uint8_t> message) {
  return matchSysexTemplate(sysexGsReset, message);
}
bool isGsExit(std::span<const uint8_t> message) { return matchSysexTemplate(sysexGsExit, message); }
bool isXgReset(std::span<const uint8_t> message) {
  return matchSysexTemplate(sysexXgReset, message);
}

bool isStandardSysex(std::span<const uint8_t> message) {
  return isGmReset(message) || isGm2Reset(message) || isGsReset(message) || isXgReset(message) ||
         isGsExit(message);
}

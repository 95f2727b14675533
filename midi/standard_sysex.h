// The five standard system-exclusive messages that switch a synthesizer into
// a mode (General MIDI 1 and 2 on, GS reset and exit, XG on), and the tests
// that recognise them. Messages are compared without their leading F0; each
// template ends with its F7.
#ifndef MIDI_STANDARD_SYSEX_H_
#define MIDI_STANDARD_SYSEX_H_

#include <cstdint>
#include <span>

inline constexpr uint8_t sysexGmReset[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
inline constexpr uint8_t sysexGm2Reset[] = {0x7E, 0x7F, 0x09, 0x03, 0xF7};
inline constexpr uint8_t sysexGsReset[] = {0x41, 0x10, 0x42, 0x12, 0x40,
                                           0x00, 0x7F, 0x00, 0x41, 0xF7};
inline constexpr uint8_t sysexGsExit[] = {0x41, 0x10, 0x42, 0x12, 0x40,
                                          0x00, 0x7F, 0x7F, 0x42, 0xF7};
inline constexpr uint8_t sysexXgReset[] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

// Returns whether `message` (the bytes after F0) equals `pattern`: the same
// length and the same bytes, except that where the pattern's second byte is
// a device id 1n (GS and XG) any byte 10-1F matches.
bool matchSysexTemplate(std::span<const uint8_t> pattern, std::span<const uint8_t> message);

// One test per template.
bool isGmReset(std::span<const uint8_t> message);
bool isGm2Reset(std::span<const uint8_t> message);
bool isGsReset(std::span<const uint8_t> message);
bool isGsExit(std::span<const uint8_t> message);
bool isXgReset(std::span<const uint8_t> message);

// Returns whether `message` is any of the five standard messages.
bool isStandardSysex(std::span<const uint8_t> message);

#endif  // MIDI_STANDARD_SYSEX_H_

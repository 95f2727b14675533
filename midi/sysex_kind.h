// The three forms in which a Standard MIDI File stores system-exclusive
// bytes. A message may be split into packets: an F0 packet without its
// closing F7, then F7 packets, the last of them ending in F7. An F7 packet
// may also stand alone as an "escape" that carries any bytes at all, status
// bytes included.
#ifndef MIDI_SYSEX_KIND_H_
#define MIDI_SYSEX_KIND_H_

#include <cstdint>

enum class SysexKind : uint8_t {
  Message,   // F0, data bytes and the closing F7: one whole message
  F0Packet,  // F0 and bytes kept as stored: the first part of a message,
             // without a closing F7, or a message that holds bytes of 80
             // or more (an F7 among them) before its closing F7
  F7Packet,  // F7 and any bytes: a continuation packet or an escape
};

#endif  // MIDI_SYSEX_KIND_H_

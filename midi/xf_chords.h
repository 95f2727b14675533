// Names of the chords that XF karaoke files carry in sequencer-specific meta
// events (FF 7F 07 43 7B 01 cr ct bn bt): the chord root and type, and the
// bass root and type (7F 7F when the chord has no bass of its own).
#ifndef MIDI_XF_CHORDS_H_
#define MIDI_XF_CHORDS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Returns the chord name of a root byte and a chord type byte, such as "C",
// "D#m" or "Bb7": the root letter (low nibble 1..7 for C..B), its accidental
// (high nibble 0..6 for "bbb", "bb", "b", none, "#", "##", "###") and the
// type text (codes 0..34). Fails (nullopt) for any other nibble or code.
std::optional<std::string> xfChordName(uint8_t root, uint8_t type);

// Returns the chord of the seven data bytes of an XF chord event as proseout
// lists it: chord "C", or chord "G7" basschord "E" when the bass bytes are not
// 7F 7F. Fails (nullopt) when the chord or the bass has no name, and when
// `data` does not hold exactly seven bytes. Whether the event is an XF chord
// event at all (meta type 7F, leading 43 7B 01) is for the caller to test.
std::optional<std::string> xfChordText(std::span<const uint8_t> data);

#endif  // MIDI_XF_CHORDS_H_

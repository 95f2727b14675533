// The names of the MIDI core and their parsers: key signatures, notes, meta
// and text event types, controllers and General MIDI instruments. The dump,
// score, note-list and CSV texts print and read these names, so each spelling
// is part of those formats.
#ifndef MIDI_MIDI_NAMES_H_
#define MIDI_MIDI_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

// The octave number of middle C (key 60) in note names, unless a program is
// told otherwise.
inline constexpr int32_t kMiddleOctave = 5;

// Returns the name of a key signature: "C", "Bb", "F#m" and so on for -7 to 7
// sharps (flats negative), major when `minor` is 0 and minor otherwise.
// Beyond that range the count, "#" or "b" and "m" or nothing, separated by
// blanks: 8 sharps major are "8 # " (trailing blank), 9 flats minor "9 b m".
std::string keySignatureName(int32_t sharpsFlats, int32_t minor);

// Reads a key signature written either as a name ("bb", "f#m", compared
// without ASCII case and ended by the end of the text or a blank) or as a
// count with "#" or "b" and an optional "m" or "M", blanks allowed between
// ("3 b m"); the count has no upper limit but must fit in 32 bits. Returns
// false, with both outputs 0, for any other text.
bool parseKeySignatureName(std::string_view text, int32_t& sharpsFlats, int32_t& minor);

// Returns the name of `key`: its semitone ("c", "c#", "d", ... "b", sharps
// only) followed by the octave, middleOctave + key / 12 - 5, in decimal. With
// the usual middle octave key 60 is "c5" and key 0 "c0".
std::string noteName(uint8_t key, int32_t middleOctave = kMiddleOctave);

// Reads a note name: a letter A to H in either case (B and H are both the
// semitone below C), an optional accidental ("#" or "is" raise, "b", "s" or
// "es" lower; case-sensitive), then an octave number (sign allowed, the digits
// up to the first other byte) or, when none follows, the middle octave. The
// key is semitone + 12 * octave - 12 * middleOctave + 60. Returns the key, or
// -1 when the text is no note name or the key lies outside 0..127.
int32_t parseNoteName(std::string_view text, int32_t middleOctave = kMiddleOctave);

// Returns the name of meta event type `type`: "Sequencenumber", "Text", ...
// "Key" for the types that have one, else "META" and the number ("META127").
std::string metaTypeName(uint32_t type);

// Returns the name of text event type `type`: "Text10" to "Text15" for the
// types without a name of their own, else metaTypeName(type).
std::string textTypeName(uint32_t type);

// Reads a text event type: a name of types 1..9 ("Lyric") or a number from 1
// to 15, with or without "Text" in front ("Text12", "12"), all without ASCII
// case. On failure returns false and sets `type` to -1.
bool parseTextTypeName(std::string_view text, int32_t& type);

// Reads a meta event type: a text event type, a name of the other named types
// ("Tempo"), or a number from 0 to 255 with or without "META" in front
// ("META81", "81"), all without ASCII case. On failure returns false and sets
// `type` to -1.
bool parseMetaTypeName(std::string_view text, int32_t& type);

// Returns the name of controller `controller` ("volume"), or an empty text for
// the numbers that have none.
std::string controllerName(uint32_t controller);

// Returns the instrument of `program` on channel index `channelIndex` (MIDI
// channel minus one): "GM Drums" on index 9, else the General MIDI short name
// of the program as the installed translator renders it. A negative program
// counts as 0; a channel index outside 0..15 or a program above 127 gives an
// empty text.
std::string instrumentName(int32_t channelIndex, int32_t program);

// Returns the program as proseout lists it: on channel index 9 "Drums" for
// program 0 and the program number plus one for the others; elsewhere the
// General MIDI short name for programs 0..127 and the program number plus one
// for any other, never translated.
std::string programDisplayName(int32_t program, int32_t channelIndex);

#endif  // MIDI_MIDI_NAMES_H_

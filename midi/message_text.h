// How the MIDI core's messages quote a path or a text of a file: both may
// hold any byte, and a message goes to a terminal. The kit and prosein keep
// the same rule of their own, since the MIDI core links neither.
#ifndef MIDI_MESSAGE_TEXT_H_
#define MIDI_MESSAGE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace message_text {

// Returns `text` fit to be quoted in a message on a terminal: TAB, LF and CR
// as "\\t", "\\n" and "\\r", every other byte below 0x20 and 0x7F as "\\x" and
// two upper-case hex digits. Bytes from 0x80 up pass through unchanged, so a
// name in any code page still reads as it is. Not reversible: a backslash
// of the text stays as it is.
std::string escapeControlBytes(std::string_view text);

// Returns where an event stands, as a message appends it to what it says
// about the event: " at track <track>, unit <unit>".
std::string eventPlace(int track, uint32_t unit);

}  // namespace message_text

#endif  // MIDI_MESSAGE_TEXT_H_

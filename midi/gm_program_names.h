// The short names of the 128 General MIDI programs, at most eight bytes each,
// as the dump, score, note-list and CSV texts print them. This table is a
// target of its own because prosein needs it and nothing else of the library.
#ifndef MIDI_GM_PROGRAM_NAMES_H_
#define MIDI_GM_PROGRAM_NAMES_H_

#include <string_view>

inline constexpr int kGmProgramCount = 128;

// Returns the short name of General MIDI program `program`, counted from 0
// ("GrandPno") to 127 ("Gunshot"); empty for any other number.
std::string_view gmProgramShortName(int program);

#endif  // MIDI_GM_PROGRAM_NAMES_H_

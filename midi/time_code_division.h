// Divisions that count time-code frames. A header division with its top bit
// set gives frames per second and ticks per frame instead of ticks per
// quarter note; the reader and every clock of the suite take it as a plain
// tick count, so the millisecond times of such a file are not real times.
// The programs that print times say so, with one warning per file.
#ifndef MIDI_TIME_CODE_DIVISION_H_
#define MIDI_TIME_CODE_DIVISION_H_

#include <string_view>

class EventInfoList;

// Whether `division`, the header's third 16-bit number as read (0..65535),
// is a time-code division: its top bit (0x8000) is set.
bool isTimeCodeDivision(int division);

// Whether the header event that a loaded list holds first has a time-code
// division; false for a list without a header.
bool hasTimeCodeDivision(const EventInfoList& events);

// Prints "warning: <path>: time-code division; times are in ticks, not real
// time" on standard error, as one write.
void warnTimeCodeDivision(std::string_view path);

#endif  // MIDI_TIME_CODE_DIVISION_H_

/*
 * Flags files whose header division counts time-code frames, and prints the single warning that
 * their times are tick counts.
 */
#include "midi/time_code_division.h"

#include <cstdio>
#include <string>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/message_text.h"

bool isTimeCodeDivision(int division) { return (division & 0x8000) != 0; }

bool hasTimeCodeDivision(const EventInfoList& events) {
  // Only the first event is examined, so a list whose first event is not 'H' yields false without
  // searching further.
  return !events.empty() && events[0]->typeLetter() == 'H' &&
         isTimeCodeDivision(static_cast<const HeaderInfo&>(*events[0]).division);
}

void warnTimeCodeDivision(std::string_view path) {
  std::string line = "warning: ";
  line.append(message_text::escapeControlBytes(path))
      .append(": time-code division; times are in ticks, not real time\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

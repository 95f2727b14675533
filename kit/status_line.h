// A one-line progress display on standard error (for example the folder being
// searched), rewritten in place so that a long run shows where it is without
// filling the console.
#ifndef KIT_STATUS_LINE_H_
#define KIT_STATUS_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

// The width of the status line in columns.
inline constexpr size_t kStatusWidth = 60;

// Returns a text of kStatusWidth blanks.
std::string statusBlanks();

// Returns `text` unchanged when it is at most kStatusWidth bytes long; else
// its head, `ellipsis` and its tail, kStatusWidth bytes in all, the head one
// byte longer than the tail when the room is odd ("..." keeps 29 bytes in
// front and 28 behind). An ellipsis of kStatusWidth bytes or more is returned
// alone.
std::string clipMiddle(std::string_view text, std::string_view ellipsis);

// Writes "\r", kStatusWidth blanks, "\r", clipMiddle(text, "...") and "\r" to
// standard error in one piece: that erases the previous status line and
// leaves the cursor at the start of the line for whatever comes next. An empty
// text just clears the line. A failed write is ignored: the status line is
// only a display.
void showStatus(std::string_view text);

#endif  // KIT_STATUS_LINE_H_

// How prosein's messages quote the score: the scanner and the compiler name
// tokens and include names from the text, which may hold any byte.
#ifndef TOOLS_SCORE_SCORE_MESSAGES_H_
#define TOOLS_SCORE_SCORE_MESSAGES_H_

#include <string>
#include <string_view>

namespace score_messages {

// Returns `text` fit to be quoted in a message on a terminal: TAB, LF and CR
// as "\\t", "\\n" and "\\r", every other byte below 0x20 and 0x7F as "\\x" and
// two upper-case hex digits; bytes from 0x80 up stay. The kit has the same
// rule for the other programs; prosein links no kit.
std::string escapeControlBytes(std::string_view text);

}  // namespace score_messages

#endif  // TOOLS_SCORE_SCORE_MESSAGES_H_

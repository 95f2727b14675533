// Wildcard matching of whole texts ("*", "?", "#" for one digit, bracketed
// sets and ranges) and its use on file names the way a command prompt treats
// file masks.
#ifndef KIT_WILDCARDS_H_
#define KIT_WILDCARDS_H_

#include <string>
#include <string_view>

// Whether the matcher compares ASCII letters with regard to case. False at
// start; matchFileMask sets it to false, and no program sets it to true.
// When false, ASCII letters compare without case; all other bytes, those from
// 0x80 up included, must be equal.
extern bool caseSensitiveMatch;

// Returns whether the whole `text` matches the whole `pattern`. Both are byte
// strings with their length; neither needs a terminating NUL.
//
// Pattern characters: '*' any run of characters (also none), '?' any one
// character, '#' one digit 0-9, '[...]' one character out of a set of single
// characters and ranges lo-hi ('-' forms a range only after a single
// character and before a character other than ']'; no negation; the set ends
// at ']' or at the end of the pattern; "[]" never matches). Any other
// character matches itself.
//
// A special pattern character also matches the same character in the text
// as itself, beside its wildcard meaning; the whole match succeeds when any
// way of reading the pattern does. So a name holding '*', '?', '#' or '['
// matches itself ("song[live].mid"), and the masks "*" and "*.mid" still
// match a file named "*intro.mid".
//
// An empty pattern matches only an empty text. The work is bounded by the
// product of the two lengths, whatever the number of stars.
bool wildcardMatch(std::string_view text, std::string_view pattern);

// Returns whether the file-name part of `path` (the text after its last '/')
// matches the file `mask`: a name without '.' is matched as if it ended in
// ".", and a mask without '.' gets ".*" appended when it is exactly "*", else
// ".". So "*" and "*.*" match every file, "*.mid" matches "song.MID", and
// "song" matches only a file named song without an extension. Sets
// caseSensitiveMatch to false first.
bool matchFileMask(const std::string& path, const std::string& mask);

#endif  // KIT_WILDCARDS_H_

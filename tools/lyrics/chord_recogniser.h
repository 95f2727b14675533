// Tells chord annotations apart from lyrics. Lyric and text events often
// carry chord symbols between the words, as "[Am]", "(G7)", "\"Em\"" or
// "%D"; the lyric sources keep such an annotation out of the lyrics when
// its inside is empty, "?" or a chord name.
#ifndef TOOLS_LYRICS_CHORD_RECOGNISER_H_
#define TOOLS_LYRICS_CHORD_RECOGNISER_H_

#include <string>
#include <string_view>

// Returns whether `text`, after blanks at its left end, is an annotation,
// and sets `inside` to what it encloses. The forms, tried in this order
// (blanks at the right end count, so "[Am] " is none):
//   "[...]"; "{...}" unless the text contains "{QVMIDI}"; "(...)" unless it
//   begins with "(c)"; "\"...\"" (a lone '"' encloses ""); "%..." (all after
//   the '%').
// `inside` is not meaningful when the result is false.
bool splitAnnotation(std::string_view text, std::string& inside);

// Returns whether `text` begins with a chord name: a root ("C".."H" as a
// capital letter, or "Do", "Re", "Mi", "Fa", "Sol", "So", "La", "Si" in any
// case), an optional accidental ("#", "b", "is", "es", "s" after A or E)
// and then the end, a '/' (after blanks) or a quality token such as "m7",
// "maj7" or "sus4". What follows the token is not examined, so "Amen" is a
// chord name. A text longer than 16 bytes, one ending in a space, or one
// whose first byte is no capital ASCII letter never is.
bool isChordName(std::string_view text);

#endif  // TOOLS_LYRICS_CHORD_RECOGNISER_H_

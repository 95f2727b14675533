// What the note list's two directions share: the escaping of texts, the
// event kinds in the order in which a reader tells named lines apart, and
// the column header line.
#ifndef TOOLS_NOTELIST_NOTE_LIST_FORMAT_H_
#define TOOLS_NOTELIST_NOTE_LIST_FORMAT_H_

#include <span>
#include <string>
#include <string_view>

// One kind of event line: its name in the named form and its letter.
struct NoteListKind {
  std::string_view name;
  char letter;
};

// The kinds in the order a reader tests the first word of a named line
// against them, each name as a prefix of its own length without ASCII case.
std::span<const NoteListKind> noteListKinds();

// Returns the kind whose name begins `word` (without ASCII case), or null.
const NoteListKind* findNamedKind(std::string_view word);

// Appends the column header line: "Cmd", then "\tUnit" and "\tAt" for the
// columns present, then "\tTrack\tChannel\tParams" and the line end.
void appendColumnHeaderLine(std::string& out, bool units, bool time);

// Appends `text` escaped: every byte as itself, except bytes of 0x80 and up,
// bytes that are not printable ASCII (tab and line ends included), the double
// quote, the apostrophe and the tilde, which become "~" and the byte's value
// in three decimal digits ("~126" for a tilde). An escaped text never holds a
// tab or a line end.
void appendEscapedText(std::string& out, std::string_view text);

// Returns `text` with every "~" followed by three decimal digits replaced by
// the byte of that value, modulo 256; every other byte stands for itself.
std::string decodeEscapedText(std::string_view text);

#endif  // TOOLS_NOTELIST_NOTE_LIST_FORMAT_H_

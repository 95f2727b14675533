// The note list reader: turns note list lines, named or letter form or both
// mixed, into an event list. It works in two layers: a named line is first
// rewritten into the letter line it stands for (convertNamedLine), which is
// held taken apart (LetterFields) so that its numbers are not printed and
// read again; then the event of each letter line is built (parseLetterLine),
// every value checked against its range before, so that an accepted event is
// one the MIDI writer can write.
#ifndef TOOLS_NOTELIST_NOTE_LIST_READER_H_
#define TOOLS_NOTELIST_NOTE_LIST_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/event_list.h"
#include "midi/packed_tracks.h"

// A letter line taken apart: its letter, the four common numbers and the
// parameters of its kind as read, up to the first number missing. The views
// point into the line they were read from.
struct LetterFields {
  void clear();

  char letter = 0;
  int64_t common[4] = {};                // unit, milliseconds, track, channel
  std::vector<int64_t> numbers;          // the numeric parameters; data bytes of x and M
  std::optional<double> beatsPerMinute;  // T
  std::string_view word;                 // t and M: the type word
  std::string_view text;                 // t: the text, still escaped
};

// What convertNamedLine made of a line.
enum class NamedLine {
  kSkip,       // an empty line, or a column header line (first word "Cmd...")
  kLetter,     // a letter line (first word of one character) or blanks only,
               // to be parsed unchanged
  kConverted,  // a named line, rewritten into its letter line
  kInvalid,    // a named line that does not match its template, or whose
               // names or values are out of range
  kNotUsed,    // a first word of two characters or more that names no kind
};

// Looks at one line (without its line end) and, for a named line, sets
// `fields` to the letter line it stands for. The first word (after leading
// blanks) is tested without ASCII case against the kind names, each as a
// prefix of its own length, in the order of noteListKinds(); the rest of the
// line must then match that kind's template exactly. A Note line must hold
// its note-on velocity after "Vel" (-1: no note-on); without "Offvel" the
// note-off velocity is 0.
NamedLine convertNamedLine(std::string_view line, LetterFields& fields);

// Returns the letter line that `fields` hold, in the letter form the reader
// takes: common numbers after tabs, then the parameters.
std::string formatLetterLine(const LetterFields& fields);

// What parseLetterLine made of a letter line.
enum class LetterLine {
  kAdded,          // an event was added to the list
  kInvalid,        // a value is missing or out of range; nothing added
  kNotRecognized,  // the first byte names no kind (or is a blank)
  kBadTextType,    // the type word of a text line is no text type
  kBadMetaType,    // the type word of a meta line is no meta type
};

// Parses one letter line and adds its event to `list`; a header goes before
// all other events. For kBadTextType and kBadMetaType `badWord` receives the
// type word. Unit, milliseconds, track and channel come first; milliseconds
// are read and not used (events take their time from the unit).
//
// Ranges: unit 0..2^32-1, and a note's end too; track 1..1000 (the header's
// track, unit and channel are not used); channel 1..16 for N P C p a A, the
// other kinds keep channel 0; keys, controllers, values and pressures
// 0..127; note-on velocity 1..127 and note-off velocity 0..127, either -1
// for "not seen" but not both; program 1..128; pitch -8192..8191; data bytes 0..255;
// format 0..2, division 1..65535; tempo 1..0xFFFFFF (one number: beats per
// minute above 0); key signature -7..7 and minor 0 or 1; time signature
// numerator, clocks and 32nds 0..255, denominator a power of two from 1 to
// 2^30; song position
// 0..16383, song number 0..127. A missing number makes a line invalid except
// where a default holds: clocks 24 and 32nds 8 of a bar, the one-number
// tempo, the end of data bytes and the value of a system message that takes
// none. A meta of type 47 (end of track) is invalid: the writer ends every
// track itself.
LetterLine parseLetterLine(std::string_view line, EventInfoList& list, std::string& badWord);

// The size of the pieces in which readNoteList reads its input: small
// enough to stay in the cache, as the buffer is read again and again.
inline constexpr size_t kNoteListPieceSize = size_t{64} << 10;

// Reads the note list in the file `input` (a regular file, or a FIFO,
// character device or /dev/stdin read once to its end; not a folder) into
// `list`, printing what it skips: "invalid line: <line>" on standard output,
// "not used: <text>" and "line <line> not recognized" on standard error,
// each with the line's control bytes escaped. Lines may have any length and
// end in LF or CR LF; a UTF-8 byte order mark before the first line is
// skipped. Returns false, with nothing more read, when the input cannot be
// read ("<input>: <reason>" on standard error) or a type word is invalid
// ("invalid text type: <word>", "invalid META type: <word>" on standard
// error).
//
// The file is read `pieceSize` bytes at a time (at least 1), a line that
// crosses a piece joined from its parts: tests and fuzz targets pass small
// sizes, so that lines and line ends fall across pieces everywhere; the
// result never depends on the size.
bool readNoteList(const std::string& input, EventInfoList& list,
                  size_t pieceSize = kNoteListPieceSize);

// Reads the note list in the file `input` into `tracks`, as above: `tracks`
// then writes the file that writeEventList writes for the list.
bool readNoteList(const std::string& input, PackedTracks& tracks,
                  size_t pieceSize = kNoteListPieceSize);

#endif  // TOOLS_NOTELIST_NOTE_LIST_READER_H_

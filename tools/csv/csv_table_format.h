// The CSV event table that gridout writes and gridin reads: the 34 named
// columns, the event words, the text type words, the separator words, and
// the quoting of text cells with its entities. Both directions use these, so
// each spelling here is part of the format.
#ifndef TOOLS_CSV_CSV_TABLE_FORMAT_H_
#define TOOLS_CSV_CSV_TABLE_FORMAT_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The columns in the order gridout writes them; the numbers count from 1.
enum class CsvColumn : int {
  kEvent = 1,
  kUnit,
  kTime,
  kTrack,
  kChannel,
  kNoteName,
  kNoteNumber,
  kNoteUnits,
  kNoteDuration,
  kNoteOnVelocity,
  kNoteOffVelocity,
  kControllerNr,
  kControllerValue,
  kTextType,
  kText,
  kProgram,
  kTempoBpm,
  kTempoMicroseconds,
  kPitchbend,
  kAftertouch,
  kMeterNom,
  kMeterDenom,
  kMeterUnits,
  kMeterNote32,
  kResolution,
  kMidiVersion,
  kSysex,
  kMetaType,
  kMetaData,
  kKey,
  kPolyKey,
  kPolyValue,
  kRealtimeEvent,
  kRealtimeValue,
};

inline constexpr int kCsvColumnCount = 34;

// The header names, index = column number - 1.
extern const std::array<std::string_view, kCsvColumnCount> kCsvColumnNames;

// Returns the name of `column`.
std::string_view columnName(CsvColumn column);

// Returns the 1-based number of the column called `name` (compared without
// ASCII case), 0 when there is none.
int columnNumber(std::string_view name);

// Returns the event word of an event of type letter `letter` ("Program",
// "META", ...); notes have three words, chosen by the caller. An unknown
// letter gives an empty word.
std::string_view eventWord(char letter);

// Returns the type letter of event word `word` (compared without ASCII case):
// 'N' for "Note", "NoteOn" and "NoteOff", and so on; 0 for any other word.
char eventLetterOfWord(std::string_view word);

// Returns the word of text type `type`: "text", "copyright", "trackname",
// "instrument", "lyric", "cuepoint" for 1 to 5 and 7, else "text" and the
// number ("text6").
std::string textTypeWord(int32_t type);

// Reads a text type word, compared without ASCII case: the words above, or
// "text" followed by a number. Returns the type 1..15, or -1 for any other
// word and for a number outside 1..15 (which would make the text another
// kind of meta event).
int32_t textTypeOfWord(std::string_view word);

// Returns the beats per minute that the TempoBPM cell shows for `tempo`
// microseconds per quarter note: 60000000 / tempo in single precision, plus
// 0.5, truncated; 0 for a tempo of 0.
uint32_t bpmCellOfTempo(uint32_t tempo);

// Returns the separator that gridout writes for its separator option: the
// words "comma", "semicolon", "colon", "slash", "verticalbar", "vbar" and
// "bar" (without ASCII case) give their character, an empty text ";", any
// other text itself.
std::string separatorOfWord(std::string_view word);

// Appends `bytes` as a quoted text cell: a double quote, each byte, a double
// quote. A double quote is written "&doublequote;", an ampersand "&#38;",
// every byte outside the printable ASCII range "&#<value>;". A first byte
// '=', '+', '-' or '@' is written as its entity as well, so that no
// spreadsheet evaluates the text as a formula, and so is a first blank,
// which a reader would skip once a spreadsheet has saved the cell without
// quotes. So is the first byte of a text that a spreadsheet would read as a
// value and save in its own form ("0123" as 123, "1/2" as a date, "12%" as
// 0.12, "$-5" as -5): a first digit, or a run of '$', '(', '+', '-', '.',
// ',' and spaces before a digit ("$.5", "($ 5)", "$-1,000"); and a first
// apostrophe, which a spreadsheet drops. decodeEntities gives the bytes
// back.
void appendQuotedText(std::string& out, std::string_view bytes);

// Whether the data cell of `data` (Sysex, MetaData), as its bytes are
// written bare ("%02X " each), is one that a spreadsheet reads as a number
// and saves in its own form: two bytes whose digits make a number in E
// notation with the blank on either side of the E ("1E 05 " is saved as
// 1.00E+05, "00 E5 " as 0.00E+00). Such a cell is written quoted with its
// first digit as an entity ("&#49;E 05 "). A cell of one byte ("05 ") is
// read as a number too, but comes back through the reader's rule for one
// digit; no other cell is read as a number.
bool dataCellReadsAsNumber(std::span<const uint8_t> data);

// Returns `field` with its entities decoded in one pass from left to right:
// "&doublequote;" becomes a double quote and "&#" + decimal digits + ";" of a
// value below 256 becomes that byte; what a decoding produces is not decoded
// again. Any other '&' stays as it is.
std::string decodeEntities(std::string_view field);

// Decodes `field` into `out` (replacing its content), as decodeEntities.
void decodeEntitiesInto(std::string_view field, std::string& out);

// Decodes `field` to `out` as decodeEntities does and returns the number of
// bytes written. REQUIRES: `out` has room for field.size() bytes.
size_t decodeEntitiesTo(std::string_view field, char* out);

// The entity that starts at the '&' at `text`, read as decodeEntities reads
// it: returns its length, with its byte in `byte`, or 0 when the '&' starts
// none and stands for itself. The `size` bytes from `text` on belong to the
// field.
size_t readEntity(const char* text, size_t size, char& byte);

// Reads the middle octave that follows the option at argv[at] (as gridout's
// and gridin's "-m" take it), moving `at` onto it. Returns false after
// printing "error: missing middleoctave parameter" or "error: invalid
// middleoctave parameter" on standard error.
bool readMiddleOctaveArgument(int argc, char** argv, int& at, int32_t& octave);

#endif  // TOOLS_CSV_CSV_TABLE_FORMAT_H_

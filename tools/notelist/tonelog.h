// tonelog: prints the events of a MIDI file as a note list (named or letter
// form) into a text file or onto standard output. Option defaults come from
// "tonelog.ini" in the user's Documents folder, section "Settings".
#ifndef TOOLS_NOTELIST_TONELOG_H_
#define TOOLS_NOTELIST_TONELOG_H_

#include <cstdint>
#include <optional>
#include <string>

#include "midi/midi_collect.h"
#include "tools/notelist/note_list_printer.h"

// The collector of tonelog: hands every event, in start order with notes
// complete, to its printer.
class Tonelogs : public MidiCollect {
 public:
  // Opens `path` (see MidiCollect) keeping the kinds of `types` (none:
  // every kind).
  Tonelogs(const std::string& path, std::optional<std::string> types);

  MidiPrintNotes* printer = nullptr;  // not owned; set before read()
  // Where the events are made (see MidiCollect); by default on the heap.
  using MidiCollect::makeEventsIn;

 protected:
  // Warns, when the millisecond column is printed, that a time-code
  // division gives no real times.
  void onHeader(int format, int trackCount, int division) override;
  // Prints the column header line.
  void onFirstEvent() override;
  // Warns "warning: tonelogs are not sorted by start time!" on standard
  // error when the event starts before the one delivered last, then prints
  // its line.
  void onEvent(EventPtr event) override;
  // Prints "out of memory" on standard error and ends the read.
  void onOutOfMemory() override;
};

// The switches of one run.
struct TonelogOptions {
  bool units = true;
  bool time = true;
  bool header = true;
  bool values = false;
  int32_t programBase = 1;
};

// Prints the note list of the MIDI file `input` into the file `output`, or
// onto standard output when `output` is empty, keeping the kinds of `types`.
// Returns true when the whole file was read and every line written. Fails,
// printing why on standard error, for an empty input name ("no input
// filename found"), an input that is no regular file ("file <path> not
// found"), an input that cannot be opened ("error: cannot open <path>:
// <reason>"), an output that is the input file or cannot be opened, a broken
// MIDI file (the reader's messages) or a failed write ("error: cannot write
// output file <path>", "error: cannot write standard output"). With the
// millisecond column, a file with a time-code division is warned about on
// standard error (see midi/time_code_division.h). A named
// output is replaced only by a complete list; after a failure an older file
// of that name is left as it was.
bool tonelogRun(const std::string& input, const std::optional<std::string>& types,
                const std::string& output, const TonelogOptions& options);

// Prints the usage text on standard output.
void printTonelogUsage();

// The whole program; returns the exit status, 0 or 1. No state survives a
// call.
int tonelogMain(int argc, char** argv);

// The program entry: prints the version line when started without any
// argument, then runs tonelogMain.
int tonelogEntry(int argc, char** argv);

#endif  // TOOLS_NOTELIST_TONELOG_H_

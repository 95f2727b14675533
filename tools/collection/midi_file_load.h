// Loading a file of a folder walk: a look at its first bytes tells whether
// it is a MIDI file at all and, when it is, its events are loaded.
#ifndef TOOLS_COLLECTION_MIDI_FILE_LOAD_H_
#define TOOLS_COLLECTION_MIDI_FILE_LOAD_H_

#include <optional>
#include <string>

class EventInfoList;

enum class FileLoad {
  Loaded,      // a MIDI file, loaded whole
  NotMidi,     // no "MThd" where a MIDI file has it
  CannotOpen,  // no file could be opened at the path (no permission, gone, ...)
  LoadFailed,  // a MIDI file that broke off; the reader has said why
};

// Looks for the MIDI header in the first bytes of `path` as the reader does
// (a file with "MThd" only deep inside is no MIDI file) and, when it is
// there, loads the file into `list`, with notes paired
// when `pairNotes` and only the kinds in `types` (none: every kind). Prints
// nothing for a file that is not MIDI or cannot be opened; "out of memory"
// when memory ran out. CannotOpen stores "<path>: <reason>" in
// `*openErrorText` (when given) for the caller's message.
FileLoad loadMidiFile(const std::string& path, EventInfoList& list, bool pairNotes,
                      const std::optional<std::string>& types = std::nullopt,
                      std::string* openErrorText = nullptr);

#endif  // TOOLS_COLLECTION_MIDI_FILE_LOAD_H_

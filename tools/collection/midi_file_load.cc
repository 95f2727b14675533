#include "tools/collection/midi_file_load.h"

#include <cstdio>
#include <new>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_read.h"

FileLoad loadMidiFile(const std::string& path, EventInfoList& list, bool pairNotes,
                      const std::optional<std::string>& types, std::string* openErrorText) {
  try {
    {
      // The probe reads only the first piece of the file, and the loader
      // would complain about a file without header: ask first.
      MidiRead probe(path);
      if (!probe.isOpen()) {
        if (openErrorText != nullptr) *openErrorText = probe.openErrorText();
        return FileLoad::CannotOpen;
      }
      if (probe.findHeader() < 0) return FileLoad::NotMidi;
    }
    MidiLoadEvents loader(path, list, types);
    loader.pairNotes = pairNotes;
    return loader.read() ? FileLoad::Loaded : FileLoad::LoadFailed;
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return FileLoad::LoadFailed;
  }
}

#include "midi/midi_load_events.h"

#include <cstdio>
#include <new>
#include <utility>

MidiLoadEvents::MidiLoadEvents(const std::string& path, EventInfoList& target,
                               std::optional<std::string> types)
    : MidiCollect(path, std::move(types)), target_(target) {
  channelEnabled.fill(true);
  makeEventsIn(&target.arena());
}

bool MidiLoadEvents::load(const std::string& path, EventInfoList& list, bool pairNotes,
                          const std::optional<std::string>& types, int readFlags) {
  try {
    {
      // A file that is no MIDI file is refused without a word; the caller
      // decides what to say.
      MidiRead probe(path);
      if (probe.findHeader() < 0) return false;
    }
    MidiLoadEvents loader(path, list, types);
    loader.pairNotes = pairNotes;
    loader.flags |= readFlags;
    // Every event takes two bytes of the file at least. Room that is not
    // used costs no memory until it is touched; without it the list grows
    // step by step.
    if (!loader.types) list.reserveMore(static_cast<size_t>(loader.fileSize() / 2));
    return loader.read();
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return false;
  }
}

bool MidiLoadEvents::isEventFilteredOut(const EventInfo& event) {
  if (filter != nullptr && !filter->acceptEvent(event)) return true;
  if (event.channel <= 16 && !channelEnabled[event.channel]) return true;
  return event.startMs < fromMs || event.startMs >= toMs;
}

void MidiLoadEvents::onEvent(EventPtr event) {
  if (event == nullptr || isEventFilteredOut(*event)) return;
  // A failed append leaves the event here, to be deleted on return.
  if (!target_.add(std::move(event))) {
    onOutOfMemory();
    return;
  }
  // A load of the header alone is done once the header is in.
  if (types == "H") stopTrack = true;
}

void MidiLoadEvents::onOutOfMemory() {
  outOfMemory = true;
  std::fputs("out of memory\n", stderr);
  abortRead = true;
}

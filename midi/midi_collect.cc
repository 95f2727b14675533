#include "midi/midi_collect.h"

#include <new>
#include <utility>

MidiCollect::MidiCollect(const std::string& path, std::optional<std::string> types)
    : MidiSerial(path), types(std::move(types)) {
  flags = MidiReadFlags::NoSysexRecognition;
}

bool MidiCollect::read() {
  try {
    return MidiSerial::read();
  } catch (const std::bad_alloc&) {
    onOutOfMemory();
    abortRead = true;
    return false;
  }
}

bool MidiCollect::isFilteredOut(char letter, int channel, int track) {
  if (filter != nullptr && (!filter->acceptType(letter) || !filter->acceptChannel(channel) ||
                            !filter->acceptTrack(track))) {
    return true;
  }
  if (trackFilter >= 0 && trackFilter != track) return true;
  if (channel != 0 && channelFilter >= 0 && channelFilter != channel) return true;
  return types.has_value() && types->find(letter) == std::string::npos;
}

template <typename Kind, typename... Args>
std::unique_ptr<Kind> MidiCollect::makeEvent(int channel, bool withPort, Args&&... args) {
  auto event = std::make_unique<Kind>(std::forward<Args>(args)...);
  event->track = currentTrack;
  event->channel = static_cast<uint8_t>(channel + 1);
  event->startUnit = currentUnit;
  event->startMs = currentMs;
  if (withPort) {
    event->port = port;
    event->deviceName = deviceName;
  }
  return event;
}

void MidiCollect::queue(std::unique_ptr<EventInfo> event) {
  pending_.push_back(std::move(event));
  if (!pairNotes) flush(false);
}

void MidiCollect::flush(bool force) {
  while (!pending_.empty()) {
    EventInfo& front = *pending_.front();
    if (pairNotes && !force && !front.isComplete()) return;
    if (deliveredCount == 0) onFirstEvent();
    if (front.typeLetter() == 'N') {
      auto& note = static_cast<NoteInfo&>(front);
      if (note.offUnit == NoteInfo::kOffMissing) {
        note.offSeen = false;
        note.offUnit = note.startUnit;
        note.offMs = note.startMs;
      }
      if (note.startUnit == NoteInfo::kStartMissing) {
        note.onSeen = false;
        note.startUnit = note.offUnit;
        note.startMs = note.offMs;
      }
    }
    std::unique_ptr<EventInfo> event = std::move(pending_.front());
    pending_.pop_front();
    const uint32_t start = event->startUnit;
    onEvent(std::move(event));
    ++deliveredCount;
    lastStartUnit = start;
    if (abortRead) return;
  }
}

void MidiCollect::onHeader(int format, int trackCount, int division) {
  if (isFilteredOut('H', 0, currentTrack)) return;
  // The header has no track and no time, and waits for the next event to be
  // delivered even without pairing.
  pending_.push_back(std::make_unique<HeaderInfo>(format, division, trackCount));
}

void MidiCollect::onMeta(int type, std::span<const uint8_t> data) {
  if (isFilteredOut('M', 0, currentTrack)) return;
  auto event = makeEvent<MetaInfo>(-1, false, type, data);
  event->channelPrefix = channelPrefixOfEvent();
  queue(std::move(event));
}

void MidiCollect::onText(int type, std::string_view /*name*/, std::span<const uint8_t> data) {
  if (isFilteredOut('t', 0, currentTrack)) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  queue(makeEvent<TextInfo>(-1, false, type, text));
}

void MidiCollect::onEndOfTrack() {
  closeOpenNotes(currentTrack);
  if (!isFilteredOut('E', 0, currentTrack)) queue(makeEvent<EndTrackInfo>(-1, false));
  flush(false);
}

void MidiCollect::onChannelPrefix(int channel) {
  const uint8_t bytes[] = {static_cast<uint8_t>(channel)};
  onMeta(0x20, bytes);
}

void MidiCollect::onPortPrefix(int port) {
  const uint8_t bytes[] = {static_cast<uint8_t>(port)};
  onMeta(0x21, bytes);
}

void MidiCollect::onSequenceNumber(int number) {
  const uint8_t bytes[] = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  onMeta(0x00, bytes);
}

void MidiCollect::onSmpteOffset(int rate, int hour, int minute, int second, int frame,
                                int subframe) {
  const uint8_t bytes[] = {static_cast<uint8_t>(rate << 5 | (hour & 0x1F)),
                           static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                           static_cast<uint8_t>(frame), static_cast<uint8_t>(subframe)};
  onMeta(0x54, bytes);
}

void MidiCollect::onTimeSignature(int numerator, uint32_t denominator, int clocksPerClick,
                                  int notes32PerQuarter) {
  if (isFilteredOut('B', 0, currentTrack)) return;
  queue(makeEvent<TactInfo>(-1, false, numerator, static_cast<int32_t>(denominator), clocksPerClick,
                            notes32PerQuarter));
}

void MidiCollect::onTempo(uint32_t microsecondsPerQuarter) {
  if (isFilteredOut('T', 0, currentTrack)) return;
  queue(makeEvent<TempoInfo>(-1, false, microsecondsPerQuarter));
}

void MidiCollect::onKeySignature(int sharpsFlats, int minor) {
  if (isFilteredOut('k', 0, currentTrack)) return;
  queue(makeEvent<KeyInfo>(-1, false, sharpsFlats, minor));
}

void MidiCollect::onProgram(int channel, int program) {
  if (isFilteredOut('P', channel + 1, currentTrack)) return;
  auto event = makeEvent<ProgramInfo>(channel, true);
  event->program = static_cast<uint8_t>(program);
  queue(std::move(event));
}

void MidiCollect::onControl(int channel, int controller, int value) {
  if (isFilteredOut('C', channel + 1, currentTrack)) return;
  auto event = makeEvent<ControlInfo>(channel, true);
  event->controller = static_cast<uint8_t>(controller);
  event->value = static_cast<uint8_t>(value);
  queue(std::move(event));
}

void MidiCollect::onNoteOn(int channel, int key, int velocity) {
  if (isFilteredOut('N', channel + 1, currentTrack)) return;
  auto note = makeEvent<NoteInfo>(channel, true);
  note->key = static_cast<uint8_t>(key);
  note->onVelocity = static_cast<uint8_t>(velocity);
  note->onSeen = true;
  note->offUnit = NoteInfo::kOffMissing;
  note->offMs = NoteInfo::kOffMissing;
  NoteInfo* open = note.get();
  queue(std::move(note));
  // Without pairing the note is gone already; with it, it waits here for its
  // note-off (queued first, so that a failure to index it leaves nothing
  // dangling).
  if (pairNotes) {
    openNotes_[currentTrack][static_cast<uint16_t>(open->channel << 8 | open->key)].push_back(open);
  }
}

void MidiCollect::onNoteOff(int channel, int key, int velocity) {
  if (isFilteredOut('N', channel + 1, currentTrack)) return;
  if (pairNotes) {
    auto track = openNotes_.find(currentTrack);
    if (track != openNotes_.end()) {
      const auto slot = static_cast<uint16_t>((channel + 1) << 8 | static_cast<uint8_t>(key));
      auto open = track->second.find(slot);
      if (open != track->second.end()) {
        std::deque<NoteInfo*>& notes = open->second;
        // The note that started earliest, the first of equal starts; arrival
        // order is time order, so that is the oldest unless the clock wrapped.
        size_t best = notes.size();
        for (size_t i = 0; i < notes.size(); ++i) {
          if (notes[i]->startUnit <= currentUnit &&
              (best == notes.size() || notes[i]->startUnit < notes[best]->startUnit)) {
            best = i;
            if (i == 0) break;
          }
        }
        if (best != notes.size()) {
          NoteInfo& note = *notes[best];
          note.offUnit = currentUnit;
          note.offMs = currentMs;
          note.offVelocity = static_cast<uint8_t>(velocity);
          note.offSeen = true;
          // Emptied queues stay: the same key is likely to sound again.
          notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(best));
          flush(false);
          return;
        }
      }
    }
  }
  // A note-off without its note-on is a note of its own, starting where it
  // ends.
  auto note = makeEvent<NoteInfo>(channel, true);
  note->key = static_cast<uint8_t>(key);
  note->offVelocity = static_cast<uint8_t>(velocity);
  note->offSeen = true;
  note->offUnit = currentUnit;
  note->offMs = currentMs;
  queue(std::move(note));
  flush(false);
}

void MidiCollect::closeOpenNotes(int track) {
  auto open = openNotes_.find(track);
  if (open == openNotes_.end()) return;
  for (auto& [slot, notes] : open->second) {
    for (NoteInfo* note : notes) {
      note->offUnit = note->startUnit;
      note->offMs = note->startMs;
    }
  }
  openNotes_.erase(open);
}

void MidiCollect::onPitchBend(int channel, int value) {
  if (isFilteredOut('p', channel + 1, currentTrack)) return;
  auto event = makeEvent<PitchbendInfo>(channel, true);
  event->value = value - 8192;
  queue(std::move(event));
}

void MidiCollect::onPolyAftertouch(int channel, int key, int pressure) {
  if (isFilteredOut('A', channel + 1, currentTrack)) return;
  auto event = makeEvent<PolyAftertouchInfo>(channel, true);
  event->key = static_cast<uint8_t>(key);
  event->pressure = static_cast<uint8_t>(pressure);
  queue(std::move(event));
}

void MidiCollect::onAftertouch(int channel, int pressure) {
  if (isFilteredOut('a', channel + 1, currentTrack)) return;
  auto event = makeEvent<AftertouchInfo>(channel, true);
  event->pressure = static_cast<uint8_t>(pressure);
  queue(std::move(event));
}

void MidiCollect::realtime(int status, int value) {
  if (isFilteredOut('R', 0, currentTrack)) return;
  auto event = makeEvent<RealtimeInfo>(-1, true);
  event->status = status;
  event->value = value;
  queue(std::move(event));
}

void MidiCollect::onSongPosition(int position) { realtime(0xF2, position); }
void MidiCollect::onSongSelect(int song) { realtime(0xF3, song & 0xFF); }
void MidiCollect::onTuneRequest() { realtime(0xF6, -1); }
void MidiCollect::onTimingClock() { realtime(0xF8, -1); }
void MidiCollect::onStart() { realtime(0xFA, -1); }
void MidiCollect::onContinue() { realtime(0xFB, -1); }
void MidiCollect::onStop() { realtime(0xFC, -1); }
void MidiCollect::onActiveSensing() { realtime(0xFE, -1); }

void MidiCollect::onSysex(std::span<const uint8_t> data) {
  if (isFilteredOut('x', 0, currentTrack)) return;
  auto event = makeEvent<SysexInfo>(-1, true, data);
  event->channelPrefix = channelPrefixOfEvent();
  queue(std::move(event));
}

void MidiCollect::onEndOfFile() {
  flush(false);
  // What is still open will never see its note-off: it goes out as it is.
  openNotes_.clear();
  flush(true);
  onFinish();
}

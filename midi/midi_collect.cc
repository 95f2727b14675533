/*
 * Turns the parser callbacks of MidiSerial into event objects, drops the ones that the filters
 * reject, and delivers the rest in file order through onEvent. Every event goes through the
 * pending_ queue. Without note pairing each one is delivered at once; with pairing, a note-on
 * waits there until its note-off fills in its end, and every later event waits behind it. Open
 * notes are indexed per track for lookup by channel and key: first in a short list, and per
 * channel and key once there are many. Notes still open at the end of a track or of the file are
 * delivered with zero length, and onFinish follows the last delivery.
 */
#include "midi/midi_collect.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "midi/midi_file_io.h"

// types, when set, is a string of the type letters to keep; every other letter is dropped.
MidiCollect::MidiCollect(const std::string& path, std::optional<std::string> types)
    : MidiSerial(path), types(std::move(types)) {
  // This replaces whatever read flags the base class set.
  flags = MidiReadFlags::NoSysexRecognition;
}

// An allocation failure while reading is reported through onOutOfMemory and ends the read with
// false; other exceptions pass through.
bool MidiCollect::read() {
  try {
    return MidiSerial::read();
  } catch (const std::bad_alloc&) {
    onOutOfMemory();
    abortRead = true;
    return false;
  }
}

// True means the event is dropped; channel is 1 to 16, or 0 for events without a channel. For
// example, with types "NC", a program change ('P') finds no letter and is dropped.
bool MidiCollect::isChosenOut(char letter, int channel, int track) const {
  if (filter != nullptr && (!filter->acceptType(letter) || !filter->acceptChannel(channel) ||
                            !filter->acceptTrack(track))) {
    return true;
  }
  if (trackFilter >= 0 && trackFilter != track) return true;
  // A channel filter never drops an event without a channel.
  if (channel != 0 && channelFilter >= 0 && channelFilter != channel) return true;
  return types.has_value() && types->find(letter) == std::string::npos;
}

// Storage comes from arena_ if there is one, else from pool_, else from the heap.
template <typename Kind, typename... Args>
OwnedEvent<Kind> MidiCollect::newEvent(Args&&... args) {
  if (arena_ != nullptr) return arena_->make<Kind>(std::forward<Args>(args)...);
  if (pool_ != nullptr) return pool_->make<Kind>(std::forward<Args>(args)...);
  // The released pointer becomes owned by the OwnedEvent.
  return OwnedEvent<Kind>(std::make_unique<Kind>(std::forward<Args>(args)...).release());
}

// The event is stamped with the current track and time; channel -1 becomes 0, which means none,
// and channel 9 becomes 10.
template <typename Kind, typename... Args>
OwnedEvent<Kind> MidiCollect::makeEvent(int channel, bool withPort, Args&&... args) {
  OwnedEvent<Kind> event = newEvent<Kind>(std::forward<Args>(args)...);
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

// Room is made before push_back, so that growth always goes through growPending.
void MidiCollect::queue(EventPtr event) {
  if (pending_.size() == pending_.capacity()) growPending();
  pending_.push_back(std::move(event));
  if (!pairNotes) flush(false);
}

void MidiCollect::growPending() {
  // A note that never ends holds back every later event, so the queue may
  // come to hold a whole file: large pages then spare most page faults.
  constexpr size_t kLargeQueue = 8 * 1024 * 1024;
  // Capacity doubles, starting at 64.
  const size_t capacity = std::max<size_t>(64, pending_.capacity() * 2);
  pending_.reserve(capacity);
  const size_t bytes = capacity * sizeof(EventPtr);
  // The large-page advice goes to the new storage, once its size reaches 8 MiB.
  if (bytes >= kLargeQueue) midi_file_io::adviseLargePages(pending_.data(), bytes);
}

// Delivers the queue from pendingFront_ in order; with pairing and without force it stops at the
// first incomplete event, so nothing overtakes an open note.
void MidiCollect::flush(bool force) {
  while (pendingFront_ < pending_.size()) {
    EventInfo& front = *pending_[pendingFront_];
    if (pairNotes && !force && !front.isComplete()) break;
    if (deliveredCount == 0) onFirstEvent();
    if (front.typeLetter() == 'N') {
      auto& note = static_cast<NoteInfo&>(front);
      // The marks stand for a missing end only where that end was not seen:
      // a real time may equal them.
      if (!note.offSeen && note.offUnit == NoteInfo::kOffMissing) {
        note.offSeen = false;
        note.offUnit = note.startUnit;
        note.offMs = note.startMs;
      }
      if (!note.onSeen && note.startUnit == NoteInfo::kStartMissing) {
        note.onSeen = false;
        note.startUnit = note.offUnit;
        note.startMs = note.offMs;
      }
    }
    // Moving out leaves an empty slot behind pendingFront_; the slot is removed later, in bulk.
    EventPtr event = std::move(pending_[pendingFront_++]);
    const uint32_t start = event->startUnit;
    onEvent(std::move(event));
    ++deliveredCount;
    lastStartUnit = start;
    // If onEvent asked to abort, the remaining events stay queued.
    if (abortRead) break;
  }
  // The delivered entries are dropped once they are the larger part, so
  // that the queue stays as long as the events that really wait.
  if (pendingFront_ == pending_.size()) {
    pending_.clear();
    pendingFront_ = 0;
  } else if (pendingFront_ >= 64 && pendingFront_ * 2 >= pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingFront_));
    pendingFront_ = 0;
  }
}

void MidiCollect::onHeader(int format, int trackCount, int division) {
  if (isFilteredOut('H', 0, currentTrack)) return;
  // The header has no track and no time, and waits for the next event to be
  // delivered even without pairing.
  pending_.push_back(newEvent<HeaderInfo>(format, division, trackCount));
}

// Metas carry no channel and no port, but do carry the channel prefix in effect.
void MidiCollect::onMeta(int type, std::span<const uint8_t> data) {
  if (isFilteredOut('M', 0, currentTrack)) return;
  auto event = makeEvent<MetaInfo>(-1, false, type, data);
  event->channelPrefix = channelPrefixOfEvent();
  queue(std::move(event));
}

// The bytes are taken as text unchanged, and the name is ignored.
void MidiCollect::onText(int type, std::string_view /*name*/, std::span<const uint8_t> data) {
  if (isFilteredOut('t', 0, currentTrack)) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  queue(makeEvent<TextInfo>(-1, false, type, text));
}

// Open notes are closed first, so that they are complete and the flush can pass them.
void MidiCollect::onEndOfTrack() {
  closeOpenNotes(currentTrack);
  if (!isFilteredOut('E', 0, currentTrack)) queue(makeEvent<EndTrackInfo>(-1, false));
  flush(false);
}

// Prefixes and the sequence number are rebuilt as meta bytes, so they are filtered and stored as
// metas.
void MidiCollect::onChannelPrefix(int channel) {
  const uint8_t bytes[] = {static_cast<uint8_t>(channel)};
  onMeta(0x20, bytes);
}

void MidiCollect::onPortPrefix(int port) {
  const uint8_t bytes[] = {static_cast<uint8_t>(port)};
  onMeta(0x21, bytes);
}

void MidiCollect::onSequenceNumber(int number) {
  // The number goes in two bytes, high byte first: 0x1234 becomes {0x12, 0x34}.
  const uint8_t bytes[] = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  onMeta(0x00, bytes);
}

void MidiCollect::onSmpteOffset(int rate, int hour, int minute, int second, int frame,
                                int subframe) {
  // The rate fills bits 5 and 6 above a five-bit hour: rate 3 and hour 1 give 0x61.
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

// Channel events are filtered by channel + 1, in 1 to 16, and carry the port and the device name.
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

// Entry track * 16 + channel - 1 holds the key queues; for example, track 2 and channel 3 use
// entry 34. Without create, any missing level gives null.
MidiCollect::OpenKey* MidiCollect::openNotesOf(int track, int channel, int key, bool create) {
  if (track < 0 || channel < 1 || channel > 16) return nullptr;
  const size_t index = static_cast<size_t>(track) * 16 + static_cast<size_t>(channel - 1);
  if (index >= openNotes_.size()) {
    if (!create) return nullptr;
    openNotes_.resize(index + 1);
  }
  std::unique_ptr<KeyQueues>& queues = openNotes_[index];
  if (!queues) {
    if (!create) return nullptr;
    queues = std::make_unique<KeyQueues>();
  }
  // A slot holds the 1-based position of its key in keys, and 0 means none yet.
  uint16_t& slot = queues->slots[static_cast<uint8_t>(key)];
  if (slot == 0) {
    if (!create) return nullptr;
    queues->keys.emplace_back();
    slot = static_cast<uint16_t>(queues->keys.size());
  }
  // The pointer points into keys, so it holds only until the next key is added for that track and
  // channel.
  return &queues->keys[slot - 1];
}

void MidiCollect::onNoteOn(int channel, int key, int velocity) {
  if (isFilteredOut('N', channel + 1, currentTrack)) return;
  auto note = makeEvent<NoteInfo>(channel, true);
  note->key = static_cast<uint8_t>(key);
  note->onVelocity = static_cast<uint8_t>(velocity);
  note->onSeen = true;
  note->offUnit = NoteInfo::kOffMissing;
  note->offMs = NoteInfo::kOffMissing;
  // The raw pointer is taken before ownership passes into the queue.
  NoteInfo* open = note.get();
  queue(std::move(note));
  // Without pairing the note is gone already; with it, it waits here for its
  // note-off (queued first, so that a failure to index it leaves nothing
  // dangling).
  if (pairNotes) openNote(currentTrack, open);
}

// A note on a negative track or outside channels 1 to 16 is never indexed, so no note-off can find
// it.
void MidiCollect::openNote(int track, NoteInfo* note) {
  if (track < 0 || note->channel < 1 || note->channel > 16) return;
  const auto index = static_cast<size_t>(track);
  if (index >= trackNotes_.size()) {
    // The list grows to at least trackCount + 1 entries at once, so that later tracks do not
    // resize it again.
    trackNotes_.resize(std::max(index + 1, static_cast<size_t>(trackCount) + 1));
  }
  TrackNotes& notes = trackNotes_[index];
  // Up to kListedNotes open notes stay in one flat list; beyond that the track switches to per-key
  // queues until closeOpenNotes resets it.
  if (!notes.keyed && notes.listed.size() < kListedNotes) {
    notes.listed.push_back({note, note->channel, note->key});
    return;
  }
  if (!notes.keyed) {
    // Many open notes: from now on they wait per channel and key, each
    // queue in the order its notes opened.
    for (const ListedNote& listed : notes.listed) {
      // The notes move in list order, so each key's queue keeps the order its notes opened in.
      openNotesOf(track, listed.channel, listed.key, true)->notes.push_back(listed.note);
    }
    notes.listed.clear();
    notes.listed.shrink_to_fit();
    notes.keyed = true;
  }
  openNotesOf(track, note->channel, note->key, true)->notes.push_back(note);
}

// Returns null when no note with this channel and key started at or before now; the note-off then
// becomes a note of its own.
NoteInfo* MidiCollect::takeOpenNote(int track, int channel, int key) {
  if (track < 0 || static_cast<size_t>(track) >= trackNotes_.size()) return nullptr;
  TrackNotes& notes = trackNotes_[static_cast<size_t>(track)];
  // The note that started earliest, the first of equal starts; arrival
  // order is time order, so that is the oldest unless the clock wrapped.
  if (!notes.keyed) {
    std::vector<ListedNote>& listed = notes.listed;
    size_t best = listed.size();
    bool oldest = true;
    for (size_t i = 0; i < listed.size(); ++i) {
      if (listed[i].channel != channel || listed[i].key != key) continue;
      const NoteInfo& candidate = *listed[i].note;
      if (candidate.startUnit <= currentUnit &&
          (best == listed.size() || candidate.startUnit < listed[best].note->startUnit)) {
        best = i;
        // The first matching note is taken at once if it has started; otherwise the whole list is
        // searched. For example, starts of 100 and then 50 at time 80 pick the second.
        if (oldest) break;
      }
      oldest = false;
    }
    if (best == listed.size()) return nullptr;
    NoteInfo* note = listed[best].note;
    listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(best));
    return note;
  }
  OpenKey* open = openNotesOf(track, channel, key, false);
  if (open == nullptr) return nullptr;
  std::vector<NoteInfo*>& queued = open->notes;
  size_t best = queued.size();
  for (size_t i = open->first; i < queued.size(); ++i) {
    if (queued[i]->startUnit <= currentUnit &&
        (best == queued.size() || queued[i]->startUnit < queued[best]->startUnit)) {
      best = i;
      // Here too the front note of the queue is taken at once if it has started.
      if (i == open->first) break;
    }
  }
  if (best == queued.size()) return nullptr;
  NoteInfo* note = queued[best];
  takeFromQueue(*open, best);
  return note;
}

// Taking the front only advances first; a note from further in is erased.
void MidiCollect::takeFromQueue(OpenKey& open, size_t best) {
  std::vector<NoteInfo*>& notes = open.notes;
  // Emptied queues keep their room: the same key is likely to sound again.
  // The taken ones at the front go once they are the larger part.
  if (best != open.first) {
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(best));
  } else if (++open.first == notes.size()) {
    notes.clear();
    open.first = 0;
  } else if (open.first >= 32 && open.first * 2 >= notes.size()) {
    notes.erase(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(open.first));
    open.first = 0;
  }
}

// With pairing, a matching open note gets its end here, and the flush may then deliver it and
// everything waiting behind it.
void MidiCollect::onNoteOff(int channel, int key, int velocity) {
  if (isFilteredOut('N', channel + 1, currentTrack)) return;
  NoteInfo* open =
      pairNotes ? takeOpenNote(currentTrack, channel + 1, static_cast<uint8_t>(key)) : nullptr;
  if (open != nullptr) {
    open->offUnit = currentUnit;
    open->offMs = currentMs;
    open->offVelocity = static_cast<uint8_t>(velocity);
    open->offSeen = true;
    flush(false);
    return;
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

// Every open note of the track ends where it started, and its entry leaves the index; the notes
// themselves stay owned by the queue.
void MidiCollect::closeOpenNotes(int track) {
  if (track < 0 || static_cast<size_t>(track) >= trackNotes_.size()) return;
  TrackNotes& notes = trackNotes_[static_cast<size_t>(track)];
  for (const ListedNote& listed : notes.listed) {
    listed.note->offUnit = listed.note->startUnit;
    listed.note->offMs = listed.note->startMs;
  }
  notes.listed.clear();
  if (!notes.keyed) return;
  notes.keyed = false;
  const size_t first = static_cast<size_t>(track) * 16;
  // Only this track's 16 channel entries are visited, and only as many as exist.
  for (size_t index = first; index < first + 16 && index < openNotes_.size(); ++index) {
    std::unique_ptr<KeyQueues>& queues = openNotes_[index];
    if (!queues) continue;
    for (const OpenKey& open : queues->keys) {
      for (size_t i = open.first; i < open.notes.size(); ++i) {
        open.notes[i]->offUnit = open.notes[i]->startUnit;
        open.notes[i]->offMs = open.notes[i]->startMs;
      }
    }
    queues.reset();
  }
}

void MidiCollect::onPitchBend(int channel, int value) {
  if (isFilteredOut('p', channel + 1, currentTrack)) return;
  auto event = makeEvent<PitchbendInfo>(channel, true);
  // The 14-bit value is centred: 8192 gives 0, 0 gives -8192, and 16383 gives 8191.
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

// Realtime events carry the port but no channel; value is -1 when the message has no data.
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

void MidiCollect::onSysex(std::span<const uint8_t> data, SysexKind kind) {
  if (isFilteredOut('x', 0, currentTrack)) return;
  auto event = makeEvent<SysexInfo>(-1, true, data);
  event->kind = kind;
  event->channelPrefix = channelPrefixOfEvent();
  queue(std::move(event));
}

// A range cut short by the end of the file reports an error, aborts the read and gives an empty
// span.
std::span<const uint8_t> MidiCollect::largeEventBytes(int64_t offset, uint32_t length) {
  std::span<const uint8_t> bytes = fileBytes(offset, length);
  if (bytes.size() != length) {
    error("unexpected end of file");
    abortRead = true;
    return {};
  }
  return bytes;
}

void MidiCollect::onLargeMeta(int type, int64_t offset, uint32_t length) {
  std::span<const uint8_t> data = largeEventBytes(offset, length);
  if (abortRead) return;
  // The reader has taken the tempo and the device name already.
  if (flags & MidiReadFlags::GenericMetas) {
    onMeta(type, data);
  } else if (type >= 0x01 && type <= 0x0F) {
    onText(type, {}, data);
  } else if (type == 0x51) {
    onTempo(tempo);
  } else {
    onMeta(type, data);
  }
}

void MidiCollect::onLargeSysex(int64_t offset, uint32_t length, SysexKind kind) {
  std::span<const uint8_t> data = largeEventBytes(offset, length);
  if (abortRead) return;
  onSysex(data, kind);
}

// The first flush delivers what is complete. The indexes are then dropped, which only forgets
// pointers, and the forced flush delivers the rest; any note still marked as missing its end gets
// zero length there.
void MidiCollect::onEndOfFile() {
  flush(false);
  // What is still open will never see its note-off: it goes out as it is.
  trackNotes_.clear();
  openNotes_.clear();
  flush(true);
  onFinish();
}

// What the targets that send a MIDI file through a writer and back through
// its reader share: a load that tells whether the reader warned, the events
// of a list as lines that compare equal when the round trip keeps them (the
// order of events within one tick left out), and a stream that counts what a
// writer writes and stops the run as soon as it passes its bound.
#ifndef FUZZ_ROUND_TRIP_H_
#define FUZZ_ROUND_TRIP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/strings.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_read.h"
#include "tools/dump/dump_test_util.h"

namespace round_trip {

// Loads a MIDI file as the programs do, counting the reader's warnings and
// errors instead of printing warnings.
class CheckedLoad : public MidiLoadEvents {
 public:
  CheckedLoad(const std::string& path, EventInfoList& list) : MidiLoadEvents(path, list) {}
  int warnings = 0;
  int errors = 0;
  void warning(std::string_view) override { ++warnings; }
  void error(std::string_view message) override {
    ++errors;
    MidiLoadEvents::error(message);
  }
};

// Loads `path` into `list`, note-on and note-off apart; true when the file
// is a MIDI file that loads whole. `warnings` counts the reader's warnings.
inline bool load(const std::string& path, EventInfoList& list, int& warnings) {
  {
    MidiRead probe(path);
    if (probe.findHeader() < 0) return false;
  }
  CheckedLoad loader(path, list);
  loader.pairNotes = false;
  const bool read = loader.read() && loader.errors == 0;
  warnings = loader.warnings;
  return read;
}

// Whether `path` loads whole without a warning: the input whose round trip
// the writers promise.
inline bool loadsCleanly(const std::string& path, EventInfoList& list) {
  int warnings = 0;
  return load(path, list, warnings) && warnings == 0;
}

// Whether every track of `list` that its header counts ends with an end of
// track: the score printer warns about one that does not, and prosein
// gives it one.
inline bool everyTrackEnds(const EventInfoList& list) {
  int tracks = 0;
  std::vector<int> ended;
  for (const auto& event : list) {
    if (auto* header = dynamic_cast<const HeaderInfo*>(event.get())) tracks = header->trackCount;
    if (dynamic_cast<const EndTrackInfo*>(event.get()) != nullptr &&
        std::find(ended.begin(), ended.end(), event->track) == ended.end()) {
      ended.push_back(event->track);
    }
  }
  return static_cast<int>(ended.size()) >= tracks;
}

// What a writer's round trip is allowed to change, as its README entry lists.
struct Losses {
  // Every track ends with an end of track and the track count becomes the
  // highest track used: end-of-track events and the header's count are left
  // out.
  bool trackShape = false;
  // A system-exclusive message comes back as one F0 message ending in F7:
  // a packet's kind is left out, and data without a final F7 gains one.
  bool sysexPackets = false;
  // A message is also cut at its first F7.
  bool sysexCutAtF7 = false;
  // What becomes of a tempo of 0.
  enum class TempoZero { Kept, Dropped, Default } tempoZero = TempoZero::Kept;
  // Channel and system messages with a data byte of 0x80 or more are
  // left out: the reader takes them without a warning, the text readers
  // refuse or change them.
  bool damagedValues = false;
  // Events after an end of track in the middle of a track are left out.
  bool afterEndOfTrack = false;
};

// The losses both table forms list, the note list and the CSV table: the
// shape of the tracks, system-exclusive messages cut at their first F7 or
// given one, damaged values; they differ in what becomes of a tempo of 0.
inline Losses tableLosses(Losses::TempoZero tempoZero) {
  Losses losses;
  losses.trackShape = true;
  losses.sysexPackets = true;
  losses.sysexCutAtF7 = true;
  losses.damagedValues = true;
  losses.tempoZero = tempoZero;
  return losses;
}

// Whether a data byte of a channel or system message of `event` is 0x80 or
// more.
inline bool hasDamagedValue(const EventInfo& event) {
  if (auto* note = dynamic_cast<const NoteInfo*>(&event)) {
    return (note->key | note->onVelocity | note->offVelocity) & 0x80;
  }
  if (auto* program = dynamic_cast<const ProgramInfo*>(&event)) return program->program & 0x80;
  if (auto* control = dynamic_cast<const ControlInfo*>(&event)) {
    return (control->controller | control->value) & 0x80;
  }
  if (auto* touch = dynamic_cast<const AftertouchInfo*>(&event)) return touch->pressure & 0x80;
  if (auto* poly = dynamic_cast<const PolyAftertouchInfo*>(&event)) {
    return (poly->key | poly->pressure) & 0x80;
  }
  if (auto* bend = dynamic_cast<const PitchbendInfo*>(&event)) {
    return bend->value < -8192 || bend->value > 8191;
  }
  if (auto* system = dynamic_cast<const RealtimeInfo*>(&event)) {
    return (system->status == 0xF3 && system->value > 127) ||
           (system->status == 0xF2 && system->value > 16383);
  }
  return false;
}

// The line of `event` after the losses `losses` allows; empty to leave the
// event out.
inline std::string describeKept(const EventInfo& event, const Losses& losses) {
  if (losses.trackShape && dynamic_cast<const EndTrackInfo*>(&event) != nullptr) return "";
  if (losses.damagedValues && hasDamagedValue(event)) return "";
  if (auto* tempo = dynamic_cast<const TempoInfo*>(&event); tempo && tempo->tempo == 0) {
    if (losses.tempoZero == Losses::TempoZero::Dropped) return "";
    if (losses.tempoZero == Losses::TempoZero::Default) {
      TempoInfo standard = *tempo;
      standard.tempo = 500000;
      return dump_test::describe(standard) + " port" + std::to_string(tempo->port);
    }
  }
  if (auto* header = dynamic_cast<const HeaderInfo*>(&event); header && losses.trackShape) {
    HeaderInfo shaped = *header;
    shaped.trackCount = 0;
    return dump_test::describe(shaped);
  }
  if (auto* sysex = dynamic_cast<const SysexInfo*>(&event); sysex && losses.sysexPackets) {
    std::vector<uint8_t> data = sysex->data;
    if (losses.sysexCutAtF7) {
      auto f7 = std::find(data.begin(), data.end(), uint8_t{0xF7});
      if (f7 != data.end()) data.erase(f7 + 1, data.end());
    }
    if (data.empty() || data.back() != 0xF7) data.push_back(0xF7);
    SysexInfo whole(data);
    whole.track = sysex->track;
    whole.channel = sysex->channel;
    whole.startUnit = sysex->startUnit;
    return dump_test::describe(whole) + " port" + std::to_string(sysex->port);
  }
  return dump_test::describe(event) + " port" + std::to_string(event.port);
}

// The events of `list`, one line each, sorted by start and then by line:
// equal for two lists whose events differ only in their order within a tick.
inline std::string eventsByTick(const EventInfoList& list, const Losses& losses) {
  std::vector<std::pair<uint32_t, std::string>> lines;
  std::vector<int> endedTracks;
  for (const auto& event : list) {
    const bool ended =
        std::find(endedTracks.begin(), endedTracks.end(), event->track) != endedTracks.end();
    if (losses.afterEndOfTrack && ended) continue;
    if (dynamic_cast<const EndTrackInfo*>(event.get()) != nullptr) {
      endedTracks.push_back(event->track);
    }
    std::string line = describeKept(*event, losses);
    if (!line.empty()) lines.emplace_back(event->startUnit, std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& [unit, line] : lines) text += line + "\n";
  return text;
}

// Reports the first line where `before` and `after` differ, with `what`.
[[noreturn]] inline void differs(const std::string& what, const std::string& before,
                                 const std::string& after) {
  const std::vector<std::string> a = dump_test::linesOf(before);
  const std::vector<std::string> b = dump_test::linesOf(after);
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  auto line = [](const std::vector<std::string>& lines, size_t n) {
    return n < lines.size() ? "\"" + escapeControlBytes(lines[n]) + "\"" : std::string("nothing");
  };
  fuzz_support::finding(what + ": line " + std::to_string(i + 1) + " was " + line(a, i) +
                        ", came back " + line(b, i));
}

// Loads the file `back` that the writer's text was compiled into and checks
// that it holds the events of `original` less `losses`; `what` names the
// round trip in a finding.
inline void checkSameEvents(const EventInfoList& original, const std::string& back,
                            const Losses& losses, const std::string& what) {
  EventInfoList list;
  // A packet comes back as a message, which the reader may warn about.
  int warnings = 0;
  if (!load(back, list, warnings)) fuzz_support::finding(what + ": the file made does not load");
  const std::string before = eventsByTick(original, losses);
  const std::string after = eventsByTick(list, losses);
  if (before != after) differs(what, before, after);
}

// A stream that counts the bytes written to it and keeps the first
// `keepBytes` of them; a write that takes the count past `limit` is a
// finding, reported at once, so that a writer without a bound is caught
// long before it would fill memory or time out.
class BoundedStream {
 public:
  BoundedStream(uint64_t limit, size_t keepBytes, std::string what)
      : limit_(limit), keepBytes_(keepBytes), what_(std::move(what)) {
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
      static_cast<BoundedStream*>(cookie)->take(data, size);
      return static_cast<ssize_t>(size);
    };
    file_ = fopencookie(this, "w", functions);
    if (file_ == nullptr) std::abort();
  }
  ~BoundedStream() { close(); }
  BoundedStream(const BoundedStream&) = delete;
  BoundedStream& operator=(const BoundedStream&) = delete;

  std::FILE* file() const { return file_; }
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  uint64_t count() const { return count_; }
  // Whether every byte written is kept in text().
  bool whole() const { return count_ == kept_.size(); }
  const std::string& text() const { return kept_; }

 private:
  void take(const char* data, size_t size) {
    count_ += size;
    if (count_ > limit_) {
      fuzz_support::finding(what_ + " passes its bound of " + std::to_string(limit_) + " bytes");
    }
    if (kept_.size() < keepBytes_) {
      kept_.append(data, std::min(size, keepBytes_ - kept_.size()));
    }
  }

  uint64_t limit_;
  size_t keepBytes_;
  std::string what_;
  uint64_t count_ = 0;
  std::string kept_;
  std::FILE* file_ = nullptr;
};

}  // namespace round_trip

#endif  // FUZZ_ROUND_TRIP_H_

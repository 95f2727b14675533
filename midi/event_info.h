// The in-memory form of one MIDI event with its absolute time: the base
// record `EventInfo` and its fifteen kinds, each named by a one-letter type
// code that the programs use in their switches and event-kind filters.
// A note is one record for note-on and note-off together.
#ifndef MIDI_EVENT_INFO_H_
#define MIDI_EVENT_INFO_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/device_name.h"
#include "midi/sysex_kind.h"

// Base of every event kind. The fields are plain data: whoever creates an
// event fills track, channel, times, port and device name after construction.
class EventInfo {
 public:
  virtual ~EventInfo() = default;

  // Returns a new heap copy of the same kind with every field; payloads are
  // copied, the device name is shared.
  virtual std::unique_ptr<EventInfo> clone() const = 0;

  // The kind's letter (N P C H T B t p a A k x M R E) and name ("Note",
  // "Bar", ...); the base answers 0 and an empty name.
  virtual char typeLetter() const { return 0; }
  virtual std::string_view typeName() const { return {}; }

  // Whether the event's start and end are known. Only notes can lack them.
  virtual bool isComplete() const { return true; }
  virtual bool hasStart() const { return true; }
  virtual bool hasEnd() const { return true; }

  // The end of the event; every kind but the note ends at its start.
  virtual uint32_t endUnit() const { return startUnit; }
  virtual uint32_t endMs() const { return startMs; }

  // The one-byte channel comes last: the fields of a kind then fill the
  // room behind it, and a file's events take less memory.
  DeviceName deviceName;   // the track's device name at the event; null = none
  int32_t track = 0;       // from 1; 0 = no track (the file header)
  uint32_t startUnit = 0;  // absolute start in units (ticks)
  uint32_t startMs = 0;    // absolute start in milliseconds
  int32_t port = -1;       // the track's last port prefix, 0 without one; -1 = not recorded
  uint8_t channel = 0;     // 1..16 for channel events; 0 = no channel

  // Whether the event was made in an EventArena or an EventPool, which own
  // its memory (and not on the heap on its own). A copy of an event is
  // never in one.
  bool inArena() const { return arenaMark_.place != MemoryPlace::Heap; }
  // Whether it was made in an EventPool (see midi/event_arena.h).
  bool inPool() const { return arenaMark_.place == MemoryPlace::Pool; }

 protected:
  EventInfo() = default;
  EventInfo(const EventInfo&) = default;
  EventInfo& operator=(const EventInfo&) = default;

 private:
  friend class EventArena;
  friend class EventPool;

  enum class MemoryPlace : uint8_t { Heap, Arena, Pool };
  // Stays with the memory of its event: copying or assigning an event
  // leaves the target's mark as it was made.
  struct ArenaMark {
    ArenaMark() = default;
    ArenaMark(const ArenaMark&) {}
    ArenaMark& operator=(const ArenaMark&) { return *this; }
    MemoryPlace place = MemoryPlace::Heap;
  };
  ArenaMark arenaMark_;
};

// Note-on and note-off in one record. Missing times are marked by sentinels:
// `offUnit`/`offMs` hold kOffMissing while the note-off has not been seen, and
// `startUnit` holds kStartMissing while the note-on time is unknown.
class NoteInfo final : public EventInfo {
 public:
  static constexpr uint32_t kOffMissing = 0x7FFFFF3E;
  static constexpr uint32_t kStartMissing = 0x7FFFFF3F;

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'N'; }
  std::string_view typeName() const override { return "Note"; }

  // Complete when both ends were seen, or when every end not seen still
  // holds a real time rather than its sentinel.
  bool isComplete() const override;
  bool hasStart() const override { return onSeen; }
  bool hasEnd() const override { return offSeen; }
  uint32_t endUnit() const override { return offUnit; }
  uint32_t endMs() const override { return offMs; }

  // The length from note-on to note-off; 0 unless both were seen.
  uint32_t lengthUnits() const { return onSeen && offSeen ? offUnit - startUnit : 0; }
  uint32_t lengthMs() const { return onSeen && offSeen ? offMs - startMs : 0; }

  uint8_t key = 0;
  uint8_t onVelocity = 0;
  uint8_t offVelocity = 0;
  bool onSeen = false;
  bool offSeen = false;
  uint32_t offUnit = 0;
  uint32_t offMs = 0;
};

class ProgramInfo : public EventInfo {
 public:
  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'P'; }
  std::string_view typeName() const override { return "Program"; }

  uint8_t program = 0;
};

class ControlInfo : public EventInfo {
 public:
  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'C'; }
  std::string_view typeName() const override { return "Control"; }

  uint8_t controller = 0;
  uint8_t value = 0;
};

// The file header; it has no track (0) and starts at time 0.
class HeaderInfo : public EventInfo {
 public:
  HeaderInfo(int32_t format, int32_t division, int32_t trackCount)
      : division(division), format(format), trackCount(trackCount) {}

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'H'; }
  std::string_view typeName() const override { return "Header"; }

  int32_t division;
  int32_t format;
  int32_t trackCount;
};

class TempoInfo : public EventInfo {
 public:
  explicit TempoInfo(uint32_t tempo) : tempo(tempo) {}

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'T'; }
  std::string_view typeName() const override { return "Tempo"; }

  uint32_t tempo;  // microseconds per quarter note
};

// Time signature.
class TactInfo : public EventInfo {
 public:
  TactInfo(int32_t numerator, int32_t denominator, int32_t clocksPerClick,
           int32_t notes32PerQuarter)
      : numerator(numerator),
        denominator(denominator),
        clocksPerClick(clocksPerClick),
        notes32PerQuarter(notes32PerQuarter) {}

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'B'; }
  std::string_view typeName() const override { return "Bar"; }

  int32_t numerator;
  int32_t denominator;  // a note value: 4, 8, ...
  int32_t clocksPerClick;
  int32_t notes32PerQuarter;
  uint8_t flag = 0;
};

// A text meta event of type 1..15. The text holds exactly the bytes of the
// event: a zero byte inside it is data.
class TextInfo : public EventInfo {
 public:
  TextInfo(int32_t textType, std::string_view text) : textType(textType), text(text) {}

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 't'; }
  std::string_view typeName() const override { return "Text"; }

  int32_t textType;
  std::string text;
};

class PitchbendInfo : public EventInfo {
 public:
  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'p'; }
  std::string_view typeName() const override { return "Pitch"; }

  int32_t value = 0;  // -8192..8191: the 14-bit value minus 8192
};

// Channel pressure.
class AftertouchInfo : public EventInfo {
 public:
  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'a'; }
  std::string_view typeName() const override { return "Aftertouch"; }

  uint8_t pressure = 0;
};

class PolyAftertouchInfo : public EventInfo {
 public:
  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'A'; }
  std::string_view typeName() const override { return "Polyaftertouch"; }

  uint8_t key = 0;
  uint8_t pressure = 0;
};

// Key signature.
class KeyInfo : public EventInfo {
 public:
  KeyInfo(int32_t sharpsFlats, int32_t minor) : sharpsFlats(sharpsFlats), minor(minor) {}

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'k'; }
  std::string_view typeName() const override { return "Key"; }

  int32_t sharpsFlats;  // sharps positive, flats negative
  int32_t minor;        // 1 = minor
};

// System-exclusive bytes: a whole message (the bytes after its F0, up to
// its F7), or one packet of a split message or an F7 escape, as stored
// after its F0 or F7 (see midi/sysex_kind.h).
class SysexInfo : public EventInfo {
 public:
  explicit SysexInfo(std::span<const uint8_t> data, SysexKind kind = SysexKind::Message)
      : data(data.begin(), data.end()), kind(kind) {}

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'x'; }
  std::string_view typeName() const override { return "Sysex"; }

  std::vector<uint8_t> data;
  int32_t channelPrefix = -1;  // 1..16 from the track's channel-prefix meta; -1 = none
  SysexKind kind = SysexKind::Message;
};

// A meta event without a kind of its own.
class MetaInfo : public EventInfo {
 public:
  MetaInfo(int32_t metaType, std::span<const uint8_t> data)
      : metaType(metaType), data(data.begin(), data.end()) {}

  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'M'; }
  std::string_view typeName() const override { return "Meta"; }

  int32_t metaType;  // 0..255
  std::vector<uint8_t> data;
  int32_t channelPrefix = -1;  // 1..16 from the track's channel-prefix meta; -1 = none
};

// System common and realtime messages.
class RealtimeInfo : public EventInfo {
 public:
  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'R'; }
  std::string_view typeName() const override { return "Realtime"; }

  int32_t status = -1;  // F2, F3, F6, F8, FA, FB, FC or FE
  int32_t value = -1;   // song position for F2, song number for F3, -1 otherwise
};

class EndTrackInfo : public EventInfo {
 public:
  std::unique_ptr<EventInfo> clone() const override;
  char typeLetter() const override { return 'E'; }
  std::string_view typeName() const override { return "EndTrk"; }
};

#endif  // MIDI_EVENT_INFO_H_

// song_maker: writes a generated song as a Standard MIDI File, for measuring
// whole programs beside other tools. Each shape stresses another part of the
// programs; the same measure count and shape always give the same bytes, and
// one measure count gives songs of about one size in every shape.
//
//   song_maker <measures> <output.mid> [shape]
//
// arrangement (the default): shaped like a real arrangement: a conductor
//   track (names, a General MIDI reset, time and key signatures, a tempo
//   change every measure, markers), a melody with a lyric on every note,
//   bass, drums on channel 10, chords held over whole measures, an
//   expression sweep and pitch bends, 17 tracks in all, with running status
//   and note-offs as note-ons of velocity 0.
// noteoffs: the arrangement with note-offs as 0x80 events with release
//   velocities, no running status, and notes off the beat by a few units.
// dense: controllers and pitch bends, one every unit on each of four
//   channels (two of them interleaved in one track), and a note each beat.
// tracks: 1,000 tracks (the most the programs read): a conductor and 999
//   tracks of a name, a program and a note every eighth measure each.
// lyrics: a melody whose every note has a long lyric, and long text events,
//   with commas, quotes, backslashes and bytes above 0x7F.
// onetrack: a format 0 file of one track in 7/8 at 960 units a quarter: all
//   16 channels interleaved, pitch bends and channel pressure every few
//   events, a sysex and a text now and then, 40 notes held across bar lines
//   and deltas from 0 to 1000; about 215 events for each measure asked for.
//
// 7200 measures make about 9 MB (2.1 to 2.8 million events, fewer for
// lyrics; 1.5 million and 6.4 MB for onetrack); 12 measures of an arrangement
// make about 15 KB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDivision = 480;
constexpr uint32_t kMeasure = 4 * kDivision;
constexpr uint32_t kOneTrackDivision = 960;
constexpr int kInstrumentTracks = 16;

// A fixed pseudo-random sequence, so that every run writes the same file.
class Numbers {
 public:
  uint32_t next(uint32_t below) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33) % below;
  }

 private:
  uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

void appendVarLen(Bytes& out, uint32_t value) {
  uint8_t bytes[5];
  int count = 0;
  do {
    bytes[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(bytes[--count] | 0x80);
  out.push_back(bytes[0]);
}

void appendBigEndian(Bytes& out, uint32_t value, int bytes) {
  while (bytes-- > 0) out.push_back(static_cast<uint8_t>(value >> (8 * bytes)));
}

// How a track writes its notes and channel messages.
struct Style {
  // Note-offs as 0x80 events with a release velocity, and note-ons up to 7
  // units late (each note still ends where it would), both drawn from
  // `numbers`; else note-offs as note-ons of velocity 0, on time.
  Numbers* noteOffs = nullptr;
  bool runningStatus = true;
};

// The events of one track, given in any order: they are written sorted by
// time (events of one time in the order given), with deltas and, in the
// default style, running status.
class TrackWriter {
 public:
  explicit TrackWriter(uint8_t channel = 0, Style style = {})
      : channel_(channel), style_(style) {}

  void setChannel(uint8_t channel) { channel_ = channel; }

  // A note of `length` units from `unit`: note-on, then a note-on of
  // velocity 0 or, in the note-off style, a note-off.
  void note(uint32_t unit, uint32_t length, uint8_t key, uint8_t velocity) {
    if (style_.noteOffs == nullptr) {
      add(unit, {static_cast<uint8_t>(0x90 | channel_), key, velocity});
      add(unit + length, {static_cast<uint8_t>(0x90 | channel_), key, 0});
      return;
    }
    const uint32_t late = style_.noteOffs->next(std::min<uint32_t>(8, length));
    const uint8_t release = static_cast<uint8_t>(style_.noteOffs->next(128));
    add(unit + late, {static_cast<uint8_t>(0x90 | channel_), key, velocity});
    add(unit + length, {static_cast<uint8_t>(0x80 | channel_), key, release});
  }
  void control(uint32_t unit, uint8_t controller, uint8_t value) {
    add(unit, {static_cast<uint8_t>(0xB0 | channel_), controller, value});
  }
  void bend(uint32_t unit, uint32_t value) {
    add(unit, {static_cast<uint8_t>(0xE0 | channel_), static_cast<uint8_t>(value & 0x7F),
               static_cast<uint8_t>((value >> 7) & 0x7F)});
  }
  void program(uint32_t unit, uint8_t program) {
    add(unit, {static_cast<uint8_t>(0xC0 | channel_), program});
  }
  void pressure(uint32_t unit, uint8_t value) {
    add(unit, {static_cast<uint8_t>(0xD0 | channel_), value});
  }
  void meta(uint32_t unit, uint8_t type, std::string_view data) {
    Bytes bytes = {0xFF, type};
    appendVarLen(bytes, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    add(unit, std::move(bytes));
  }
  void sysex(uint32_t unit, const Bytes& data) {
    Bytes bytes = {0xF0};
    appendVarLen(bytes, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    add(unit, std::move(bytes));
  }
  // Ends the track at `unit` (after its last event) and appends its chunk to
  // `file`.
  void finish(uint32_t unit, Bytes& file) {
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Timed& a, const Timed& b) { return a.unit < b.unit; });
    Bytes body;
    uint32_t last = 0;
    uint8_t runningStatus = 0;
    for (const Timed& event : events_) {
      appendVarLen(body, event.unit - last);
      last = event.unit;
      const uint8_t status = event.bytes[0];
      const bool channelMessage = status < 0xF0;
      auto data = event.bytes.begin();
      if (!channelMessage || status != runningStatus || !style_.runningStatus) {
        body.push_back(status);
      }
      runningStatus = channelMessage ? status : 0;
      body.insert(body.end(), data + 1, event.bytes.end());
    }
    appendVarLen(body, std::max(unit, last) - last);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    appendBigEndian(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
  }

 private:
  struct Timed {
    uint32_t unit;
    Bytes bytes;
  };
  void add(uint32_t unit, Bytes bytes) { events_.push_back({unit, std::move(bytes)}); }

  uint8_t channel_;
  Style style_;
  std::vector<Timed> events_;
};

constexpr const char* kSyllables[] = {"shalala ", "loving ", "every ",     "single ",
                                      "night ",   "under ",  "starlight ", "again\r"};

// Words of texts, with the bytes that text forms must quote or escape.
constexpr const char* kWords[] = {
    "la",         "love,",     "\"night\"", "caf\xC3\xA9", "r\xE9ve",    "under",
    "the",        "stars;",    "path\\to",  "don't",       "again!",     "tab\there",
    "a,b,c",      "\"quoted, text\"",       "\xE2\x99\xAA",   "long-long-long", "yes",
    "semi;colon", "end.\r"};

// Words of about `length` bytes in all, from kWords.
std::string phrase(Numbers& numbers, uint32_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[numbers.next(sizeof kWords / sizeof kWords[0])];
  }
  return text;
}

// The role of each instrument track.
enum class Role { Melody, Bass, Drums, Chords, Sweep, Arpeggio };

Role roleOf(int track) {
  switch (track % 6) {
    case 0:
      return Role::Melody;
    case 1:
      return Role::Bass;
    case 2:
      return Role::Chords;
    case 3:
      return Role::Sweep;
    case 4:
      return Role::Arpeggio;
    default:
      return Role::Arpeggio;
  }
}

// The conductor track. `measure` is the length of a measure in units, a
// tempo change each; `texts` adds to it a long text event every measure.
void writeConductor(Bytes& file, uint32_t measures, Numbers& numbers, uint32_t measure = kMeasure,
                    bool texts = false);

void writeConductor(Bytes& file, uint32_t measures, Numbers& numbers, uint32_t measure,
                    bool texts) {
  TrackWriter track;
  track.meta(0, 0x03, "Generated song");
  track.meta(0, 0x02, "(c) nobody");
  track.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
  track.meta(0, 0x58, std::string_view("\x04\x02\x18\x08", 4));
  track.meta(0, 0x59, std::string_view("\x00\x00", 2));
  for (uint32_t m = 0; m < measures; ++m) {
    const uint32_t tempo = 400000 + numbers.next(200000);
    const char bytes[3] = {static_cast<char>(tempo >> 16), static_cast<char>(tempo >> 8),
                           static_cast<char>(tempo)};
    track.meta(m * measure, 0x51, std::string_view(bytes, 3));
    if (m % 16 == 0) track.meta(m * measure, 0x06, "Verse " + std::to_string(m / 16 + 1));
    if (texts) track.meta(m * measure, 0x01, phrase(numbers, 200 + numbers.next(600)));
  }
  track.finish(measures * measure, file);
}

void writeInstrument(Bytes& file, int index, uint32_t measures, Numbers& numbers,
                     Style style = {}) {
  TrackWriter notes(static_cast<uint8_t>(index), style);
  TrackWriter& writer = notes;
  const Role role = index == 9 ? Role::Drums : roleOf(index);
  writer.meta(0, 0x03, "Instrument " + std::to_string(index + 1));
  notes.program(0, static_cast<uint8_t>(numbers.next(128)));
  notes.control(0, 7, 100);
  notes.control(0, 10, static_cast<uint8_t>(numbers.next(128)));
  notes.control(0, 91, 40);
  const uint8_t base = static_cast<uint8_t>(36 + 12 * (index % 4));
  for (uint32_t m = 0; m < measures; ++m) {
    const uint32_t start = m * kMeasure;
    switch (role) {
      case Role::Melody:
        for (uint32_t i = 0; i < 8; ++i) {
          const uint32_t unit = start + i * kDivision / 2;
          writer.meta(unit, 0x05, kSyllables[(m * 8 + i) % 8]);
          notes.note(unit, kDivision / 2 - 10, static_cast<uint8_t>(base + 12 + numbers.next(12)),
                     static_cast<uint8_t>(70 + numbers.next(40)));
        }
        break;
      case Role::Bass:
        for (uint32_t i = 0; i < 8; ++i) {
          notes.note(start + i * kDivision / 2, kDivision / 2 - 20,
                     static_cast<uint8_t>(base + numbers.next(7)), 100);
        }
        break;
      case Role::Drums:
        for (uint32_t i = 0; i < 16; ++i) {
          const uint32_t unit = start + i * kDivision / 4;
          notes.note(unit, 30, 42, static_cast<uint8_t>(60 + numbers.next(40)));
          if (i % 4 == 0) notes.note(unit, 30, i % 8 == 0 ? 36 : 38, 110);
        }
        break;
      case Role::Chords:
        // Held over the whole measure, so every chord waits for its end.
        for (uint8_t key : {0, 4, 7, 11}) {
          notes.note(start, kMeasure - 1, static_cast<uint8_t>(base + 12 + key), 80);
        }
        notes.control(start, 64, 127);
        notes.control(start + kMeasure - 60, 64, 0);
        break;
      case Role::Sweep:
        notes.note(start, kMeasure / 2, static_cast<uint8_t>(base + numbers.next(12)), 90);
        notes.note(start + kMeasure / 2, kMeasure / 2,
                   static_cast<uint8_t>(base + numbers.next(12)), 90);
        for (uint32_t i = 0; i < 12; ++i) {
          notes.control(start + i * kMeasure / 12, 11, static_cast<uint8_t>(64 + i * 5));
        }
        break;
      case Role::Arpeggio:
        for (uint32_t i = 0; i < 8; ++i) {
          notes.note(start + i * kDivision / 2, kDivision / 4,
                     static_cast<uint8_t>(base + 12 + numbers.next(24)), 90);
        }
        if (m % 2 == 0) {
          for (uint32_t i = 0; i < 4; ++i) notes.bend(start + i * 60, 8192 + i * 512);
          notes.bend(start + 240, 8192);
        }
        break;
    }
  }
  writer.finish(measures * kMeasure, file);
}

// Four channels of a controller or a pitch bend every unit, in 72-unit
// measures: channels 1 and 2 interleaved in one track (so running status
// breaks at every event), channel 3 bends and channel 4 two controllers in
// tracks of their own, and a note every 24 units on each.
void writeDense(Bytes& file, uint32_t measures, Numbers& numbers) {
  constexpr uint32_t kDenseMeasure = 72;
  const uint32_t units = measures * kDenseMeasure;
  writeConductor(file, measures, numbers, kDenseMeasure);
  TrackWriter pair(0);
  TrackWriter bends(2);
  TrackWriter controls(3);
  pair.meta(0, 0x03, "Bend and modulation");
  bends.meta(0, 0x03, "Bends");
  controls.meta(0, 0x03, "Expression and brightness");
  for (uint32_t unit = 0; unit < units; ++unit) {
    const uint32_t wave = unit % 256 < 128 ? unit % 128 : 255 - unit % 256;
    pair.setChannel(0);
    pair.bend(unit, 8192 + (wave << 6) - numbers.next(64));
    pair.setChannel(1);
    pair.control(unit, 1, static_cast<uint8_t>(wave));
    bends.bend(unit, 8192 - (wave << 6) + numbers.next(64));
    controls.control(unit, unit % 2 == 0 ? 11 : 74, static_cast<uint8_t>(127 - wave));
    if (unit % 24 == 0) {
      const uint8_t key = static_cast<uint8_t>(48 + numbers.next(24));
      pair.setChannel(0);
      pair.note(unit, 20, key, 90);
      pair.setChannel(1);
      pair.note(unit, 20, static_cast<uint8_t>(key + 7), 80);
      bends.note(unit, 20, static_cast<uint8_t>(key + 12), 70);
      controls.note(unit, 20, static_cast<uint8_t>(key - 12), 100);
    }
  }
  pair.finish(units, file);
  bends.finish(units, file);
  controls.finish(units, file);
}

// With the conductor, 1,000 tracks: the most the programs read.
constexpr int kManyTracks = 999;

// kManyTracks tracks on all 16 channels, each a name, a program and a note
// every eighth measure, starting one after another.
void writeManyTracks(Bytes& file, uint32_t measures, Numbers& numbers) {
  writeConductor(file, measures, numbers);
  for (int index = 0; index < kManyTracks; ++index) {
    TrackWriter track(static_cast<uint8_t>(index % 16));
    track.meta(0, 0x03, "Part " + std::to_string(index + 1));
    track.program(0, static_cast<uint8_t>(numbers.next(128)));
    for (uint32_t m = static_cast<uint32_t>(index) % 8; m < measures; m += 8) {
      track.note(m * kMeasure + static_cast<uint32_t>(index % 16) * 60, kMeasure / 2,
                 static_cast<uint8_t>(36 + numbers.next(60)),
                 static_cast<uint8_t>(40 + numbers.next(80)));
    }
    track.finish(measures * kMeasure, file);
  }
}

// A melody of four notes a measure, each with a lyric of 40 to 200 bytes,
// and a text event of 200 to 800 bytes every measure in the conductor.
void writeLyrics(Bytes& file, uint32_t measures, Numbers& numbers) {
  writeConductor(file, measures, numbers, kMeasure, true);
  TrackWriter voice(0);
  voice.meta(0, 0x03, "Voice");
  voice.program(0, 53);
  for (uint32_t m = 0; m < measures; ++m) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t unit = m * kMeasure + i * kDivision;
      voice.meta(unit, 0x05, phrase(numbers, 40 + numbers.next(160)));
      voice.note(unit, kDivision - 20, static_cast<uint8_t>(60 + numbers.next(12)), 90);
    }
    if (m % 8 == 0) voice.meta(m * kMeasure, 0x07, phrase(numbers, 20));
  }
  voice.finish(measures * kMeasure, file);
}

// The one track of a format 0 song (see onetrack above): `measures` times
// 140 steps of a random delta, each an event on a random channel, and 40
// voices that each hold a note for one to 24 bars and strike the next at
// once.
void writeOneTrack(Bytes& file, uint32_t measures, Numbers& numbers) {
  constexpr uint32_t kBar = 7 * kOneTrackDivision / 2;  // 7/8
  constexpr int kVoices = 40;
  TrackWriter track;
  track.meta(0, 0x03, "One track");
  track.meta(0, 0x58, std::string_view("\x07\x03\x18\x08", 4));
  track.meta(0, 0x51, std::string_view("\x07\xA1\x20", 3));
  for (uint8_t channel = 0; channel < 16; ++channel) {
    track.setChannel(channel);
    track.program(0, static_cast<uint8_t>(numbers.next(128)));
  }
  uint32_t unit = 0;
  const uint32_t steps = measures * 140;
  for (uint32_t step = 0; step < steps; ++step) {
    // A quarter of the events share the time of the one before, an eighth
    // come after a long pause, the others after a short one.
    const uint32_t kind = numbers.next(8);
    unit += kind < 2 ? 0 : kind == 2 ? numbers.next(1001) : numbers.next(300);
    track.setChannel(static_cast<uint8_t>(numbers.next(16)));
    const uint32_t event = numbers.next(100);
    if (event < 25) {
      track.note(unit, 10 + numbers.next(900), static_cast<uint8_t>(36 + numbers.next(60)),
                 static_cast<uint8_t>(40 + numbers.next(80)));
    } else if (event < 58) {
      track.bend(unit, numbers.next(16384));
    } else if (event < 84) {
      track.pressure(unit, static_cast<uint8_t>(numbers.next(128)));
    } else if (event < 98) {
      track.control(unit, static_cast<uint8_t>(1 + numbers.next(100)),
                    static_cast<uint8_t>(numbers.next(128)));
    } else if (numbers.next(4) == 0) {
      track.sysex(unit, {0x43, 0x10, 0x4C, static_cast<uint8_t>(numbers.next(128)), 0xF7});
    } else if (numbers.next(3) == 0) {
      track.meta(unit, 0x01, phrase(numbers, 10 + numbers.next(40)));
    }
  }
  const uint32_t end = unit + 1;
  for (int voice = 0; voice < kVoices; ++voice) {
    track.setChannel(static_cast<uint8_t>(voice % 16));
    for (uint32_t start = numbers.next(kBar); start < end;) {
      const uint32_t length = (1 + numbers.next(24)) * kBar - numbers.next(kBar / 2);
      track.note(start, std::min(length, end - start), static_cast<uint8_t>(40 + voice),
                 static_cast<uint8_t>(50 + numbers.next(40)));
      start += length;
    }
  }
  track.finish(end, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs(
        "usage: song_maker <measures> <output.mid> "
        "[arrangement|noteoffs|dense|tracks|lyrics|onetrack]\n",
        stderr);
    return 1;
  }
  char* end = nullptr;
  const unsigned long measures = std::strtoul(argv[1], &end, 10);
  if (*end != '\0' || measures == 0 || measures > 100000) {
    std::fputs("song_maker: measures must be a number from 1 to 100000\n", stderr);
    return 1;
  }
  const std::string_view shape = argc == 4 ? argv[3] : "arrangement";
  const uint32_t count = static_cast<uint32_t>(measures);
  Numbers numbers;
  Numbers releases;
  int tracks = kInstrumentTracks + 1;
  if (shape == "dense") tracks = 4;
  if (shape == "tracks") tracks = kManyTracks + 1;
  if (shape == "lyrics") tracks = 2;
  const bool oneTrack = shape == "onetrack";
  if (oneTrack) tracks = 1;
  Bytes file = {'M', 'T', 'h', 'd'};
  appendBigEndian(file, 6, 4);
  appendBigEndian(file, oneTrack ? 0 : 1, 2);
  appendBigEndian(file, static_cast<uint32_t>(tracks), 2);
  appendBigEndian(file, oneTrack ? kOneTrackDivision : kDivision, 2);
  if (shape == "arrangement" || shape == "noteoffs") {
    Style style;
    if (shape == "noteoffs") style = {&releases, false};
    writeConductor(file, count, numbers);
    for (int i = 0; i < kInstrumentTracks; ++i) writeInstrument(file, i, count, numbers, style);
  } else if (shape == "dense") {
    writeDense(file, count, numbers);
  } else if (shape == "tracks") {
    writeManyTracks(file, count, numbers);
  } else if (shape == "lyrics") {
    writeLyrics(file, count, numbers);
  } else if (oneTrack) {
    writeOneTrack(file, count, numbers);
  } else {
    std::fprintf(stderr, "song_maker: unknown shape %s\n", argv[3]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "song_maker: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

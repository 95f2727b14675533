// song_maker: writes a generated song as a Standard MIDI File, for measuring
// whole programs beside other tools. The song is shaped like a real
// arrangement: a conductor track (names, a General MIDI reset, time and key
// signatures, a tempo change every measure, markers), a melody with a lyric
// on every note, bass, drums on channel 10, chords held over whole measures,
// an expression sweep and pitch bends, 17 tracks in all, with running status
// and note-offs as note-ons of velocity 0. The same measure count always
// gives the same bytes.
//
//   song_maker <measures> <output.mid>
//
// 6000 measures make about 2.14 million events (9 MB); 10 make about 15 KB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDivision = 480;
constexpr uint32_t kMeasure = 4 * kDivision;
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

// The events of one track, given in any order: they are written sorted by
// time (events of one time in the order given), with deltas and running
// status.
class TrackWriter {
 public:
  explicit TrackWriter(uint8_t channel = 0) : channel_(channel) {}

  // A note of `length` units from `unit`: note-on, then a note-on of
  // velocity 0.
  void note(uint32_t unit, uint32_t length, uint8_t key, uint8_t velocity) {
    add(unit, {static_cast<uint8_t>(0x90 | channel_), key, velocity});
    add(unit + length, {static_cast<uint8_t>(0x90 | channel_), key, 0});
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
      if (!channelMessage || status != runningStatus) body.push_back(status);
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
  std::vector<Timed> events_;
};

constexpr const char* kSyllables[] = {"shalala ", "loving ", "every ",     "single ",
                                      "night ",   "under ",  "starlight ", "again\r"};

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

void writeConductor(Bytes& file, uint32_t measures, Numbers& numbers) {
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
    track.meta(m * kMeasure, 0x51, std::string_view(bytes, 3));
    if (m % 16 == 0) track.meta(m * kMeasure, 0x06, "Verse " + std::to_string(m / 16 + 1));
  }
  track.finish(measures * kMeasure, file);
}

void writeInstrument(Bytes& file, int index, uint32_t measures, Numbers& numbers) {
  TrackWriter notes(static_cast<uint8_t>(index));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: song_maker <measures> <output.mid>\n", stderr);
    return 1;
  }
  char* end = nullptr;
  const unsigned long measures = std::strtoul(argv[1], &end, 10);
  if (*end != '\0' || measures == 0 || measures > 100000) {
    std::fputs("song_maker: measures must be a number from 1 to 100000\n", stderr);
    return 1;
  }
  Numbers numbers;
  Bytes file = {'M', 'T', 'h', 'd'};
  appendBigEndian(file, 6, 4);
  appendBigEndian(file, 1, 2);
  appendBigEndian(file, kInstrumentTracks + 1, 2);
  appendBigEndian(file, kDivision, 2);
  writeConductor(file, static_cast<uint32_t>(measures), numbers);
  for (int i = 0; i < kInstrumentTracks; ++i) {
    writeInstrument(file, i, static_cast<uint32_t>(measures), numbers);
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

// tonelog and tonebake in process on a MIDI file of 16 tracks and 1 million
// events (notes, controllers and a lyric now and then): listing it in the
// named and the letter form, reading those lists back into an event list,
// and the whole of tonebake (reading, sorting, writing the MIDI file). Items
// are events.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kit/files.h"
#include "kit/temp_files.h"
#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "tools/notelist/note_list_reader.h"
#include "tools/notelist/tonebake.h"
#include "tools/notelist/tonelog.h"

namespace {

constexpr int kTracks = 16;
// 16 tracks of 62500 events give the 1 million events of kEvents; the header is not counted among
// them.
constexpr int kEventsPerTrack = 62500;

// The song, written once; its note lists in both forms. They go when the
// benchmark ends.
struct Files {
  // Deletes the song and both lists; because files() keeps its one instance in a function-static,
  // this runs at program exit.
  ~Files() {
    for (const std::string* path : {&midi, &named, &letters}) deleteFileIfPresentStr(*path);
  }

  std::string midi;
  std::string named;
  std::string letters;
  // True only when the MIDI file and both lists were all written.
  bool ready = false;
};

// Writes the song and its lists into `f`.
void prepare(Files& f) {
  f.midi = uniqueTempMidiFile();
  f.named = uniqueNewFileName(tempFolder(), ".txt");
  f.letters = uniqueNewFileName(tempFolder(), ".txt");
  EventInfoList list;
  list.add(std::make_unique<HeaderInfo>(1, 480, kTracks));
  for (int track = 1; track <= kTracks; ++track) {
    for (int index = 0; index < kEventsPerTrack; ++index) {
      std::unique_ptr<EventInfo> event;
      // Controllers take indices 7, 15, 23 and so on. Of the rest, 0, 64, 128 and so on become
      // lyrics and all others become notes. That gives 7812 controllers and 977 lyrics per track.
      if (index % 8 == 7) {
        auto control = std::make_unique<ControlInfo>();
        control->controller = 11;
        control->value = static_cast<uint8_t>(index % 128);
        event = std::move(control);
      } else if (index % 64 == 0) {
        event = std::make_unique<TextInfo>(5, "la ");
      } else {
        auto note = std::make_unique<NoteInfo>();
        note->key = static_cast<uint8_t>(48 + index % 24);
        note->onVelocity = 100;
        note->onSeen = note->offSeen = true;
        // A note ends 100 units after its start at index times 120, 20 units before the track's
        // next event, so the notes of one track never overlap.
        note->offUnit = static_cast<uint32_t>(index) * 120 + 100;
        event = std::move(note);
      }
      // Events whose typeLetter is 't' keep the channel they were made with; all others get the
      // track number, 1 to 16.
      if (event->typeLetter() != 't') event->channel = static_cast<uint8_t>(track);
      event->track = track;
      event->startUnit = static_cast<uint32_t>(index) * 120;
      list.add(std::move(event));
    }
  }
  TonelogOptions letters;
  letters.values = true;
  // The && chain stops at the first failing step, so a failed MIDI write leaves both lists
  // unwritten and ready false.
  f.ready = writeEventList(f.midi, list) && tonelogRun(f.midi, {}, f.named, TonelogOptions()) &&
            tonelogRun(f.midi, {}, f.letters, letters);
}

Files& files() {
  static Files made;
  // The comma runs prepare before the static bool is set, so the song and lists are made once, on
  // the first call to files(); every later call returns the same instance.
  static const bool prepared = (prepare(made), true);
  (void)prepared;
  return made;
}

constexpr int64_t kEvents = int64_t{kTracks} * kEventsPerTrack;

void list(benchmark::State& state, bool values) {
  // SkipWithError returns void, so returning its result simply leaves the benchmark before any
  // timing.
  if (!files().ready) return state.SkipWithError("cannot write the song");
  const std::string output = uniqueNewFileName(tempFolder(), ".txt");
  TonelogOptions options;
  options.values = values;
  for (auto _ : state) {
    if (!tonelogRun(files().midi, {}, output, options)) state.SkipWithError("tonelog failed");
  }
  deleteFileIfPresentStr(output);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void read(benchmark::State& state, const std::string& path) {
  if (!files().ready) return state.SkipWithError("cannot write the song");
  for (auto _ : state) {
    // A fresh list on each pass, so building and freeing it both fall inside the timed loop.
    EventInfoList events;
    if (!readNoteList(path, events)) state.SkipWithError("reading failed");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void bake(benchmark::State& state, const std::string& path) {
  if (!files().ready) return state.SkipWithError("cannot write the song");
  const std::string output = uniqueTempMidiFile();
  for (auto _ : state) {
    // A nonzero result from parseLetterLines counts as failure; the same output file is
    // overwritten on each pass.
    if (parseLetterLines(path, output) != 0) state.SkipWithError("tonebake failed");
  }
  deleteFileIfPresentStr(output);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_TonelogNamed(benchmark::State& state) { list(state, false); }
BENCHMARK(BM_TonelogNamed)->Unit(benchmark::kMillisecond);
void BM_TonelogLetters(benchmark::State& state) { list(state, true); }
BENCHMARK(BM_TonelogLetters)->Unit(benchmark::kMillisecond);
// files() is called for the argument before read checks ready, so on first use the preparation
// happens here.
void BM_ReadNamedList(benchmark::State& state) { read(state, files().named); }
BENCHMARK(BM_ReadNamedList)->Unit(benchmark::kMillisecond);
void BM_ReadLetterList(benchmark::State& state) { read(state, files().letters); }
BENCHMARK(BM_ReadLetterList)->Unit(benchmark::kMillisecond);
void BM_TonebakeNamed(benchmark::State& state) { bake(state, files().named); }
BENCHMARK(BM_TonebakeNamed)->Unit(benchmark::kMillisecond);

}  // namespace

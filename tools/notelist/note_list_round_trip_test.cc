// Round trips: a MIDI file through tonelog and tonebake loads back event for
// event as it was, and listing the rebuilt file gives the same list.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/midi_write.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/notelist/note_list_test_util.h"
#include "tools/notelist/tonebake.h"
#include "tools/notelist/tonelog.h"

namespace {

using testing_support::runProgram;

// The fixture's path() names files in a temporary folder for the test, so each test's list.txt and
// baked.mid are its own.
class NoteListRoundTripTest : public testing_support::TempFolderTest {
 protected:
  // Loads a MIDI file into events and turns them into text, so two files can be compared event for
  // event with one EXPECT_EQ; a load failure is recorded and the text of whatever was loaded is
  // still returned.
  std::string loaded(const std::string& midi) {
    EventInfoList list;
    EXPECT_TRUE(MidiLoadEvents::load(midi, list));
    return note_list_test::describe(list);
  }

  // Lists `midi` with `options`, bakes the list and checks both round trips.
  void checkRoundTrip(const std::string& midi, const std::vector<std::string>& options) {
    // Arguments are the program name, then the options, then the file; keeping the file last lets
    // the second listing below swap only that argument.
    std::vector<std::string> args = {"tonelog"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(midi);
    // tonelog runs in-process through its entry function; its standard output is the note list.
    auto listed = runProgram(tonelogEntry, args);
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The listing is saved so that tonebake reads it as a file, the way the two programs are used
    // together.
    testing_support::writeFileText(path("list.txt"), listed.out);
    auto baked = runProgram(tonebakeEntry, {"tonebake", path("list.txt"), path("baked.mid")});
    ASSERT_EQ(baked.status, 0) << baked.out << baked.err;
    // The bake must print nothing: any skipped line ("invalid line", "not used", "not recognized")
    // would appear here and fail the test even when the events match.
    EXPECT_EQ(baked.out + baked.err, "");
    // First round trip: the baked file loads back to the same events as the source file.
    EXPECT_EQ(loaded(path("baked.mid")), loaded(midi));
    // Second round trip: the same options applied to the baked file must give the very same
    // listing as the source file.
    args.back() = path("baked.mid");
    EXPECT_EQ(runProgram(tonelogEntry, args).out, listed.out);
  }
};

TEST_F(NoteListRoundTripTest, TheRichSongComesBackInBothForms) {
  const std::string song = path("rich.mid");
  testing_support::writeFileBytes(song, note_list_test::richSong());
  // Each song is checked in three forms: the default named listing, "-values", and "-noheader".
  for (const auto& options :
       std::vector<std::vector<std::string>>{{}, {"-values"}, {"-noheader"}}) {
    // Labels any failure with the form being checked.
    SCOPED_TRACE(options.empty() ? "named" : options[0]);
    checkRoundTrip(song, options);
  }
}

// A time signature whose power is 31 or more is no signature the list can
// name: it comes back as the meta event it is read as, with its bytes.
TEST_F(NoteListRoundTripTest, TimeSignaturesOfPower31AndMoreComeBackAsTheyStand) {
  const std::string song = path("powers.mid");
  testing_support::writeFileBytes(
      song, testing_support::SmfBuilder()
                .header(1, 1, 96)
                .track(testing_support::cat({{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                                             {0x00, 0xFF, 0x58, 0x04, 0x03, 0x1F, 0x18, 0x08},
                                             {0x60, 0xFF, 0x58, 0x04, 0x05, 0x20, 0x18, 0x08},
                                             {0x83, 0x00, 0x90, 0x3C, 0x40},
                                             {0x60, 0x80, 0x3C, 0x00},
                                             {0x00, 0xFF, 0x2F, 0x00}}))
                .bytes());
  // Only the named and "-values" forms are checked for this song.
  for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-values"}}) {
    SCOPED_TRACE(options.empty() ? "named" : options[0]);
    checkRoundTrip(song, options);
  }
}

TEST_F(NoteListRoundTripTest, TheDemoSongComesBack) {
  // A song kept with the sources, checked in the named form only.
  checkRoundTrip(testing_support::sourcePath("examples/demo.mid"), {});
}

// Random songs of every kind the list carries, written by the suite's
// writer: notes that never overlap on one key, texts of any bytes, sysex
// messages, metas, tempos, time and key signatures, system messages.
void addRandomSong(std::mt19937& random, EventInfoList& list) {
  // Both bounds are included: pick(0, 3) returns one of four values.
  auto pick = [&](int lowest, int highest) {
    return std::uniform_int_distribution<int>(lowest, highest)(random);
  };
  // Format 0 holds a single track; format 1 gets one to four.
  const int format = pick(0, 1);
  const int tracks = format == 0 ? 1 : pick(1, 4);
  list.add(std::make_unique<HeaderInfo>(format, pick(1, 960), tracks));
  // One slot per track (up to 4), channel and key, holding the unit at which that key is free
  // again; its size 4 * 16 * 128 follows from the most tracks pick can return.
  std::vector<uint32_t> keyFree(4 * 16 * 128, 0);
  for (int track = 1; track <= tracks; ++track) {
    uint32_t unit = 0;
    for (int i = pick(0, 40); i > 0; --i) {
      // One step in four adds nothing, so several events often share a unit.
      unit += static_cast<uint32_t>(pick(0, 3) == 0 ? 0 : pick(0, 500));
      std::unique_ptr<EventInfo> event;
      const int channel = pick(1, 16);
      switch (pick(0, 12)) {
        case 0:
        case 1:
        case 2: {
          const int key = pick(0, 127);
          // Example: track 2, channel 3, key 60 gives ((1 * 16) + 2) * 128 + 60 = 2364. A note
          // starting before its key is free is dropped by continue, which still uses up one of the
          // track's events.
          uint32_t& free = keyFree[((track - 1) * 16 + channel - 1) * 128 + key];
          if (unit < free) continue;
          auto note = std::make_unique<NoteInfo>();
          note->key = static_cast<uint8_t>(key);
          // A note lacks its note-on once in ten, and then always has its note-off, so no note is
          // generated with both missing, the one pair the reader rejects.
          note->onSeen = pick(0, 9) != 0;
          note->offSeen = !note->onSeen || pick(0, 9) != 0;
          note->onVelocity = static_cast<uint8_t>(pick(1, 127));
          note->offVelocity = static_cast<uint8_t>(pick(0, 127));
          // Only a note with both halves gets a length; the others end where they start.
          note->offUnit = unit + (note->onSeen && note->offSeen ? pick(0, 800) : 0);
          free = note->offUnit;
          event = std::move(note);
          break;
        }
        case 3: {
          auto control = std::make_unique<ControlInfo>();
          control->controller = static_cast<uint8_t>(pick(0, 127));
          control->value = static_cast<uint8_t>(pick(0, 127));
          event = std::move(control);
          break;
        }
        case 4: {
          auto program = std::make_unique<ProgramInfo>();
          program->program = static_cast<uint8_t>(pick(0, 127));
          event = std::move(program);
          break;
        }
        case 5: {
          auto bend = std::make_unique<PitchbendInfo>();
          bend->value = pick(-8192, 8191);
          event = std::move(bend);
          break;
        }
        case 6: {
          if (pick(0, 1) == 0) {
            auto pressure = std::make_unique<AftertouchInfo>();
            pressure->pressure = static_cast<uint8_t>(pick(0, 127));
            event = std::move(pressure);
          } else {
            auto pressure = std::make_unique<PolyAftertouchInfo>();
            pressure->key = static_cast<uint8_t>(pick(0, 127));
            pressure->pressure = static_cast<uint8_t>(pick(0, 127));
            event = std::move(pressure);
          }
          break;
        }
        case 7: {
          std::string text;
          // Bytes 0..255, control bytes and zero included, so the listing's escaping of text is
          // exercised in both directions.
          for (int n = pick(0, 30); n > 0; --n) text += static_cast<char>(pick(0, 255));
          event = std::make_unique<TextInfo>(pick(1, 15), text);
          break;
        }
        case 8: {
          std::vector<uint8_t> data;
          // Data bytes stay within 0..127 before the closing 0xF7.
          for (int n = pick(0, 20); n > 0; --n) data.push_back(static_cast<uint8_t>(pick(0, 127)));
          data.push_back(0xF7);
          event = std::make_unique<SysexInfo>(data);
          break;
        }
        case 9: {
          std::vector<uint8_t> data;
          for (int n = pick(0, 20); n > 0; --n) data.push_back(static_cast<uint8_t>(pick(0, 255)));
          // Types are drawn from 0x60..0x7F only, which leaves out 47 (end of track), a type the
          // reader rejects in a meta line.
          event = std::make_unique<MetaInfo>(pick(0, 1) == 0 ? 0x7F : pick(0x60, 0x7E), data);
          break;
        }
        case 10:
          // Within the reader's tempo range 1..0xFFFFFF.
          event = std::make_unique<TempoInfo>(static_cast<uint32_t>(pick(1, 0xFFFFFF)));
          break;
        case 11:
          // Denominators 1 << 0..8 are powers of two from 1 to 256, well inside the reader's limit
          // of 2^30; key signatures keep to -7..7.
          event = pick(0, 1) == 0 ? std::unique_ptr<EventInfo>(std::make_unique<TactInfo>(
                                        pick(1, 255), 1 << pick(0, 8), pick(0, 255), pick(0, 255)))
                                  : std::make_unique<KeyInfo>(pick(-7, 7), pick(0, 1));
          break;
        case 12: {
          auto system = std::make_unique<RealtimeInfo>();
          const int statuses[] = {0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE};
          system->status = statuses[pick(0, 7)];
          // Only these two statuses carry a value, each drawn within the reader's range (0..16383
          // and 0..127); the other statuses keep their value unset.
          if (system->status == 0xF2) system->value = pick(0, 16383);
          if (system->status == 0xF3) system->value = pick(0, 127);
          event = std::move(system);
          break;
        }
      }
      const char letter = event->typeLetter();
      // Only the channel messages get a channel; every other kind keeps channel 0, as the reader
      // requires.
      if (letter == 'N' || letter == 'C' || letter == 'P' || letter == 'p' || letter == 'a' ||
          letter == 'A') {
        event->channel = static_cast<uint8_t>(channel);
      }
      event->track = track;
      event->startUnit = unit;
      list.add(std::move(event));
    }
    // Every track is closed with its end-of-track event at its last unit.
    auto end = std::make_unique<EndTrackInfo>();
    end->track = track;
    end->startUnit = unit;
    list.add(std::move(end));
  }
}

TEST_F(NoteListRoundTripTest, RandomSongsComeBackInBothForms) {
  // A fixed seed makes the 60 songs the same on every run, so a failing song can be found again.
  std::mt19937 random(20261213);
  for (int song = 0; song < 60; ++song) {
    SCOPED_TRACE(song);
    EventInfoList list;
    addRandomSong(random, list);
    const std::string midi = path("random.mid");
    ASSERT_TRUE(writeEventList(midi, list));
    checkRoundTrip(midi,
                   song % 2 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"-v"});
    // Stops at the first failing song, since later songs would only repeat its failures.
    if (HasFailure()) break;
  }
}

}  // namespace

/*
 * Turns a note list into a MIDI file. tonebakeEntry prints the version line for a bare call and
 * hands over to tonebakeMain, which skips dash options, takes the input and the output
 * (defaultMidiName when only one is given) and calls parseLetterLines. That function reads the
 * list into PackedTracks and writes the file only when a header event was read.
 */
#include "tools/notelist/tonebake.h"

#include <cstdio>
#include <cstring>

#include "kit/strings.h"
#include "midi/event_list.h"
#include "midi/midi_file_io.h"
#include "midi/midi_write.h"
#include "midi/packed_tracks.h"
#include "tools/notelist/note_list_reader.h"

namespace {

constexpr char kVersionLine[] = "tonebake v2.6 (Mar 24 2025)";

}  // namespace

std::string defaultMidiName(const std::string& input) {
  const size_t nameStart = input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1;
  const size_t dot = input.rfind('.');
  // The dot counts only when it lies after the start of the last path component. For "dir/.notes"
  // the dot and nameStart are both 4, giving "dir/.notes.mid". For "notes." the dot at 5 is kept
  // and "mid" follows it.
  if (dot == std::string::npos || dot <= nameStart) return input + ".mid";
  return input.substr(0, dot + 1) + "mid";
}

int parseLetterLines(const std::string& input, const std::string& output) {
  // This is checked before anything is read, so a list named as its own output is never opened for
  // writing.
  if (midi_file_io::isSameFile(input, output)) {
    std::fprintf(stderr, "error: output file %s is the input file\n",
                 escapeControlBytes(output).c_str());
    return 1;
  }
  // The events are kept packed per track until the list ends.
  PackedTracks tracks;
  if (!readNoteList(input, tracks)) return 1;
  // The writer would name the MIDI file, which reads as if that were broken.
  if (!tracks.hasHeader()) {
    std::fprintf(stderr, "error: no header event in %s\n", escapeControlBytes(input).c_str());
    return 1;
  }
  return tracks.write(output) ? 0 : 1;
}

int tonebakeMain(int argc, char** argv) {
  int next = 1;
  // Unknown options are reported and skipped, not fatal. Scanning stops at the first argument
  // without a dash, and anything after the output is ignored.
  for (; next < argc && argv[next][0] == '-'; ++next) {
    if (std::strcmp(argv[next], "-version") == 0) {
      std::fprintf(stderr, "%s\n", kVersionLine);
    } else {
      std::fprintf(stderr, "invalid option %s\n", escapeControlBytes(argv[next]).c_str());
    }
  }
  // A bare call reaches this point after tonebakeEntry already printed the version, so standard
  // output shows it twice before the usage text.
  if (next >= argc) {
    std::printf("%s\n", kVersionLine);
    std::fputs("usage: tonebake textfile midifile\n", stdout);
    return 1;
  }
  const std::string input = argv[next];
  const std::string output = next + 1 < argc ? argv[next + 1] : defaultMidiName(input);
  return parseLetterLines(input, output);
}

int tonebakeEntry(int argc, char** argv) {
  if (argc <= 1) std::printf("%s\n", kVersionLine);
  return tonebakeMain(argc, argv);
}

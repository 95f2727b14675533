/*
 * Turns the text events of a MIDI file into the lines a reader would see, and searches those lines
 * for shelfseek. walk splits an argument into a folder and a mask, and walkFolder recurses,
 * counting each file that fits. searchFile loads a file, assembles its lines and hands each line
 * to matchLine, which reports hits through reportHit. currentFile and status are shared along this
 * path, and caseSensitiveMatch is set to false before each match.
 */
#include "tools/collection/shelfseek_text.h"

#include <cstdio>

#include "kit/paths.h"
#include "kit/strings.h"
#include "kit/text_search.h"
#include "kit/wildcards.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "tools/collection/folder_walk.h"
#include "tools/collection/midi_file_load.h"

namespace {

// Lines that only name an instrument or a track, matched whole.
constexpr const char* kTrivialWords[] = {
    "ACOU*PIANO",   "BASS",    "BASOON",      "BELL*",       "BRASS",       "CYMBAL*",
    "*DRUM*",       "CELLO",   "CHOIR",       "CLARINET",    "CONTRABASS",  "E*GUITAR",
    "E*PIANO",      "FL?CHE",  "FLUTE",       "FRENCH*HORN", "FUNKYGIT",    "GITARRE",
    "GLOCKENSPIEL", "GUITAR",  "HIHAT",       "HI?HAT",      "JAZZ*GUITAR", "MELODIE",
    "MELODY",       "MIDI",    "MUTE*G*TAR*", "ORCH*HIT",    "*ORGAN",      "*ORGEL",
    "PERCUSSION",   "PIANO",   "PIANO*LEFT",  "PIANO*RIGHT", "PIZZICATO",   "POLYSYNTH",
    "SANTUR",       "SAX",     "SLOW*STR*",   "SNARE",       "SOLO*G*TAR*", "STRINGS",
    "SYNTH*B*ASS",  "TIMPANI", "TOMS",        "TRACK",       "TROMBONE*",   "TRUMPET*",
    "TUBA",         "VIOLIN*", "VOCAL*",      "VOICE*",
};

// True for a lower-case letter, a digit or a period: the ending after which a capital starts a new
// line, as in "world" then "Next".
bool endsWord(char c) { return c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<std::string> assembleTextLines(const EventInfoList& list) {
  std::string joined;
  bool karaoke = false;
  for (const auto& entry : list) {
    if (entry->typeLetter() != 't') continue;
    const auto& event = static_cast<const TextInfo&>(*entry);
    const std::string text =
        normaliseLineEnds(stringFromBuffer(event.text.data(), event.text.size()), "\n");
    // Karaoke mode starts at the first text that begins with @K or @T and lasts for the rest of
    // the list; the text that starts it is already handled in karaoke mode.
    if (startsWith(text, "@K") || startsWith(text, "@T")) karaoke = true;
    bool endAfter = false;
    // Lyric (5) and plain text (1) run on; any other type, such as a track name or a marker, ends
    // its line after itself.
    if (event.textType == 5 || event.textType == 1) {
      if (karaoke && !text.empty()) {
        if (text[0] == '@') {
          endAfter = true;
        } else if (text[0] == '\\' || text[0] == '/') {
          joined += '\n';
        }
      }
    } else {
      endAfter = true;
    }
    // A break comes before a text whose first byte is 0x80 or more, or that starts with a capital
    // after a lower-case letter, digit or period; so "Hel" and "lo " join, while "la" and a text
    // starting with 0xE9 are split.
    if (!joined.empty() && !text.empty()) {
      const auto first = static_cast<unsigned char>(text[0]);
      if (first >= 0x80 || (first >= 'A' && first <= 'Z' && endsWord(joined.back()))) {
        joined += '\n';
      }
    }
    joined += text;
    if (endAfter) joined += '\n';
  }
  std::vector<std::string> lines;
  // Splitting comes only after all texts are joined, and empty lines remain in the result.
  splitLines(joined, lines);
  for (std::string& line : lines) trim(line);
  return lines;
}

bool isTrivialLine(std::string_view line) {
  std::string trimmed(line);
  trim(trimmed);
  if (trimmed.empty()) return true;
  // Matching ignores case, so "piano" fits PIANO.
  caseSensitiveMatch = false;
  for (const char* word : kTrivialWords) {
    if (wildcardMatch(trimmed, word)) return true;
  }
  return false;
}

void ShelfseekText::walk(const std::string& argument, int64_t& fileCount, int64_t& hitCount) {
  fileCount = 0;
  hitCount = 0;
  // A folder argument is walked with an empty mask; anything else is split into its folder part
  // and its file-name part, and that mask is carried into every sub-folder.
  if (isFolder(argument)) {
    walkFolder(argument, "", fileCount, hitCount);
  } else {
    walkFolder(directoryPart(argument), fileNamePart(argument), fileCount, hitCount);
  }
}

void ShelfseekText::walkFolder(const std::string& folder, const std::string& mask,
                               int64_t& fileCount, int64_t& hitCount) {
  std::vector<FolderEntry> files;
  std::vector<FolderEntry> folders;
  listWalkedFolder(folder, status, files, folders);
  for (const FolderEntry& file : files) {
    if (!isWalkedFile(file.path, mask)) continue;
    // Every file that fits is counted, whether or not it loads.
    ++fileCount;
    hitCount += searchFile(fullLongPath(file.path));
  }
  for (const FolderEntry& sub : folders) walkFolder(sub.path, mask, fileCount, hitCount);
}

int64_t ShelfseekText::searchFile(const std::string& path) {
  if (path.empty()) return 0;
  currentFile = path;
  EventInfoList list;
  std::string openErrorText;
  const FileLoad load = loadMidiFile(path, list, true, std::string("t"), &openErrorText);
  // An open failure gets a warning and a load failure gets an error line; both add no hits, and no
  // other outcome prints anything here.
  if (load != FileLoad::Loaded) {
    if (load == FileLoad::CannotOpen) warnCannotOpen(status, path, openErrorText);
    if (load == FileLoad::LoadFailed) {
      status.clear();
      std::fprintf(stderr, "error loading MIDI file %s\n", escapeControlBytes(path).c_str());
    }
    return 0;
  }
  int64_t hits = 0;
  for (const std::string& line : assembleTextLines(list)) {
    if (matchLine(line)) ++hits;
  }
  return hits;
}

bool ShelfseekText::matchLine(const std::string& line) {
  caseSensitiveMatch = false;
  if (!searchText(pattern, line)) return false;
  if (trivial && isTrivialLine(line)) return false;
  currentFile = fullLongPath(currentFile);
  reportHit(currentFile, line);
  return true;
}

void ShelfseekText::reportHit(const std::string& file, const std::string& line) {
  status.clear();
  // A hit stays one line, and no byte of a name or a song reaches the
  // terminal as it is.
  std::string hit = "[";
  hit.append(escapeControlBytes(file)).append("] ").append(escapeControlBytes(line)).append("\n");
  std::fwrite(hit.data(), 1, hit.size(), stdout);
}

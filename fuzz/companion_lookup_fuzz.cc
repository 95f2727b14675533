// versout's companion lookup over folders that the input lays out: the
// song's name in any case and with one of several extensions, and up to
// eight entries named after it with ".lrc", ".lrc.txt", ".lyric" or another
// ending, each in a case the input picks, as a file or a folder; the rest of
// the input is the lyrics, which each file begins with a line of its own
// name. The file found must be the first candidate extension's file of
// exactly that name, else its lowest namesake in another case; its lyrics
// must be that file's, and with no candidate the lookup says so.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/lyrics/companion_lyrics.h"
#include "tools/lyrics/lrc_text.h"
#include "tools/lyrics/lyric_element.h"

namespace {

using fuzz_support::finding;
namespace fs = std::filesystem;

const char* const kSongEndings[] = {".mid", ".MID", ".kar", "", ".x.mid", ".Lrc"};
const char* const kEntryEndings[] = {".lrc", ".lrc.txt", ".lyric", ".LRC",
                                     ".txt", ".Lrc.Txt", ".LYRIC", ".lrc.bak"};
const char* const kCandidates[] = {".lrc", ".lrc.txt", ".lyric"};

// `name` with the ASCII letters whose bit in `mask` (cycling) is set made
// upper case.
std::string withCase(std::string name, uint32_t mask) {
  for (size_t i = 0; i < name.size(); ++i) {
    if ((mask >> (i % 32)) & 1) {
      name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
  }
  return name;
}

bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The file the lookup must take for the song `stem` + song ending in
// `folder`, by the rule, or "" for none.
std::string expectedCompanion(const std::string& folder, const std::string& stem) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  for (const char* candidate : kCandidates) {
    const std::string exact = stem + candidate;
    if (std::find(files.begin(), files.end(), exact) != files.end()) return folder + "/" + exact;
    for (const std::string& file : files) {
      if (sameNoCase(file, exact)) return folder + "/" + file;
    }
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const std::string folder = fuzz_support::scratchPath("lookup");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!fs::create_directory(folder, ignored)) return 0;

  const uint32_t songMask = data[0] | (data[1] << 8);
  const std::string songEnding = kSongEndings[data[2] % std::size(kSongEndings)];
  // The song's stem: "song" in the case the mask picks, a dot-name stem
  // when the song ends without an extension half the time.
  const std::string stem = withCase(data[2] & 0x80 ? ".song" : "song", songMask);
  const std::string song = folder + "/" + stem + songEnding;
  const size_t entries = data[3] % 9;
  size_t at = 4;
  std::string_view lyrics;
  std::vector<std::pair<std::string, bool>> made;
  for (size_t i = 0; i < entries && at + 2 <= size; ++i, at += 2) {
    const std::string name =
        withCase("song" + std::string(kEntryEndings[data[at] % std::size(kEntryEndings)]),
                 data[at + 1] * 0x01010101u);
    made.emplace_back(name, (data[at] & 0x80) != 0);
  }
  lyrics = std::string_view(reinterpret_cast<const char*>(data), size).substr(std::min(at, size));
  // The song's stem decides the names; entries use its letters' case of
  // their own, and a dot-name stem keeps its dot.
  for (auto& [name, isFolder] : made) {
    if (stem[0] == '.') name = "." + name;
    const std::string path = folder + "/" + name;
    if (isFolder) {
      fs::create_directory(path, ignored);
    } else {
      fuzz_support::writeBytes(path, "[00:01.00]" + name + "\n" + std::string(lyrics));
    }
  }
  fuzz_support::writeBytes(song, "MThd");

  // replaceExtension puts the candidate endings in place of the song's own.
  const std::string songStem = fs::path(replaceExtension(song, "")).filename().string();
  const std::string expected = expectedCompanion(folder, songStem);
  LyricElementList list;
  std::string errorText;
  const bool found = findCompanionLyrics(song, list, errorText);
  if (expected.empty()) {
    if (found || errorText.find(replaceExtension(song, ".lrc")) == std::string::npos) {
      finding("no companion file, but the lookup does not say so");
    }
    return 0;
  }
  if (!found) finding("the companion file " + expected + " is not found");
  LyricElementList wanted;
  std::string wantedError;
  readLrcFile(expected, wanted, wantedError);
  if (writeLrcText(list, false) != writeLrcText(wanted, false)) {
    finding("the lookup read another file than " + expected);
  }
  return 0;
}

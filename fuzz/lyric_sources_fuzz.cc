// versout's lyric sources on arbitrary bytes: the bytes before the first
// "=LRC=" are saved as a MIDI file, those after it as its companion lyrics
// file. The song is converted as versout converts it (lyric, text, marker
// and system-exclusive texts, karaoke marks, the companion file when the
// song has no texts), with line tags and with word tags, and the companion
// file is read on its own, so that the sanitizers see every path. Each LRC
// text is written per element, so it stays within 256 bytes for each byte of
// the two files; read back by the LRC reader it gives elements whose LRC
// text is the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/round_trip.h"
#include "tools/lyrics/companion_lyrics.h"
#include "tools/lyrics/lrc_text.h"
#include "tools/lyrics/lyric_element.h"
#include "tools/lyrics/lyric_sources.h"
#include "tools/lyrics/versout.h"

namespace {

using fuzz_support::finding;

// The lines of `text` that are not empty (the LRC reader passes over empty
// lines), each without its LF.
std::vector<std::string> filledLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string& line : dump_test::linesOf(text)) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Whether an element's text holds a '[' or '<', which may read back as a
// tag: LRC has no way to write them as text.
bool holdsTagStart(const LyricElementList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].text.find_first_of("[<") != std::string::npos) return true;
  }
  return false;
}

// `lines` without the word tags that end a line: such a tag times no word
// (a line break of its own time) and is read back as nothing.
std::vector<std::string> withoutEndingWordTags(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == '>') {
      const size_t open = line.rfind('<');
      if (open == std::string::npos) break;
      line.erase(open);
    }
  }
  return lines;
}

// Whether a timed element of `list` comes before a timed one ahead of it: a
// word tag earlier than its line's tag is read back at the line's time, as
// LRC players take it.
bool timesGoBack(const LyricElementList& list) {
  int32_t latest = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].time < 0) continue;
    if (list[i].time < latest) return true;
    latest = list[i].time;
  }
  return false;
}

// Writes `list` as LRC text and checks its size and its way back.
void checkText(const LyricElementList& list, bool linesOnly, size_t inputSize) {
  const std::string written = writeLrcText(list, linesOnly);
  if (written.size() > 256 * inputSize + 64) finding("an LRC text passes its bound");
  if (holdsTagStart(list) || timesGoBack(list)) return;
  const std::vector<std::string> lines = filledLines(written);
  LyricElementList read;
  std::string errorText;
  parseLrcLines(lines, read, errorText);
  const std::string text = joined(withoutEndingWordTags(lines));
  const std::string again =
      joined(withoutEndingWordTags(filledLines(writeLrcText(read, linesOnly))));
  if (again != text) {
    round_trip::differs(linesOnly ? "LRC line tags read back" : "LRC word tags read back", text,
                        again);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t mark = bytes.find("=LRC=");
  const std::string song = fuzz_support::scratchPath("song.mid");
  const std::string companion = fuzz_support::scratchPath("song.lrc");
  if (!fuzz_support::writeBytes(song, bytes.substr(0, mark))) return 0;
  if (mark != std::string_view::npos) {
    if (!fuzz_support::writeBytes(companion, bytes.substr(mark + 5))) return 0;
  }

  // The lyrics as convertToLrc finds them; its text must be the text of
  // these elements.
  LyricItemList items;
  if (loadLyricItems(song, items) != LyricLoadResult::LoadFailed) {
    LyricElementList elements;
    buildLyricElements(items, elements, chooseLyricKind(items));
    for (const bool linesOnly : {false, true}) {
      checkText(elements, linesOnly, size);
      std::string lrcText;
      std::string errorText;
      if (!convertToLrc(song, lrcText, errorText, linesOnly) ||
          lrcText != writeLrcText(elements, linesOnly)) {
        finding("versout's text is not the text of the lyrics found");
      }
    }
  }
  LyricElementList list;
  std::string errorText;
  if (findCompanionLyrics(song, list, errorText)) {
    checkText(list, false, size);
    checkText(list, true, size);
  }
  std::remove(song.c_str());
  std::remove(companion.c_str());
  return 0;
}

// versout's lyric sources on arbitrary bytes: the bytes before the first
// "=LRC=" are saved as a MIDI file, those after it as its companion lyrics
// file. The song is converted as versout converts it (lyric, text, marker
// and system-exclusive texts, karaoke marks, the companion file when the
// song has no texts), with line tags and with word tags, and the companion
// file is read on its own, so that the sanitizers see every path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/lyrics/companion_lyrics.h"
#include "tools/lyrics/lrc_text.h"
#include "tools/lyrics/lyric_element.h"
#include "tools/lyrics/versout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t mark = bytes.find("=LRC=");
  const std::string song = fuzz_support::scratchPath("song.mid");
  const std::string companion = fuzz_support::scratchPath("song.lrc");
  if (!fuzz_support::writeBytes(song, bytes.substr(0, mark))) return 0;
  if (mark != std::string_view::npos) {
    if (!fuzz_support::writeBytes(companion, bytes.substr(mark + 5))) return 0;
  }

  for (const bool linesOnly : {false, true}) {
    std::string lrcText;
    std::string errorText;
    convertToLrc(song, lrcText, errorText, linesOnly);
  }
  LyricElementList list;
  std::string errorText;
  if (findCompanionLyrics(song, list, errorText)) {
    writeLrcText(list, false);
    writeLrcText(list, true);
  }
  std::remove(song.c_str());
  std::remove(companion.c_str());
  return 0;
}

/*
 * Derives the values of a listing line from a loaded event list. Each function walks the list once
 * and picks events by their typeLetter: 't' for text, 'x' for sysex, 'H' for the header and 'N'
 * for notes, with 'E' skipped for the playing time. Reset modes are found by matching whole sysex
 * messages against four byte templates before the first non-drum note. The kind of lyrics comes
 * from counting channel-0 texts against a threshold of ten. durationMs alone needs a mutable list,
 * because it builds a TimeTable from it.
 */
#include "tools/collection/midi_file_summary.h"

#include <algorithm>
#include <map>

#include "kit/platform.h"
#include "kit/strings.h"
#include "kit/text_search.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/standard_sysex.h"
#include "midi/time_table.h"

namespace {

// Default track names of other programs and advertising texts, tested in
// this order.
constexpr const char* kGenericTitlePhrases[] = {
    "WinJammer Demo", "Noteworthy Composer", "MidiScan", "New track", "Conduct", "Seq-", "untitled",
    "call*BBS",       "distribut",           "??@*.",    "http://",   "ftp://",
};

// Pairs a mode word with the exact sysex bytes that mark it. The order of kResetModes decides
// which word wins when two resets share a position, since a later entry overwrites an earlier one
// in specialModes.
struct ResetMode {
  const char* word;
  std::span<const uint8_t> bytes;
};

const ResetMode kResetModes[] = {
    {"GM", sysexGmReset},
    {"GM2", sysexGm2Reset},
    {"GS", sysexGsReset},
    {"XG", sysexXgReset},
};

// How many texts of one kind make the file a file with lyrics.
constexpr int kLyricsThreshold = 10;

// The cast is made only after the type letter says the event is a text, and null is returned
// otherwise.
const TextInfo* asText(const EventInfo& event) {
  return event.typeLetter() == 't' ? static_cast<const TextInfo*>(&event) : nullptr;
}

const SysexInfo* asSysex(const EventInfo& event) {
  return event.typeLetter() == 'x' ? static_cast<const SysexInfo*>(&event) : nullptr;
}

}  // namespace

std::string songTitle(const EventInfoList& list) {
  for (const auto& entry : list) {
    const TextInfo* text = asText(*entry);
    // Only track 1, text type 3 and a non-empty text count, so an empty first name is passed over
    // for the next one.
    if (text == nullptr || text->track != 1 || text->textType != 3 || text->text.empty()) continue;
    // The text is cut at its first NUL: "A\0B" gives "A".
    return text->text.substr(0, text->text.find('\0'));
  }
  return {};
}

int32_t fileFormat(const EventInfoList& list) {
  for (const auto& entry : list) {
    if (entry->typeLetter() == 'H') return static_cast<const HeaderInfo&>(*entry).format;
  }
  return 0;
}

uint32_t lastEventUnit(const EventInfoList& list) {
  uint32_t last = 0;
  for (const auto& entry : list) {
    const EventInfo& event = *entry;
    // Entries of type 'E' are left out so that they do not set the last unit.
    if (event.typeLetter() == 'E') continue;
    uint32_t unit = 0;
    if (event.hasEnd()) {
      unit = event.endUnit();
    } else if (event.hasStart()) {
      unit = event.startUnit;
    }
    last = std::max(last, unit);
  }
  return last;
}

int64_t durationMs(EventInfoList& list) {
  const uint32_t last = lastEventUnit(list);
  // A list whose events all sit at unit 0 returns 0 without building a tempo map.
  if (last == 0) return 0;
  TimeTable table;
  table.fillFromEvents(list);
  uint32_t remainder = 0;
  // Whole milliseconds are returned, and the remainder is dropped. Example: 96 units at 120 bpm
  // and 192 at 60 bpm give 500 + 2000 = 2500.
  return table.unitsToMs(last, &remainder);
}

bool isResetMessage(std::span<const uint8_t> resetTemplate, const EventInfo& event) {
  const SysexInfo* sysex = asSysex(event);
  // A packet of a split message, or an escape, only carries bytes: it is
  // not the message its bytes spell.
  return sysex != nullptr && sysex->channel == 0 && sysex->kind == SysexKind::Message &&
         std::equal(sysex->data.begin(), sysex->data.end(), resetTemplate.begin(),
                    resetTemplate.end());
}

int64_t resetPosition(const EventInfoList& list, std::span<const uint8_t> resetTemplate) {
  for (const auto& entry : list) {
    const EventInfo& event = *entry;
    // Drum notes may come before the resets; any other note ends the search.
    if (event.typeLetter() == 'N' && event.channel != 10) return 0;
    // One is added so that a reset at unit 0 gives 1, which stays apart from 0, meaning none.
    if (isResetMessage(resetTemplate, event)) return int64_t{event.startUnit} + 1;
  }
  return 0;
}

std::string specialModes(const EventInfoList& list) {
  std::map<int64_t, const char*> modes;
  for (const ResetMode& mode : kResetModes) {
    const int64_t position = resetPosition(list, mode.bytes);
    // The map is keyed by position, which sorts the words: XG at unit 0 (1) and GM at unit 480
    // (481) give "XG,GM".
    if (position != 0) modes[position] = mode.word;
  }
  std::string result;
  for (const auto& [position, word] : modes) {
    if (!result.empty()) result += ",";
    result += word;
  }
  return result;
}

std::string lyricsKind(const EventInfoList& list) {
  int lyrics = 0;
  int texts = 0;
  int sysexTexts = 0;
  bool karaoke = false;
  for (const auto& entry : list) {
    const EventInfo& event = *entry;
    // Only events without a channel, channel 0, are counted.
    if (event.channel != 0) continue;
    if (const TextInfo* text = asText(event)) {
      if (text->textType == 5) ++lyrics;
      if (text->textType == 1) {
        ++texts;
        // The markers are matched with their case: "@k" does not make a karaoke file.
        if (text->text.size() >= 2 &&
            (startsWith(text->text, "@K") || startsWith(text->text, "@T"))) {
          karaoke = true;
        }
      }
    } else if (const SysexInfo* sysex = asSysex(event)) {
      static constexpr uint8_t kLyricMark[] = {0x00, 0x20, 0x24, 0x00};
      // A sysex counts as text when it has at least six bytes and begins with the four-byte mark.
      if (sysex->data.size() >= 6 && std::equal(kLyricMark, kLyricMark + 4, sysex->data.begin())) {
        ++sysexTexts;
      }
    }
  }
  // Nine of each kind, and no karaoke mark, still give "no lyrics".
  if (list.empty() || (!karaoke && lyrics < kLyricsThreshold && texts < kLyricsThreshold &&
                       sysexTexts < kLyricsThreshold)) {
    return "no lyrics";
  }
  std::string result;
  auto addWord = [&](const char* word) {
    if (!result.empty()) result += " ";
    result += word;
  };
  if (lyrics >= kLyricsThreshold) addWord("Lyrics");
  // A karaoke mark replaces "Text" even when there are ten or more plain texts.
  if (karaoke) {
    addWord("Karaoke");
  } else if (texts >= kLyricsThreshold) {
    addWord("Text");
  }
  if (sysexTexts >= kLyricsThreshold) addWord("Sysex");
  return result;
}

bool isGarbageText(std::string_view text) {
  int garbage = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Blanks pass; each other byte below 0x20 and each byte from 0x7F up counts. Three such bytes
    // make the text garbage, and two do not.
    if ((byte < 0x20 && !isBlank(byte)) || byte >= 0x7F) ++garbage;
  }
  return garbage > 2;
}

bool isGenericTitle(std::string_view title) {
  if (title.empty() || isGarbageText(title)) return true;
  for (const char* phrase : kGenericTitlePhrases) {
    if (searchText(phrase, title)) return true;
  }
  return false;
}

std::string replaceChars(std::string_view characters, std::string_view text,
                         std::string_view replacement) {
  // An empty set of characters returns the text unchanged.
  if (characters.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (characters.find(c) != std::string_view::npos) {
      result += replacement;
    } else {
      result += c;
    }
  }
  return result;
}

int64_t fileSize(const std::string& path) {
  // An empty path gives 0 without asking the platform.
  if (path.empty()) return 0;
  const platform::FileState state = platform::fileState(path);
  return state.exists ? state.size : 0;
}

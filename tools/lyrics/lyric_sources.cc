/*
 * Gathers the candidate lyric texts of a MIDI file, picks one kind of text as the lyric source and
 * turns its items into lyric elements. loadLyricItems loads only the lyric-bearing events and
 * passes them to collectLyricItems, which keeps text events of types 1, 5 and 6 that are not chord
 * annotations and sysex texts of the two lyric forms. Only when the file gives no candidate at all
 * does addCompanionLyricItems read the companion file. Callers then score the kinds with
 * chooseLyricKind, through countLyricItems, and expand the chosen kind with buildLyricElements;
 * the item list is all that passes between these steps.
 */
#include "tools/lyrics/lyric_sources.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "kit/strings.h"
#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_load_events.h"
#include "midi/time_code_division.h"
#include "tools/lyrics/chord_recogniser.h"
#include "tools/lyrics/companion_lyrics.h"

namespace {

// The kinds of events that can hold lyrics, and what the times need.
constexpr char kLyricEventKinds[] = "HTBtxM";
// countLyricItems reports markers only when at least this many count, so 79 timed markers give 0
// and 80 give 80.
constexpr int32_t kMarkerMinimum = 80;

// Clamps the unsigned start to the int32 range; a plain cast of a start above that range would
// turn negative, and countLyricItems skips every item at or below 0 ms.
int32_t eventMs(const EventInfo& event) {
  return static_cast<int32_t>(
      std::min<uint32_t>(event.startMs, std::numeric_limits<int32_t>::max()));
}

// Whether a text is a chord symbol (or an empty or "?" annotation) that
// stays out of the lyrics.
bool isChordAnnotation(std::string_view text) {
  // splitAnnotation reports whether the text is an annotation and fills `inside`; "[Am]" is
  // dropped, while "[Chorus]" is kept because its inside is no chord name.
  std::string inside;
  return splitAnnotation(text, inside) && (inside.empty() || inside == "?" || isChordName(inside));
}

// The lyric text of a system-exclusive message, when it is one of the two
// lyric forms; "" otherwise.
std::string sysexLyricText(std::span<const uint8_t> data) {
  // At least one byte must follow the five-byte prefix; a message of exactly five bytes gives "".
  if (data.size() <= 5) return {};
  const bool form1 =
      data[0] == 0x00 && data[1] == 0x20 && data[2] == 0x0B && data[3] == 0x10 && data[4] == 0x7D;
  // The fifth byte may be anything but 0x01: 02 passes, while 01 gives no item.
  const bool form2 =
      data[0] == 0x00 && data[1] == 0x20 && data[2] == 0x24 && data[3] == 0x00 && data[4] != 0x01;
  if (!form1 && !form2) return {};
  size_t end = data.size();
  // A trailing F7 is cut off only when it is the last byte, so a message without it keeps every
  // byte after the prefix.
  if (data[end - 1] == 0xF7) --end;
  // For 00 20 24 00 02 'a' 'b' F7, size is 8 and end is 7, giving the two bytes "ab"; the prefix
  // followed only by F7 gives "" and so no item.
  return std::string(reinterpret_cast<const char*>(data.data()) + 5, end - 5);
}

}  // namespace

LyricLoadResult loadLyricItems(const std::string& path, LyricItemList& items) {
  items.clear();
  if (path.empty()) return LyricLoadResult::Nothing;
  {
    EventInfoList events;
    // A failed load returns at once, so a broken MIDI file never falls back to its companion file.
    if (!MidiLoadEvents::load(path, events, false, std::string(kLyricEventKinds)))
      return LyricLoadResult::LoadFailed;
    // Any candidate stops the companion lookup, even one at 0 ms that chooseLyricKind will not
    // count.
    if (collectLyricItems(events, items)) {
      if (hasTimeCodeDivision(events)) warnTimeCodeDivision(path);
      return LyricLoadResult::Found;
    }
  }
  return addCompanionLyricItems(path, items) ? LyricLoadResult::Found : LyricLoadResult::Nothing;
}

// Appends without clearing; loadLyricItems empties `items` before calling.
bool collectLyricItems(const EventInfoList& events, LyricItemList& items) {
  for (const auto& entry : events) {
    const EventInfo& event = *entry;
    if (const auto* text = dynamic_cast<const TextInfo*>(&event)) {
      // Types 1, 5 and 6 equal the values of LyricKind Text, Lyric and Marker, which is what makes
      // the cast below valid; other text types and other events are skipped.
      if (text->textType != 1 && text->textType != 5 && text->textType != 6) continue;
      if (isChordAnnotation(text->text)) continue;
      items.push_back({eventMs(event), static_cast<LyricKind>(text->textType), text->text});
    } else if (const auto* sysex = dynamic_cast<const SysexInfo*>(&event)) {
      std::string lyric = sysexLyricText(sysex->data);
      if (!lyric.empty()) items.push_back({eventMs(event), LyricKind::Sysex, std::move(lyric)});
    }
  }
  return !items.empty();
}

bool addCompanionLyricItems(const std::string& path, LyricItemList& items) {
  items.clear();
  LyricElementList elements;
  std::string errorText;
  bool found = false;
  // `found` tells a missing companion file, which is normal and silent, from one that exists but
  // could not be read.
  if (!findCompanionLyrics(path, elements, errorText, &found)) {
    if (found) {
      const std::string line = "warning: " + escapeControlBytes(errorText) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return false;
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    const LyricElement& element = elements[i];
    if (element.text.empty()) continue;
    std::string text = element.text;
    // Everything after the first line break is cut. "a\n" has one byte from the break on and
    // becomes "a\r", while "x\r\n" has two and becomes "x\n".
    const size_t lineBreak = text.find_first_of("\r\n");
    if (lineBreak != std::string::npos) {
      const bool single = text.size() - lineBreak == 1;
      text.resize(lineBreak);
      text += single ? "\r" : "\n";
    }
    items.push_back({element.time, LyricKind::Companion, std::move(text)});
  }
  return !items.empty();
}

bool isKarFile(const LyricItemList& items) {
  return std::any_of(items.begin(), items.end(), [](const LyricItem& item) {
    // "@K" must start the text: " @K" does not mark a karaoke file.
    return item.kind == LyricKind::Text && item.text.starts_with("@K");
  });
}

int32_t countLyricItems(const LyricItemList& items, LyricKind kind) {
  int32_t count = 0;
  for (const LyricItem& item : items) {
    // Skips 0 ms and untimed (-1) items, and counts only texts that are not blank after trimming.
    if (item.kind != kind || item.ms <= 0) continue;
    std::string text = item.text;
    trim(text, false, true);
    if (!text.empty()) ++count;
  }
  // These checks come after the loop, so a text or marker count that falls short becomes 0 as a
  // whole.
  if (kind == LyricKind::Text && !isKarFile(items)) return 0;
  if (kind == LyricKind::Marker && count < kMarkerMinimum) return 0;
  return count;
}

LyricKind chooseLyricKind(const LyricItemList& items) {
  LyricKind best = LyricKind::None;
  // Lyric sets the first bar, and a later kind must beat it strictly, so ties go to Lyric, Sysex,
  // Text, Companion in that order: 100 lyrics against 100 karaoke texts gives Lyric, while 99
  // against 100 gives Text.
  int32_t bestCount = countLyricItems(items, LyricKind::Lyric);
  if (bestCount > 0) best = LyricKind::Lyric;
  for (LyricKind kind : {LyricKind::Sysex, LyricKind::Text, LyricKind::Companion}) {
    const int32_t count = countLyricItems(items, kind);
    if (count > bestCount) {
      best = kind;
      bestCount = count;
    }
  }
  // Markers are looked at only when nothing else counted, so 200 markers lose to a single lyric.
  if (bestCount == 0) {
    return countLyricItems(items, LyricKind::Marker) > 0 ? LyricKind::Marker : LyricKind::None;
  }
  return best;
}

void buildLyricElements(const LyricItemList& items, LyricElementList& elements, LyricKind kind) {
  elements.clear();
  if (kind == LyricKind::None) return;
  // '@' texts are dropped only from karaoke text events; a lyric event "@at" stays a lyric.
  const bool karaoke = kind == LyricKind::Text && isKarFile(items);
  // Each element's index is the list size before it is added, so the indexes run 0, 1, 2 … in
  // order.
  const auto add = [&](int32_t ms, std::string text) {
    elements.add(
        std::make_unique<LyricElement>(ms, std::move(text), static_cast<int32_t>(elements.size())));
  };
  for (const LyricItem& item : items) {
    if (item.kind != kind) continue;
    if (karaoke && item.text.starts_with('@')) continue;
    std::string_view text = item.text;
    // "\\Hello" at 1000 ms gives {1000, "\n\n"} and then {1000, "Hello"}; "/" alone gives only
    // "\n", since the empty rest adds nothing.
    if (text.starts_with('\\')) {
      add(item.ms, "\n\n");
      text.remove_prefix(1);
    } else if (text.starts_with('/')) {
      add(item.ms, "\n");
      text.remove_prefix(1);
    }
    if (!text.empty()) add(item.ms, std::string(text));
  }
}

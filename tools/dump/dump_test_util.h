// Test helpers of the dump reader tests: one-line descriptions of events, so
// that a test can compare whole events as texts.
#ifndef TOOLS_DUMP_DUMP_TEST_UTIL_H_
#define TOOLS_DUMP_DUMP_TEST_UTIL_H_

#include <string>
#include <vector>

#include "kit/strings.h"
#include "midi/event_info.h"
#include "midi/event_list.h"

namespace dump_test {

// Returns the kind letter, track, channel and start of `event` and then the
// fields of its kind, for example "N T1 C1 @384 k60 on100 off0 seen:on,off end480".
inline std::string describe(const EventInfo& event) {
  std::string out(1, event.typeLetter());
  out += " T" + toDecimal(event.track) + " C" + toDecimal(event.channel) + " @" +
         std::to_string(event.startUnit);
  auto add = [&](const std::string& field) { out += " " + field; };
  if (auto* note = dynamic_cast<const NoteInfo*>(&event)) {
    add("k" + toDecimal(note->key) + " on" + toDecimal(note->onVelocity) + " off" +
        toDecimal(note->offVelocity));
    add(std::string("seen:") + (note->onSeen ? "on" : "") + (note->offSeen ? ",off" : ""));
    add("end" + std::to_string(note->offUnit));
  } else if (auto* program = dynamic_cast<const ProgramInfo*>(&event)) {
    add("prog" + toDecimal(program->program));
  } else if (auto* control = dynamic_cast<const ControlInfo*>(&event)) {
    add("ctl" + toDecimal(control->controller) + "=" + toDecimal(control->value));
  } else if (auto* header = dynamic_cast<const HeaderInfo*>(&event)) {
    add("fmt" + toDecimal(header->format) + " div" + toDecimal(header->division) + " tracks" +
        toDecimal(header->trackCount));
  } else if (auto* tempo = dynamic_cast<const TempoInfo*>(&event)) {
    add("tempo" + std::to_string(tempo->tempo));
  } else if (auto* tact = dynamic_cast<const TactInfo*>(&event)) {
    add(toDecimal(tact->numerator) + "/" + toDecimal(tact->denominator) + " clocks" +
        toDecimal(tact->clocksPerClick) + " n32:" + toDecimal(tact->notes32PerQuarter));
  } else if (auto* text = dynamic_cast<const TextInfo*>(&event)) {
    add("type" + toDecimal(text->textType) + " \"" + escapeText(text->text) + "\"");
  } else if (auto* bend = dynamic_cast<const PitchbendInfo*>(&event)) {
    add("bend" + toDecimal(bend->value));
  } else if (auto* touch = dynamic_cast<const AftertouchInfo*>(&event)) {
    add("pressure" + toDecimal(touch->pressure));
  } else if (auto* poly = dynamic_cast<const PolyAftertouchInfo*>(&event)) {
    add("k" + toDecimal(poly->key) + " pressure" + toDecimal(poly->pressure));
  } else if (auto* key = dynamic_cast<const KeyInfo*>(&event)) {
    add("sf" + toDecimal(key->sharpsFlats) + " minor" + toDecimal(key->minor));
  } else if (auto* sysex = dynamic_cast<const SysexInfo*>(&event)) {
    const char* kind = sysex->kind == SysexKind::F0Packet   ? "F0"
                       : sysex->kind == SysexKind::F7Packet ? "F7"
                                                            : "";
    add(kind + ("[" + bytesToHex(sysex->data) + "]"));
  } else if (auto* meta = dynamic_cast<const MetaInfo*>(&event)) {
    add("type" + toDecimal(meta->metaType) + " [" + bytesToHex(meta->data) + "]");
  } else if (auto* realtime = dynamic_cast<const RealtimeInfo*>(&event)) {
    add("status" + toHex(realtime->status, 2) + " value" + toDecimal(realtime->value));
  }
  return out;
}

// Returns the lines of `text`, each without its LF; a last line without LF
// counts.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Returns the descriptions of all events of `list`, one per line.
inline std::string describeAll(const EventInfoList& list) {
  std::string out;
  for (const auto& event : list) out += describe(*event) + "\n";
  return out;
}

}  // namespace dump_test

#endif  // TOOLS_DUMP_DUMP_TEST_UTIL_H_

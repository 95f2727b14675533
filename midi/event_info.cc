/*
 * Defines when a note counts as complete and gives every event kind its clone.
 */
#include "midi/event_info.h"

bool NoteInfo::isComplete() const {
  const bool start = hasStart();
  const bool end = hasEnd();
  if (start && end) return true;
  // An end not seen still counts once its field no longer holds the sentinel: a seen note-on with
  // offUnit at kOffMissing is incomplete.
  return (end || offUnit != kOffMissing) && (start || startUnit != kStartMissing);
}

// Every kind copies itself whole: the copy constructor copies the payloads
// and shares the device name.
#define EVENT_INFO_CLONE(Kind) \
  std::unique_ptr<EventInfo> Kind::clone() const { return std::make_unique<Kind>(*this); }

EVENT_INFO_CLONE(NoteInfo)
EVENT_INFO_CLONE(ProgramInfo)
EVENT_INFO_CLONE(ControlInfo)
EVENT_INFO_CLONE(HeaderInfo)
EVENT_INFO_CLONE(TempoInfo)
EVENT_INFO_CLONE(TactInfo)
EVENT_INFO_CLONE(TextInfo)
EVENT_INFO_CLONE(PitchbendInfo)
EVENT_INFO_CLONE(AftertouchInfo)
EVENT_INFO_CLONE(PolyAftertouchInfo)
EVENT_INFO_CLONE(KeyInfo)
EVENT_INFO_CLONE(SysexInfo)
EVENT_INFO_CLONE(MetaInfo)
EVENT_INFO_CLONE(RealtimeInfo)
EVENT_INFO_CLONE(EndTrackInfo)

#undef EVENT_INFO_CLONE

/*
 * Checks that PackedEvents gives back what was added: every kind of event with every field set
 * through add and unpackInto, a hundred thousand events that grow the packed bytes past 2 MiB,
 * three tracks that share one PackedMemory and come back through unpackSorted in pieces of several
 * sizes, and the few bytes a single note packs into. expectSameEvent compares two records field by
 * field, and everyKind supplies the events that most tests add.
 */
#include "midi/packed_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/packed_memory.h"

namespace {

// Every field of every kind, with values at the edges of their types, in
// an order whose starts go back and forth.
std::vector<std::unique_ptr<EventInfo>> everyKind() {
  std::vector<std::unique_ptr<EventInfo>> events;
  // Sets the fields every kind shares from `unit`: startMs is unit / 3 + 7 and port is unit % 5 -
  // 1, so ports run from -1 to 3; for UINT32_MAX that gives startMs 1431655772 and port -1, and
  // for 0x7FFFFF3D it gives port 2.
  auto add = [&](std::unique_ptr<EventInfo> event, int32_t track, uint8_t channel, uint32_t unit) {
    event->track = track;
    event->channel = channel;
    event->startUnit = unit;
    event->startMs = unit / 3 + 7;
    event->port = static_cast<int32_t>(unit % 5) - 1;
    events.push_back(std::move(event));
  };
  add(std::make_unique<HeaderInfo>(1, 65535, 1000), 0, 0, 0);
  auto note = std::make_unique<NoteInfo>();
  note->key = 0xFF;
  note->onVelocity = 1;
  note->offVelocity = 0x80;
  note->onSeen = true;
  note->offUnit = NoteInfo::kOffMissing;
  note->offMs = NoteInfo::kOffMissing;
  // The start sits near the top of int32_t, and the next event starts at 500, so the step between
  // packed starts falls by almost two billion.
  add(std::move(note), 2, 16, 0x7FFFFF3D);
  auto offOnly = std::make_unique<NoteInfo>();
  offOnly->offSeen = true;
  offOnly->offUnit = 5;
  offOnly->offMs = 0;
  add(std::move(offOnly), 1000, 1, 500);  // ends before it starts
  auto program = std::make_unique<ProgramInfo>();
  program->program = 127;
  add(std::move(program), 1, 10, 0);
  auto control = std::make_unique<ControlInfo>();
  control->controller = 64;
  control->value = 0x7F;
  // The start after this one is 3, so the step from the largest uint32_t back down must come out
  // whole.
  add(std::move(control), 1, 1, UINT32_MAX);
  add(std::make_unique<TempoInfo>(0xFFFFFF), 1, 0, 3);
  auto tact = std::make_unique<TactInfo>(255, 1 << 30, -1, 0);
  tact->flag = 1;
  add(std::move(tact), 1, 0, 3);
  // The length is given, so the NUL and 0xFF bytes stay in the text; the track is negative.
  add(std::make_unique<TextInfo>(15, std::string("a\0b\xFF", 4)), -5, 0, 9);
  // A text longer than 255 bytes, after one of 4 bytes on another track, so the track changes
  // between two texts.
  add(std::make_unique<TextInfo>(1, std::string(300, 'x')), 3, 0, 9);
  auto bend = std::make_unique<PitchbendInfo>();
  bend->value = -8192;
  add(std::move(bend), 3, 2, 1);
  auto aftertouch = std::make_unique<AftertouchInfo>();
  aftertouch->pressure = 99;
  add(std::move(aftertouch), 3, 2, 1);
  auto poly = std::make_unique<PolyAftertouchInfo>();
  poly->key = 60;
  poly->pressure = 0;
  add(std::move(poly), 3, 2, 1);
  add(std::make_unique<KeyInfo>(-7, 1), 1, 0, 1);
  const std::vector<uint8_t> bytes = {0x7E, 0xF7, 0x00, 0xF3};
  auto sysex = std::make_unique<SysexInfo>(bytes, SysexKind::F7Packet);
  sysex->channelPrefix = 16;
  add(std::move(sysex), 4, 0, 2);
  // A 2000-byte meta payload, followed by an empty one, so payload sizes go from large to none.
  auto meta = std::make_unique<MetaInfo>(255, std::vector<uint8_t>(2000, 0xAB));
  meta->channelPrefix = -1;
  add(std::move(meta), 4, 0, 2);
  add(std::make_unique<MetaInfo>(0, std::vector<uint8_t>()), 4, 0, 2);
  auto realtime = std::make_unique<RealtimeInfo>();
  realtime->status = 0xF2;
  realtime->value = 16383;
  add(std::move(realtime), 4, 0, 2);
  // Kinds without a case in expectSameEvent, such as this end-of-track, are compared by their
  // shared fields only.
  add(std::make_unique<EndTrackInfo>(), 4, 0, 100);
  return events;
}

void expectSameEvent(const EventInfo& a, const EventInfo& b) {
  // ASSERT stops here on a letter mismatch, before the static_casts below read a record as the
  // wrong kind.
  ASSERT_EQ(a.typeLetter(), b.typeLetter());
  EXPECT_EQ(a.track, b.track);
  EXPECT_EQ(a.channel, b.channel);
  EXPECT_EQ(a.startUnit, b.startUnit);
  EXPECT_EQ(a.startMs, b.startMs);
  EXPECT_EQ(a.port, b.port);
  switch (a.typeLetter()) {
    case 'N': {
      const auto& x = static_cast<const NoteInfo&>(a);
      const auto& y = static_cast<const NoteInfo&>(b);
      EXPECT_EQ(x.key, y.key);
      EXPECT_EQ(x.onVelocity, y.onVelocity);
      EXPECT_EQ(x.offVelocity, y.offVelocity);
      EXPECT_EQ(x.onSeen, y.onSeen);
      EXPECT_EQ(x.offSeen, y.offSeen);
      EXPECT_EQ(x.offUnit, y.offUnit);
      EXPECT_EQ(x.offMs, y.offMs);
      break;
    }
    case 'P':
      EXPECT_EQ(static_cast<const ProgramInfo&>(a).program,
                static_cast<const ProgramInfo&>(b).program);
      break;
    case 'C':
      EXPECT_EQ(static_cast<const ControlInfo&>(a).controller,
                static_cast<const ControlInfo&>(b).controller);
      EXPECT_EQ(static_cast<const ControlInfo&>(a).value, static_cast<const ControlInfo&>(b).value);
      break;
    case 'H': {
      const auto& x = static_cast<const HeaderInfo&>(a);
      const auto& y = static_cast<const HeaderInfo&>(b);
      EXPECT_EQ(x.format, y.format);
      EXPECT_EQ(x.division, y.division);
      EXPECT_EQ(x.trackCount, y.trackCount);
      break;
    }
    case 'T':
      EXPECT_EQ(static_cast<const TempoInfo&>(a).tempo, static_cast<const TempoInfo&>(b).tempo);
      break;
    case 'B': {
      const auto& x = static_cast<const TactInfo&>(a);
      const auto& y = static_cast<const TactInfo&>(b);
      EXPECT_EQ(x.numerator, y.numerator);
      EXPECT_EQ(x.denominator, y.denominator);
      EXPECT_EQ(x.clocksPerClick, y.clocksPerClick);
      EXPECT_EQ(x.notes32PerQuarter, y.notes32PerQuarter);
      EXPECT_EQ(x.flag, y.flag);
      break;
    }
    case 't':
      EXPECT_EQ(static_cast<const TextInfo&>(a).textType, static_cast<const TextInfo&>(b).textType);
      EXPECT_EQ(static_cast<const TextInfo&>(a).text, static_cast<const TextInfo&>(b).text);
      break;
    case 'p':
      EXPECT_EQ(static_cast<const PitchbendInfo&>(a).value,
                static_cast<const PitchbendInfo&>(b).value);
      break;
    case 'a':
      EXPECT_EQ(static_cast<const AftertouchInfo&>(a).pressure,
                static_cast<const AftertouchInfo&>(b).pressure);
      break;
    case 'A':
      EXPECT_EQ(static_cast<const PolyAftertouchInfo&>(a).key,
                static_cast<const PolyAftertouchInfo&>(b).key);
      EXPECT_EQ(static_cast<const PolyAftertouchInfo&>(a).pressure,
                static_cast<const PolyAftertouchInfo&>(b).pressure);
      break;
    case 'k':
      EXPECT_EQ(static_cast<const KeyInfo&>(a).sharpsFlats,
                static_cast<const KeyInfo&>(b).sharpsFlats);
      EXPECT_EQ(static_cast<const KeyInfo&>(a).minor, static_cast<const KeyInfo&>(b).minor);
      break;
    case 'x': {
      const auto& x = static_cast<const SysexInfo&>(a);
      const auto& y = static_cast<const SysexInfo&>(b);
      EXPECT_EQ(x.data, y.data);
      EXPECT_EQ(x.kind, y.kind);
      EXPECT_EQ(x.channelPrefix, y.channelPrefix);
      break;
    }
    case 'M': {
      const auto& x = static_cast<const MetaInfo&>(a);
      const auto& y = static_cast<const MetaInfo&>(b);
      EXPECT_EQ(x.metaType, y.metaType);
      EXPECT_EQ(x.data, y.data);
      EXPECT_EQ(x.channelPrefix, y.channelPrefix);
      break;
    }
    case 'R':
      EXPECT_EQ(static_cast<const RealtimeInfo&>(a).status,
                static_cast<const RealtimeInfo&>(b).status);
      EXPECT_EQ(static_cast<const RealtimeInfo&>(a).value,
                static_cast<const RealtimeInfo&>(b).value);
      break;
    default:
      break;
  }
}

TEST(PackedEventsTest, MakesEveryKindAgainWithEveryField) {
  const auto events = everyKind();
  PackedEvents packed;
  for (const auto& event : events) packed.add(*event);
  EXPECT_EQ(packed.size(), events.size());

  EventInfoList list;
  list.add(std::make_unique<EndTrackInfo>());  // unpacking appends
  packed.unpackInto(list);
  packed.unpackInto(list);  // and may be done again
  // Two unpacks of n events after the one record already there: 1 + 2n records, with the first
  // left in place.
  ASSERT_EQ(list.size(), 1 + 2 * events.size());
  for (size_t i = 0; i < list.size() - 1; ++i) {
    SCOPED_TRACE(i);
    // Record 1 + i holds copy i / n of event i % n, since both unpacks appended the same n events
    // in order.
    expectSameEvent(*list[1 + i], *events[i % events.size()]);
  }
}

TEST(PackedEventsTest, BytesGrownOntoLargePagesKeepEveryEvent) {
  // Some MiB of packed bytes: they move from the heap to large pages and
  // grow there again, and every event comes back as it went in.
  const auto events = everyKind();
  // With events of 2000 and 300 bytes among them, 100000 events pass 2 MiB, well past the 512 KiB
  // at which PackedMemory turns to large pages.
  constexpr size_t kCount = 100000;
  PackedEvents packed;
  for (size_t i = 0; i < kCount; ++i) packed.add(*events[i % events.size()]);
  ASSERT_GT(packed.packedBytes(), size_t{2} << 20);

  EventInfoList list;
  packed.unpackInto(list);
  ASSERT_EQ(list.size(), kCount);
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    expectSameEvent(*list[i], *events[i % events.size()]);
    // Stops at the first mismatch, since a fault in one step would fail every event after it.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(PackedEventsTest, TracksSharingMemoryKeepEveryEventWholeOrInPieces) {
  // Three tracks fill one memory in turn, as a text form lists them, with
  // texts of every size: none, one byte, a part of a chunk, more than a
  // chunk, a large page's worth. An event never parts from the bytes it
  // began in; each track comes back whole and in pieces of every size.
  PackedMemory memory;
  std::vector<PackedEvents> tracks;
  // Each emplace_back may move the tracks already made, so the move constructor must carry their
  // packed bytes and the shared memory with them.
  for (int i = 0; i < 3; ++i) tracks.emplace_back(memory);
  std::vector<std::vector<std::unique_ptr<EventInfo>>> added(tracks.size());
  const size_t kTextSizes[] = {0, 1, 700, 3000, 70000, 600000};
  for (int32_t i = 0; i < 6000; ++i) {
    // Events go to the tracks in turn, so the tracks' chunks interleave in the one memory; tracks
    // are numbered from 1.
    const size_t track = static_cast<size_t>(i) % tracks.size();
    std::unique_ptr<EventInfo> event;
    // Every 97th event, from i = 5 on, is a text whose size steps through kTextSizes: i = 5 gives
    // 0 bytes, i = 102 gives 1 and i = 199 gives 700.
    if (i % 97 == 5) {
      const size_t size = kTextSizes[static_cast<size_t>(i / 97) % std::size(kTextSizes)];
      std::string text(size, 'a');
      // The letters shift with i, so a text that came back from the wrong place would not match.
      for (size_t at = 0; at < size; ++at) text[at] = static_cast<char>('a' + (at + i) % 26);
      event = std::make_unique<TextInfo>(1, text);
    } else {
      auto note = std::make_unique<NoteInfo>();
      note->key = static_cast<uint8_t>(i % 128);
      note->onSeen = note->offSeen = true;
      note->offUnit = static_cast<uint32_t>(i + 10);
      note->offMs = static_cast<uint32_t>(2 * i + 20);
      event = std::move(note);
    }
    event->track = static_cast<int32_t>(track) + 1;
    // The port changes now and then: an event that keeps the one before's
    // is packed without it, also where a piece begins.
    event->port = (i / 7) % 3 == 2 ? 1 : 0;
    // Starts rise with i and every note has its note-on, and no track has an end-of-track event,
    // so each track is in sort order and sorting moves nothing; the sorted pieces must therefore
    // match the order of adding.
    event->startUnit = static_cast<uint32_t>(i);
    event->startMs = static_cast<uint32_t>(2 * i);
    tracks[track].add(*event);
    added[track].push_back(std::move(event));
  }
  struct Piece {
    size_t count;
    size_t bytes;
  };
  // {1, 1} gives one event per piece, since a piece takes at least one; the byte limits of 100 and
  // 32 KiB fall inside events and between them; SIZE_MAX takes a track in one piece.
  const Piece kPieces[] = {{1, 1}, {7, 100}, {512, size_t{32} << 10}, {SIZE_MAX, SIZE_MAX}};
  for (size_t track = 0; track < tracks.size(); ++track) {
    SCOPED_TRACE(track);
    ASSERT_TRUE(tracks[track].inSortOrder());
    EventInfoList whole;
    tracks[track].unpackInto(whole);
    ASSERT_EQ(whole.size(), added[track].size());
    for (size_t i = 0; i < whole.size(); ++i) expectSameEvent(*whole[i], *added[track][i]);
    for (const Piece& piece : kPieces) {
      SCOPED_TRACE(piece.count);
      EventInfoList list;
      // A fresh cursor starts at the first chunk; each call carries on from where the call before
      // left it, keeping the last start, track and port that later events are packed against.
      PackedEvents::Cursor cursor;
      size_t pieces = 0;
      while (tracks[track].unpackSorted(list, cursor, piece.count, piece.bytes)) ++pieces;
      // Only the one-event pieces have a known count: one call for each event, before the call
      // that returns false.
      if (piece.count == 1) {
        EXPECT_EQ(pieces, added[track].size());
      }
      ASSERT_EQ(list.size(), added[track].size());
      for (size_t i = 0; i < list.size(); ++i) expectSameEvent(*list[i], *added[track][i]);
    }
  }
}

TEST(PackedEventsTest, NoteTakesAFewBytes) {
  NoteInfo note;
  note.track = 3;
  note.channel = 1;
  note.startUnit = 480;
  note.offUnit = 720;
  note.key = 60;
  note.onVelocity = 100;
  note.onSeen = note.offSeen = true;
  PackedEvents packed;
  packed.add(note);
  // A note on one track with small values, packed as steps from zero, stays within 16 bytes.
  EXPECT_LE(packed.packedBytes(), 16u);
}

}  // namespace

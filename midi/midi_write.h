// Writes Standard MIDI Files: the header chunk, track chunks with running
// status and queued note-offs, and every kind of event record. Programs hand
// a whole event list to writeEventList; MidiWrite is the writer under it and
// writes through the file buffer's window.
#ifndef MIDI_MIDI_WRITE_H_
#define MIDI_MIDI_WRITE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "midi/midi_buffer.h"

// Writes one MIDI file. The life of a writer: created on a path (the file is
// created at once), writeHeader, writeTrack for each track, then finish(),
// which completes the file and says whether all of it reached the disk.
//
// Every failure goes through MidiBuffer::error: the message is printed as
// "error: <message> in <path>" and kept in lastError(); from then on nothing
// more reaches the file, and finish() deletes it when this writer created it.
// REQUIRES: no writer is called after finish().
class MidiWrite : public MidiBuffer {
 public:
  // The largest number a variable-length number (four bytes) can hold.
  static constexpr uint32_t kMaxVarLen = 0x0FFFFFFF;
  // Deltas from this size on are written, with a warning (onHugePause).
  static constexpr uint32_t kHugePause = 0x5000000;

  // Creates the file at `path`. Whether that worked shows in isOpen(); no
  // message is printed, openErrorText() tells why.
  explicit MidiWrite(const std::string& path);

  // Runs finish() unless it ran already; its result is lost, so callers that
  // need to know whether the file is complete call finish() themselves.
  ~MidiWrite() override;

  // Opens `path` for writing, whatever `mode` says, and resets the writer.
  bool open(const std::string& path, Mode mode = Mode::Create) override;

  // Completes the file: patches the header's track count, ends an open
  // track chunk, writes back the window and closes the file. Returns true
  // only when the whole file was written and closed without error; after a
  // failure (here or earlier) the file is deleted (when this writer created
  // it) and false is returned. Later calls return the first call's result.
  bool finish();

  // Writes the header chunk at offset 0: format, track count and the low 16
  // bits of `division`. Records an error for a division whose 16 bits are 0,
  // a format outside 0..2 or a track count outside 0..65535 (see
  // headerProblem).
  void writeHeader(int32_t division, int32_t format, int32_t trackCount);

  // Writes one "MTrk" chunk holding the events of `list` whose track is
  // `track`, in list order; `track` -1 takes every event. A chunk still open
  // is ended first. Note-ons are written at their start and note-offs queued
  // until their off unit; the chunk is closed with an end-of-track meta and
  // its length. Returns false, with an error recorded, when the events are
  // not in time order, a note ends before it starts, a value cannot be
  // written (channel outside 1..16, a data byte above 0x7F, pitch bend
  // outside -8192..8191, song number outside 0..127, tempo above 0xFFFFFF,
  // time signature numerator outside 0..255, a meta or text of type 47,
  // a delta or length above kMaxVarLen), or a write failed.
  bool writeTrack(const EventInfoList& list, int32_t track);
  // The same for events already picked out; REQUIRES no null entries.
  bool writeTrack(std::span<const EventInfo* const> events);

  // writeTrack in pieces, for events that are not all at hand at once:
  // startTrack opens the chunk, writeTrackEvents takes the events piece
  // after piece in order (a note-off queued in one piece may come out in a
  // later one), and finishTrack writes the note-offs still queued and ends
  // the chunk. The bytes, errors and results are those of writeTrack for
  // all the pieces at once; each returns false once an error was recorded.
  bool startTrack();
  bool writeTrackEvents(std::span<const EventInfo* const> events);
  bool finishTrack();
  // One event of the open track, as writeTrackEvents writes it, but a
  // text, meta or sysex event is written with `payload` as its text or
  // data, whatever it holds itself.
  bool writeTrackEvent(const EventInfo& event, std::span<const uint8_t> payload);

  // Writes the end-of-track meta (unless the track has one) after the
  // pending delta and patches the chunk length. Does nothing when no chunk
  // is open.
  void endTrack();

  // Channel messages; `channel` 0..15 (an event's channel - 1). A channel
  // outside 0..15, or a data byte above 0x7F where a writer does not mask
  // it, records an error and writes nothing. The status byte is left out
  // when it repeats the running status.
  void writeNoteOn(int channel, uint8_t key, uint8_t velocity);
  // With velocity 0 while the running status is a note-on (any channel),
  // writes a note-on with velocity 0 instead, so that running status holds.
  void writeNoteOff(int channel, uint8_t key, uint8_t velocity);
  void writePolyAftertouch(int channel, uint8_t key, uint8_t pressure);
  void writeControl(int channel, uint8_t controller, uint8_t value);
  void writeProgram(int channel, uint8_t program);
  void writeAftertouch(int channel, uint8_t pressure);
  // `value` 0..16383 (8192 is the centre); written as two 7-bit bytes.
  void writePitchBend(int channel, int32_t value);

  // System messages. Their status byte is always written and becomes the
  // running status, so the next channel message repeats its own.
  // `value` 0..16383, written as two 7-bit bytes.
  void writeSongPosition(int32_t value);
  // Records an error for a song number outside 0..127.
  void writeSongSelect(int32_t song);
  void writeTuneRequest();
  void writeTimingClock();
  void writeStart();
  void writeContinue();
  void writeStop();
  void writeActiveSensing();
  // Writes F0, the count and the message. One leading F0 in `bytes` is
  // skipped. A message that ends with F7 is written whole, F7s inside it
  // included (readers take it by its count); any other ends at its first
  // F7, and one F7 is appended when it has none. An empty message is
  // written as F0 01 F7.
  void writeSysex(std::span<const uint8_t> bytes);
  // Writes one packet of a split message or an F7 escape exactly as given:
  // `status` (F0 or F7), the count and `bytes`, nothing cut or appended.
  // An F0 packet that holds an F7 but does not end with one records an
  // error: readers would end it at that F7.
  void writeSysexPacket(uint8_t status, std::span<const uint8_t> bytes);

  // Meta events: FF, type, length, data. An end-of-track meta (type 47) is
  // refused with an error: readers would drop everything after it, and the
  // writer ends each track itself.
  void writeMeta(uint8_t type, std::span<const uint8_t> bytes);
  void writeSequenceNumber(uint16_t number);
  void writeChannelPrefix(uint8_t channel);
  void writePortPrefix(uint8_t port);
  // Records an error for a tempo above 0xFFFFFF.
  void writeTempo(uint32_t microsecondsPerQuarter);
  void writeSmpteOffset(int rate, int hour, int minute, int second, int frame, int subframe);
  // `denominator` is a note value (4, 8, ...), written as its power of two
  // (up to 2^30); a value that is no power of two is written as a quarter.
  // A numerator outside 0..255 records an error and writes nothing.
  void writeTimeSignature(int32_t numerator, int32_t denominator, int32_t clocksPerClick,
                          int32_t notes32PerQuarter);
  void writeKeySignature(int32_t sharpsFlats, int32_t minor);

  // Byte writers: write at the write position and advance it; writing past
  // the logical end extends the file. Nothing is written after an error or
  // when the file could not be created.
  void writeByte(uint8_t value);
  void writeUInt16(uint16_t value);
  void writeUInt24(uint32_t value);
  void writeUInt32(uint32_t value);
  // Records an error for a value above kMaxVarLen.
  void writeVarLen(uint64_t value);
  void writeBytes(std::span<const uint8_t> bytes);

  // Whether an error was recorded (see MidiBuffer::lastError).
  bool failed() const { return !lastError().empty(); }
  int32_t tracksWritten() const { return tracksWritten_; }

 protected:
  // Called for a delta of kHugePause units or more; the delta is written
  // unchanged. Warns "generating unrealistic large pause".
  virtual void onHugePause(uint32_t delta);

  void resetState() override;

 private:
  struct QueuedNoteOff;
  class NoteOffQueue;

  // Returns whether `value` fits a variable-length number; records an
  // error when it does not.
  bool fitsVarLen(uint64_t value);
  // The longest message that writeDeltaAnd takes: a meta event of type,
  // one-byte length and five data bytes, and every channel and system
  // message.
  static constexpr size_t kShortMessage = 8;

  // Adds the distance from lastUnit_ to `unit` to the pending delta.
  bool advanceTo(uint32_t unit);
  // Writes the pending delta and then `message` (at most kShortMessage
  // bytes), and clears the delta.
  void writeDeltaAnd(std::span<const uint8_t> message);
  // The same for a message of `count` bytes (1 to 3) of `first`, `second`
  // and `third`, written straight into the window where it has room.
  void writeDeltaAnd(uint8_t first, uint8_t second, uint8_t third, size_t count);
  // writeDeltaAnd for a delta of more than one byte or a window without room.
  void writeDeltaAndSlowly(uint8_t first, uint8_t second, uint8_t third, size_t count);
  // Moves the write position past `count` bytes and returns where they go
  // in the window; null, with nothing changed, where writeBytes would not
  // write them in one piece (no file, an error recorded, no room).
  uint8_t* claimBytes(size_t count);
  // Writes a channel message: the pending delta, the status byte unless it
  // repeats the running status, then `dataCount` (1 or 2) data bytes of
  // `first` and `second` (0 when unused). Returns false, with an error and
  // nothing written, for a channel outside 0..15 or a data byte above 0x7F.
  bool writeChannelMessage(uint8_t kind, int channel, uint8_t first, uint8_t second,
                           size_t dataCount);
  // Records why writeChannelMessage refuses these.
  void refuseChannelMessage(int channel, uint8_t first, uint8_t second);
  // Writes a system message after the pending delta; its status becomes
  // the running status.
  void writeSystemMessage(std::span<const uint8_t> message);
  void writeSystemStatus(uint8_t status);
  // The pending delta, FF, `type` and `length`, for a meta whose data follows.
  void writeMetaFrame(uint8_t type, uint32_t length);
  // A whole meta event of at most kShortMessage - 3 data bytes.
  void writeShortMeta(uint8_t type, std::span<const uint8_t> data);
  // Writes `event` after the note-offs due by its start; a text, meta or
  // sysex event with `*payload` as its text or data when given.
  bool writeTrackEventAt(const EventInfo& event, const std::span<const uint8_t>* payload,
                         NoteOffQueue& queue);
  bool writeEvent(const EventInfo& event, const std::span<const uint8_t>* payload,
                  NoteOffQueue& queue);
  bool flushNoteOffs(NoteOffQueue& queue, uint32_t upToUnit);

  std::unique_ptr<NoteOffQueue> noteOffs_;  // of the open track
  int64_t chunkStart_ = -1;  // offset of the open chunk; -1 before the header, 0 none open
  int64_t position_ = 0;
  int32_t tracksWritten_ = 0;
  int runningStatus_ = -1;  // -1 at the start of every track
  bool endOfTrackWritten_ = false;
  uint32_t pendingDelta_ = 0;
  uint32_t lastUnit_ = 0;
  int32_t division_ = 0;
  bool finished_ = false;
  bool finishResult_ = false;
};

// Returns why a header with these values cannot be written (a division whose
// 16 bits are 0, a format outside 0..2, a track count outside 0..65535), or
// an empty string when it can.
std::string headerProblem(int32_t division, int32_t format, int32_t trackCount);

// The events of one track chunk, in the order they are written.
using TrackChunkEvents = std::span<const EventInfo* const>;

// Writes a MIDI file at `path` with the format and division of `header` and
// its track chunks: for format 0 the one chunk of `trackEvents` (0), for the
// other formats the chunks `trackEvents` (1) up to the header's track count
// (the highest track number used), each asked for once, in that order, its
// events sorted as EventInfoList::sort leaves them and valid until the next
// call. Fails as writeEventList does, and names `messageName` as it does;
// `trackEvents` is not called for a header that cannot be written.
bool writeTrackChunks(const std::string& path, const HeaderInfo& header,
                      const std::function<TrackChunkEvents(int32_t)>& trackEvents,
                      std::string* failure = nullptr, const std::string& messageName = {});

// Takes the events of a track chunk in the order written, a piece or an
// event at a time; each call returns false once writing failed, after
// which no more events are wanted.
class TrackChunkWriter {
 public:
  explicit TrackChunkWriter(MidiWrite& writer) : writer_(writer) {}

  bool operator()(TrackChunkEvents events) const { return writer_.writeTrackEvents(events); }
  // See MidiWrite::writeTrackEvent.
  bool operator()(const EventInfo& event, std::span<const uint8_t> payload) const {
    return writer_.writeTrackEvent(event, payload);
  }

 private:
  MidiWrite& writer_;
};

// writeTrackChunks for events handed over in pieces: `trackPieces` is
// called once per chunk, as trackEvents is, with the chunk's number and a
// writer that takes the chunk's events piece after piece, in the order
// written. The file is the one writeTrackChunks writes for the pieces of
// each chunk joined.
bool writeTrackChunkPieces(const std::string& path, const HeaderInfo& header,
                           const std::function<void(int32_t, const TrackChunkWriter&)>& trackPieces,
                           std::string* failure = nullptr, const std::string& messageName = {});

// Whether the writer writes a system or realtime event of `status` (F2, F3,
// F6, F8, FA, FB, FC, FE); it skips any other with a message. Text forms
// refuse the others before an event is made.
bool isWritableRealtimeStatus(int64_t status);

// Writes `list` as a MIDI file at `path`. The first event must be the
// HeaderInfo. The list is prepared in place: the header's track count
// becomes the highest track number used, track ends are fixed and the list
// is sorted. Format 0 is written as one track with every event; other
// formats as tracks 1 up to the track count, a track without events getting
// an empty chunk; events of track 0 other than the header are not written
// then.
//
// Returns true only when the whole file was written. On failure the message
// has been printed as "error: <message> in <path>" on standard error and is
// stored in `*failure` when given. A file that this call created is deleted
// again; none is created when the list or its header is refused. Errors and
// warnings name `messageName` in place of the path when it is not empty (a
// temporary file that stands for another one).
bool writeEventList(const std::string& path, EventInfoList& list, std::string* failure = nullptr,
                    const std::string& messageName = {});

#endif  // MIDI_MIDI_WRITE_H_

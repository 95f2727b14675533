// The Standard MIDI File reader `MidiRead`. It checks the header, walks the
// track chunks and calls one virtual handler per event, with the event's
// absolute time in units and milliseconds in its state. Subclasses override
// the handlers they need. Its byte-level primitives (numbers,
// variable-length quantities, byte runs, the header search, the true length
// of a system-exclusive message, the channel of a track, the millisecond
// clock) serve tools that walk the bytes of a file themselves.
//
//   class NoteCounter : public MidiRead {
//    public:
//     using MidiRead::MidiRead;
//     void onNoteOn(int channel, int key, int velocity) override { ++notes; }
//     int notes = 0;
//   };
//   NoteCounter counter(path);  // counter.openErrorText() tells why it failed
//   if (!counter.read()) ...;   // the reader printed what went wrong
#ifndef MIDI_MIDI_READ_H_
#define MIDI_MIDI_READ_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "midi/device_name.h"
#include "midi/midi_buffer.h"
#include "midi/sysex_kind.h"

// Switches for parts of the decoding, held in `MidiRead::flags`; 0 decodes
// everything and recognises the standard system-exclusive messages.
struct MidiReadFlags {
  static constexpr int GenericControls = 0x1;     // every control change goes to onControl
  static constexpr int SkipTrackData = 0x2;       // tracks are read as chunk headers only
  static constexpr int GenericMetas = 0x4;        // every meta but end of track goes to onMeta
  static constexpr int NoSysexRecognition = 0x8;  // no tests against the standard messages
  static constexpr int RawNotes = 0x10;           // these kinds go to onRawEvent ...
  static constexpr int RawPolyAftertouch = 0x20;
  static constexpr int RawControls = 0x40;
  static constexpr int RawPrograms = 0x80;
  static constexpr int RawAftertouch = 0x100;
  static constexpr int RawPitchBend = 0x200;
  static constexpr int RawSystem = 0x400;  // system messages and whole meta records, raw
  // A huge pause (see onHugePause) is reported and then read like any other,
  // instead of ending its track.
  static constexpr int ReadOnAfterHugePause = 0x800;
  // No millisecond clock: `currentMs` stays 0 and no event is refused for a
  // millisecond time beyond 32 bits (the unit time is still checked).
  static constexpr int NoMsClock = 0x1000;
  // The warnings about data bytes of 80 or more in channel messages name
  // the track and the unit of the event (see warnValue).
  static constexpr int PlaceValueWarnings = 0x2000;
};

class MidiRead : public MidiBuffer {
 public:
  // A reader with nothing open; `open` or `openMemory` follow.
  MidiRead() = default;
  // A reader opened on `path`; whether that worked shows in `isOpen`.
  explicit MidiRead(const std::string& path, Mode mode = Mode::Read);
  ~MidiRead() override = default;

  // --- Reading. Every message goes through `error` or `warning`. ---

  // Reads the whole file: the header, then every track in order, then
  // `onProgress` (100) when the end of the file was reached and
  // `onEndOfFile`. The clock restarts at 0 for each track while the tempo
  // carries over from the track before. Returns false after the first fatal
  // error (nothing is printed when no file is open); events handled before
  // it stay handled.
  virtual bool read();

  // Finds "MThd" (see `findHeader`), checks the header chunk, sets `format`,
  // `trackCount`, `division`, `division1000` and `tempo` (500000), calls
  // `onHeader` and leaves `position` after the chunk. Errors: "missing midi
  // header MThd", "invalid midi header" (a length below 6, more than 1000
  // tracks, division 0, format above 2, format 0 without exactly one track).
  virtual bool readHeader();

  // Reads the track chunk at `position` as track number `track`: resets the
  // per-track state, calls `onTrackStart`, reads the events up to the chunk
  // end (none under `MidiReadFlags::SkipTrackData`) and calls `onTrackEnd`
  // unless the track was stopped. Leaves `position` at the chunk end.
  // Returns false on a fatal error, "missing midi track MTrk" among them,
  // "unexpected end of file" when the chunk reaches past the file, and
  // "event time beyond 32 bits" for an event later than 2^32 - 1 units or
  // milliseconds.
  virtual bool readTrack(int track);

  // Reads one event at `position` (its delta already read) inside a chunk
  // ending at `chunkEnd` and calls its handler. Returns the bytes consumed,
  // or 0 after a fatal error. A meta reaching past `chunkEnd` ("track %d
  // has wrong size") and a handler end the read through `abortRead` instead,
  // with a count above 0: callers test `abortRead` as well.
  virtual int64_t readEvent(int64_t chunkEnd);

  // --- Handlers. The reader calls them as it decodes; every default does
  // nothing unless said otherwise. Channels are 0..15. Byte spans point into
  // the reader's memory and are valid only during the call; a span may be
  // empty. Handlers read the state below (`currentTrack`, `currentUnit`,
  // `currentMs`, `channelPrefix`, `port`, `deviceName`, ...), and may set
  // `stopTrack` (skip the rest of this track, without its `onTrackEnd`) or
  // `abortRead` (end the whole read, which then answers false). ---

  // After a valid header.
  virtual void onHeader(int /*format*/, int /*trackCount*/, int /*division*/) {}
  // Before the events of each track chunk; `trackChannel` as from
  // `scanTrackChannel` (-1 under SkipTrackData).
  virtual void onTrackStart(int /*track*/, uint32_t /*chunkLength*/, int /*trackChannel*/) {}
  // After the last event of a chunk that was not stopped.
  virtual void onTrackEnd(int /*track*/) {}
  // Before each event, with its delta in units, while the clock still shows
  // the previous event's time.
  virtual void onDelta(uint32_t /*delta*/) {}
  // A delta of 0x5000000 units or more: the rest of the track is skipped,
  // unless `flags` hold ReadOnAfterHugePause. Default: the warning
  // "Unrealistic large pause found".
  virtual void onHugePause(uint32_t delta);
  // When the percentage of the file read changes, and 100 at the end.
  virtual void onProgress(int /*percent*/) {}
  // After the last track of a read that succeeded.
  virtual void onEndOfFile() {}

  // Events that the Raw flags select: the status and the bytes after it.
  // Under RawSystem a meta event arrives as its whole record (type, length
  // bytes, data) with status FF, and system-exclusive bytes (under
  // NoSysexRecognition) with their own status, F0 or F7.
  virtual void onRawEvent(int /*status*/, std::span<const uint8_t> /*bytes*/) {}
  // Events too large for one window: where they are in the file. Their bytes
  // are available through `fileBytes` (offset, length). The reader takes the
  // tempo and the device name of a large meta before the call, as it does
  // for a small one.
  virtual void onLargeRawEvent(int /*status*/, int64_t /*offset*/, uint32_t /*length*/) {}
  virtual void onLargeMeta(int /*type*/, int64_t /*offset*/, uint32_t /*length*/) {}
  virtual void onLargeSysex(int64_t /*offset*/, uint32_t /*length*/, SysexKind /*kind*/) {}

  // Metas without a handler of their own, known metas of another length,
  // key signatures out of range, and every meta under GenericMetas.
  virtual void onMeta(int /*type*/, std::span<const uint8_t> /*data*/) {}
  // Text metas 1..15; `name` is "text", "copyright", "trackname",
  // "instrument", "lyric", "marker", "cuepoint", "programname" or
  // "devicename" for 1..9 and empty for 10..15.
  virtual void onText(int /*type*/, std::string_view /*name*/, std::span<const uint8_t> /*data*/) {}
  virtual void onEndOfTrack() {}
  // The data byte as read (see `channelPrefix`).
  virtual void onChannelPrefix(int /*channel*/) {}
  virtual void onPortPrefix(int /*port*/) {}
  virtual void onSequenceNumber(int /*number*/) {}
  virtual void onSmpteOffset(int /*rate*/, int /*hour*/, int /*minute*/, int /*second*/,
                             int /*frame*/, int /*subframe*/) {}
  // `denominator` as a note value: 1 << stored power. A signature whose
  // power is 31 or more, or whose length is not 4, goes to onMeta instead.
  virtual void onTimeSignature(int /*numerator*/, uint32_t /*denominator*/, int /*clocksPerClick*/,
                               int /*notes32PerQuarter*/) {}
  // After the reader took the new tempo.
  virtual void onTempo(uint32_t /*microsecondsPerQuarter*/) {}
  virtual void onKeySignature(int /*sharpsFlats*/, int /*minor*/) {}

  virtual void onProgram(int /*channel*/, int /*program*/) {}
  // Controllers without a handler of their own, and every controller under
  // GenericControls.
  virtual void onControl(int /*channel*/, int /*controller*/, int /*value*/) {}
  // One handler per common controller; each forwards to `onControl` by
  // default, so a subclass that overrides only `onControl` sees them all.
  virtual void onBankMsb(int channel, int value) { onControl(channel, 0, value); }
  virtual void onWheel(int channel, int value) { onControl(channel, 1, value); }
  virtual void onBreath(int channel, int value) { onControl(channel, 2, value); }
  virtual void onFoot(int channel, int value) { onControl(channel, 4, value); }
  virtual void onPortamentoTime(int channel, int value) { onControl(channel, 5, value); }
  virtual void onDataEntry(int channel, int value) { onControl(channel, 6, value); }
  virtual void onVolume(int channel, int value) { onControl(channel, 7, value); }
  virtual void onBalance(int channel, int value) { onControl(channel, 10, value); }
  virtual void onExpression(int channel, int value) { onControl(channel, 11, value); }
  virtual void onBankLsb(int channel, int value) { onControl(channel, 32, value); }
  virtual void onHold(int channel, int value) { onControl(channel, 64, value); }
  virtual void onReverb(int channel, int value) { onControl(channel, 91, value); }
  virtual void onChorus(int channel, int value) { onControl(channel, 93, value); }
  virtual void onDataIncrement(int channel, int value) { onControl(channel, 96, value); }
  virtual void onDataDecrement(int channel, int value) { onControl(channel, 97, value); }
  virtual void onRpnLsb(int channel, int value) { onControl(channel, 100, value); }
  virtual void onRpnMsb(int channel, int value) { onControl(channel, 101, value); }
  // Never called by the reader. Default: the registered-parameter sequence
  // for the pitch-bend range through the handlers: onRpnMsb (channel, 0),
  // onDelta (0), onRpnLsb (channel, 0), onDelta (0), onDataEntry (channel,
  // semitones).
  virtual void onPitchBendRange(int channel, int semitones);

  // Note-on with a velocity above 0; note-off, and note-on with velocity 0.
  // Keys and velocities as read (a warning precedes values of 0x80 and up).
  virtual void onNoteOn(int /*channel*/, int /*key*/, int /*velocity*/) {}
  virtual void onNoteOff(int /*channel*/, int /*key*/, int /*velocity*/) {}
  virtual void onPitchBend(int /*channel*/, int /*value*/) {}  // 0..16383
  virtual void onPolyAftertouch(int /*channel*/, int /*key*/, int /*pressure*/) {}
  virtual void onAftertouch(int /*channel*/, int /*pressure*/) {}

  virtual void onSongPosition(int /*position*/) {}
  virtual void onSongSelect(int /*song*/) {}
  virtual void onTuneRequest() {}
  virtual void onTimingClock() {}
  virtual void onStart() {}
  virtual void onContinue() {}
  virtual void onStop() {}
  virtual void onActiveSensing() {}

  // System-exclusive bytes that are no standard message (or any, under
  // NoSysexRecognition): the bytes after F0/F7 and what they are. A whole
  // message ends with its F7; each packet of a split message, and each F7
  // escape, is an event of its own.
  virtual void onSysex(std::span<const uint8_t> /*data*/, SysexKind /*kind*/) {}
  // The standard messages (see midi/standard_sysex.h), only ever whole
  // messages; each calls only its own handler.
  virtual void onGmReset() {}
  virtual void onGm2Reset() {}
  virtual void onGsReset() {}
  virtual void onGsExit() {}
  virtual void onXgReset() {}
  // Never called by the reader; for subclasses. Default: isStandardSysex.
  virtual bool isKnownSysex(std::span<const uint8_t> data);

  // --- Primitives. Each works at `position` through the buffer's window. ---

  // Returns `n` bytes at `position` without moving it, or null when they are
  // not available (outside the file, or more than one window holds). Prints
  // nothing.
  const uint8_t* peek(uint32_t n) { return position < 0 ? nullptr : bytesAt(n, position); }

  // As `peek`, but a failure is reported the way the byte readers report it
  // (see `readBytes`).
  const uint8_t* peekOrReport(uint32_t n);

  // Looks for "MThd" from offset 0, window by window, at offsets up to 2041
  // with the default window (the whole first window with the large one).
  // Returns its offset and puts `position` there, or returns -1 with
  // `position` 0. Prints nothing.
  int64_t findHeader();

  // The byte readers take their bytes at `position` and advance it. When
  // the bytes are not available they report, and return -1 (`readByte`), 0
  // (the number readers) or null (`readBytes`):
  //  - no window at all: error "out of memory";
  //  - more bytes than one window holds: warning "midi event larger than
  //    internal bufsize ignored";
  //  - otherwise: error "unexpected end of file", and `stopTrack` and
  //    `abortRead` are set.
  int readByte();
  uint32_t readUInt16();  // big-endian
  uint32_t readUInt24();
  uint32_t readUInt32();
  // Returns a pointer to the next `n` bytes, valid until the buffer closes.
  // `n` = 0 always gives a non-null pointer and reports nothing.
  const uint8_t* readBytes(uint32_t n) {
    // Bytes in memory are taken here, without a call: every event asks.
    if (n > 0) {
      if (const uint8_t* bytes = peek(n)) {
        position += n;
        return bytes;
      }
    }
    return readBytesSlowly(n);
  }

  // Reads a variable-length number of at most four bytes (a fourth byte
  // with its top bit set still ends it) and sets `varLenBytes` to its byte
  // count. A missing byte is reported by the byte read and then once more
  // as the error "unexpected end of file"; `abortRead` is set and the result
  // is 0.
  uint32_t readVarLen() {
    // Most numbers (deltas above all) are one byte.
    if (const uint8_t* bytes = peek(1); bytes != nullptr && bytes[0] < 0x80) {
      ++position;
      varLenBytes = 1;
      return bytes[0];
    }
    // Longer ones (the deltas of a song of many tracks) while four bytes are
    // at hand: everywhere but at the very end of the file.
    if (const uint8_t* bytes = peek(4)) {
      uint32_t value = bytes[0] & 0x7Fu;
      int count = 1;
      while (count < 4 && bytes[count - 1] >= 0x80) value = value << 7 | (bytes[count++] & 0x7Fu);
      position += count;
      varLenBytes = count;
      return value;
    }
    return readVarLenSlowly();
  }

  // Advances `position` by `n` when 0 <= n and the new position is not
  // beyond the end of the file. Returns whether it did. Prints nothing.
  bool skip(int64_t n);

  // With `position` just after an F0 or F7 status and `remaining` bytes left
  // in the chunk, returns how many bytes belong to the message and leaves
  // `position` at the first of them. When the stored length fits inside the
  // chunk:
  //  - an F7 packet (continuation or escape) takes its stored length, and
  //    so does an F0 message whose last stored byte is F7, or that is empty;
  //  - an F0 message with an F7 among its stored bytes takes the bytes from
  //    the length's first byte up to and including that F7 (`position`
  //    stays);
  //  - any other F0 message takes its stored length: the first packet of a
  //    message that F7 packets continue.
  // `position` moves past the length bytes when the stored length is taken.
  // A stored length that cannot be decoded or runs past the chunk end makes
  // the message end at the next F7 of the chunk, counted from the length's
  // first byte, after the warning "end of sysex not found". With no such F7
  // the message is cut by the chunk end: -1, nothing printed, `position`
  // unchanged; -1 also when `remaining` <= 0. A chunk reaching past the end
  // of the file, where the message needs its bytes, is reported like
  // `readByte`'s failures (-1). Every byte searched belongs to the message
  // then, so a chunk is never searched twice.
  int64_t readSysexLength(int64_t remaining);

  // Returns the only channel (0..15) that the channel messages of the track
  // at `position` use, -1 when there are none, -2 when there are several.
  // Only the part of the track that one window holds (at most `length`
  // bytes) is looked at; -1 at once under `MidiReadFlags::SkipTrackData`.
  // System-exclusive bytes after F0 or F7 are skipped as `readSysexLength`
  // measures them; one that does not end inside that part ends the walk.
  // Decodes from the window alone: `position` stays, nothing is printed, no
  // flag changes.
  int scanTrackChannel(uint32_t length);

  // Advances `ms` (with its `remainder`) by `delta` units at `tempo` on this
  // file's clock (see advanceMs in midi/ms_clock.h).
  void accumulateMs(uint32_t delta, uint32_t& remainder, uint32_t& ms, uint32_t tempo) const;

  // --- State. Handlers and callers of the primitives read these fields;
  // handlers may set `stopTrack` and `abortRead`, and callers that walk the
  // bytes themselves move `position`. ---

  int flags = 0;          // MidiReadFlags
  int format = 0;         // from the header
  int trackCount = 0;     // from the header
  int division = 0;       // units per quarter note, from the header
  int currentTrack = 0;   // track being read, from 1
  int trackChannel = -1;  // scanTrackChannel of the current track
  // The data byte of the track's last channel-prefix meta, as read: 0..15 in
  // a sound file, up to 255 in a damaged one; -1 none.
  int channelPrefix = -1;
  int port = -1;              // port of the track's last port-prefix meta (0 at a track start)
  DeviceName deviceName;      // text of the track's last device-name meta; null none
  uint32_t currentUnit = 0;   // absolute time of the current event in units
  uint32_t currentMs = 0;     // the same in milliseconds
  uint32_t msRemainder = 0;   // the clock's carried fraction, over division1000
  uint32_t division1000 = 0;  // division * 1000
  uint32_t tempo = 0;         // microseconds per quarter note; 500000 after the header
  int progress = 0;           // last percentage reported
  int runningStatus = -1;     // status in force for running status; -1 none
  uint32_t chunkLength = 0;   // length of the current chunk
  bool stopTrack = false;     // stop reading the current track
  bool abortRead = false;     // stop reading the file
  int64_t chunkStart = 0;     // offset of the current chunk (its data while reading a track)
  int64_t eventStart = 0;     // offset where the current event began
  int64_t position = 0;       // read position
  int varLenBytes = 0;        // byte count of the last variable-length number read

 protected:
  void resetState() override;

 private:
  // Takes `n` bytes at `position` and advances, or reports their absence.
  const uint8_t* take(uint32_t n);
  const uint8_t* readBytesSlowly(uint32_t n);
  uint32_t readVarLenSlowly();
  void reportUnavailable(uint32_t n);
  // Reports "unexpected end of file" and stops the read.
  void failAtEndOfFile();

 protected:
  // Warns with `message` about a value of the current event that does not
  // fit a data byte; under PlaceValueWarnings the message ends with the
  // event's track and unit (message_text::eventPlace).
  void warnValue(std::string_view message);
  // Reports "event time beyond 32 bits" (an event later than the last unit
  // or millisecond that a time holds) and stops the read.
  void failBeyond32Bits();

 private:
  void reportProgress();
  void dispatchControl(int channel, int controller, int value);
  void dispatchSysex(std::span<const uint8_t> data);
  int64_t readSysexEvent(int status, int64_t chunkEnd);
  int64_t readMetaEvent(int64_t chunkEnd);
};

// Returns the device name made of `text` without its trailing zero bytes
// (zero bytes inside remain), or null when nothing is left.
DeviceName makeDeviceName(std::span<const uint8_t> text);

// Returns the device name of a raw meta record (type byte below 32, a
// one-byte length below 0x80, the text): null unless the record is 2 to 127
// bytes long, its stored length is non-zero and fits inside the record.
DeviceName rawMetaDeviceName(std::span<const uint8_t> record);

#endif  // MIDI_MIDI_READ_H_

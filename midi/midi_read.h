// The Standard MIDI File reader `MidiRead`: its state and its byte-level
// primitives (numbers, variable-length quantities, byte runs, the header
// search, the true length of a system-exclusive message, the channel of a
// track and the millisecond clock). Tools that only walk the bytes of a file
// use a plain instance for these.
#ifndef MIDI_MIDI_READ_H_
#define MIDI_MIDI_READ_H_

#include <cstdint>
#include <span>
#include <string>

#include "midi/device_name.h"
#include "midi/midi_buffer.h"

// Switches for parts of the decoding, held in `MidiRead::flags`; 0 decodes
// everything and recognises the standard system-exclusive messages.
struct MidiReadFlags {
  enum : int {
    GenericControls = 0x1,     // every control change goes to onControl
    SkipTrackData = 0x2,       // tracks are read as chunk headers only
    GenericMetas = 0x4,        // every meta but end of track goes to onMeta
    NoSysexRecognition = 0x8,  // no tests against the standard messages
    RawNotes = 0x10,           // these kinds go to onRawEvent ...
    RawPolyAftertouch = 0x20,
    RawControls = 0x40,
    RawPrograms = 0x80,
    RawAftertouch = 0x100,
    RawPitchBend = 0x200,
    RawSystem = 0x400,  // system messages and whole meta records, raw
  };
};

class MidiRead : public MidiBuffer {
 public:
  // A reader with nothing open; `open` or `openMemory` follow.
  MidiRead() = default;
  // A reader opened on `path`; whether that worked shows in `isOpen`.
  explicit MidiRead(const std::string& path, Mode mode = Mode::Read);
  ~MidiRead() override = default;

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
  const uint8_t* readBytes(uint32_t n);

  // Reads a variable-length number of at most four bytes (a fourth byte
  // with its top bit set still ends it) and sets `varLenBytes` to its byte
  // count. A missing byte is reported by the byte read and then once more
  // as the error "unexpected end of file"; `abortRead` is set and the result
  // is 0.
  uint32_t readVarLen();

  // Advances `position` by `n` when 0 <= n and the new position is not
  // beyond the end of the file. Returns whether it did. Prints nothing.
  bool skip(int64_t n);

  // With `position` just after an F0 or F7 status and `remaining` bytes left
  // in the chunk, returns how many bytes belong to the message and leaves
  // `position` at the first of them:
  //  - the stored length when it is 0, or when its last data byte (inside
  //    the chunk) is F7: `position` moves past the length bytes;
  //  - otherwise the bytes from the length's first byte up to and including
  //    the first F7 of the chunk: `position` stays;
  //  - with no F7 in the chunk, the stored length clamped to the chunk, after
  //    the warning "end of sysex not found" (`position` past the length);
  //    when no length can be decoded either, -1 after that warning.
  // -1 also when `remaining` <= 0 or nothing is available (silently). A read
  // failure during the search is reported like `readByte`'s. Chunks without
  // an F7 are searched once, not once per message.
  int64_t readSysexLength(int64_t remaining);

  // Returns the only channel (0..15) that the channel messages of the track
  // at `position` use, -1 when there are none, -2 when there are several.
  // Only the part of the track that one window holds (at most `length`
  // bytes) is looked at; -1 at once under `MidiReadFlags::SkipTrackData`.
  // Decodes from the window alone: `position` stays, nothing is printed, no
  // flag changes.
  int scanTrackChannel(uint32_t length);

  // Advances `ms` (with its `remainder`) by `delta` units at `tempo` on this
  // file's clock (see advanceMs in midi/ms_clock.h).
  void accumulateMs(uint32_t delta, uint32_t& remainder, uint32_t& ms, uint32_t tempo) const;

  // --- State. Handlers and callers of the primitives read these fields;
  // handlers may set `stopTrack` and `abortRead`, and callers that walk the
  // bytes themselves move `position`. ---

  int flags = 0;              // MidiReadFlags
  int format = 0;             // from the header
  int trackCount = 0;         // from the header
  int division = 0;           // units per quarter note, from the header
  int currentTrack = 0;       // track being read, from 1
  int trackChannel = -1;      // scanTrackChannel of the current track
  int channelPrefix = -1;     // channel of the track's last channel-prefix meta; -1 none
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
  void reportUnavailable(uint32_t n);
  // Returns the offset of the first F7 in [position, position + remaining),
  // or -1; `*readFailed` tells whether that range reaches past the bytes
  // that could be read.
  int64_t findF7(int64_t remaining, bool* readFailed);

  // [f7FreeFrom_, f7FreeTo_) is known to hold no F7.
  int64_t f7FreeFrom_ = 0;
  int64_t f7FreeTo_ = 0;
};

// Returns the device name made of `text` without its trailing zero bytes
// (zero bytes inside remain), or null when nothing is left.
DeviceName makeDeviceName(std::span<const uint8_t> text);

// Returns the device name of a raw meta record (type byte below 32, a
// one-byte length below 0x80, the text): null unless the record is 2 to 127
// bytes long, its stored length is non-zero and fits inside the record.
DeviceName rawMetaDeviceName(std::span<const uint8_t> record);

#endif  // MIDI_MIDI_READ_H_

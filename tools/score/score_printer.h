// The score printer `MidiPrint`: a MIDI file reader whose handlers write one
// line of score text per event, so that prosein can compile the file back.
// Its listing modes also make it a checker (errors only), a lyrics extractor
// and a lister of a file's structure.
#ifndef TOOLS_SCORE_SCORE_PRINTER_H_
#define TOOLS_SCORE_SCORE_PRINTER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "midi/midi_read.h"
#include "midi/midi_time_table.h"

// What the printer lists: from mere error lines up to every event.
enum class ListingMode : int {
  ErrorsOnly = -2,
  Lyrics = -1,
  Chunks = 0,
  Short = 1,
  Info = 2,
  Full = 3,
};

class MidiPrint : public MidiRead {
 public:
  // A printer over the file at `path` (whether it opened shows in isOpen and
  // openErrorText). The tempo and measure map of the file is read from the
  // printer's own bytes when the header has been found. Nothing is printed
  // until `read`.
  explicit MidiPrint(const std::string& path);
  ~MidiPrint() override;

  // Writes the whole buffered listing to `output`. Returns false when a
  // write to it failed at any time (then or earlier). A listing that would
  // pass `byteLimit` stops before it, at a piece of the listing: nothing
  // more goes out, the read is ended and passedLimit() tells.
  bool flushOutput();
  // Appends `text` to the listing as it stands.
  void write(std::string_view text);

  // The stream that receives the listing; set before `read`.
  std::FILE* output = nullptr;
  ListingMode listingMode = ListingMode::Full;
  bool showUnits = false;  // position comments in units
  bool showBar = false;    // position comments as measure.beat.tick
  // Position comments in milliseconds; a time-code division is warned
  // about on standard error (see midi/time_code_division.h).
  bool showMs = false;
  bool barMarks = false;       // pauses split at bar lines, bar ends marked with "."
  bool decimal = false;        // numbers instead of names, hexadecimal and fractions
  bool channelAlways = false;  // a channel prefix before every channel event
  // Errors reported by the reader, each listed as "// error: ..." line.
  int errorCount = 0;
  // The most bytes the listing may take; 0 for no limit. The constructor
  // sets the bound of the file's size (see midi/output_bound.h).
  uint64_t byteLimit = 0;
  // Whether the listing stopped at `byteLimit`.
  bool passedLimit() const { return passedLimit_; }

  // Lists the error as "// error: <message>" and counts it.
  void error(std::string_view message) override;
  // The message of the last error listed (after a failed read, the one that
  // ended it); empty when there was none.
  const std::string& lastErrorMessage() const { return lastErrorMessage_; }

 protected:
  void onHeader(int format, int trackCount, int division) override;
  void onTrackStart(int track, uint32_t chunkLength, int trackChannel) override;
  void onTrackEnd(int track) override;
  void onDelta(uint32_t delta) override;
  void onEndOfFile() override;

  void onLargeMeta(int type, int64_t offset, uint32_t length) override;
  void onLargeSysex(int64_t offset, uint32_t length, SysexKind kind) override;
  void onMeta(int type, std::span<const uint8_t> data) override;
  void onText(int type, std::string_view name, std::span<const uint8_t> data) override;
  void onEndOfTrack() override;
  void onChannelPrefix(int channel) override;
  void onPortPrefix(int port) override;
  void onSequenceNumber(int number) override;
  void onSmpteOffset(int rate, int hour, int minute, int second, int frame, int subframe) override;
  void onTimeSignature(int numerator, uint32_t denominator, int clocksPerClick,
                       int notes32PerQuarter) override;
  void onTempo(uint32_t microsecondsPerQuarter) override;
  void onKeySignature(int sharpsFlats, int minor) override;

  void onProgram(int channel, int program) override;
  void onControl(int channel, int controller, int value) override;
  void onBankMsb(int channel, int value) override;
  void onWheel(int channel, int value) override;
  void onBreath(int channel, int value) override;
  void onFoot(int channel, int value) override;
  void onPortamentoTime(int channel, int value) override;
  void onDataEntry(int channel, int value) override;
  void onVolume(int channel, int value) override;
  void onBalance(int channel, int value) override;
  void onExpression(int channel, int value) override;
  void onBankLsb(int channel, int value) override;
  void onHold(int channel, int value) override;
  void onReverb(int channel, int value) override;
  void onChorus(int channel, int value) override;
  void onDataIncrement(int channel, int value) override;
  void onDataDecrement(int channel, int value) override;
  void onRpnLsb(int channel, int value) override;
  void onRpnMsb(int channel, int value) override;

  void onNoteOn(int channel, int key, int velocity) override;
  void onNoteOff(int channel, int key, int velocity) override;
  void onPitchBend(int channel, int value) override;
  void onPolyAftertouch(int channel, int key, int pressure) override;
  void onAftertouch(int channel, int pressure) override;

  void onSongPosition(int position) override;
  void onSongSelect(int song) override;
  void onTuneRequest() override;
  void onTimingClock() override;
  void onStart() override;
  void onContinue() override;
  void onStop() override;
  void onActiveSensing() override;

  void onSysex(std::span<const uint8_t> data, SysexKind kind) override;

 private:
  bool atLeast(ListingMode mode) const {
    return static_cast<int>(listingMode) >= static_cast<int>(mode);
  }
  bool full() const { return listingMode == ListingMode::Full; }

  // Writes the blanks still owed before the next text.
  void indent();
  // Starts the line of a channel event: the indentation, then in full mode
  // the channel prefix when it is asked for or the channel changes.
  void beginChannelLine(int channel);
  // One full-mode line "<word> <value>" of a channel event.
  void channelValueLine(int channel, std::string_view word, int value);
  void writeNumber(int64_t value);
  void writeHexByte(int value);
  // The position comments of `unit` that the options ask for.
  void writePositionComments(uint32_t unit);
  // A quoted text as the score language reads it back.
  void writeQuoted(std::span<const uint8_t> text);
  // Bytes as a byte list: " $xx" (or " n") each, a new indented line after
  // every 16th.
  void writeByteList(std::span<const uint8_t> bytes);
  // The sysex byte list of full mode, with printable runs as quoted texts
  // from `textFrom` on (no text form when textFrom is past the end).
  void writeSysexItems(std::span<const uint8_t> bytes, size_t textFrom);
  void writePrefixChannelComment();
  void writeLyricText(std::span<const uint8_t> text);
  // "//" lines of up to 16 bytes each, for the bytes [from, from + count)
  // that the file has.
  void dumpBytes(int64_t from, int64_t count);
  // Reads the events of the chunk whose tag is at `position`, printing them
  // like a track's. Returns false when the reading had to stop.
  bool printChunkEvents();

  std::unique_ptr<MidiTimeTable> timeTable_;
  std::string buffer_;
  std::string lastErrorMessage_;
  bool writeFailed_ = false;
  uint64_t bytesWritten_ = 0;
  bool passedLimit_ = false;
  int pendingIndent_ = 0;
  bool lyricLineStart_ = true;
  bool endOfTrackSeen_ = false;
  // Inside the comment block around XF chunks no "*/" may be written.
  bool insideComment_ = false;
  char lastWritten_ = 0;
};

#endif  // TOOLS_SCORE_SCORE_PRINTER_H_

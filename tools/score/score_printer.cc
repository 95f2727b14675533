/*
 * Turns a MIDI file into a text listing in the score language. MidiRead parses the file and calls
 * the on* handlers, which write their lines into buffer_; flushOutput sends that buffer to output
 * in pieces of kFlushSize and stops the read once byteLimit would be passed. listingMode decides
 * how much goes out: the full listing, short, info, lyrics, chunks or errors only. At the header a
 * QuietTimeTable reads the same file bytes, and writePositionComments and onDelta then use it for
 * bar and millisecond marks. After the tracks, onEndOfFile lists XF chunks inside a comment block
 * through printChunkEvents and reports any bytes still left as garbage.
 */
#include "tools/score/score_printer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "midi/midi_names.h"
#include "midi/output_bound.h"
#include "midi/standard_sysex.h"
#include "midi/time_code_division.h"
#include "midi/xf_chords.h"

namespace {

// The listing goes out in pieces of this size.
constexpr size_t kFlushSize = 1 << 16;

// A delta this large ends a track unless the reader is told to read on.
constexpr uint32_t kHugeDelta = 0x5000000;

// ASCII space through tilde; any other byte is escaped or listed as a number.
bool isPrintable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// onSysex compares a message with bytes for the short form. matches is tested separately after the
// bytes are listed, and only to name them in a trailing comment.
struct StandardSysex {
  std::span<const uint8_t> bytes;
  const char* listed;  // what the listing writes for it
  bool (*matches)(std::span<const uint8_t>);
};

const StandardSysex kStandardSysex[] = {
    {sysexGmReset, "GMReset", isGmReset}, {sysexGm2Reset, "GM2Reset", isGm2Reset},
    {sysexGsReset, "GSReset", isGsReset}, {sysexGsExit, "GSExit", isGsExit},
    {sysexXgReset, "XGReset", isXgReset},
};

// The sizes are compared first because std::equal with three iterators reads b only as far as a's
// length.
bool equalBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The bytes of a message without its closing F7: a packet without one keeps
// all of its bytes, which the compiler then closes with F7.
std::span<const uint8_t> withoutClosingF7(std::span<const uint8_t> data) {
  if (!data.empty() && data.back() == 0xF7) return data.first(data.size() - 1);
  return data;
}

// Keeps a text on one comment line: control bytes become '?'.
std::string withoutControlBytes(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x7F (DEL) is not printable either.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return clean;
}

}  // namespace

// The tempo and measure map of the printed file. Its complaints about a
// damaged file would only repeat those of the listing, so it keeps quiet.
class QuietTimeTable : public MidiTimeTable {
 public:
  using MidiTimeTable::MidiTimeTable;
  void error(std::string_view /*message*/) override {}
  void warning(std::string_view /*message*/) override {}
};

// byteLimit is derived from the file size through textByteLimit, and only when the file opened.
// flushOutput stops the listing once it would pass that limit.
MidiPrint::MidiPrint(const std::string& path)
    : MidiRead(path, Mode::ReadLargeWindow), timeTable_(std::make_unique<QuietTimeTable>()) {
  // The tempos and measures that time the listing are read as the listing
  // is: with the header found as far off and past huge pauses.
  timeTable_->flags |= MidiReadFlags::ReadOnAfterHugePause;
  if (isOpen()) byteLimit = textByteLimit(fileSize());
}

MidiPrint::~MidiPrint() = default;

// --- Output ---

void MidiPrint::write(std::string_view text) {
  if (insideComment_) {
    for (char c : text) {
      // "*/" would end the comment block early.
      if (c == '/' && lastWritten_ == '*') buffer_.push_back(' ');
      buffer_.push_back(c);
      lastWritten_ = c;
    }
  } else {
    buffer_.append(text);
    // lastWritten_ is kept outside comments as well, so the first byte written after a comment
    // starts is checked against the byte just before it.
    if (!text.empty()) lastWritten_ = text.back();
  }
  if (buffer_.size() >= kFlushSize) flushOutput();
}

bool MidiPrint::flushOutput() {
  if (!buffer_.empty()) {
    // byteLimit 0 means no limit. Once a piece would pass the limit, that piece and every later
    // one are dropped, and abortRead stops the reader. For example, with a limit of 100000 and
    // 65536 bytes already written, the next 65536-byte piece is dropped, so the output stays at
    // 65536 bytes.
    if (passedLimit_ || (byteLimit != 0 && bytesWritten_ + buffer_.size() > byteLimit)) {
      passedLimit_ = true;
      abortRead = true;
    } else if (output == nullptr ||
               std::fwrite(buffer_.data(), 1, buffer_.size(), output) != buffer_.size()) {
      // No output, or a short fwrite, marks the failure. Later pieces are still tried, but from
      // then on the result is always false.
      writeFailed_ = true;
    } else {
      bytesWritten_ += buffer_.size();
    }
    // The buffer is cleared in every case, so bytes that were dropped or failed are never retried.
    buffer_.clear();
  }
  return !writeFailed_;
}

void MidiPrint::writeNumber(int64_t value) {
  // 24 characters hold any int64_t in decimal with its sign (20 at most), so to_chars cannot run
  // out of room.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  write(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void MidiPrint::writeHexByte(int value) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Only the low 8 bits are shown: 200 gives $C8.
  const char text[3] = {'$', kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
  write(std::string_view(text, 3));
}

void MidiPrint::indent() {
  // onDelta sets pendingIndent_ and this clears it, so only the first write after a delta is
  // indented.
  if (pendingIndent_ > 0) {
    write(std::string(static_cast<size_t>(pendingIndent_), ' '));
    pendingIndent_ = 0;
  }
}

void MidiPrint::beginChannelLine(int channel) {
  indent();
  // The indent goes out in every mode that calls this. The channel mark goes out only in the full
  // listing.
  if (!full()) return;
  // trackChannel holds the last channel written, so later lines on the same channel leave out the
  // mark unless channelAlways is set. Channels are shown 1-based: channel 9 prints as [10].
  if (channelAlways || channel != trackChannel) {
    write("[");
    writeNumber(channel + 1);
    write("]");
    trackChannel = channel;
  }
}

// One line of the form "word value" for a controller. It is listed only in the full listing.
void MidiPrint::channelValueLine(int channel, std::string_view word, int value) {
  if (!full()) return;
  beginChannelLine(channel);
  write(word);
  write(" ");
  writeNumber(value);
  write("\n");
}

void MidiPrint::writePositionComments(uint32_t unit) {
  if (!full()) return;
  if (showUnits) {
    write(" /* U");
    writeNumber(unit);
    write(" */ ");
  }
  // Bar and millisecond comments need the time table. onHeader drops the table when bar marks are
  // on and the map could not be read whole.
  if (!timeTable_) return;
  if (showBar) {
    int32_t measure = 0;
    int32_t beat = 0;
    int32_t tick = 0;
    timeTable_->measureBeatTick(unit, &measure, &beat, &tick);
    char text[64];
    // The measure is shown 1-based and padded to three digits: measure 4, beat 2, tick 30 gives
    // M005.2.030.
    std::snprintf(text, sizeof text, " /* M%03d.%d.%03d */ ", measure + 1, beat, tick);
    write(text);
  }
  if (showMs) {
    uint32_t remainder = 0;
    write(" /* ");
    writeNumber(timeTable_->unitsToMs(unit, &remainder));
    write("ms */ ");
  }
}

void MidiPrint::writeQuoted(std::span<const uint8_t> text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  // Backslash and quote are escaped and printable ASCII is kept. Any other byte becomes \x
  // followed by two lowercase hex digits, so byte 0x0A is written as \x0a.
  for (uint8_t c : text) {
    if (c == '\\') {
      quoted += "\\\\";
    } else if (c == '"') {
      quoted += "\\\"";
    } else if (isPrintable(c)) {
      quoted.push_back(static_cast<char>(c));
    } else {
      static const char kDigits[] = "0123456789abcdef";
      quoted += "\\x";
      quoted.push_back(kDigits[c >> 4]);
      quoted.push_back(kDigits[c & 0xF]);
    }
  }
  quoted.push_back('"');
  write(quoted);
}

void MidiPrint::writeByteList(std::span<const uint8_t> bytes) {
  size_t count = 0;
  for (uint8_t byte : bytes) {
    write(" ");
    if (decimal) {
      writeNumber(byte);
    } else {
      writeHexByte(byte);
    }
    // After every 16 bytes the list continues on a new line indented by four spaces.
    if (++count % 16 == 0) write("\n    ");
  }
}

// From textFrom on, each run of printable bytes becomes one quoted item and every other byte
// becomes a number. Passing textFrom equal to the size turns grouping off, so every byte is listed
// as a number.
void MidiPrint::writeSysexItems(std::span<const uint8_t> bytes, size_t textFrom) {
  size_t items = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    if (i >= textFrom && isPrintable(bytes[i])) {
      size_t end = i;
      while (end < bytes.size() && isPrintable(bytes[end])) ++end;
      // The same escapes as a text event, so that the run reads back as it is.
      writeQuoted(bytes.subspan(i, end - i));
      write(" ");
      i = end;
    } else {
      if (decimal) {
        writeNumber(bytes[i]);
        write(" ");
      } else {
        writeHexByte(bytes[i]);
        write(" ");
      }
      ++i;
    }
    // The line breaks after every 16 items rather than bytes, so a quoted run counts as one item.
    if (++items % 16 == 0) write("\n    ");
  }
}

void MidiPrint::writePrefixChannelComment() {
  // A negative channelPrefix means no prefix channel is in effect.
  if (channelPrefix >= 0) {
    write(" // prefix channel ");
    writeNumber(channelPrefix + 1);
  }
}

void MidiPrint::dumpBytes(int64_t from, int64_t count) {
  // The end is clipped to the file size, so a count past the end lists only what is there. Each
  // line holds up to 16 bytes: 20 bytes give a line of 16 and a line of 4.
  const int64_t end = std::min(from + count, fileSize());
  for (int64_t line = from; line < end; line += 16) {
    const int64_t length = std::min<int64_t>(16, end - line);
    std::span<const uint8_t> bytes = fileBytes(line, length);
    // An empty span from fileBytes ends the dump at once.
    if (bytes.empty()) return;
    std::string text = "//";
    char hex[4];
    for (uint8_t byte : bytes) {
      std::snprintf(hex, sizeof hex, " %02X", byte);
      text += hex;
    }
    text += "\n";
    write(text);
  }
}

// --- Reader messages ---

void MidiPrint::error(std::string_view message) {
  write("// error: ");
  write(message);
  write("\n");
  // Keeps the last message and counts every error.
  lastErrorMessage_.assign(message);
  ++errorCount;
}

// --- Header, tracks, pauses ---

void MidiPrint::onHeader(int format, int tracks, int division) {
  if (timeTable_) {
    // The map reads the listing's own bytes of the file, through a window
    // of the same size, so that the file is held in memory once.
    std::span<const uint8_t> whole = fileBytes(0, fileSize());
    // The table reads the same bytes through a window of the listing's size and is closed before
    // the listing goes on.
    if (!whole.empty()) timeTable_->openMemory(whole, windowCapacity());
    // read returns whether the whole map could be read.
    const bool complete = timeTable_->read();
    timeTable_->close();
    // Bar marks stand only where the whole map could be read.
    if (barMarks && !complete) timeTable_.reset();
  }
  // When milliseconds are shown and the division is a time code, a warning names the file.
  if (showMs && isTimeCodeDivision(division)) warnTimeCodeDivision(path());
  write("// ");
  write(withoutControlBytes(path()));
  write("\n");
  // chunkStart is where the header chunk was found; if it is nonzero, bytes come before it.
  if (chunkStart != 0) {
    write(" // Warning: ");
    writeNumber(chunkStart);
    write(" bytes garbage at beginning of file\n");
  }
  // A file with no tracks counts as an error only in the errors-only listing.
  if (tracks == 0 && listingMode == ListingMode::ErrorsOnly) error("no track found");
  if (listingMode == ListingMode::Short || listingMode == ListingMode::Lyrics ||
      listingMode == ListingMode::ErrorsOnly) {
    return;
  }
  static const char* const kFormats[] = {
      "single multichanneltrack",
      "several tracks with seperated channels to play all at once",
      "several multichanneltracks to play one by one",
  };
  write("mthd\n  version ");
  writeNumber(format);
  write(" // ");
  write(format >= 0 && format <= 2 ? kFormats[format] : "unknown version");
  write("\n  // ");
  writeNumber(tracks);
  write(tracks == 1 ? " track\n" : " tracks\n");
  write("  unit ");
  writeNumber(division);
  write(" // is 1/4\n");
  // A header longer than 6 bytes gets its extra bytes listed as garbage. They start 14 bytes past
  // chunkStart (8 bytes of tag and length, then the 6 standard bytes), so a length of 8 dumps 2
  // bytes.
  if (chunkLength > 6) {
    write("// Warning: ");
    writeNumber(int64_t{chunkLength} - 6);
    write(" bytes garbage in header:\n");
    dumpBytes(chunkStart + 14, int64_t{chunkLength} - 6);
  }
  write("end mthd\n");
}

void MidiPrint::onTrackStart(int track, uint32_t /*chunkLength*/, int channel) {
  // Cleared for each track, so onTrackEnd can tell whether this track had its end-of-track meta.
  endOfTrackSeen_ = false;
  if (listingMode == ListingMode::Short || listingMode == ListingMode::Lyrics ||
      listingMode == ListingMode::ErrorsOnly) {
    return;
  }
  write("\nmtrk");
  // A channel of 0 or more is shown 1-based in parentheses. -2 marks a track with several
  // channels, and any other negative adds nothing.
  if (channel >= 0) {
    write("(");
    writeNumber(channel + 1);
    write(")");
  } else if (channel == -2) {
    write(" // multichannel track");
  }
  write("  // track ");
  writeNumber(track);
  write("\n");
}

void MidiPrint::onEndOfTrack() { endOfTrackSeen_ = true; }

void MidiPrint::onTrackEnd(int /*track*/) {
  // Every mode except chunks warns, so this warning reaches the errors-only listing as well.
  if (listingMode != ListingMode::Chunks && !endOfTrackSeen_) {
    write(" // Warning: end of track meta event missing\n");
  }
  switch (listingMode) {
    case ListingMode::Lyrics:
      // Closes an open lyric line, so the next track's lyrics start on a line of their own.
      if (!lyricLineStart_) write("\n");
      lyricLineStart_ = true;
      break;
    case ListingMode::Full:
      write("\nend mtrk\n");
      break;
    case ListingMode::Chunks:
    case ListingMode::Info:
      write("end mtrk\n");
      break;
    default:
      break;
  }
}

void MidiPrint::onDelta(uint32_t delta) {
  // Set before the mode check, so in any mode the first line after a delta is indented.
  pendingIndent_ = 2;
  if (!full()) return;
  uint32_t position = currentUnit;
  // A zero delta writes only the position comments for the event that follows.
  if (delta == 0) {
    writePositionComments(position);
    return;
  }
  // Bar ends are marked wherever a pause reaches one; only pauses written
  // as fractions are split there.
  const bool markBars = barMarks && timeTable_ != nullptr;
  // division is the number of units per quarter note, taken from the header.
  const int64_t unit = division;
  // A listing stopped at its bound ends the pause at once: one that is
  // split bar by bar could take minutes to run through.
  while (delta > 0 && !passedLimit_) {
    uint32_t piece = delta;
    int64_t nextBar = -1;
    if (markBars) {
      int32_t index = 0;
      int32_t numerator = 0;
      int32_t denominator = 0;
      timeTable_->measureStart(position, &index, &numerator, &denominator);
      // The next bar starts at measureUnit(index + 1). index is capped at INT32_MAX, so the + 1
      // cannot overflow.
      const uint32_t next = timeTable_->measureUnit(index < INT32_MAX ? index + 1 : index);
      // A bar that never comes, or none ahead of the position, splits nothing:
      // every piece moves the position on.
      if (next > position && next != UINT32_MAX) {
        nextBar = next;
        // The piece stops at the bar. For example, at position 1700 with the next bar at 1920, a
        // delta of 480 is written as two pieces, 220 and 260, and the first one ends the bar.
        if (!decimal) piece = static_cast<uint32_t>(std::min<int64_t>(delta, nextBar - position));
      }
    }
    indent();
    // With unit 480: a piece of 960 gives 2/4, 240 gives 1/8, 120 gives 1/16, and 100 is written
    // as the plain number 100.
    if (!decimal && unit > 0 && piece % unit == 0) {
      writeNumber(piece / unit);
      write("/4");
    } else if (!decimal && unit > 0 && unit % 2 == 0 && piece % (unit / 2) == 0) {
      writeNumber(piece / (unit / 2));
      write("/8");
    } else if (!decimal && unit > 0 && unit % 4 == 0 && piece % (unit / 4) == 0) {
      writeNumber(piece / (unit / 4));
      write("/16");
    } else {
      writeNumber(piece);
    }
    position += piece;
    // A piece that lands on a bar ends with '.', then the position comments and the bar number,
    // and then a new line. Any other piece ends with ';' and stays on the same line.
    if (nextBar >= 0 && position == nextBar) {
      int32_t index = 0;
      int32_t numerator = 0;
      int32_t denominator = 0;
      timeTable_->measureStart(position, &index, &numerator, &denominator);
      write(".");
      writePositionComments(position);
      write(" // tact ");
      writeNumber(index);
      write("\n");
      pendingIndent_ = 2;
    } else {
      write(";");
    }
    delta -= piece;
    // pendingIndent_ is zero only when the piece did not end a bar, so position comments follow a
    // ';' piece. A bar end has already written them.
    if (pendingIndent_ == 0) writePositionComments(position);
  }
}

// --- Metas ---

void MidiPrint::onText(int type, std::string_view name, std::span<const uint8_t> data) {
  // The lyrics listing keeps only text (1) and lyric (5) metas that carry data; every other text
  // is dropped.
  if (listingMode == ListingMode::Lyrics) {
    if ((type == 1 || type == 5) && !data.empty()) writeLyricText(data);
    return;
  }
  if (listingMode == ListingMode::ErrorsOnly) return;
  indent();
  // A type without a name is written in the generic metaevent form with its number.
  if (name.empty()) {
    write("metaevent ");
    writeNumber(type);
    write(" ");
  } else {
    write(name);
    write(" ");
  }
  writeQuoted(data);
  if (name.empty()) write(" end metaevent");
  write("\n");
}

void MidiPrint::writeLyricText(std::span<const uint8_t> data) {
  std::string text(data.begin(), data.end());
  for (char& c : text) {
    // Both backslash and slash break the lyric line.
    if (c == '\\' || c == '/') c = '\n';
  }
  std::string lead;
  // An '@' and a letter at the start form a tag. I, K, L, T and V get a word, and any other letter
  // is shown as @ and the letter. For example, "@TSong" becomes "Title: Song" on a new line.
  if (text.size() >= 2 && text[0] == '@') {
    switch (text[1]) {
      case 'I':
        lead = "\nInformation: ";
        break;
      case 'K':
        lead = "\nKind: ";
        break;
      case 'L':
        lead = "\nLanguage: ";
        break;
      case 'T':
        lead = "\nTitle: ";
        break;
      case 'V':
        lead = "\nVersion: ";
        break;
      default:
        lead = std::string("\n@") + text[1] + ": ";
        break;
    }
    text.erase(0, 2);
  } else if (text.size() == 1 && text[0] == '@') {
    lead = "\n@";
    text.clear();
  }
  // A trailing carriage return ends the line like a newline. lyricLineStart_ records whether the
  // line ended, so onTrackEnd adds a newline only while a line is still open.
  if (!text.empty() && text.back() == '\r') text.back() = '\n';
  const bool endsLine = !text.empty() && text.back() == '\n';
  lyricLineStart_ = endsLine;
  write(lead);
  write(text);
  if (endsLine) write("\n");
}

void MidiPrint::onMeta(int type, std::span<const uint8_t> data) {
  if (!full()) return;
  indent();
  std::optional<std::string> chord;
  // A 7-byte meta starting 43 7B 01 is tried as an XF chord. As type 127 with a readable chord it
  // gets the short psrmeta line; otherwise its bytes are listed, with the chord as a trailing
  // comment.
  if (data.size() == 7 && data[0] == 0x43 && data[1] == 0x7B && data[2] == 0x01) {
    chord = xfChordText(data);
    if (chord && type == 127) {
      write("psrmeta ");
      write(*chord);
      write("\n");
      return;
    }
  }
  write("metaevent ");
  writeNumber(type);
  write(" ");
  writeByteList(data);
  write(" end metaevent");
  if (chord) {
    write(" // ");
    write(*chord);
  }
  writePrefixChannelComment();
  write("\n");
}

void MidiPrint::onLargeMeta(int type, int64_t offset, uint32_t length) {
  if (!full()) return;
  indent();
  write("metaevent ");
  writeNumber(type);
  write(" ");
  // The data is fetched here from the file by offset and length.
  std::span<const uint8_t> data = fileBytes(offset, length);
  writeByteList(data);
  write(" end metaevent");
  writePrefixChannelComment();
  write("\n");
}

void MidiPrint::onChannelPrefix(int channel) {
  if (!full()) return;
  indent();
  write("prefixchannel ");
  writeNumber(channel + 1);
  write("\n");
}

void MidiPrint::onPortPrefix(int portNumber) {
  if (!full()) return;
  indent();
  write("prefixport ");
  writeNumber(portNumber);
  write("\n");
}

void MidiPrint::onSequenceNumber(int number) {
  if (!full()) return;
  indent();
  write("seqnumber ");
  // The cast to uint32_t makes a negative number print as its unsigned 32-bit value, so -1 gives
  // 4294967295.
  writeNumber(static_cast<uint32_t>(number));
  write("\n");
}

void MidiPrint::onSmpteOffset(int rate, int hour, int minute, int second, int frame, int subframe) {
  if (!full()) return;
  indent();
  char text[96];
  // The time fields are padded to two digits; rate, frame and subframe are written as plain
  // numbers.
  std::snprintf(text, sizeof text, "smpteofs %d %02d:%02d:%02d:%d:%d\n", rate, hour, minute, second,
                frame, subframe);
  write(text);
}

void MidiPrint::onTimeSignature(int numerator, uint32_t denominator, int clocksPerClick,
                                int notes32PerQuarter) {
  if (!atLeast(ListingMode::Short)) return;
  indent();
  write("tact ");
  writeNumber(numerator);
  write(" / ");
  writeNumber(denominator);
  write(" ");
  writeNumber(clocksPerClick);
  write(" ");
  writeNumber(notes32PerQuarter);
  write("\n");
}

void MidiPrint::onTempo(uint32_t microsecondsPerQuarter) {
  if (!atLeast(ListingMode::Short)) return;
  indent();
  // Zero would divide by zero, so it is written as it stands. 500000 microseconds gives beats
  // 120.0000000000.
  if (microsecondsPerQuarter == 0) {
    write("tempo 0\n");
    return;
  }
  char text[96];
  std::snprintf(text, sizeof text, "beats %2.10f /* %u microsec/beat */\n",
                60000000.0 / microsecondsPerQuarter, microsecondsPerQuarter);
  write(text);
}

void MidiPrint::onKeySignature(int sharpsFlats, int minor) {
  if (!full()) return;
  indent();
  write("key \"");
  // Sharps are written as n#, flats as nb with the sign dropped, and zero as C. -3 in minor gives
  // "3b min".
  if (sharpsFlats > 0) {
    writeNumber(sharpsFlats);
    write("# ");
  } else if (sharpsFlats < 0) {
    writeNumber(-sharpsFlats);
    write("b ");
  } else {
    write("C");
  }
  write(minor != 0 ? "min\"\n" : "maj\"\n");
}

// --- Channel messages ---

void MidiPrint::onNoteOn(int channel, int key, int velocity) {
  if (!full()) return;
  beginChannelLine(channel);
  // Decimal mode writes key and velocity as numbers. Otherwise the key is a note name and the
  // velocity is written in hex.
  if (decimal) {
    write("+");
    writeNumber(key);
    write(" ");
    writeNumber(velocity);
  } else {
    write("+");
    write(noteName(static_cast<uint8_t>(key)));
    write(" ");
    writeHexByte(velocity);
  }
  write(";\n");
}

void MidiPrint::onNoteOff(int channel, int key, int velocity) {
  if (!full()) return;
  beginChannelLine(channel);
  if (decimal) {
    write("-");
    writeNumber(key);
    write(" ");
    writeNumber(velocity);
  } else {
    write("-");
    write(noteName(static_cast<uint8_t>(key)));
    write(" ");
    writeHexByte(velocity);
  }
  write(";\n");
}

void MidiPrint::onPolyAftertouch(int channel, int key, int pressure) {
  if (!full()) return;
  beginChannelLine(channel);
  write("polyaftertouch ");
  if (decimal) {
    writeNumber(key);
  } else {
    write(noteName(static_cast<uint8_t>(key)));
  }
  write(" ");
  writeNumber(pressure);
  write("\n");
}

void MidiPrint::onAftertouch(int channel, int pressure) {
  channelValueLine(channel, "aftertouch", pressure);
}

void MidiPrint::onPitchBend(int channel, int value) {
  channelValueLine(channel, "pitchbend", value);
}

void MidiPrint::onProgram(int channel, int program) {
  if (!atLeast(ListingMode::Short)) return;
  beginChannelLine(channel);
  write("program ");
  // The decimal program number is 1-based; otherwise the program's display name for that channel
  // is written.
  if (decimal) {
    writeNumber(program + 1);
  } else {
    write(programDisplayName(program, channel));
  }
  write("\n");
}

void MidiPrint::onControl(int channel, int controller, int value) {
  if (!full()) return;
  // A data byte of 80 or more was taken for the controller: the line is
  // written as read, and prosein refuses it.
  if (controller > 127) warnValue("invalid controller number used");
  beginChannelLine(channel);
  write("control ");
  if (decimal) {
    writeNumber(controller);
  } else {
    writeHexByte(controller);
  }
  write(" ");
  writeNumber(value);
  switch (controller) {
    case 74:
      write(" // XG brightness");
      break;
    case 84:
      write(" // XG portamento");
      break;
    case 94:
      write(" // XG effect4");
      break;
    case 120:
      write(" // all sound off");
      break;
    case 121:
      write(" // all control off");
      break;
    case 122:
      write(" // local keyboard");
      break;
    case 123:
      write(" // all notes off");
      break;
    case 124:
      write(" // omni off");
      break;
    case 125:
      write(" // omni on");
      break;
    case 126:
      write(" // mono");
      break;
    case 127:
      write(" // poly");
      break;
    default:
      break;
  }
  write("\n");
}

void MidiPrint::onBankMsb(int channel, int value) {
  if (!atLeast(ListingMode::Info)) return;
  beginChannelLine(channel);
  write("hbank ");
  if (decimal) {
    writeNumber(value);
  } else {
    writeHexByte(value);
  }
  write("\n");
}

void MidiPrint::onBankLsb(int channel, int value) {
  if (!atLeast(ListingMode::Info)) return;
  beginChannelLine(channel);
  write("lbank ");
  if (decimal) {
    writeNumber(value);
  } else {
    writeHexByte(value);
  }
  write("\n");
}

void MidiPrint::onVolume(int channel, int value) {
  if (!atLeast(ListingMode::Info)) return;
  beginChannelLine(channel);
  write("volume ");
  writeNumber(value);
  write("\n");
}

void MidiPrint::onWheel(int channel, int value) { channelValueLine(channel, "wheel", value); }
void MidiPrint::onBreath(int channel, int value) { channelValueLine(channel, "breath", value); }
void MidiPrint::onFoot(int channel, int value) { channelValueLine(channel, "foot", value); }
void MidiPrint::onPortamentoTime(int channel, int value) {
  channelValueLine(channel, "portamentotime", value);
}
void MidiPrint::onDataEntry(int channel, int value) { channelValueLine(channel, "data", value); }
void MidiPrint::onExpression(int channel, int value) {
  channelValueLine(channel, "expression", value);
}
void MidiPrint::onReverb(int channel, int value) { channelValueLine(channel, "reverb", value); }
void MidiPrint::onChorus(int channel, int value) { channelValueLine(channel, "chorus", value); }
void MidiPrint::onDataIncrement(int channel, int value) {
  channelValueLine(channel, "datainc", value);
}
void MidiPrint::onDataDecrement(int channel, int value) {
  channelValueLine(channel, "datadec", value);
}
void MidiPrint::onRpnLsb(int channel, int value) { channelValueLine(channel, "lowrpn", value); }
void MidiPrint::onRpnMsb(int channel, int value) { channelValueLine(channel, "highrpn", value); }

void MidiPrint::onBalance(int channel, int value) {
  if (!full()) return;
  beginChannelLine(channel);
  write("balance ");
  // Outside decimal mode, 0 and 127 are written as words and every other value as a number.
  if (!decimal && value == 0) {
    write(" left\n");
  } else if (!decimal && value == 127) {
    write(" right\n");
  } else {
    write(" ");
    writeNumber(value);
    write("\n");
  }
}

void MidiPrint::onHold(int channel, int value) {
  if (!full()) return;
  beginChannelLine(channel);
  write("hold ");
  if (!decimal && value == 0) {
    write(" off\n");
  } else if (!decimal && value == 127) {
    write(" on\n");
  } else {
    write(" ");
    writeNumber(value);
    write("\n");
  }
}

// --- System messages ---

void MidiPrint::onSongPosition(int songPosition) {
  if (!atLeast(ListingMode::Short)) return;
  indent();
  write("songpos ");
  writeNumber(songPosition);
  write("\n");
}

void MidiPrint::onSongSelect(int song) {
  if (!atLeast(ListingMode::Short)) return;
  indent();
  write("songselect ");
  writeNumber(song);
  write("\n");
}

void MidiPrint::onTuneRequest() {
  if (!full()) return;
  indent();
  write("tunerequest\n");
}

void MidiPrint::onTimingClock() {
  if (!full()) return;
  indent();
  write("timingclock\n");
}

void MidiPrint::onActiveSensing() {
  if (!full()) return;
  indent();
  write("activesensing\n");
}

void MidiPrint::onStart() {
  if (!atLeast(ListingMode::Short)) return;
  indent();
  write("start\n");
}

void MidiPrint::onContinue() {
  if (!atLeast(ListingMode::Short)) return;
  indent();
  write("continue\n");
}

void MidiPrint::onStop() {
  if (!atLeast(ListingMode::Short)) return;
  indent();
  write("stop\n");
}

void MidiPrint::onSysex(std::span<const uint8_t> data, SysexKind kind) {
  // Exact standard messages are written as their short name alone. This check comes before the
  // mode checks, so it applies in every listing mode.
  for (const StandardSysex& standard : kStandardSysex) {
    if (kind == SysexKind::Message && equalBytes(data, standard.bytes)) {
      write(standard.listed);
      write("\n");
      return;
    }
  }
  static constexpr uint8_t kLyricMark[] = {0x00, 0x20, 0x24, 0x00};
  // lyricForm marks a sysex starting 00 20 24 00. In the lyrics listing its fifth byte is written
  // as a number and the bytes after it, except the last, as text; at least 8 bytes are needed.
  const bool lyricForm = data.size() >= 4 && std::equal(kLyricMark, kLyricMark + 4, data.begin());
  if (listingMode == ListingMode::Lyrics) {
    if (lyricForm && data.size() >= 8) {
      writeNumber(data[4]);
      write(":");
      write(std::string_view(reinterpret_cast<const char*>(data.data()) + 5, data.size() - 6));
    }
    return;
  }
  if (!full()) return;
  indent();
  write("sysevent ");
  std::span<const uint8_t> bytes = withoutClosingF7(data);
  // The lyric form writes its first five bytes as numbers and groups the rest from the start. Any
  // other sysex passes textFrom equal to its size, so every byte is listed as a number.
  if (bytes.size() > 6 && lyricForm) {
    if (decimal) {
      write("0 32 36 0 ");
      writeNumber(bytes[4]);
      write(" ");
    } else {
      write("$00 $20 $24 $00 ");
      writeHexByte(bytes[4]);
      write(" ");
    }
    writeSysexItems(bytes.subspan(5), 0);
  } else {
    writeSysexItems(bytes, bytes.size());
  }
  write("end sysevent");
  const char* name = nullptr;
  for (const StandardSysex& standard : kStandardSysex) {
    // The test runs over every entry, so if several match, the last one names the message.
    if (kind == SysexKind::Message && standard.matches(data)) name = standard.listed;
  }
  if (name != nullptr) {
    write(" // ");
    write(name);
    if (channelPrefix >= 0) {
      write(" prefix channel ");
      writeNumber(channelPrefix + 1);
    }
  } else {
    writePrefixChannelComment();
  }
  write("\n");
}

void MidiPrint::onLargeSysex(int64_t offset, uint32_t length, SysexKind /*kind*/) {
  if (!full()) return;
  indent();
  write("sysevent ");
  // Large sysex bytes are read from the file and listed only as numbers, 16 to a line.
  std::span<const uint8_t> bytes = withoutClosingF7(fileBytes(offset, length));
  size_t count = 0;
  for (uint8_t byte : bytes) {
    if (decimal) {
      writeNumber(byte);
    } else {
      writeHexByte(byte);
    }
    write(" ");
    if (++count % 16 == 0) write("\n    ");
  }
  write("end sysevent");
  writePrefixChannelComment();
  write("\n");
}

// --- End of file and XF chunks ---

bool MidiPrint::printChunkEvents() {
  // Skips the 4-byte tag and reads the length. The events are then read as in a track, starting
  // from time zero with no running status.
  readBytes(4);
  const uint32_t length = readUInt32();
  if (abortRead) return false;
  const int64_t chunkEnd = position + int64_t{length};
  // chunkStart and eventStart point to the first event byte, just after the length.
  chunkStart = eventStart = position;
  currentUnit = 0;
  currentMs = 0;
  msRemainder = 0;
  runningStatus = -1;
  stopTrack = false;
  // Reading goes on until the chunk end, or until an event sets stopTrack.
  while (!stopTrack && position < chunkEnd) {
    const uint32_t delta = readVarLen();
    if (abortRead) return false;
    if (delta >= kHugeDelta) {
      onHugePause(delta);
      if (!(flags & MidiReadFlags::ReadOnAfterHugePause)) break;
    }
    onDelta(delta);
    currentUnit += delta;
    // The unit and millisecond counts advance before the event is read, so the event sees its own
    // time.
    accumulateMs(delta, msRemainder, currentMs, tempo);
    if (readEvent(chunkEnd) <= 0 || abortRead) return false;
  }
  stopTrack = false;
  // Reading resumes at the chunk's stated end, however much the events used. The result is false
  // when that end lies past the file.
  position = eventStart = chunkEnd;
  return position <= fileSize();
}

void MidiPrint::onEndOfFile() {
  // Runs in the full listing and in the errors-only listing; errors-only reports trailing bytes
  // without dumping them.
  if (!full() && listingMode != ListingMode::ErrorsOnly) return;
  const int64_t afterTracks = position;
  const int64_t remaining = fileSize() - afterTracks;
  if (remaining <= 0) return;
  int64_t dumpFrom = afterTracks;
  // The XFIH tag is looked for only when more than 15 bytes remain.
  if (remaining > 15) {
    const uint8_t* tag = peekOrReport(4);
    if (tag != nullptr && std::memcmp(tag, "XFIH", 4) == 0) {
      write("/*\nXFIH\n");
      insideComment_ = true;
      bool readOn = printChunkEvents();
      insideComment_ = false;
      write("end XFIH\n");
      // XFKM chunks are listed one after another while a tag and length still fit and the last
      // chunk could be read on.
      while (readOn && position + 8 <= fileSize()) {
        tag = peekOrReport(4);
        if (tag == nullptr || std::memcmp(tag, "XFKM", 4) != 0) break;
        write("XFKM\n");
        insideComment_ = true;
        readOn = printChunkEvents();
        insideComment_ = false;
        write("end XFKM\n");
      }
      write("*/\n");
      // A chunk length can carry position past the end of the file, so it is clipped to the file
      // size.
      dumpFrom = std::min(position, fileSize());
    }
  }
  if (dumpFrom < fileSize()) {
    write(" // Warning: ");
    // remaining is counted from the end of the tracks.
    writeNumber(remaining);
    write(" bytes garbage at end of file\n");
    if (listingMode != ListingMode::ErrorsOnly) dumpBytes(dumpFrom, fileSize() - dumpFrom);
  }
}

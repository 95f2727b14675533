/*
 * Lists MIDI files with one line per file, in a text or CSV form. walk turns its argument into a
 * folder and a mask, and walkFolder lists each folder, summarises each taken file and then
 * descends into the subfolders. summariseFile loads the file, fills a ListingRow through the
 * summary functions, and formatRow turns the row into the line. The count shared across the
 * recursion makes the CSV header appear once, before the first line. The status line is cleared
 * before anything is printed.
 */
#include "tools/collection/shelf_lister.h"

#include <cstdio>
#include <vector>

#include "kit/paths.h"
#include "kit/strings.h"
#include "kit/text_search.h"
#include "midi/event_list.h"
#include "midi/time_code_division.h"
#include "tools/collection/folder_walk.h"
#include "tools/collection/midi_file_load.h"

namespace {

// A file name in a CSV field: every quote doubled, line breaks made blanks,
// so that no name can end the field or the row.
std::string csvName(const std::string& name) {
  // The field is opened and closed with a quote, so an empty name gives "".
  std::string field = "\"";
  for (char c : name) {
    if (c == '"') {
      field += "\"\"";
    } else if (c == '\n' || c == '\r') {
      field += ' ';
    } else {
      field += c;
    }
  }
  field += '"';
  return field;
}

}  // namespace

std::string formatMinSecMs(int64_t ms) {
  // 61001 ms gives "1", "01" and "001", that is "1:01.001"; seconds and milliseconds are
  // zero-padded to two and three digits.
  return std::to_string(ms / 60000) + ":" + zeroPad(std::to_string((ms / 1000) % 60), 2) + "." +
         zeroPad(std::to_string(ms % 1000), 3);
}

std::string csvQuote(const std::string& text) {
  if (text.empty()) return "\"\"";
  // Text that already begins with a quote is returned as it is, without an added pair.
  if (text[0] == '"') return text;
  return "\"" + text + "\"";
}

SummaryOutcome ShelfLister::summariseFile(const std::string& path, std::string& line) {
  line.clear();
  EventInfoList list;
  ListingRow row;
  row.name = path;
  std::string openErrorText;
  // Notes are paired and every event kind is loaded; the open error text is kept for the warning.
  const FileLoad load = loadMidiFile(path, list, true, std::nullopt, &openErrorText);
  // A non-MIDI file gives neither a line nor a warning; walkFolder counts it as ignored.
  if (load == FileLoad::NotMidi) return SummaryOutcome::NotMidi;
  if (load == FileLoad::CannotOpen) {
    warnCannotOpen(status, path, openErrorText);
    return SummaryOutcome::CannotOpen;
  }
  // A failed load still gives a line, with the size and the error and with every other field zero
  // or empty.
  if (load == FileLoad::LoadFailed) {
    row.size = fileSize(path);
    row.error = "error loading MIDI file";
    line = formatRow(row);
    return SummaryOutcome::Line;
  }
  // durationMs sorts the list, so when the playing time is asked for, the passes below see the
  // sorted order.
  if (showDuration) row.durationMs = durationMs(list);
  const std::string title = songTitle(list);
  // A title that does not match the pattern gives no line and does not raise the count.
  if (!pattern.empty() && !searchText(pattern, title)) return SummaryOutcome::SearchMiss;
  if (showDuration && hasTimeCodeDivision(list)) {
    status.clear();
    warnTimeCodeDivision(path);
  }
  // Line breaks and tabs in the title become blanks before the row is formatted.
  row.title = replaceChars("\n\r\t", title, " ");
  row.lyricsKind = lyricsKind(list);
  row.specialModes = specialModes(list);
  row.tracks = highestTrackNumber(list);
  row.format = fileFormat(list);
  row.size = fileSize(path);
  line = formatRow(row);
  return SummaryOutcome::Line;
}

std::string ShelfLister::csvHeader() const {
  std::string header = "Filename" + separator + "Title/Artist" + separator + "Filesize" +
                       separator + "Format" + separator + "Tracks" + separator + "Error" +
                       separator + "Specialmode" + separator + "Text";
  if (showDuration) header += separator + "Duration";
  return header;
}

std::string ShelfLister::formatRow(const ListingRow& row) const {
  // The milliseconds round up to whole seconds: 61001 gives 62.
  const int64_t seconds = (row.durationMs + 999) / 1000;
  // The name and the title are escaped only here, after the title rule has
  // seen the title as it is: one entry stays one line, and no byte of a
  // song or a name commands the terminal.
  const std::string name = escapeControlBytes(row.name);
  if (csv) {
    // The separator and quotes are blanked before the generic-title test, so that test sees the
    // title as it will be printed.
    std::string title = replaceChars(separator + "\"", row.title, " ");
    if (isGenericTitle(title)) title.clear();
    title = escapeControlBytes(title);
    std::string line = csvName(name) + separator + csvQuote(title) + separator +
                       std::to_string(row.size) + separator + std::to_string(row.format) +
                       separator + std::to_string(row.tracks) + separator + csvQuote(row.error) +
                       separator + csvQuote(row.specialModes) + separator +
                       csvQuote(row.lyricsKind);
    if (showDuration) line += separator + std::to_string(seconds);
    return line;
  }
  const std::string title =
      isGenericTitle(row.title) ? std::string() : escapeControlBytes(row.title);
  // The size is rounded up to whole kilobytes: 1 byte gives 1 kb, and 0 bytes give 0 kb.
  std::string line = name + "\t" + csvQuote(title) + " (" +
                     std::to_string((row.size + 1023) / 1024) + " kb, format " +
                     std::to_string(row.format) + ", " + std::to_string(row.tracks) +
                     (row.tracks == 1 ? " track" : " tracks");
  // Empty fields are left out together with their comma.
  for (const std::string* field : {&row.error, &row.specialModes, &row.lyricsKind}) {
    if (!field->empty()) line += ", " + *field;
  }
  // Whole seconds always give ".000", which is removed: 62 s shows as "1:02".
  if (showDuration) line += ", " + replaceAll(formatMinSecMs(seconds * 1000), ".000", "");
  return line + ")";
}

void ShelfLister::walk(const std::string& argument, int64_t& count) {
  // A folder argument is walked with an empty mask, which takes the default MIDI and karaoke
  // masks.
  if (isFolder(argument)) {
    walkFolder(argument, "", count);
    return;
  }
  const std::string folder = directoryPart(argument);
  // The name part of the argument becomes the mask; with no folder part the mask is applied in
  // ".".
  walkFolder(folder.empty() ? std::string(".") : folder, fileNamePart(argument), count);
}

void ShelfLister::walkFolder(const std::string& folder, const std::string& mask, int64_t& count) {
  std::vector<FolderEntry> files;
  std::vector<FolderEntry> folders;
  listWalkedFolder(folder, status, files, folders);
  std::string line;
  for (const FolderEntry& file : files) {
    if (!isWalkedFile(file.path, mask)) continue;
    switch (summariseFile(file.path, line)) {
      case SummaryOutcome::Line:
        status.clear();
        // The header is printed only while count is still 0, and count is carried through every
        // recursive call.
        if (csv && count == 0) std::printf("%s\n", csvHeader().c_str());
        ++count;
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        break;
      case SummaryOutcome::NotMidi:
        ++ignoredCount;
        break;
      case SummaryOutcome::CannotOpen:
      case SummaryOutcome::SearchMiss:
        break;
    }
  }
  // Subfolders are walked depth-first, after all the files of this folder.
  for (const FolderEntry& sub : folders) walkFolder(sub.path, mask, count);
}

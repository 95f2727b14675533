// Reads arbitrary bytes as a CSV event table, builds its events as gridin
// does and sorts them, so that the sanitizers see any read outside a field
// and any value that overflows; every event built must be one the MIDI
// writer takes (a channel message on channel 1..16, a track 1..1000). The
// rows must be the same whether whole lines are taken at once or not, and
// so must what the reader finds wrong with them (text after a closing quote,
// a quote the end closes, lines that end in bare CRs).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "midi/event_info.h"
#include "midi/event_list.h"
#include "tools/csv/csv_events.h"
#include "tools/csv/csv_reader.h"

namespace {

bool isChannelKind(char letter) {
  return letter == 'N' || letter == 'P' || letter == 'C' || letter == 'p' || letter == 'a' ||
         letter == 'A';
}

}  // namespace

// The rows of `reader`, fields in brackets, missing ones as "-", each with
// whether it holds text after a closing quote; then where a quote ran to the
// end and whether the lines end in bare CRs.
std::string rowsOf(CsvReader& reader) {
  CsvRow row;
  std::string out;
  while (reader.readRow(row)) {
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string* field = row.fieldText(i);
      out += field == nullptr ? "-" : "[" + *field + "]";
    }
    out += reader.textAfterQuote() ? " after-quote\n" : "\n";
  }
  out += "unclosed at " + std::to_string(reader.unclosedQuoteLine());
  out += reader.linesEndWithCrOnly() ? " cr-only\n" : "\n";
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* messages = std::fopen("/dev/null", "w");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CsvReader whole(text);
  CsvReader tokens(text);
  tokens.wholeLines = false;
  if (rowsOf(whole) != rowsOf(tokens)) __builtin_trap();

  CsvReader reader(text);
  EventInfoList list;
  std::string errorText;
  if (!readCsvEvents(reader, list, CsvReadOptions(), messages, &errorText)) return 0;
  ensureHeader(list);
  for (const auto& event : list) {
    char letter = event->typeLetter();
    if (letter == 'H') continue;
    if (event->track < 1 || event->track > 1000) __builtin_trap();
    if (isChannelKind(letter) != (event->channel >= 1 && event->channel <= 16)) __builtin_trap();
  }
  list.sort();
  return 0;
}

/*
 * Parses the shelflist command line, with option defaults read from an ini file in the Documents
 * folder, and sets up one ShelfLister from it. Each folder argument is walked in turn, or the
 * current folder when none is given. Each walk fills its own count, and those counts add up to the
 * run's total, while the lister's ignoredCount runs over the whole run. Every warning and total
 * goes to standard error after the lister's walk status is cleared, so standard output holds only
 * listing lines.
 */
#include "tools/collection/shelflist.h"

#include <cstdio>
#include <string>

#include "kit/arg_parser.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "tools/collection/shelf_lister.h"

namespace {

constexpr char kVersionLine[] = "shelflist v1.10 (Mar 24 2025)\n";

}  // namespace

void shelflistUsage() {
  std::fputs(
      "shelflist shows midi directory listing\n"
      "usage: shelflist [-h] [options] folder folder/filemask*.mid ...\n"
      "options are:\n"
      "-h                   usage help\n"
      "-version             get program version\n"
      "-search \"words\"    find midi files having these words in their title\n"
      "-duration            show total time (m:ss)\n"
      "-csv                 produce .csv importable database format\n",
      stdout);
}

int shelflistMain(int argc, char** argv) {
  ShelfLister lister;
  ArgParser parser;
  parser.addOption("h*elp", ArgKind::Boolean);
  parser.addOption("v*ersion", ArgKind::Boolean);
  parser.addOption("csv", ArgKind::Boolean);
  parser.addOption("l*ength", ArgKind::Boolean);
  parser.addOption("d*uration", ArgKind::Boolean);
  parser.addOption("s*earch", ArgKind::Text, true);
  parser.positionalPrefix = "folders";
  parser.minPositionals = 0;
  parser.maxPositionals = 1000;
  const std::string settingsPath = combinePath(getDocumentsPath(""), "shelflist.ini");
  std::string errorText;
  // On an option error the usage goes to standard output and the parser's reason goes to standard
  // error, with exit status 1.
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    shelflistUsage();
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }
  // -version does not stop the run: the version line is printed and the listing still follows,
  // unless -help is also given.
  if (parser.getBool("version")) std::fputs(kVersionLine, stdout);
  if (parser.getBool("help")) {
    shelflistUsage();
    return 0;
  }
  lister.pattern = parser.getValue("search", "");
  lister.csv = parser.getBool("csv");
  // -length and -duration set the same flag.
  lister.showDuration = parser.getBool("length") || parser.getBool("duration");

  std::vector<std::string> arguments = parser.positionals;
  // With no folder argument the current folder is walked, so a bare run lists ".".
  if (arguments.empty()) arguments.push_back(".");
  int64_t total = 0;
  for (const std::string& argument : arguments) {
    int64_t count = 0;
    lister.walk(argument, count);
    if (count == 0) {
      lister.status.clear();
      std::fprintf(stderr, "warning: no matching MIDI files found in %s\n",
                   escapeControlBytes(argument).c_str());
    }
    total += count;
  }
  lister.status.clear();
  // The total is printed only when it is positive, with "file" singular for exactly one; for
  // example, a total of 3 gives "3 matching MIDI files found".
  if (total > 0) {
    std::fprintf(stderr, "%lld matching MIDI file%s found\n", static_cast<long long>(total),
                 total == 1 ? "" : "s");
  }
  if (lister.ignoredCount > 0) {
    std::fprintf(stderr, "warning: %lld files ignored (they are not standard midi files)\n",
                 static_cast<long long>(lister.ignoredCount));
  }
  // fflush reports buffered output that could not be written, and ferror reports any earlier
  // failed write; either one gives exit status 1 even after a full listing.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("error: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

int shelflistEntry(int argc, char** argv) {
  // argc <= 1 means there is no argument beyond the program name, so the version line comes before
  // the listing of ".".
  if (argc <= 1) std::fputs(kVersionLine, stdout);
  return shelflistMain(argc, argv);
}

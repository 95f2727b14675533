/*
 * Parses the shelfseek command line, with defaults read from an ini file in the Documents folder,
 * and runs one ShelfseekText over each folder argument. The first positional is the search pattern
 * and the rest are folders, the current folder when none follow. Hits are printed by the finder
 * during each walk. The walk's file and hit counts then decide whether a "nothing found" note
 * follows on standard output.
 */
#include "tools/collection/shelfseek.h"

#include <cstdio>
#include <string>
#include <vector>

#include "kit/arg_parser.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "tools/collection/shelfseek_text.h"

namespace {

constexpr char kVersionLine[] = "shelfseek v1.7 (Mar 24 2025)\n";
constexpr char kUsageLine[] =
    "usage: shelfseek [-version][-trivial] search midifolder folder/filemask*.* ...\n";

}  // namespace

int shelfseekMain(int argc, char** argv) {
  ArgParser parser;
  parser.addOption("h*elp", ArgKind::Boolean);
  parser.addOption("v*ersion", ArgKind::Boolean);
  parser.addOption("t*rivial", ArgKind::Boolean);
  parser.positionalPrefix = "folder";
  parser.minPositionals = 0;
  parser.maxPositionals = 1000;
  const std::string settingsPath = combinePath(getDocumentsPath(""), "shelfseek.ini");
  std::string errorText;
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    std::fputs(kUsageLine, stdout);
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }
  if (parser.getBool("version")) std::fputs(kVersionLine, stdout);
  // A missing search pattern is handled like -help: the usage is printed and the exit status is 0.
  if (parser.getBool("help") || parser.positionals.empty()) {
    std::fputs(kUsageLine, stdout);
    return 0;
  }

  ShelfseekText finder;
  finder.pattern = parser.positionals[0];
  finder.trivial = parser.getBool("trivial");
  std::vector<std::string> arguments(parser.positionals.begin() + 1, parser.positionals.end());
  if (arguments.empty()) arguments.push_back(".");
  for (const std::string& argument : arguments) {
    int64_t files = 0;
    int64_t hits = 0;
    finder.walk(argument, files, hits);
    finder.status.clear();
    // No file that fits means "0 matching"; files that fit but have no hit give "nothing found".
    // Both notes go to standard output.
    if (files == 0) {
      std::printf("0 matching MIDI files found in %s\n", escapeControlBytes(argument).c_str());
    } else if (hits == 0) {
      std::printf("nothing found in %s\n", escapeControlBytes(argument).c_str());
    }
  }
  finder.status.clear();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("error: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

int shelfseekEntry(int argc, char** argv) {
  if (argc <= 1) std::fputs(kVersionLine, stdout);
  return shelfseekMain(argc, argv);
}

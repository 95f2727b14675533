#include "tools/dump/ledgerin.h"

#include <cstdio>
#include <string_view>

#include "kit/arg_parser.h"
#include "kit/files.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "kit/temp_files.h"
#include "midi/event_list.h"
#include "midi/midi_file_io.h"
#include "midi/midi_names.h"
#include "midi/midi_write.h"
#include "tools/dump/dump_reader.h"

namespace {

constexpr char kUsage[] =
    "ledgerin [-listprograms] [-listcontrols] [-listtexttypes] [-listmetatypes] "
    "[-listnotenames] input.dmp output.mid\n";

// Writes `text` to standard output; false when the write fails.
bool writeOut(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

void appendEntry(std::string& out, int number, std::string_view name) {
  out += toDecimal(number);
  out += ": ";
  out += name;
  out += kLineEnd;
}

std::string programList() {
  std::string out = "program numbers and names:\non channels 1-9,11-16:\n";
  for (int number = 1; number <= 128; ++number) {
    appendEntry(out, number, instrumentName(0, number - 1));
  }
  out += "on channel 10:\nGM Drums\n";
  return out;
}

std::string controlList() {
  std::string out = "control numbers and names:\n";
  for (uint32_t controller = 0; controller < 128; ++controller) {
    std::string name = controllerName(controller);
    if (!name.empty()) appendEntry(out, static_cast<int>(controller), name);
  }
  return out;
}

std::string textTypeList() {
  std::string out = "text type numbers and names:\n";
  for (uint32_t type = 1; type <= 15; ++type) {
    appendEntry(out, static_cast<int>(type), textTypeName(type));
  }
  return out;
}

std::string metaTypeList() {
  std::string out = "meta type numbers and names:\n";
  for (uint32_t type = 0; type < 128; ++type) {
    // Tempo and the end of track have keywords of their own; a META line
    // of the end-of-track type is refused.
    if (type == 81 || type == 47) continue;
    appendEntry(out, static_cast<int>(type), metaTypeName(type));
  }
  return out;
}

std::string noteNameList() {
  std::string out = "note numbers and names:\n";
  for (int key = 0; key < 128; ++key) appendEntry(out, key, noteName(static_cast<uint8_t>(key)));
  return out;
}

// Checks the dump by writing it to a new temporary file, which is removed
// again whatever the outcome. The temporary file is never named: the
// writer's messages name the dump, and a refusal is reported by its reason.
bool checkDumpFile(const std::string& dumpPath, std::string& errorText) {
  std::string tempPath = tempMidiFileName();
  if (tempPath.empty()) {
    errorText = "cannot create a temporary file in " + tempFolder();
    return false;
  }
  EventInfoList list;
  bool converted = readDumpFile(dumpPath, list, errorText);
  if (converted) {
    std::string failure;
    converted = writeEventList(tempPath, list, &failure, dumpPath);
    if (!converted) errorText = failure;
  }
  deleteFileIfPresentStr(tempPath);
  return converted;
}

}  // namespace

bool convertDumpFile(const std::string& dumpPath, const std::string& midiPath,
                     std::string& errorText) {
  EventInfoList list;
  if (!readDumpFile(dumpPath, list, errorText)) return false;
  // The writer has printed its reason, with the path, on standard error;
  // the message here names the file as the reader's message names the dump.
  if (!writeEventList(midiPath, list)) {
    errorText = "cannot write output file " + midiPath;
    return false;
  }
  return true;
}

int ledgerinMain(int argc, char** argv) {
  ArgParser parser;
  parser.addOption("listprog*rams", ArgKind::Boolean);
  parser.addOption("listcontr*ols", ArgKind::Boolean);
  parser.addOption("listtext*types", ArgKind::Boolean);
  parser.addOption("listmeta*types", ArgKind::Boolean);
  parser.addOption("listnote*names", ArgKind::Boolean);
  parser.positionalPrefix = "FILES";
  parser.minPositionals = 0;
  parser.maxPositionals = 2;
  const std::string settingsPath = combinePath(getDocumentsPath(""), "ledgerin.ini");

  std::string errorText;
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }

  std::string lists;
  if (parser.getBool("listprograms")) lists += programList();
  if (parser.getBool("listcontrols")) lists += controlList();
  if (parser.getBool("listtexttypes")) lists += textTypeList();
  if (parser.getBool("listmetatypes")) lists += metaTypeList();
  if (parser.getBool("listnotenames")) lists += noteNameList();
  if (!lists.empty()) return writeOut(lists) ? 0 : 1;

  if (parser.positionals.empty()) return writeOut(kUsage) ? 0 : 1;

  const std::string& dumpPath = parser.positionals[0];
  bool done = false;
  if (parser.positionals.size() < 2) {
    if (checkDumpFile(dumpPath, errorText)) {
      writeOut("dump file is valid. No output specified\n");
      return 1;
    }
  } else {
    const std::string& midiPath = parser.positionals[1];
    // Writing would empty the dump before it is read, under whatever name
    // (a link, another spelling of the path) the output reaches it.
    if (midi_file_io::isSameFile(dumpPath, midiPath)) {
      errorText = "output file " + midiPath + " is the input file";
    } else {
      done = convertDumpFile(dumpPath, midiPath, errorText);
    }
  }
  if (done) return 0;
  writeOut("error: " + errorText + kLineEnd);
  return 1;
}

int ledgerinEntry(int argc, char** argv) {
  if (argc <= 1 && !writeOut("ledgerin v2.0 (Mar 24 2025)\n")) return 1;
  return ledgerinMain(argc, argv);
}

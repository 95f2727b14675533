#include "tools/collection/batchmill.h"

#include <cstdio>
#include <string>

#include "kit/arg_parser.h"
#include "kit/log_file.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "tools/collection/batch_job.h"
#include "tools/collection/command_runner.h"

namespace {

// Prints the usage text, then `message` on standard error; returns 1.
int failWithUsage(const std::string& message) {
  batchmillUsage();
  std::fflush(stdout);
  std::fputs(message.c_str(), stderr);
  return 1;
}

void printOptionLine(const char* option, const char* description) {
  std::printf("%-24s%s\n", option, description);
}

void printPlaceholderLine(const char* placeholders, const char* description) {
  std::printf("%-34s%s\n", placeholders, description);
}

// Returns whether the value of -logfile names a log: "no" and "" name none.
bool usesLogFile(const std::string& name) { return isNotNo(name) && !name.empty(); }

// Sets the process log for this run: none, or `name` emptied of an earlier
// run's lines (a name of an inherited descriptor is written through it, as
// it stands). Returns false, with no log set and the reason in `reason`,
// when `name` is taken by something that is no log (a folder, a device, a
// FIFO, a socket), which is left as it is.
bool startLog(const std::string& name, std::string& reason) {
  setLogFile("");
  clearLogFile();
  if (!usesLogFile(name)) return true;
  setLogFile(name);
  if (clearLogFile(&reason)) return true;
  setLogFile("");
  return false;
}

int runJob(BatchJob& job) {
  if (!job.processFolder(job.inputFolder, job.outputFolder) || job.stopRequested()) return 1;

  if (job.matchedCount > 0) {
    std::printf("%lld matching files found in input folder %s\n",
                static_cast<long long>(job.matchedCount),
                escapeControlBytes(job.inputFolder).c_str());
    std::printf("%lld errors during converting\n", static_cast<long long>(job.errorCount));
    if (job.createdCount > 0) {
      std::printf("%lld files created in output folder %s\n",
                  static_cast<long long>(job.createdCount),
                  escapeControlBytes(job.outputFolder).c_str());
    }
  } else {
    std::printf("no matching files found in input folder %s\n",
                escapeControlBytes(job.inputFolder).c_str());
  }
  return job.matchedCount > 0 && job.errorCount == 0 ? 0 : 1;
}

}  // namespace

void batchmillUsage() {
  std::fputs(
      "batchmill 1.0\n"
      "batchmill [options] INPUTFOLDER OUTPUTFOLDER command ...\n"
      "Calls for every matching input files in INPUTFOLDER a command with arguments.\n"
      "options:\n",
      stdout);
  printOptionLine("-simulate", "displays the command lines that would be called");
  printOptionLine("-logfile=file.log", "writes errors into a log file (default: console)");
  printOptionLine("-inputext=ext1,ext2", "list of file extensions that must match (default: any)");
  printOptionLine("-outputext=ext", "output file extension (default: use input extension)");
  std::fputs("placeholders usable in command arguments\n", stdout);
  printPlaceholderLine("{INPUT.PATH}, {OUTPUT.PATH}", "replaced by file path (with \"quotes\")");
  printPlaceholderLine("{INPUT.FOLDER}, {OUTPUT.FOLDER}",
                       "replaced by folder path (no quotes, ending /)");
  printPlaceholderLine("{INPUT.FILENAME},", "replaced by file name (no .ext, no quotes)");
  printPlaceholderLine("{INPUT.FILEEXT}, {OUTPUT.FILEEXT}", "replaced by file .ext (no quotes)");
  printPlaceholderLine("{INPUT.FILENAMEWITHEXT}", "replaced by file name.ext (no quotes)");
  printPlaceholderLine("{QUOTE}", "replaced by a single \"");
  std::fputs(
      "When building your own path then you should use quotes around a file path\n"
      "e.g. {QUOTE}{OUTPUT.FOLDER}{OUTPUT.FILENAMEWITHEXT}.txt{QUOTE}\n"
      "Use -simulate to check that generated command lines are correct\n",
      stdout);
}

int batchmillMain(int argc, char** argv) {
  if (argc <= 1) {
    batchmillUsage();
    return 0;
  }

  ArgParser parser;
  parser.addOption("sim*ulate", ArgKind::Boolean);
  parser.addOption("log*file", ArgKind::Text, true);
  parser.addOption("inputext", ArgKind::Text, true);
  parser.addOption("outputext", ArgKind::Text, true);
  parser.positionalPrefix = "FOLDERS";
  parser.minPositionals = 0;
  parser.maxPositionals = 1000;
  const std::string settingsPath = combinePath(getDocumentsPath(""), "batchmill.ini");
  std::string errorText;
  if (!parser.parse("Settings", argc, argv, settingsPath, errorText)) {
    return failWithUsage(errorText);
  }

  BatchJob job;
  job.simulate = parser.getBool("simulate");
  job.setInputExtensions(parser.getValue("inputext", ""));
  const std::string outputExtension = parser.getValue("outputext", "");
  if (outputExtension.find('/') != std::string::npos) {
    return failWithUsage("error: output file extension must not contain '/': " + outputExtension +
                         "\n");
  }
  // An input named ".mid" or "..mid" would get the output name "." or "..".
  if (outputExtension == "." || outputExtension == "..") {
    return failWithUsage(
        "error: output file extension must not be '.' or '..': " + outputExtension + "\n");
  }
  job.setOutputExtension(outputExtension);

  const std::vector<std::string>& positionals = parser.positionals;
  if (positionals.size() < 3) {
    return failWithUsage("error: batchmill requires INPUTFOLDER and OUTPUTFOLDER parameters\n");
  }
  job.inputFolder = positionals[0];
  job.outputFolder = positionals[1];
  if (!isFolder(job.inputFolder)) {
    return failWithUsage("error: input folder not found: " + job.inputFolder + "\n");
  }
  if (!job.commandTemplate.build(positionals)) {
    return failWithUsage("error: batchmill requires a command line template\n");
  }
  if (!job.commandTemplate.contains("{INPUT.")) {
    return failWithUsage(
        "error: batchmill command line must contain an input file placeholder e.g. "
        "{INPUT.PATH}\n");
  }
  // Only now, with the command line found good, is the log of an earlier
  // run deleted; never when it is, or would become, an input of this run.
  const std::string logName = parser.getValue("logfile", "");
  std::string reason;
  if (usesLogFile(logName) && job.wouldTakeAsInput(logName)) {
    reason = "it lies in the input folder and would be taken as an input";
  }
  if (!reason.empty() || !startLog(logName, reason)) {
    std::fprintf(stderr, "error: cannot use log file %s: %s\n", escapeControlBytes(logName).c_str(),
                 reason.c_str());
    return 1;
  }

  int status = runJob(job);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("error: cannot write standard output\n", stderr);
    status = 1;
  }
  if (!processLog().flush() || logWriteFailed()) {
    std::fprintf(stderr, "error: cannot write log file %s\n",
                 escapeControlBytes(logFileName()).c_str());
    status = 1;
  }
  return status;
}

int batchmillEntry(int argc, char** argv) {
  AbortSignals abortSignals;
  const int status = batchmillMain(argc, argv);
  setLogFile("");
  clearLogFile();
  return status;
}

#include "tools/collection/batch_job.h"

#include <cstdio>

#include "kit/folder_listing.h"
#include "kit/log_file.h"
#include "kit/paths.h"
#include "kit/platform.h"
#include "kit/strings.h"

namespace {

// Writes `text` into the log, when a log file is set: without one, nothing
// is kept.
void logText(const std::string& text) {
  if (!logFileName().empty()) logLine(text);
}

// Returns whether the command wrote the expected output file: it is a
// regular file now, and it was missing before or is another file or a
// changed one (size or time of the last write).
bool outputWritten(const platform::FileState& before, const platform::FileState& after) {
  if (!after.isRegularFile) return false;
  return !before.exists || !platform::sameObject(before, after) || before.size != after.size ||
         before.modifiedNs != after.modifiedNs;
}

}  // namespace

void logError(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  logText(text);
}

bool BatchJob::setInputExtensions(std::string_view text) {
  splitTokens(inputExtensions, text, ",;: \t");
  for (std::string& extension : inputExtensions) {
    if (extension[0] != '.') extension.insert(extension.begin(), '.');
  }
  return true;
}

void BatchJob::setOutputExtension(std::string_view text) {
  outputExtension = std::string(text);
  if (!outputExtension.empty() && outputExtension[0] != '.') {
    outputExtension.insert(outputExtension.begin(), '.');
  }
}

bool BatchJob::acceptsFile(std::string_view path) const {
  if (inputExtensions.empty()) return true;
  const std::string extension = extensionPart(path);
  return !extension.empty() && indexOfNoCase(inputExtensions, extension) >= 0;
}

bool BatchJob::processFolder(const std::string& in, const std::string& out) {
  std::vector<FolderEntry> files;
  std::vector<FolderEntry> folders;
  listFolder(files, folders, in);

  bool outFolderMade = false;
  for (const FolderEntry& file : files) {
    if (stopRequested()) return false;
    if (!acceptsFile(file.path)) continue;
    const std::string outputName = outputExtension.empty()
                                       ? fileNamePart(file.path)
                                       : nameWithoutExtension(file.path) + outputExtension;
    const std::string output = combinePath(out, outputName);
    const ExpandedCommand command = commandTemplate.expand(file.path, output);
    if (commandTemplate.hasLeftoverPlaceholder()) {
      logError("warning: command line still contains invalid placeholders: " + command.display);
      aborted = true;
      return false;
    }
    ++matchedCount;
    if (simulate) {
      std::fprintf(stdout, "%s\n", command.display.c_str());
      continue;
    }
    runCommand(file.path, output, out, outFolderMade, command);
  }

  // The output root is looked up at each sub-folder: it may be made while
  // the walk goes on.
  bool complete = true;
  for (const FolderEntry& folder : folders) {
    if (stopRequested()) return false;
    if (platform::sameObject(platform::fileState(folder.path), platform::fileState(outputFolder))) {
      continue;
    }
    if (!processFolder(folder.path, combinePath(out, fileNamePart(folder.path)))) {
      complete = false;
    }
  }
  return complete;
}

void BatchJob::runCommand(const std::string& input, const std::string& output,
                          const std::string& out, bool& outFolderMade,
                          const ExpandedCommand& command) {
  const bool expectsOutput = commandTemplate.contains("{OUTPUT.PATH");
  if (expectsOutput &&
      platform::sameObject(platform::fileState(input), platform::fileState(output))) {
    logError("warning: output file is the input file, skipped: " + escapeControlBytes(output));
    ++errorCount;
    return;
  }

  std::fprintf(stderr, "%s\n", command.display.c_str());
  logText(command.display);
  if (!outFolderMade) {
    createFolderPath(out);  // a folder that cannot be made shows as a missing output
    outFolderMade = true;
  }

  const platform::FileState before = platform::fileState(output);
  int status = 0;  // not consulted: some commands end with 1 by design
  if (!runner.run(command.script, command.environment, status)) {
    logError("error: cannot start command: " + runner.errorText());
    ++errorCount;
    return;
  }
  if (expectsOutput && !outputWritten(before, platform::fileState(output))) {
    logError("warning: expected output file has not been created: " + escapeControlBytes(output));
    ++errorCount;
    return;
  }
  ++createdCount;
}

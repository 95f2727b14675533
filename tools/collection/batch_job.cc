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

// Returns the folder part of `path`, "." for a bare name.
std::string folderOf(const std::string& path) {
  const std::string folder = directoryPart(path);
  return folder.empty() ? "." : folder;
}

// Returns whether `path` names the log file: the same file, or the same
// name in the same folder while the file is not there yet.
bool namesTheLog(const std::string& path) {
  const std::string log = logFileName();
  if (log.empty()) return false;
  return path == log || platform::sameObject(platform::fileState(path), platform::fileState(log)) ||
         (fileNamePart(path) == fileNamePart(log) &&
          platform::sameObject(platform::fileState(folderOf(path)),
                               platform::fileState(folderOf(log))));
}

// Returns whether the command wrote the expected output file: it is a
// regular file now, and it was missing before or is another file or a
// changed one. A command may keep the size and set the time of the last
// write back (cp -p on a re-run), but every write moves the change time.
bool outputWritten(const platform::FileState& before, const platform::FileState& after) {
  if (!after.isRegularFile) return false;
  return !before.exists || !platform::sameObject(before, after) || before.size != after.size ||
         before.modifiedNs != after.modifiedNs || before.changedNs != after.changedNs;
}

// Returns the message for a command whose end shows plainly that it failed,
// or "" when its end tells nothing: other exit statuses are the command's
// own business, and some converters end with 1 by design. `input` is the
// input file, `display` the command line as shown.
std::string commandFailure(const CommandEnd& end, const std::string& input,
                           const std::string& display) {
  if (end.signal != 0) {
    return "error: command killed by signal " + signalName(end.signal) + ": " +
           escapeControlBytes(input);
  }
  if (const int fatal = fatalSignalOfShellStatus(end.exitStatus); fatal != 0) {
    return "error: command killed by signal " + signalName(fatal) + " (shell status " +
           std::to_string(end.exitStatus) + "): " + escapeControlBytes(input);
  }
  if (end.exitStatus == 127) return "error: command not found (shell status 127): " + display;
  if (end.exitStatus == 126) {
    return "error: command cannot be executed (shell status 126): " + display;
  }
  return "";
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

bool BatchJob::wouldTakeAsInput(const std::string& path) const {
  if (!acceptsFile(path)) return false;
  // Folders still missing would be made inside the nearest one that exists.
  std::string folder = folderOf(path);
  while (!platform::fileState(folder).exists) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "." || folder == "/") return false;
    folder = folderOf(folder);
  }
  // Up through the real parents, as the walk goes down through real folders.
  const platform::FileState input = platform::fileState(inputFolder);
  const platform::FileState output = platform::fileState(outputFolder);
  platform::FileState here = platform::fileState(folder);
  bool insideOutput = false;
  for (int depth = 0; depth < 4096; ++depth) {
    if (platform::sameObject(here, output)) insideOutput = true;
    if (platform::sameObject(here, input)) return !insideOutput;
    folder += "/..";
    const platform::FileState parent = platform::fileState(folder);
    if (!parent.exists || platform::sameObject(parent, here)) return false;  // the root
    here = parent;
  }
  return false;
}

bool BatchJob::processFolder(const std::string& in, const std::string& out) {
  std::vector<FolderEntry> files;
  std::vector<FolderEntry> folders;
  std::string unreadable;
  listFolder(files, folders, in, true, true, &unreadable);
  if (!unreadable.empty()) {
    logError("warning: cannot read folder " + escapeControlBytes(in) + ": " + unreadable);
    if (!simulate) ++errorCount;
  }

  const bool expectsOutput = commandTemplate.contains("{OUTPUT.PATH");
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
    // Only a path the template names whole is known to be written; the
    // first input in the walk keeps it, whatever its command does.
    if (expectsOutput) {
      const auto [owner, first] = inputOfOutput_.try_emplace(output, file.path);
      if (!first) {
        logError("warning: output file " + escapeControlBytes(output) +
                 " is already the output of " + escapeControlBytes(owner->second) +
                 ", skipped: " + escapeControlBytes(file.path));
        if (!simulate) ++errorCount;
        continue;
      }
    }
    // The log is written all along the run: a command must not write it.
    if (expectsOutput && namesTheLog(output)) {
      logError("error: output file " + escapeControlBytes(output) +
               " is the log file, skipped: " + escapeControlBytes(file.path));
      if (!simulate) ++errorCount;
      continue;
    }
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
  CommandEnd end;
  if (!runner.run(command.script, command.environment, end)) {
    logError("error: cannot start command: " + runner.errorText());
    ++errorCount;
    return;
  }
  if (const std::string failure = commandFailure(end, input, command.display); !failure.empty()) {
    logError(failure);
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

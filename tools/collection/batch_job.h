// One batchmill run: the folders, the filters, the command template, the
// counters, and the walk that runs the command for every matching file of
// the input tree while it mirrors the tree into the output folder.
#ifndef TOOLS_COLLECTION_BATCH_JOB_H_
#define TOOLS_COLLECTION_BATCH_JOB_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/collection/command_runner.h"
#include "tools/collection/command_template.h"

struct BatchJob {
  // Splits `text` at any of ",;: " and TAB and keeps each piece, with a '.'
  // put in front when it has none. An empty text keeps every file. Always
  // returns true.
  bool setInputExtensions(std::string_view text);

  // Keeps `text` as the output files' extension, with a '.' put in front of
  // a non-empty text that has none. The caller refuses a text holding '/'
  // and the texts "." and "..".
  void setOutputExtension(std::string_view text);

  // Returns whether the file `path` passes the extension filter: always
  // when no extensions are set, else when its extension equals one of them
  // without regard to ASCII case.
  bool acceptsFile(std::string_view path) const;

  // Returns whether the walk of the input tree would take a file at `path`
  // as an input, whether or not one is there yet: the extension filter
  // accepts it, and its folder (or, while that is missing, the nearest of
  // its folders that exists) lies inside `inputFolder`, but not inside an
  // output root that lies there, which is never walked.
  bool wouldTakeAsInput(const std::string& path) const;

  // Returns whether the run must stop: an abort signal arrived or a command
  // line was found invalid.
  bool stopRequested() const { return aborted || abortRequested(); }

  // Runs the command for every matching file of the folder `in`, in listing
  // order, then walks its sub-folders, each mirrored as the folder of the
  // same name in `out`. A folder of `out` is made only before the first
  // command that runs for it. The output root (`outputFolder`) is never
  // walked when it lies inside the input tree. Prints each command line on
  // standard error (on standard output only, and runs nothing, when
  // simulating) and counts the results; see batchmill.h for the messages.
  // A folder that cannot be listed, a file whose output path an earlier
  // file of this run was given, and one whose output path is the log file's,
  // are reported and, unless simulating, counted as errors; no command runs
  // for such a file.
  //
  // Returns false when the run was stopped: by an abort signal, or by a
  // template with a leftover placeholder, which stops it at the first
  // matching file.
  bool processFolder(const std::string& in, const std::string& out);

  std::string inputFolder;
  std::string outputFolder;
  std::vector<std::string> inputExtensions;  // each with its '.'; empty: every file
  std::string outputExtension;  // with its '.'; empty: the output keeps the input's name
  bool simulate = false;
  CommandTemplate commandTemplate;
  CommandRunner runner;

  int64_t matchedCount = 0;  // files whose command line was built
  // Files whose command was not run, not started, plainly failed or left no
  // output, and folders that could not be listed.
  int64_t errorCount = 0;
  int64_t createdCount = 0;  // commands counted as successful
  bool aborted = false;      // a command line was invalid

 private:
  // Runs the command for the input file `input`, whose output file
  // `output` lies in the folder `out`, and counts the result. Makes `out`
  // first unless `outFolderMade` says it was made.
  void runCommand(const std::string& input, const std::string& output, const std::string& out,
                  bool& outFolderMade, const ExpandedCommand& command);

  // Each output path given to an input in this run, with that input.
  std::unordered_map<std::string, std::string> inputOfOutput_;
};

// Writes `text` and a line end on standard error and into the log, when a
// log file is set.
void logError(const std::string& text);

#endif  // TOOLS_COLLECTION_BATCH_JOB_H_

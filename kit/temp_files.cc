/*
 * Finds the temporary folder from $TMPDIR and creates new files there, or in any folder, under
 * free numbered names. uniqueFileName takes each number from the file-static counter
 * lastNameNumber, which is seeded once from the clock and the process id. It asks
 * platform::createNewFile to create each candidate until one is created, creation fails, or
 * kNameTries numbers have been taken. The remaining functions fix the prefix, folder and
 * extension.
 */
#include "kit/temp_files.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "kit/paths.h"
#include "kit/platform.h"

namespace {

// The number of the last name tried; -1 before the first.
int64_t lastNameNumber = -1;

// This bounds how many taken names one call passes over before it returns "".
constexpr int kNameTries = 10000;

void seedNameNumber() {
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  std::srand(static_cast<unsigned>(static_cast<uint64_t>(ticks) ^
                                   static_cast<uint64_t>(platform::processId())));
  // The result is 0..99998, and the first name tried is one higher.
  lastNameNumber = std::rand() % 99999;
}

}  // namespace

std::string tempFolder() {
  // A relative $TMPDIR would make the current folder the temp folder.
  std::string folder = platform::environment("TMPDIR").value_or("");
  // An empty or relative $TMPDIR falls back to /tmp.
  if (!isAbsolutePath(folder)) folder = "/tmp";
  addTrailingSeparator(folder);
  return fullLongPath(folder);
}

std::string tempFilePath(const std::string& name) {
  return name.empty() ? tempFolder() : combinePath(tempFolder(), name);
}

std::string uniqueFileName(const std::string& prefix, const std::string& folder,
                           const std::string& extension) {
  const std::string ending = extension.empty() ? ".mid" : extension;
  for (int tries = 0; tries < kNameTries; ++tries) {
    // Seeding happens only on the first use. After that the counter only rises, across all
    // prefixes and folders.
    if (lastNameNumber < 0) seedNameNumber();
    ++lastNameNumber;
    const std::string candidate =
        combinePath(folder, prefix + std::to_string(lastNameNumber) + ending);
    switch (platform::createNewFile(candidate)) {
      case platform::NewFileResult::kCreated:
        return candidate;
      case platform::NewFileResult::kExists:
        break;
      // Another number cannot help when the folder is missing or not writable, so the call gives
      // up at once.
      case platform::NewFileResult::kFailed:
        return "";
    }
  }
  return "";
}

std::string uniqueNewFileName(const std::string& folder, const std::string& extension) {
  return uniqueFileName("new", folder, extension);
}

std::string uniqueTempMidiFile() { return uniqueNewFileName(tempFolder(), ".mid"); }

std::string tempMidiFileName() { return uniqueTempMidiFile(); }

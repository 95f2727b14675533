/*
 * Finds and reads the lyrics file beside a song. Each companion extension is tried in turn, first
 * as the exact path and then by a case-insensitive search of the song's folder, whose listing is
 * made once and reused; the first hit is read with readLrcFile.
 */
#include "tools/lyrics/companion_lyrics.h"

#include <optional>
#include <vector>

#include "kit/files.h"
#include "kit/folder_listing.h"
#include "kit/paths.h"
#include "kit/strings.h"
#include "kit/text_message.h"
#include "tools/lyrics/lrc_text.h"

namespace {

constexpr const char* kCompanionExtensions[] = {".lrc", ".lrc.txt", ".lyric"};

// The regular files of one folder, listed at most once per lookup.
class FolderFiles {
 public:
  explicit FolderFiles(std::string folder) : folder_(std::move(folder)) {}

  // Returns the path of the lowest file name (in byte order) that equals
  // `name` without ASCII case, or "" when there is none.
  std::string findNoCase(std::string_view name) {
    if (!files_) {
      files_.emplace();
      std::vector<FolderEntry> folders;
      listFolder(*files_, folders, folder_, true, false);
    }
    std::string found;
    std::string foundName;
    for (const FolderEntry& entry : *files_) {
      const std::string entryName = fileNamePart(entry.path);
      // Keeping the lowest name in byte order makes the pick among names differing only in case
      // independent of listing order.
      if (equalsNoCase(entryName, name) && (found.empty() || entryName < foundName)) {
        found = entry.path;
        foundName = entryName;
      }
    }
    return found;
  }

 private:
  std::string folder_;
  std::optional<std::vector<FolderEntry>> files_;
};

}  // namespace

std::string replaceExtension(std::string_view path, std::string_view extension) {
  if (path.empty()) return {};
  // Only '/' separates folders, and a dot counts only inside the name and not as its first byte:
  // "a.b/song" becomes "a.b/song.lrc" and "dir/.x" becomes "dir/.x.lrc".
  const size_t nameStart = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  std::string result(path);
  if (dot != std::string_view::npos && dot > nameStart) result.resize(dot);
  result += extension;
  return result;
}

bool findCompanionLyrics(const std::string& songPath, LyricElementList& list,
                         std::string& errorText, bool* found) {
  list.clear();
  if (found != nullptr) *found = false;
  if (songPath.empty()) return false;
  FolderFiles folder(directoryPart(songPath));
  for (const char* extension : kCompanionExtensions) {
    std::string candidate = replaceExtension(songPath, extension);
    if (!fileExists(candidate)) candidate = folder.findNoCase(fileNamePart(candidate));
    if (!candidate.empty()) {
      // `*found` is set before reading, so it stays true when the file exists but fails to read.
      if (found != nullptr) *found = true;
      return readLrcFile(candidate, list, errorText);
    }
  }
  errorText = TextMessage("no lrc lyrics file for song found", kLyricsDomain).textWithSuffix(": ") +
              replaceExtension(songPath, ".lrc");
  return false;
}

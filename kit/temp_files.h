// The system temporary folder and new files there (or anywhere) under names
// that were not in use, for example new4711.mid.
#ifndef KIT_TEMP_FILES_H_
#define KIT_TEMP_FILES_H_

#include <string>

// Returns the temporary folder with a trailing '/': $TMPDIR when it names an
// absolute path, else "/tmp", in its full form (fullLongPath).
std::string tempFolder();

// Returns `name` in the temporary folder; the folder itself for an empty name.
std::string tempFilePath(const std::string& name);

// Creates a new empty file (mode 0600) named `folder` combined with `prefix`,
// a decimal number and `extension` (".mid" when empty), and returns its path.
// The number comes from one process-wide counter that starts at a random
// value and goes up by one for every name tried, so the names of one process
// are consecutive while they are free. A name that is taken by anything (a
// file, a folder, a dangling symbolic link) is passed over, and the file is
// created exclusively, so no other process can slip in a file or a link of
// that name. The caller may open the returned file and write it.
//
// Returns "" when no file could be created: after 10000 taken names, or at
// once when the folder is missing or not writable.
std::string uniqueFileName(const std::string& prefix, const std::string& folder,
                           const std::string& extension);

// uniqueFileName with the prefix "new".
std::string uniqueNewFileName(const std::string& folder, const std::string& extension);

// uniqueNewFileName(tempFolder(), ".mid"): a new empty MIDI file to write.
std::string uniqueTempMidiFile();
std::string tempMidiFileName();

#endif  // KIT_TEMP_FILES_H_

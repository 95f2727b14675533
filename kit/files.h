// Whole-file helpers: the test for an existing regular file, deletion of a
// file that may be there, reading a text file as lines, and writing a text to
// a file in one piece.
#ifndef KIT_FILES_H_
#define KIT_FILES_H_

#include <cstdio>
#include <string>
#include <vector>

// Returns whether `path` names an existing regular file (also through a
// symbolic link); false for an empty path, a folder or a FIFO.
bool fileExists(const std::string& path);
// The same for a zero-terminated path; false for null.
bool fileExistsCstr(const char* path);

// Deletes the regular file `path` when there is one. Returns true when no
// regular file of that name remains: also for null, an empty path, a missing
// file and anything that is not a regular file (a folder is left alone).
bool deleteFileIfPresent(const char* path);
// The same for a string, except that an empty string gives false.
bool deleteFileIfPresentStr(const std::string& path);

// Reads the regular file `fileName` into `lines`, one string per line without
// its line end: LF separates lines, and one CR right before an LF is dropped
// with it, so LF and CR LF files read alike; any other CR stays. The last
// line counts without a final LF; a file ending in LF has no empty last line;
// an empty file gives no lines. Every other byte arrives unchanged.
//
// Returns true and empties `errorText` on success. On failure `lines` is
// empty and `errorText` says why: "filename is empty", or "error opening
// file" (missing, unreadable, or not a regular file, such as a folder or a
// FIFO), or "error reading file"; a non-null `reason` then holds the
// system's reason ("Permission denied", "not a regular file").
bool readTextLines(std::vector<std::string>& lines, const std::string& fileName,
                   std::string& errorText, std::string* reason = nullptr);

// Reads the next line of `file` into `line`, with its LF when it has one.
// Returns false, with `line` empty, when the file is at its end (or a read
// fails) before any byte of a line; a last line without LF counts. Reads each
// byte once, however long the line.
bool readLineChunked(std::FILE* file, std::string& line);

// Writes `text` to `fileName`, replacing what was there; an empty text leaves
// an empty file. Returns false for an empty name and when opening, writing or
// closing fails.
bool writeTextFile(const std::string& text, const std::string& fileName);

#endif  // KIT_FILES_H_

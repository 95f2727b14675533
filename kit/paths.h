// Free functions on path strings: the separator, the absolute test, joining,
// the parts of a path, the user's Documents folder, the absolute form of a
// path, the folder test, folder creation and the quoting of a command-line
// argument. '/' is the only separator; '\\' and ':' are ordinary name bytes,
// so no path is ever converted from one separator to another.
#ifndef KIT_PATHS_H_
#define KIT_PATHS_H_

#include <string>
#include <string_view>

// Returns "/".
std::string pathSeparator();

// Returns whether `path` begins with '/'.
bool isAbsolutePath(std::string_view path);

// Returns `name` inside `folder`: the name itself when the folder is empty or
// the name is absolute; else the folder, a '/' unless it ends in one, and the
// name. An empty name gives the folder with a trailing '/'.
std::string combinePath(std::string_view folder, std::string_view name);

// Appends '/' to a non-empty path that does not end in one.
void addTrailingSeparator(std::string& path);

// Removes one trailing '/', except from the root "/" itself.
void stripTrailingSeparator(std::string& path);

// Returns the text after the last '/': the whole path when it holds none, ""
// when it ends in '/'.
std::string fileNamePart(std::string_view path);

// Returns the file name's extension from its last '.', dot included
// ("song.mid" gives ".mid", "name." gives "."); "" when the name holds no dot.
std::string extensionPart(std::string_view path);

// Returns the path without its file name, its trailing '/' kept ("/a/b.mid"
// gives "/a/"); "" for a bare file name.
std::string directoryPart(std::string_view path);

// Returns `text` without the extension of its last component; a '.' in a
// folder name is left alone ("a.b/c" stays whole).
std::string stripExtension(std::string_view text);

// Returns the file name without folder and extension.
std::string nameWithoutExtension(std::string_view path);

// Returns the user's Documents folder ($XDG_DOCUMENTS_DIR, else
// $HOME/Documents) in absolute form with a trailing '/', or "" when the
// environment names none. The folder need not exist.
std::string documentsFolder();

// Returns the documents folder for an empty `name`, else `name` inside it
// (just `name` when there is no documents folder).
std::string documentsPath(std::string_view name);
std::string getDocumentsPath(std::string_view name);

// Returns the absolute form of `path`, worked out from the text alone: a
// relative path is put after the current folder, "//" and "." are dropped,
// ".." removes the folder before it but never climbs above "/", and a
// trailing '/' is kept. Neither existence nor symbolic links are looked at.
// "" gives ""; a relative path stays as it is when the current folder is
// unknown.
std::string fullLongPath(std::string_view path);

// Returns whether `path` names an existing folder (a trailing '/' allowed).
bool isFolder(std::string_view path);

// Creates the folder `path` together with every missing parent. Returns
// whether it exists afterwards; stops at the first level it cannot create.
bool createFolderPath(std::string_view path);

// Returns `argument` in a form that /bin/sh reads back as exactly its bytes:
// unchanged when it is not empty and holds only [A-Za-z0-9_%+,./:=@-], else
// between double quotes with '$', '`', '"' and '\\' escaped by a backslash.
std::string quoteArgument(std::string_view argument);

#endif  // KIT_PATHS_H_

// The companion lyrics file of a song: an LRC file lying beside a MIDI file
// under the song's name with the extension ".lrc", ".lrc.txt" or ".lyric",
// read when the MIDI file itself holds no lyrics.
#ifndef TOOLS_LYRICS_COMPANION_LYRICS_H_
#define TOOLS_LYRICS_COMPANION_LYRICS_H_

#include <string>
#include <string_view>

#include "tools/lyrics/lyric_element.h"

// Returns `path` with the extension of its file name replaced by
// `extension` ("a/song.mid" and ".lrc" give "a/song.lrc"). Only the file
// name is looked at: a '.' in a folder name, or one that begins the file
// name (".song"), is no extension, and the extension is then appended.
// An empty path gives "".
std::string replaceExtension(std::string_view path, std::string_view extension);

// Finds the companion lyrics file of `songPath` and reads it into `list`
// (readLrcFile of tools/lyrics/lrc_text.h, whose result is the result). The
// candidates are the song's path with ".lrc", ".lrc.txt" and ".lyric", in
// this order; for each, a regular file of exactly that name is taken first,
// else one in the same folder whose name differs only in ASCII case (the
// lowest such name in byte order), so "Song.MID" finds "song.LRC".
//
// `list` is emptied first. Returns false without a message for an empty
// path, and with "no lrc lyrics file for song found: <song>.lrc" in
// `errorText` when no candidate exists. A non-null `found` tells whether a
// candidate existed, so that a caller can tell an unreadable companion
// file from none.
bool findCompanionLyrics(const std::string& songPath, LyricElementList& list,
                         std::string& errorText, bool* found = nullptr);

#endif  // TOOLS_LYRICS_COMPANION_LYRICS_H_

/*
 * Tests tonebake end to end through runProgram, which captures the status and both output streams
 * of tonebakeEntry. Written MIDI files are turned back into text with tonelogEntry and compared as
 * named lists. Several tests call readNoteList directly, into an EventInfoList or PackedTracks,
 * sometimes with a piece size. They compare the results through note_list_test::describe, so
 * packed writing and piecewise reading are checked against reading the whole list.
 */
#include "tools/notelist/tonebake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/midi_write.h"
#include "midi/packed_tracks.h"
#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/notelist/note_list_reader.h"
#include "tools/notelist/note_list_test_util.h"
#include "tools/notelist/tonelog.h"

namespace {

using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::writeFileText;

const char kVersion[] = "tonebake v2.6 (Mar 24 2025)\n";
const char kUsage[] = "usage: tonebake textfile midifile\n";

const char kSmallList[] =
    "Cmd\tUnit\tAt\tTrack\tChannel\tParams\n"
    "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\n"
    "Note\t0\t0ms\tT1\tC1\t96units\t500ms\tc5\tVel100\tOffvel0\n";

class TonebakeTest : public testing_support::TempFolderTest {
 protected:
  // Puts the program name in front as argv[0], so the callers pass only the real arguments.
  testing_support::ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "tonebake");
    return runProgram(tonebakeEntry, args);
  }

  // The note list of the MIDI file `midi`, in the named form.
  std::string listOf(const std::string& midi) {
    // With -noheader the column title line is left out, so the text starts with the Header event.
    return runProgram(tonelogEntry, {"tonelog", "-noheader", midi}).out;
  }
};

TEST_F(TonebakeTest, VersionUsageAndOptions) {
  // With no arguments the version line comes twice on standard output, once from tonebakeEntry and
  // once from tonebakeMain, followed by the usage text.
  auto bare = run({});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, std::string(kVersion) + kVersion + kUsage);

  writeFileText(path("song.txt"), kSmallList);
  // -version writes to standard error, and the unknown -q is reported but not fatal. With no
  // output named, the run writes song.mid beside the input.
  auto versioned = run({"-version", "-q", path("song.txt")});
  EXPECT_EQ(versioned.status, 0);
  EXPECT_EQ(versioned.out, "");
  EXPECT_EQ(versioned.err, std::string(kVersion) + "invalid option -q\n");
  // The round trip adds a track end at unit 96, where the list's only note of 96 units ends.
  EXPECT_EQ(listOf(path("song.mid")),
            "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\n"
            "Note\t0\t0ms\tT1\tC1\t96units\t500ms\tc5\tVel100\tOffvel0\n"
            "EndTrk\t96\t500ms\tT1\tC0\n");
}

TEST_F(TonebakeTest, NamesTheOutputAfterTheInputWithOnlyItsExtensionReplaced) {
  EXPECT_EQ(defaultMidiName("song.txt"), "song.mid");
  EXPECT_EQ(defaultMidiName("notes.old.txt"), "notes.old.mid");
  EXPECT_EQ(defaultMidiName("dir.v2/notes"), "dir.v2/notes.mid");
  EXPECT_EQ(defaultMidiName("dir/.notes"), "dir/.notes.mid");
  EXPECT_EQ(defaultMidiName("notes."), "notes.mid");

  // The file list.v2 loses only its extension, while the dot in folder.d is left alone. The input
  // file itself is never changed.
  writeFileText(path("list.v2"), kSmallList);
  std::filesystem::create_directory(path("folder.d"));
  writeFileText(path("folder.d/notes"), kSmallList);
  EXPECT_EQ(run({path("list.v2")}).status, 0);
  EXPECT_EQ(run({path("folder.d/notes")}).status, 0);
  EXPECT_TRUE(pathExists(path("list.mid")));
  EXPECT_TRUE(pathExists(path("folder.d/notes.mid")));
  EXPECT_EQ(readFileText(path("folder.d/notes")), kSmallList);
}

TEST_F(TonebakeTest, RefusesToWriteOverItsInput) {
  // The default output name of song.mid is song.mid itself, so the same-file check must stop the
  // run and leave the list intact.
  writeFileText(path("song.mid"), kSmallList);
  auto result = run({path("song.mid")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: output file " + path("song.mid") + " is the input file\n");
  EXPECT_EQ(readFileText(path("song.mid")), kSmallList);
}

// Lines with a known type word but fields that do not fit go to standard output as "invalid line".
// Unknown words and indented lines go to standard error. The CR LF header, blank lines and both
// column title lines are skipped silently, and the final line without a line end is still read.
TEST_F(TonebakeTest, ReportsLinesItCannotUseAndGoesOn) {
  writeFileText(path("song.txt"),
                "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\r\n"
                "Cmd\tUnit\tAt\tTrack\tChannel\tParams\n"
                "\n"
                "Nonsense here\n"
                "Z 0 0 1 0\n"
                "Control\t0\t0ms\tT1\tC1\tC7\tV128\n"
                "C\t0\t0\t1\t1\t7\t300\n"
                "Note\t0\tT1\tC1\t96units\tc5\tVel100\tOffvel0\n"
                "R\t0\t0\t1\t0\t241\n"
                "   N\t0\t0\t1\t1\t96\t500\t60\t100\t0\n"
                "N\t0\t0\t1\t1\t96\t500\t60\t100\t0\n"
                "cmd again\n"
                "Program\t0\t0ms\tT1\tC1\tGrandPno");  // no line end
  auto result = run({path("song.txt"), path("out.mid")});
  EXPECT_EQ(result.status, 0);
  // The quoted lines show their TABs escaped, as every control byte.
  EXPECT_EQ(result.out,
            "invalid line: Control\\t0\\t0ms\\tT1\\tC1\\tC7\\tV128\n"
            "invalid line: C\\t0\\t0\\t1\\t1\\t7\\t300\n"
            "invalid line: Note\\t0\\tT1\\tC1\\t96units\\tc5\\tVel100\\tOffvel0\n"
            "invalid line: R\\t0\\t0\\t1\\t0\\t241\n");
  EXPECT_EQ(result.err,
            "not used: Nonsense here\n"
            "line Z 0 0 1 0 not recognized\n"
            "line    N\\t0\\t0\\t1\\t1\\t96\\t500\\t60\\t100\\t0 not recognized\n");
  // Of all the note and program lines, only the unindented N line and the final Program line
  // survive into the file.
  EXPECT_EQ(listOf(path("out.mid")),
            "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\n"
            "Note\t0\t0ms\tT1\tC1\t96units\t500ms\tc5\tVel100\tOffvel0\n"
            "Program\t0\t0ms\tT1\tC1\tGrandPno\n"
            "EndTrk\t96\t500ms\tT1\tC0\n");
}

// Each " 41" adds one data byte, so 5000 of them plus the closing F7 make the 5001 bytes checked
// below.
TEST_F(TonebakeTest, ReadsLinesOfAnyLength) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += " 41";
  writeFileText(path("long.txt"), std::string("Header\t0\t0ms\tT0\tC0\tVer0\t96units\t1tracks\n") +
                                      "Sysex\t0\t0ms\tT1\tC0\t" + bytes + " F7\n");
  EventInfoList list;
  ASSERT_TRUE(readNoteList(path("long.txt"), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(static_cast<const SysexInfo&>(*list[1]).data.size(), 5001u);
  ASSERT_EQ(run({path("long.txt")}).status, 0);
  EXPECT_GT(readFileText(path("long.mid")).size(), 5001u);
}

// tonebake keeps the events packed per track: every kind of line, tracks
// out of order, a track end before the track's last event, events of one
// unit in several tracks, notes without start or end, and a second header
// line give the file that the whole list gives, in every format.
TEST_F(TonebakeTest, PackedTracksGiveTheFileOfTheWholeList) {
  // The lines are in letter form, with tracks in mixed order, track ends before later events of
  // the same track, notes without a start or an end, and events sharing a unit across tracks.
  const std::string lines =
      "t\t0\t0\t3\t0\tLyric\tla la\n"
      "T\t0\t0\t1\t0\t150.0 400000\n"
      "N\t0\t0\t2\t1 96 0 60 100 -1\n"
      "N\t0\t0\t3\t10 48 0 36 90 10\n"
      "E\t10\t0\t2\t0\n"
      "C\t5\t0\t2\t2 7 99\n"
      "N\t20\t0\t2\t1 0 0 60 -1 33\n"
      "P\t30\t0\t4\t16 5\n"
      "p\t30\t0\t4\t16 -8192\n"
      "a\t31\t0\t4\t16 77\n"
      "A\t32\t0\t4\t16 49 3\n"
      "t\t33\t0\t4\t0\tText\t\n"
      "x\t34\t0\t1\t0 126 127 9 1 247\n"
      "M\t35\t0\t1\t0 META127 1 2\n"
      "k\t36\t0\t1\t0 -3 1\n"
      "B\t37\t0\t1\t0 3 4 24 8\n"
      "R\t38\t0\t5\t0 248\n"
      "N\t40\t0\t3\t1 5 0 64 1 0\n"
      "N\t45\t0\t6\t1 0 0 64 -1 0\n"
      "E\t50\t0\t3\t0\n";
  // The same text is read twice: once into an EventInfoList written by writeEventList, once into
  // PackedTracks. The two written files must match byte for byte.
  auto fileOf = [&](const std::string& text) {
    writeFileText(path("list.txt"), text);
    EventInfoList list;
    EXPECT_TRUE(readNoteList(path("list.txt"), list));
    EXPECT_TRUE(writeEventList(path("list.mid"), list));
    PackedTracks tracks;
    EXPECT_TRUE(readNoteList(path("list.txt"), tracks));
    EXPECT_TRUE(tracks.write(path("packed.mid")));
    EXPECT_EQ(readFileText(path("packed.mid")), readFileText(path("list.mid")));
    return readFileText(path("packed.mid"));
  };
  for (const char* format : {"0", "1", "2"}) {
    SCOPED_TRACE(format);
    // The later header line is the one that counts.
    const std::string other = std::string(format) == "0" ? "1" : "0";
    const std::string file = fileOf("H\t0\t0\t0\t0 " + other + " 96 1\n" + lines +
                                    "H\t0\t0\t0\t0 " + format + " 240 1\n");
    // Format, track count (one chunk for format 0, else the highest track)
    // and division of the later header.
    const char trackCount = *format == '0' ? 1 : 6;
    // Bytes 8 to 13 follow the "MThd" tag and chunk length: format, track count and division, each
    // 16 bits big-endian. A division of 240 fits in the low byte.
    EXPECT_EQ(file.substr(8, 6), std::string({0, static_cast<char>(*format - '0'), 0, trackCount, 0,
                                              static_cast<char>(240)}));
  }
}

// A list without a header is named as the culprit, not the MIDI file that
// was never written.
TEST_F(TonebakeTest, WritesNoFileWithoutAHeaderOrAfterABadTypeWord) {
  const std::string noHeader = "error: no header event in " + path("bad.txt") + "\n";
  struct Case {
    const char* list;
    std::string err;
  };
  // A column title line, an empty file, a named header missing its At column, and letter lines
  // without H all leave no header. In the last two cases a bad text or META type word fails the
  // read, and only that message appears.
  const Case cases[] = {
      {"Cmd\tUnit\tAt\tTrack\tChannel\tParams\n", noHeader},
      {"", noHeader},
      {"Header\t0\tT0\tC0\tVer1\t96units\t1tracks\nNote\t0\tT1\tC1\t96units\tc5\tVel1\tOffvel0\n",
       noHeader},
      {"E 0 0 1 0\n", noHeader},
      {"H 0 0 0 0 1 96 1\nt 0 0 1 0 Bogus hello\nE 0 0 1 0\n", "invalid text type: Bogus\n"},
      {"H 0 0 0 0 1 96 1\nMeta\t0\t0ms\tT1\tC0\tMETA300\t 01\n", "invalid META type: META300\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    writeFileText(path("bad.txt"), c.list);
    auto result = run({path("bad.txt")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    // No bad.mid may appear, whether the header check or the reader stopped the run.
    EXPECT_FALSE(pathExists(path("bad.mid")));
  }
}

// Editors may save a list with a UTF-8 byte order mark before its first line.
TEST_F(TonebakeTest, SkipsAByteOrderMarkBeforeTheFirstLine) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string header = "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\n";
  const std::string note = "Note\t0\t0ms\tT1\tC1\t96units\t500ms\tc5\tVel100\tOffvel0\n";
  const std::string lists[] = {bom + kSmallList, bom + header + note,
                               bom + "H 0 0 0 0 1 96 1\n" + note};
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    writeFileText(path("bom.txt"), list);
    auto result = run({path("bom.txt")});
    EXPECT_EQ(result.status, 0);
    // Nothing at all may be printed, so the mark is neither reported nor taken as part of an
    // unknown line.
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(listOf(path("bom.mid")), header + note + "EndTrk\t96\t500ms\tT1\tC0\n");
  }
}

// Lines and their CR LF ends split anywhere between the reader's pieces of
// the file read exactly as when one piece holds them all.
TEST_F(TonebakeTest, ReadsLinesAcrossThePiecesOfTheFile) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += " 41";
  writeFileText(path("pieces.txt"),
                "\xEF\xBB\xBFHeader\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\r\n"
                "t 0 0 1 0 Lyric\tfirst\r\n"
                "Sysex\t0\t0ms\tT1\tC0\t" +
                    bytes +
                    " F7\r\n"
                    "Text\t0\t0ms\tT1\tC0\tLyric\tsecond\r\n"
                    "\r\n"
                    "Note\t0\t0ms\tT1\tC1\t96units\t500ms\tc5\tVel100\tOffvel0\r\n"
                    "t 0 0 1 0 Lyric\tlast");
  EventInfoList whole;
  ASSERT_TRUE(readNoteList(path("pieces.txt"), whole));
  const std::string expected = note_list_test::describe(whole);
  ASSERT_EQ(whole.size(), 6u) << expected;
  EXPECT_EQ(expected.find("~013"), std::string::npos) << expected;
  // Piece sizes from 1 upward cut the mark, the CR LF pairs and the sysex line at many points.
  // Every size must give the same description as reading the whole file.
  for (size_t piece : {1, 2, 3, 4, 5, 7, 11, 16, 29, 64, 100, 333}) {
    SCOPED_TRACE(piece);
    EventInfoList list;
    ASSERT_TRUE(readNoteList(path("pieces.txt"), list, piece));
    EXPECT_EQ(note_list_test::describe(list), expected);
  }
}

// A list of several hundred kilobytes is read in small pieces first and in
// whole ones later: it gives the events that small pieces throughout give.
TEST_F(TonebakeTest, ReadsALongListAsInSmallPieces) {
  std::string text = "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\n";
  // The Lyric texts cycle through lengths 0 to 299, so lines of many sizes cross the piece borders
  // of a file of more than 400 KiB.
  for (int i = 0; text.size() < 400 * 1024; ++i) {
    text += "Text\t" + std::to_string(i) + "\t0ms\tT1\tC0\tLyric\t" +
            std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26)) + "\n";
  }
  writeFileText(path("long.txt"), text);
  EventInfoList whole;
  ASSERT_TRUE(readNoteList(path("long.txt"), whole));
  EXPECT_GT(whole.size(), 2000u);
  EventInfoList pieces;
  ASSERT_TRUE(readNoteList(path("long.txt"), pieces, 333));
  EXPECT_EQ(note_list_test::describe(whole), note_list_test::describe(pieces));
}

// A missing file is reported with the system's reason after its path. A folder given as input also
// fails, and its message starts with the folder's path.
TEST_F(TonebakeTest, ReportsAnInputItCannotOpen) {
  auto result = run({path("missing.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, path("missing.txt") + ": No such file or directory\n");
  auto directory = run({folder(), path("x.mid")});
  EXPECT_EQ(directory.status, 1);
  EXPECT_TRUE(directory.err.starts_with(folder() + ": ")) << directory.err;
}

// A full disk while the list or the MIDI file is written keeps the file of
// that name as it was; a run with room replaces it.
TEST_F(TonebakeTest, AFailedWriteKeepsTheOldOutputOfBothPrograms) {
  // Builds the rich fixture and its list with tonelog, so each program below has a valid input of
  // its own.
  const std::string song = path("rich.mid");
  testing_support::writeFileBytes(song, note_list_test::richSong());
  ASSERT_EQ(runProgram(tonelogEntry, {"tonelog", song, path("rich.txt")}).status, 0);
  struct Case {
    const char* name;
    testing_support::ProgramEntry entry;
    std::string input;
  };
  const Case cases[] = {{"tonelog", tonelogEntry, song},
                        {"tonebake", tonebakeEntry, path("rich.txt")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = path(std::string("out-") + c.name);
    const std::string oldText = "the old output, which must survive";
    writeFileText(output, oldText);
    auto runIt = [&] { return runProgram(c.entry, {c.name, c.input, output}).status; };
    // The limited child run must fail with status 1 and leave the old text in place. The unlimited
    // run then succeeds and replaces it with a file of more than 200 bytes.
    EXPECT_EQ(testing_support::runInChildProcess(runIt, 200), 1);
    EXPECT_EQ(readFileText(output), oldText);
    EXPECT_EQ(testing_support::runInChildProcess(runIt), 0);
    EXPECT_GT(readFileText(output).size(), 200u);
  }
  // Counting the folder's entries shows that no temporary file is left behind by the failed
  // writes.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, 6);  // rich.mid, rich.txt, the two outputs, home and tmp
}

}  // namespace

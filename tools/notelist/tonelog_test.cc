/*
 * Tests tonelog's command-line entry and the note list printer it uses. TonelogTest writes the
 * rich song into a fresh folder before each test, and run() calls tonelogEntry through runProgram,
 * which gives back the status, standard output and standard error. Option output is checked
 * against golden files or against exact strings. The large-file test instead rebuilds its expected
 * list with MidiLoadEvents and MidiPrintNotes. The printer tests build events directly and compare
 * the printer's text with what std::to_string and plain concatenation give.
 */
#include "tools/notelist/tonelog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "midi/event_list.h"
#include "midi/gm_program_names.h"
#include "midi/midi_load_events.h"
#include "midi/midi_names.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/notelist/note_list_printer.h"
#include "tools/notelist/note_list_test_util.h"

namespace {

using testing_support::expectMatchesGolden;
using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::writeFileBytes;
using testing_support::writeFileText;

// The exact usage text the program prints after the version line or after an option error; the
// tests compare whole outputs, so any change to the program's usage must be made here character
// for character.
const char kUsage[] =
    "usage: tonelog [-nohead] [-val] [-ev ...][-units][-time] input.mid [output.txt]\n"
    "-noheader\tdon't print header that explains the columns\n"
    "-values\t\tprint cryptical values for easier import into programs\n"
    "-eventlist ...\tprint only events of kind listed in argument ...\n"
    "-units\tprint column with units\n"
    "-time\tprint column with milliseconds\n"
    "input.mid\tget notes sorted by start time from this midi file\n"
    "output.txt\twrite output into a text file (default: standard output)\n"
    "by default units and time columns are shown\n";
// The line printed first on a bare run, with -version, and when options come from the settings
// file.
const char kVersion[] = "tonelog v6.8 (Mar 24 2025)\n";

class TonelogTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    song_ = path("rich.mid");
    // The same bytes are later compared by size to check that a refused run left the input
    // untouched.
    writeFileBytes(song_, note_list_test::richSong());
  }

  testing_support::ProgramResult run(std::vector<std::string> args) {
    // Tests list only options and files; the program name is put in front as argv[0]. Taking the
    // arguments by value keeps the caller's vector unchanged.
    args.insert(args.begin(), "tonelog");
    return runProgram(tonelogEntry, args);
  }

  std::string song_;
};

// One golden list per switch, all of the same song.
TEST_F(TonelogTest, PrintsTheGoldenListOfEachOption) {
  struct Case {
    std::vector<std::string> options;
    const char* golden;
  };
  // Each case's options are followed by the song path. Shortened names such as "-v" and
  // "-firstprog" are accepted as the full options, so a change to option matching shows up here.
  const Case cases[] = {
      {{}, "rich.txt"},
      {{"-values"}, "rich_values.txt"},
      {{"-units"}, "rich_units.txt"},
      {{"-time", "-v"}, "rich_time_values.txt"},
      {{"-noheader"}, "rich_noheader.txt"},
      {{"-eventlist", "NPt"}, "rich_eventlist.txt"},
      {{"-firstprog", "0", "-values"}, "rich_base0_values.txt"},
  };
  for (const Case& c : cases) {
    // Names the golden file in any failure raised in this loop, so the failing case can be told
    // apart.
    SCOPED_TRACE(c.golden);
    std::vector<std::string> args = c.options;
    args.push_back(song_);
    auto result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expectMatchesGolden(result.out, std::string("tools/notelist/testdata/") + c.golden);
  }
}

TEST_F(TonelogTest, WritesTheSameListIntoANamedFile) {
  // With a named output file nothing goes to standard output; "-" and no output argument both
  // print to standard output, and all three give the same text.
  auto toFile = run({song_, path("out.txt")});
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(toFile.out, "");
  auto toStdout = run({song_, "-"});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(readFileText(path("out.txt")), toStdout.out);
  EXPECT_EQ(toStdout.out, run({song_}).out);
}

// A large file's events are made in a pool rather than on the heap: its
// list is what printing the loaded list line by line gives.
TEST_F(TonelogTest, ALargeFilePrintsItsLoadedList) {
  testing_support::Bytes notes;
  // A note-on on the second channel with no note-off, so the loader must end it at its track's
  // end.
  testing_support::Bytes held = {0x00, 0x91, 0x30, 0x50};  // held to the end of its track
  for (int i = 0; i < 40000; ++i) {
    const auto key = static_cast<uint8_t>(40 + i % 30);
    // Each repetition is a note-on and, five units later, its note-off, with keys cycling from 40
    // to 69. Every seventh one also adds a controller 7 event. That is 40000 × 8 + 5715 × 4 + 4 =
    // 342864 bytes per track of this kind.
    notes.insert(notes.end(), {0x00, 0x90, key, 0x60, 0x05, 0x80, key, 0x00});
    if (i % 7 == 0) notes.insert(notes.end(), {0x00, 0xB0, 0x07, static_cast<uint8_t>(i & 0x7F)});
  }
  held.insert(held.end(), {0x00, 0xFF, 0x2F, 0x00});
  notes.insert(notes.end(), {0x00, 0xFF, 0x2F, 0x00});
  const std::string song = path("large.mid");
  ASSERT_TRUE(writeFileBytes(song, testing_support::SmfBuilder()
                                       .header(1, 3, 96)
                                       .track(notes)
                                       .track(held)
                                       .track(notes)
                                       .bytes()));
  // Guards that the file really is large: two such tracks make it well over 256 KiB.
  ASSERT_GT(readFileText(song).size(), 256u * 1024);

  auto result = run({song});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EventInfoList list;
  ASSERT_TRUE(MidiLoadEvents::load(song, list));
  // The expected text is the header line followed by each loaded event printed in list order.
  // tonelog's default output must equal it, however its events were allocated.
  const std::string expected = testing_support::printedText([&](FILE* out) {
    MidiPrintNotes printer(out);
    printer.printHeaderLine();
    for (size_t i = 0; i < list.size(); ++i) printer.printEvent(*list[i]);
    EXPECT_TRUE(printer.finish());
  });
  EXPECT_EQ(result.out, expected);
}

TEST_F(TonelogTest, VersionUsageAndOptionErrors) {
  // A bare run and -version alone both print the version and the usage and end with status 1.
  auto bare = run({});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, std::string(kVersion) + kUsage);

  auto versionAlone = run({"-version"});
  EXPECT_EQ(versionAlone.status, 1);
  EXPECT_EQ(versionAlone.out, std::string(kVersion) + kUsage);

  // With a file, -version only adds the version line. The H filter keeps just the header line,
  // which reports format 1, 96 units and 3 tracks.
  auto versionAndList = run({"-version", "-eventlist", "H", song_});
  EXPECT_EQ(versionAndList.status, 0);
  EXPECT_EQ(versionAndList.out, std::string(kVersion) +
                                    "Cmd\tUnit\tAt\tTrack\tChannel\tParams\n"
                                    "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t3tracks\n");

  auto badOption = run({"-x", song_});
  EXPECT_EQ(badOption.status, 1);
  EXPECT_EQ(badOption.out, std::string("invalid option: -x\n") + kUsage);

  // The "=value" form is accepted, but the value must be wholly numeric. The message names the
  // option in full, then the usage follows.
  auto badNumber = run({"-firstprog=12x", song_});
  EXPECT_EQ(badNumber.status, 1);
  EXPECT_EQ(badNumber.out,
            std::string("option needs a number value: -firstprogramnumber\n") + kUsage);

  // A base other than 0 or 1 is refused after parsing, with status 1 and no usage text.
  auto baseTwo = run({"-firstprogramnumber", "2", song_});
  EXPECT_EQ(baseTwo.status, 1);
  EXPECT_EQ(baseTwo.out, "invalid firstprogramnumber: expected 0 or 1\n");
}

TEST_F(TonelogTest, TakesOptionsAndFilesFromTheSettingsFile) {
  // A settings file in the documents folder supplies the options and, through params1 and params2,
  // the input and output files of a run given no arguments.
  writeFileText(documentsFolder() + "/tonelog.ini",
                "[Settings]\nfirstprogramnumber=0\nvalues=1\neventlist=P\nparams1=" + song_ +
                    "\nparams2=" + path("listed.txt") + "\n");
  auto result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kVersion);
  // Only the version goes to standard output; the list goes to the named file. With
  // firstprogramnumber=0, program numbers print from 0, whereas the printer's own values form adds
  // one.
  EXPECT_EQ(readFileText(path("listed.txt")),
            "Cmd\tUnit\tAt\tTrack\tChannel\tParams\n"
            "P\t0\t0\t2\t1\t0\n"
            "P\t0\t0\t3\t10\t25\n");
}

TEST_F(TonelogTest, AFilterThatKeepsNothingGivesAnEmptyList) {
  // Only the three realtime lines pass the R filter, all at unit 96 and 500 ms. With -noheader, no
  // column line comes first.
  auto result = run({"-eventlist", "R", "-noheader", song_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Realtime\t96\t500ms\tT1\tC0\tF2\t300\n"
            "Realtime\t96\t500ms\tT1\tC0\tF8\n"
            "Realtime\t96\t500ms\tT1\tC0\tF3\t5\n");
  // The filter may be given twice and as "-e"; the output must then hold a Polyaftertouch line.
  auto none = run({"-eventlist", "a", "-e", "A", path("rich.mid")});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find("Polyaftertouch"), std::string::npos);
  writeFileBytes(path("empty.mid"), testing_support::SmfBuilder()
                                        .header(0, 1, 96)
                                        .track(note_list_test::meta(0, 0x2F, {}))
                                        .bytes());
  // When no event passes the filter, even the column header line is left out and the output is
  // empty.
  auto empty = run({"-eventlist", "N", path("empty.mid")});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(TonelogTest, RefusesMissingInputsAndOutputs) {
  auto missing = run({path("missing.mid")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "file " + path("missing.mid") + " not found\n");

  // A folder given as input is reported in the same words as a missing file.
  auto directory = run({folder()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "file " + folder() + " not found\n");

  auto empty = run({""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "no input filename found\n");

  // The same file named through another spelling of its path is detected and refused before
  // anything is written.
  auto same = run({song_, path("./rich.mid")});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "error: output file " + path("./rich.mid") + " is the input file\n");
  EXPECT_EQ(readFileText(song_).size(), note_list_test::richSong().size());

  auto noFolder = run({song_, path("no/such/folder.txt")});
  EXPECT_EQ(noFolder.status, 1);
  // Only the failing path followed by ": " is checked; the system's reason text is not fixed.
  EXPECT_NE(noFolder.err.find(path("no/such/folder.txt") + ": "), std::string::npos);
}

TEST_F(TonelogTest, AFailedWriteEndsWithStatusOne) {
  // Writing to /dev/full fails with ENOSPC. Systems without that device skip the test.
  if (!pathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto result = run({song_, "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: cannot write output file /dev/full: No space left on device\n");
}

TEST_F(TonelogTest, ABrokenFileEndsWithStatusOneAfterTheReadersMessage) {
  writeFileText(path("text.mid"), "no midi here");
  auto result = run({path("text.mid")});
  EXPECT_EQ(result.status, 1);
  // Only the status and the presence of some message are checked; the message itself comes from
  // the file reader.
  EXPECT_NE(result.err, "");
}

// Lines of one time share their time fields: a line whose unit or
// millisecond alone differs from the line before gets its own, in every
// form.
// A list of several hundred kilobytes goes out in blocks of growing size;
// it is the lines of its events, each printed on its own, in order.
TEST(TonelogPrinterTest, ALongListIsTheLinesOfItsEventsInOrder) {
  std::vector<TextInfo> events;
  for (uint32_t i = 0; i < 9000; ++i) {
    // Texts of length 0 to 49 spread over tracks 1 to 4, with units i and milliseconds 2i.
    // Together they pass 300 KiB, so printing crosses several output blocks.
    TextInfo& text = events.emplace_back(1, std::string(i % 50, static_cast<char>('a' + i % 26)));
    text.track = 1 + static_cast<int32_t>(i % 4);
    text.startUnit = i;
    text.startMs = i * 2;
  }
  std::string oneByOne;
  for (const TextInfo& text : events) {
    oneByOne += testing_support::printedText([&](FILE* out) {
      MidiPrintNotes printer(out);
      printer.printEvent(text);
      EXPECT_TRUE(printer.finish());
    });
  }
  const std::string whole = testing_support::printedText([&](FILE* out) {
    MidiPrintNotes printer(out);
    for (const TextInfo& text : events) printer.printEvent(text);
    EXPECT_TRUE(printer.finish());
  });
  ASSERT_GT(whole.size(), 300u * 1024);
  // Printing all events with one printer must equal the concatenation of printing each event with
  // its own printer.
  EXPECT_EQ(whole, oneByOne);
}

TEST(TonelogPrinterTest, EachLineHasTheTimeFieldsOfItsOwnTime) {
  // Pairs of {unit, ms}: a repeat, a change of the milliseconds alone, a change of the unit alone,
  // a step back, and zero. Each line must still show its own values.
  const uint32_t times[][2] = {{10, 50}, {10, 50}, {10, 51}, {11, 51}, {10, 50}, {0, 0}};
  auto print = [&](bool values, bool units, bool time) {
    return testing_support::printedText([&](FILE* out) {
      MidiPrintNotes printer(out);
      printer.values = values;
      printer.units = units;
      printer.time = time;
      for (const auto& at : times) {
        TempoInfo tempo(500000);
        tempo.track = 1;
        tempo.startUnit = at[0];
        tempo.startMs = at[1];
        printer.printEvent(tempo);
      }
      EXPECT_TRUE(printer.finish());
    });
  };
  // A tempo of 500000 microseconds per quarter is 60000000 / 500000 = 120.00 beats per minute.
  // Both the rounded and the raw value are printed.
  EXPECT_EQ(print(true, true, true),
            "T\t10\t50\t1\t0\t120.00\t500000\nT\t10\t50\t1\t0\t120."
            "00\t500000\nT\t10\t51\t1\t0\t120.00\t500000\n"
            "T\t11\t51\t1\t0\t120.00\t500000\nT\t10\t50\t1\t0\t120.00\t500000\nT\t0\t0\t1\t0\t120."
            "00\t500000\n");
  // With units off, the unit column is dropped and the millisecond column follows the letter
  // directly.
  EXPECT_EQ(
      print(true, false, true),
      "T\t50\t1\t0\t120.00\t500000\nT\t50\t1\t0\t120.00\t500000\nT\t51\t1\t0\t120.00\t500000\n"
      "T\t51\t1\t0\t120.00\t500000\nT\t50\t1\t0\t120.00\t500000\nT\t0\t1\t0\t120.00\t500000\n");
  const std::string named = print(false, true, true);
  EXPECT_NE(named.find("Tempo\t10\t51ms\tT1"), std::string::npos) << named;
  EXPECT_NE(named.find("Tempo\t11\t51ms\tT1"), std::string::npos) << named;
}

// Lines are written through fixed-size copies and a table of the numbers
// below 1000: every number, name and text of each length comes out as
// plain formatting gives it, around every length boundary.
TEST(TonelogPrinterTest, NumbersNamesAndTextsOfEveryLengthArePrintedWhole) {
  // The reference formatting that the printer's own number writing must match for every value.
  auto number = [](int64_t value) { return std::to_string(value); };
  for (const bool values : {false, true}) {
    SCOPED_TRACE(values ? "letter form" : "named form");
    std::string expected;
    const std::string printed = testing_support::printedText([&](FILE* out) {
      MidiPrintNotes printer(out);
      printer.values = values;
      for (uint32_t i = 0; i < 1200; ++i) {
        NoteInfo note;
        // Tracks alternate between small numbers and numbers near INT32_MAX, so the number of
        // digits crosses many boundaries. Keys and velocities wrap at 256 through the casts.
        note.track = i % 3 == 0 ? static_cast<int32_t>(i) : INT32_MAX - static_cast<int32_t>(i);
        note.channel = static_cast<uint8_t>(i % 17);
        note.key = static_cast<uint8_t>(i);
        note.onVelocity = static_cast<uint8_t>(i * 7);
        note.offVelocity = static_cast<uint8_t>(i * 3);
        note.onSeen = i % 5 != 0;
        note.offSeen = i % 7 != 0;
        note.startUnit = i * 11;
        // The last note puts its start and end near UINT32_MAX, to check the widest millisecond
        // values.
        note.startMs = i == 1199 ? UINT32_MAX - 5 : i * 13;
        note.offUnit = note.startUnit + i * 3;
        note.offMs = i == 1199 ? UINT32_MAX : note.startMs + i;
        printer.printEvent(note);
        // A note whose note-on was not seen is dated by its note-off, and a missing velocity
        // prints as -1. For example, i = 5 has no note-on, so it prints at unit 55 + 15 = 70 and
        // ms 65 + 5 = 70, with velocity -1.
        const uint32_t unit = note.onSeen ? note.startUnit : note.offUnit;
        const uint32_t ms = note.onSeen ? note.startMs : note.offMs;
        const int64_t on = note.onSeen ? note.onVelocity : -1;
        const int64_t off = note.offSeen ? note.offVelocity : -1;
        if (values) {
          expected += "N\t" + number(unit) + "\t" + number(ms) + "\t" + number(note.track) + "\t" +
                      number(note.channel) + "\t" + number(note.lengthUnits()) + "\t" +
                      number(note.lengthMs()) + "\t" + number(note.key) + "\t" + number(on) + "\t" +
                      number(off) + "\n";
        } else {
          expected += "Note\t" + number(unit) + "\t" + number(ms) + "ms\tT" + number(note.track) +
                      "\tC" + number(note.channel) + "\t" + number(note.lengthUnits()) + "units\t" +
                      number(note.lengthMs()) + "ms\t" + noteName(note.key) + "\tVel" + number(on) +
                      "\tOffvel" + number(off) + "\n";
        }
      }
      // Every byte value is used as a program and as a controller. The values form prints the
      // program plus one; the named form prints its General MIDI short name.
      for (int i = 0; i < 256; ++i) {
        ProgramInfo program;
        program.track = 1;
        program.channel = 2;
        program.program = static_cast<uint8_t>(i);
        printer.printEvent(program);
        ControlInfo control;
        control.track = 1;
        control.channel = 2;
        control.controller = static_cast<uint8_t>(i);
        control.value = static_cast<uint8_t>(255 - i);
        printer.printEvent(control);
        if (values) {
          expected += "P\t0\t0\t1\t2\t" + number(i + 1) + "\nC\t0\t0\t1\t2\t" + number(i) + "\t" +
                      number(255 - i) + "\n";
        } else {
          expected += "Program\t0\t0ms\tT1\tC2\t" + std::string(gmProgramShortName(i)) +
                      "\nControl\t0\t0ms\tT1\tC2\tC" + number(i) + "\tV" + number(255 - i) + "\n";
        }
      }
      // Texts of length 0 to 70 cover the lengths around any fixed copy size. The text kind 5
      // prints as "Lyric" in the named form and as 5 in the letter form.
      for (size_t length = 0; length <= 70; ++length) {
        TextInfo text(5, std::string(length, static_cast<char>('a' + length % 26)));
        text.track = 1;
        printer.printEvent(text);
        expected += std::string(values ? "t\t0\t0\t1\t0\t5\t" : "Text\t0\t0ms\tT1\tC0\tLyric\t") +
                    text.text + "\n";
      }
      // finish must report that every write succeeded.
      EXPECT_TRUE(printer.finish());
    });
    EXPECT_EQ(printed, expected);
  }
}

}  // namespace

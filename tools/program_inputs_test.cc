// What every program does alike with its input: a file it may not read is
// reported as such, a text input may come through a pipe, and a message
// that quotes input never hands control bytes to the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/strings.h"
#include "midi/message_text.h"
#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/collection/batchmill.h"
#include "tools/collection/shelflist.h"
#include "tools/collection/shelfseek.h"
#include "tools/csv/gridin.h"
#include "tools/csv/gridout.h"
#include "tools/dump/byteout.h"
#include "tools/dump/ledgerin.h"
#include "tools/dump/ledgerout.h"
#include "tools/lyrics/versout.h"
#include "tools/notelist/tonebake.h"
#include "tools/notelist/tonelog.h"
#include "tools/score/prosein.h"
#include "tools/score/proseout.h"
#include "tools/score/score_messages.h"

namespace {

using testing_support::Bytes;
using testing_support::ProgramEntry;
using testing_support::ProgramResult;
using testing_support::readFileText;
using testing_support::runProgram;
using testing_support::runProgramAsUnprivilegedUser;
using testing_support::SmfBuilder;
using testing_support::writeFileBytes;
using testing_support::writeFileText;

// A song with a title, a lyric and `notes` notes: enough that each text
// form of it is larger than a pipe holds at once when `notes` is large.
Bytes song(int notes) {
  Bytes events = {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',
                  0x00, 0xFF, 0x05, 0x04, 'l', 'a', 'l', 'a'};
  for (int i = 0; i < notes; ++i) {
    const uint8_t key = static_cast<uint8_t>(40 + i % 40);
    events.insert(events.end(), {0x10, 0x90, key, 0x64, 0x10, 0x80, key, 0x00});
  }
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  return SmfBuilder().header(0, 1, 96).track(events).bytes();
}

// Runs `entry` with `args` in a child process whose standard output and
// error are thrown away and whose standard input is a pipe that another
// child fills with `text`. With a non-empty `fifo`, the text goes through
// that named FIFO instead (the program is given its name). Returns the
// program's status.
int runFromPipe(ProgramEntry entry, std::vector<std::string> args, const std::string& text,
                const std::string& fifo = "") {
  return testing_support::runInChildProcess([&]() {
    int channel[2] = {-1, -1};
    if (fifo.empty() && pipe(channel) != 0) return 120;
    const pid_t writer = fork();
    if (writer == 0) {
      const int fd = fifo.empty() ? channel[1] : open(fifo.c_str(), O_WRONLY);
      if (fifo.empty()) close(channel[0]);
      size_t done = 0;
      while (fd >= 0 && done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) _exit(1);
        done += static_cast<size_t>(wrote);
      }
      _exit(fd >= 0 ? 0 : 1);
    }
    if (fifo.empty()) {
      dup2(channel[0], STDIN_FILENO);
      close(channel[0]);
      close(channel[1]);
    }
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int status = entry(static_cast<int>(args.size()), argv.data());
    std::fflush(nullptr);
    // A program that did not read to the end (or opened nothing) leaves the
    // writer waiting: it is ended, not waited for.
    kill(writer, SIGKILL);
    int writerStatus = 0;
    waitpid(writer, &writerStatus, 0);
    return status;
  });
}

class ProgramInputsTest : public testing_support::TempFolderTest {
 protected:
  // Opens the test's folder to the unprivileged user of the tests.
  void openFolder() { ASSERT_EQ(chmod(folder().c_str(), 0755), 0); }
};

TEST_F(ProgramInputsTest, TextInputsReadThroughAPipeAsFromAFile) {
  const std::string midi = path("song.mid");
  ASSERT_TRUE(writeFileBytes(midi, song(3000)));
  const std::string list = runProgram(tonelogEntry, {"tonelog", midi}).out;
  ASSERT_EQ(runProgram(gridoutEntry, {"gridout", midi, path("song.csv")}).status, 0);
  ASSERT_EQ(runProgram(proseoutEntry, {"proseout", midi, path("song.score")}).status, 0);
  ASSERT_EQ(runProgram(ledgeroutEntry, {"ledgerout", midi, path("song.dump")}).status, 0);
  ASSERT_TRUE(writeFileText(path("song.list"), list));
  const std::string table = readFileText(path("song.csv"));
  const std::string score = readFileText(path("song.score"));
  const std::string dump = readFileText(path("song.dump"));
  // Each larger than a pipe holds, so that the reader meets partial reads.
  ASSERT_GT(list.size(), 65536u);
  ASSERT_GT(table.size(), 65536u);
  ASSERT_GT(score.size(), 65536u);
  ASSERT_GT(dump.size(), 65536u);

  struct Case {
    const char* name;
    ProgramEntry entry;
    std::string file;
    std::string text;
  };
  const Case kCases[] = {
      {"tonebake", tonebakeEntry, path("song.list"), list},
      {"gridin", gridinEntry, path("song.csv"), table},
      {"prosein", proseinEntry, path("song.score"), score},
      {"ledgerin", ledgerinEntry, path("song.dump"), dump},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string fromFile = path(std::string(c.name) + "-file.mid");
    ASSERT_EQ(runProgram(c.entry, {c.name, c.file, fromFile}).status, 0);
    const std::string expected = readFileText(fromFile);
    ASSERT_FALSE(expected.empty());

    const std::string fromPipe = path(std::string(c.name) + "-pipe.mid");
    EXPECT_EQ(runFromPipe(c.entry, {c.name, "/dev/stdin", fromPipe}, c.text), 0);
    EXPECT_EQ(readFileText(fromPipe), expected);

    const std::string fifo = path(std::string(c.name) + ".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fromFifo = path(std::string(c.name) + "-fifo.mid");
    EXPECT_EQ(runFromPipe(c.entry, {c.name, fifo, fromFifo}, c.text, fifo), 0);
    EXPECT_EQ(readFileText(fromFifo), expected);
  }
}

TEST_F(ProgramInputsTest, TextInputsRefuseAFolderAndIncludesStayFiles) {
  struct Case {
    const char* name;
    ProgramEntry entry;
  };
  const Case kCases[] = {
      {"tonebake", tonebakeEntry}, {"gridin", gridinEntry}, {"prosein", proseinEntry}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProgramResult result = runProgram(c.entry, {c.name, folder(), path("out.mid")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(folder() + ": Is a directory"), std::string::npos) << result.err;
    EXPECT_FALSE(testing_support::pathExists(path("out.mid")));
  }

  // An include of a FIFO could wait forever: it is refused, not opened.
  ASSERT_EQ(mkfifo(path("part.fifo").c_str(), 0600), 0);
  ASSERT_TRUE(writeFileText(path("score.txt"), "#include <" + path("part.fifo") + ">\n"));
  const ProgramResult included =
      runProgram(proseinEntry, {"prosein", path("score.txt"), path("out.mid")});
  EXPECT_EQ(included.status, 1);
  EXPECT_NE(included.err.find("cannot open include file " + path("part.fifo")), std::string::npos)
      << included.err;
}

TEST_F(ProgramInputsTest, AnUnreadableInputIsReportedByEveryProgram) {
  openFolder();
  ASSERT_EQ(mkdir(path("songs").c_str(), 0755), 0);
  const std::string midi = path("songs/locked.mid");
  ASSERT_TRUE(writeFileBytes(midi, song(4)));
  ASSERT_TRUE(writeFileText(path("songs/readable.txt"), "x"));
  for (const char* text : {"list.txt", "table.csv", "score.txt", "dump.txt"}) {
    ASSERT_TRUE(writeFileText(path(text), "x\n"));
    ASSERT_EQ(chmod(path(text).c_str(), 0), 0);
  }
  ASSERT_EQ(chmod(midi.c_str(), 0), 0);
  const std::string denied = ": Permission denied\n";

  struct Case {
    const char* name;
    ProgramEntry entry;
    std::vector<std::string> args;
    int status;
    bool onStandardOutput;  // where the message goes
    std::string message;    // a whole line of it
  };
  const std::string out = path("out");
  const Case kCases[] = {
      {"byteout", byteoutEntry, {midi}, 1, false, midi + denied},
      {"ledgerout", ledgeroutEntry, {midi}, 1, false, "error: cannot open " + midi + denied},
      {"proseout", proseoutEntry, {midi}, 1, false, midi + denied},
      {"gridout", gridoutEntry, {midi, out}, 1, false, "error: cannot open " + midi + denied},
      {"tonelog", tonelogEntry, {midi}, 1, false, "error: cannot open " + midi + denied},
      {"versout", versoutEntry, {midi}, 1, false, "error: cannot open " + midi + denied},
      // The walks go on and keep their status; the file is no non-MIDI file.
      {"shelflist",
       shelflistEntry,
       {path("songs")},
       0,
       false,
       "warning: cannot open " + midi + denied},
      {"shelfseek",
       shelfseekEntry,
       {"la", path("songs")},
       0,
       false,
       "warning: cannot open " + midi + denied},
      {"ledgerin",
       ledgerinEntry,
       {path("dump.txt"), out},
       1,
       true,
       "error: cannot read input file " + path("dump.txt") + "\n"},
      {"tonebake", tonebakeEntry, {path("list.txt"), out}, 1, false, path("list.txt") + denied},
      {"gridin",
       gridinEntry,
       {path("table.csv"), out},
       1,
       false,
       "error: cannot open " + path("table.csv") + denied},
      {"prosein", proseinEntry, {path("score.txt"), out}, 1, false, path("score.txt") + denied},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), c.name);
    const ProgramResult result = runProgramAsUnprivilegedUser(c.entry, args);
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string& stream = c.onStandardOutput ? result.out : result.err;
    EXPECT_NE(("\n" + stream).find("\n" + c.message), std::string::npos) << stream;
    EXPECT_EQ(result.err.find("not a MIDI file"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("files ignored"), std::string::npos) << result.err;
  }
}

TEST_F(ProgramInputsTest, AFolderThatCannotBeSearchedIsReportedOnce) {
  openFolder();
  // Readable but not searchable: its names can be listed, its files not
  // examined.
  ASSERT_EQ(mkdir(path("songs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("songs/closed").c_str(), 0755), 0);
  ASSERT_TRUE(writeFileBytes(path("songs/closed/a.mid"), song(4)));
  ASSERT_TRUE(writeFileBytes(path("songs/closed/b.mid"), song(4)));
  ASSERT_TRUE(writeFileBytes(path("songs/open.mid"), song(4)));
  ASSERT_EQ(chmod(path("songs/closed").c_str(), 0644), 0);
  const std::string warning =
      "warning: cannot read folder " + path("songs/closed") + ": Permission denied\n";

  const ProgramResult listed =
      runProgramAsUnprivilegedUser(shelflistEntry, {"shelflist", path("songs")});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(path("songs/open.mid")), std::string::npos) << listed.out;
  EXPECT_NE(listed.err.find(warning), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find(warning), listed.err.rfind(warning)) << listed.err;

  const ProgramResult sought =
      runProgramAsUnprivilegedUser(shelfseekEntry, {"shelfseek", "la", path("songs")});
  EXPECT_NE(sought.out.find(path("songs/open.mid")), std::string::npos) << sought.out;
  EXPECT_NE(sought.err.find(warning), std::string::npos) << sought.err;
  EXPECT_EQ(sought.err.find(warning), sought.err.rfind(warning)) << sought.err;
  ASSERT_EQ(chmod(path("songs/closed").c_str(), 0755), 0);
}

// Whether `text` holds a control byte other than LF and CR (prosein's
// progress display rewrites its line with CR): what a terminal could take
// for a command.
bool holdsControlBytes(const std::string& text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\r') || byte == 0x7F) return true;
  }
  return false;
}

TEST_F(ProgramInputsTest, MessagesShowControlBytesOfTheInputEscaped) {
  struct Case {
    const char* name;
    ProgramEntry entry;
    std::string text;      // the input file
    std::string expected;  // a line the messages hold
  };
  const Case kCases[] = {
      {"tonebake", tonebakeEntry, "Bogus\x1B[2J\tline\x07\r\n",
       "not used: Bogus\\x1B[2J\\tline\\x07"},
      {"tonebake", tonebakeEntry, "Header\t0\t0ms\tT0\tC0\tVer1\t96units\t1tracks\nNote\x1B\t0\n",
       "invalid line: Note\\x1B\\t0"},
      {"gridin", gridinEntry, "Event;Track;Channel\nNote\x1B[2J\x07;1;1\n",
       "warning: row 2: unknown event \"Note\\x1B[2J\\x07\"; row dropped"},
      {"ledgerin", ledgerinEntry,
       std::string("LEDGEROUT Version:1 Resolution:96 Tracks:1\nM\x01\x02\x1B\n"),
       "invalid measure number (should be M001 or higher): M\\x01\\x02\\x1B"},
      {"prosein", proseinEntry, std::string("\x1B", 1),
       "Line 1 at '\\x1B': invalid character \\x1B"},
  };
  // An included file whose name holds an escape byte is named escaped.
  ASSERT_TRUE(writeFileText(path("part\x1B.txt"), "c\n"));
  const Case included = {"prosein", proseinEntry, "#include <" + path("part\x1B.txt") + ">\n",
                         "Including " + path("part") + "\\x1B.txt"};
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.push_back(included);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileText(path("input.txt"), c.text));
    const ProgramResult result = runProgram(c.entry, {c.name, path("input.txt"), path("out.mid")});
    const std::string messages = result.out + result.err;
    EXPECT_NE(messages.find(c.expected), std::string::npos) << messages;
    EXPECT_FALSE(holdsControlBytes(messages)) << messages;
  }

  // A file name that would clear the screen and ring, given to each program
  // with an input that makes it quote the name: a song cut short for the
  // readers, a bad text for the compilers, a walked folder for the walkers.
  const std::string name = "bad\x1B[2J\x07";
  const std::string shown = "bad\\x1B[2J\\x07";
  Bytes cut = song(8);
  cut.resize(cut.size() - 12);
  ASSERT_TRUE(writeFileBytes(path(name + ".mid"), cut));
  ASSERT_TRUE(writeFileText(path(name + ".list"), "Note\t0\n"));
  ASSERT_TRUE(writeFileText(path(name + ".csv"), ""));
  ASSERT_TRUE(writeFileText(path(name + ".score"), "mthd\n"));
  ASSERT_TRUE(writeFileText(
      path("song.dump"), "LEDGEROUT Version:1 Resolution:96 Tracks:1\nM001.1.000 T:01 ENDTRK\n"));
  // The walked folder: a song whose title and lyric hold terminal commands,
  // and one cut short.
  ASSERT_EQ(mkdir(path("walk").c_str(), 0755), 0);
  Bytes titled =
      SmfBuilder()
          .header(0, 1, 96)
          .track({0x00, 0xFF, 0x03, 0x05, 'T', 0x1B, '[', '2', 'J',  0x00, 0xFF, 0x05, 0x0A, 'l',
                  'a',  0x1B, ']',  '0',  ';', 'o',  'w', 'n', 0x07, 0x00, 0xFF, 0x2F, 0x00})
          .bytes();
  ASSERT_TRUE(writeFileBytes(path("walk/" + name + ".mid"), titled));
  ASSERT_TRUE(writeFileBytes(path("walk/cut" + name + ".mid"), cut));

  struct ProgramCase {
    const char* name;
    ProgramEntry entry;
    std::vector<std::string> args;
    std::vector<std::string> expected;  // texts the output and messages hold
  };
  const std::string out = path("out.txt");
  const ProgramCase kPrograms[] = {
      {"byteout", byteoutEntry, {path(name + ".mid"), out}, {shown + ".mid"}},
      {"ledgerout", ledgeroutEntry, {path(name + ".mid"), out}, {shown + ".mid"}},
      {"proseout", proseoutEntry, {path(name + ".mid"), out}, {shown + ".mid"}},
      {"gridout", gridoutEntry, {path(name + ".mid"), out}, {shown + ".mid"}},
      {"tonelog", tonelogEntry, {path(name + ".mid"), out}, {shown + ".mid"}},
      {"versout", versoutEntry, {path(name + ".mid"), out}, {shown + ".mid"}},
      {"tonebake", tonebakeEntry, {path(name + ".list"), path("out.mid")}, {shown + ".list"}},
      {"gridin", gridinEntry, {path(name + ".csv"), path("out.mid")}, {shown + ".csv"}},
      {"ledgerin",
       ledgerinEntry,
       {path("song.dump"), path(name + "/out.mid")},
       {"cannot write output file " + path(shown + "/out.mid")}},
      {"prosein", proseinEntry, {path(name + ".score"), path("out.mid")}, {shown + ".score"}},
      {"shelflist",
       shelflistEntry,
       {path("walk")},
       {"walk/" + shown + ".mid\t\"T\\x1B[2J\"", "walk/cut" + shown + ".mid"}},
      {"shelflist -csv", shelflistEntry, {"-csv", path("walk")}, {"\"T\\x1B[2J\""}},
      {"shelfseek",
       shelfseekEntry,
       {"la", path("walk")},
       {"walk/" + shown + ".mid] la\\x1B]0;own\\x07", "walk/cut" + shown + ".mid"}},
      {"batchmill",
       batchmillEntry,
       {path("walk"), path("made"), "true", "{INPUT.PATH}"},
       {"walk/" + shown + ".mid", "walk/cut" + shown + ".mid"}},
  };
  for (const ProgramCase& c : kPrograms) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), c.name);
    const ProgramResult result = runProgram(c.entry, args);
    const std::string messages = result.out + result.err;
    for (const std::string& text : c.expected) {
      EXPECT_NE(messages.find(text), std::string::npos) << text << "\n" << messages;
    }
    // The plain listing of shelflist separates the name and title by a TAB.
    std::string listing = result.out;
    std::replace(listing.begin(), listing.end(), '\t', ' ');
    EXPECT_FALSE(holdsControlBytes(listing + result.err)) << messages;
  }
}

// A converter that cannot write its output says why, with the output's name:
// a full device, and a folder that is not there.
TEST_F(ProgramInputsTest, AFailedWriteNamesTheOutputAndTheReason) {
  const std::string midi = path("song.mid");
  ASSERT_TRUE(writeFileBytes(midi, song(40)));
  ASSERT_EQ(runProgram(tonelogEntry, {"tonelog", midi, path("song.list")}).status, 0);
  ASSERT_EQ(runProgram(gridoutEntry, {"gridout", midi, path("song.csv")}).status, 0);
  ASSERT_EQ(runProgram(proseoutEntry, {"proseout", midi, path("song.score")}).status, 0);
  ASSERT_EQ(runProgram(ledgeroutEntry, {"ledgerout", midi, path("song.dump")}).status, 0);
  ASSERT_TRUE(writeFileText(path("lyrics.lrc"), ""));

  struct Case {
    const char* name;
    ProgramEntry entry;
    std::string input;
  };
  const Case kCases[] = {
      {"byteout", byteoutEntry, midi},
      {"ledgerout", ledgeroutEntry, midi},
      {"proseout", proseoutEntry, midi},
      {"gridout", gridoutEntry, midi},
      {"tonelog", tonelogEntry, midi},
      {"versout", versoutEntry, midi},
      {"tonebake", tonebakeEntry, path("song.list")},
      {"gridin", gridinEntry, path("song.csv")},
      {"ledgerin", ledgerinEntry, path("song.dump")},
      {"prosein", proseinEntry, path("song.score")},
  };
  struct Target {
    std::string output;
    std::string reason;
  };
  const Target kTargets[] = {
      {"/dev/full", "No space left on device"},
      {path("none/out"), ": No such file or directory"},
  };
  for (const Case& c : kCases) {
    for (const Target& target : kTargets) {
      SCOPED_TRACE(std::string(c.name) + " " + target.output);
      const ProgramResult result = runProgram(c.entry, {c.name, c.input, target.output});
      EXPECT_EQ(result.status, 1);
      const std::string messages = result.out + result.err;
      EXPECT_NE(messages.find(target.reason), std::string::npos) << messages;
      EXPECT_NE(messages.find(target.output), std::string::npos) << messages;
      EXPECT_FALSE(testing_support::pathExists(path("none"))) << messages;
    }
  }
}

// The kit, the MIDI core and prosein each hold the rule for quoting a text
// in a message, since their links are kept apart: the three must agree.
TEST(MessageEscaping, TheCopiesOfTheRuleAgreeOnEveryByte) {
  std::vector<std::string> texts = {"", "plain name.mid", "a\\b", "\xC4\xE9\xFF", "bad\x1B[2J.mid"};
  for (int byte = 0; byte < 256; ++byte) {
    texts.push_back("x" + std::string(1, static_cast<char>(byte)) + "y");
  }
  for (const std::string& text : texts) {
    const std::string kitForm = escapeControlBytes(text);
    EXPECT_EQ(message_text::escapeControlBytes(text), kitForm) << kitForm;
    EXPECT_EQ(score_messages::escapeControlBytes(text), kitForm) << kitForm;
    EXPECT_EQ(kitForm.find_first_of(std::string("\x00\x1B\n\r\t\x7F", 6)), std::string::npos)
        << kitForm;
  }
}

}  // namespace

// Every program that writes a named output, side by side: a target written in
// place (here a file with a second name) keeps its old bytes under both names
// after any failed run, a MIDI output reaches a pipe, a name of an inherited
// descriptor is written through it, and a signal that ends a program leaves
// no temporary file behind. Both copies of the output code (the MIDI core's
// and prosein's) are held to the same order of syncs, locks and cuts.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/platform.h"
#include "midi/midi_file_io.h"
#include "midi/output_file.h"
#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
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
#include "tools/score/score_files.h"

namespace {

using testing_support::Bytes;
using testing_support::readFileText;
using testing_support::runInChildProcess;
using testing_support::runProgram;
using testing_support::SmfBuilder;

void writeText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fclose(file), 0);
}

// The names in `folder`, hidden ones included.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// A song with a lyric on every note, so that every text made from it, and
// every file made back from those texts, is larger than kSizeLimit.
Bytes lyricSong() {
  Bytes events;
  for (int i = 0; i < 300; ++i) {
    const uint8_t key = static_cast<uint8_t>(40 + i % 40);
    events.insert(events.end(), {0x00, 0xFF, 0x05, 0x03, 'l', 'a', ' '});
    events.insert(events.end(), {0x10, 0x90, key, 0x64, 0x10, 0x80, key, 0x00});
  }
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  return SmfBuilder().header(0, 1, 96).track(events).bytes();
}

constexpr uint64_t kSizeLimit = 1000;

class NamedOutputTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(mkdir(path("in").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
  }

  // Makes the inputs of every program from one song.
  void makeInputs() {
    const Bytes song = lyricSong();
    ASSERT_TRUE(testing_support::writeFileBytes(path("in/song.mid"), song));
    // A copy cut in its track: every reader stops with an error part-way.
    const Bytes cut(song.begin(), song.end() - 1200);
    ASSERT_TRUE(testing_support::writeFileBytes(path("in/cut.mid"), cut));
    ASSERT_EQ(
        runProgram(ledgeroutEntry, {"ledgerout", path("in/song.mid"), path("in/song.txt")}).status,
        0);
    ASSERT_EQ(
        runProgram(tonelogEntry, {"tonelog", path("in/song.mid"), path("in/song.notes")}).status,
        0);
    ASSERT_EQ(
        runProgram(gridoutEntry, {"gridout", path("in/song.mid"), path("in/song.csv")}).status, 0);
    ASSERT_EQ(
        runProgram(proseoutEntry, {"proseout", path("in/song.mid"), path("in/song.score")}).status,
        0);
    // The score with one bad line near its end.
    std::string score = readFileText(path("in/song.score"));
    ASSERT_GT(score.size(), 100u);
    score.insert(score.rfind('\n', score.size() - 2) + 1, "this is no statement;\n");
    writeText(path("in/bad.score"), score);
  }

  // Makes the target with a second name; both hold `bytes`.
  void makeSharedTarget(const std::string& bytes) {
    writeText(path("out/target"), bytes);
    ASSERT_EQ(link(path("out/target").c_str(), path("out/second").c_str()), 0);
  }
};

// The old bytes of the target start like a MIDI file, so that prosein takes
// it as a file it may overwrite.
const std::string kOldBytes = "MThd, the old output under two names, which must survive";

TEST_F(NamedOutputTest, AFailedRunKeepsBothNamesOfASharedTarget) {
  makeInputs();
  struct Case {
    const char* name;
    testing_support::ProgramEntry entry;
    const char* input;
    uint64_t sizeLimit;  // 0: the input itself makes the run fail
  };
  const Case kCases[] = {
      {"prosein", proseinEntry, "in/bad.score", 0},
      {"prosein", proseinEntry, "in/song.score", kSizeLimit},
      {"ledgerin", ledgerinEntry, "in/song.txt", kSizeLimit},
      {"tonebake", tonebakeEntry, "in/song.notes", kSizeLimit},
      {"gridin", gridinEntry, "in/song.csv", kSizeLimit},
      {"ledgerout", ledgeroutEntry, "in/cut.mid", 0},
      {"ledgerout", ledgeroutEntry, "in/song.mid", kSizeLimit},
      {"gridout", gridoutEntry, "in/cut.mid", 0},
      {"gridout", gridoutEntry, "in/song.mid", kSizeLimit},
      {"proseout", proseoutEntry, "in/cut.mid", 0},
      {"proseout", proseoutEntry, "in/song.mid", kSizeLimit},
      {"tonelog", tonelogEntry, "in/cut.mid", 0},
      {"tonelog", tonelogEntry, "in/song.mid", kSizeLimit},
      {"versout", versoutEntry, "in/song.mid", kSizeLimit},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.input);
    makeSharedTarget(kOldBytes);
    const std::set<std::string> before = entries(path("out"));
    auto run = [&] {
      return runProgram(c.entry, {c.name, path(c.input), path("out/second")}).status;
    };
    EXPECT_EQ(c.sizeLimit == 0 ? run() : runInChildProcess(run, c.sizeLimit), 1);
    EXPECT_EQ(readFileText(path("out/target")), kOldBytes);
    EXPECT_EQ(readFileText(path("out/second")), kOldBytes);
    EXPECT_EQ(entries(path("out")), before);
    EXPECT_TRUE(entries(path("tmp")).empty());
    unlink(path("out/target").c_str());
    unlink(path("out/second").c_str());
  }
}

// A complete run fills both names; byteout, whose partial listing shows
// where a damaged file breaks, keeps that listing under both names.
TEST_F(NamedOutputTest, ACompleteRunOrAPartialByteListingFillsBothNames) {
  makeInputs();
  struct Case {
    const char* name;
    testing_support::ProgramEntry entry;
    const char* input;
    int status;
  };
  const Case kCases[] = {
      {"ledgerout", ledgeroutEntry, "in/song.mid", 0},
      {"prosein", proseinEntry, "in/song.score", 0},
      {"tonebake", tonebakeEntry, "in/song.notes", 0},
      {"byteout", byteoutEntry, "in/cut.mid", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    makeSharedTarget(kOldBytes);
    const std::set<std::string> before = entries(path("out"));
    EXPECT_EQ(runProgram(c.entry, {c.name, path(c.input), path("out/second")}).status, c.status);
    const std::string written = readFileText(path("out/target"));
    EXPECT_GT(written.size(), kOldBytes.size());
    EXPECT_EQ(readFileText(path("out/second")), written);
    struct stat status;
    ASSERT_EQ(stat(path("out/target").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 2u);
    EXPECT_EQ(entries(path("out")), before);
    unlink(path("out/target").c_str());
    unlink(path("out/second").c_str());
  }
}

// The MIDI writer patches bytes it wrote before, which a pipe cannot take:
// the file waits in the temporary folder and reaches the pipe whole.
TEST_F(NamedOutputTest, AMidiFileReachesAPipeWhole) {
  makeInputs();
  ASSERT_EQ(
      runProgram(tonebakeEntry, {"tonebake", path("in/song.notes"), path("out/file.mid")}).status,
      0);
  std::string input = path("in/song.notes");
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[1]);
    char* args[] = {const_cast<char*>("tonebake"), input.data(), const_cast<char*>("/dev/stdout"),
                    nullptr};
    _exit(tonebakeEntry(3, args));
  }
  close(pipeEnds[1]);
  std::string piped;
  char block[4096];
  for (;;) {
    const ssize_t got = read(pipeEnds[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    piped.append(block, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string written = readFileText(path("out/file.mid"));
  EXPECT_EQ(piped.size(), written.size());
  EXPECT_TRUE(piped == written);
  EXPECT_TRUE(entries(path("tmp")).empty());
}

// A reader that goes away ends the program by SIGPIPE in the middle of the
// copy: the file waiting in the temporary folder has no name by then.
TEST_F(NamedOutputTest, APipeClosedByItsReaderLeavesNoTemporaryFile) {
  makeInputs();
  std::string input = path("in/song.notes");
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[1]);
    char* args[] = {const_cast<char*>("tonebake"), input.data(), const_cast<char*>("/dev/stdout"),
                    nullptr};
    _exit(tonebakeEntry(3, args));
  }
  close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_TRUE(entries(path("tmp")).empty());
}

// A failed sync of the new file fails the run like a failed write: the old
// file stays and the new one goes. Here for prosein's own output code.
TEST_F(NamedOutputTest, AFailedSyncKeepsProseinsOldOutput) {
  makeInputs();
  writeText(path("out/song.mid"), kOldBytes);
  auto failingSync = [](int) {
    errno = EIO;
    return -1;
  };
  const score_files::DataSyncCall saved = score_files::replaceDataSyncCall(failingSync);
  const auto result =
      runProgram(proseinEntry, {"prosein", path("in/song.score"), path("out/song.mid")});
  score_files::replaceDataSyncCall(saved);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(path("out/song.mid") + ": Input/output error\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(readFileText(path("out/song.mid")), kOldBytes);
  EXPECT_EQ(entries(path("out")), std::set<std::string>{"song.mid"});
}

// The two kinds of named output, as a signal test drives them.
struct Writer {
  const char* name;
  std::function<bool(const std::string&)> open;
  std::function<bool(const std::string&)> write;
  std::function<bool()> commit;
};

// A child process that is ended by SIGINT, SIGTERM or SIGHUP while it writes
// a named output slowly leaves the folder as it was; a signal that was
// ignored when it started stays ignored, and the run completes.
TEST_F(NamedOutputTest, ASignalDuringASlowWriteLeavesTheFolderAsItWas) {
  OutputFile outputFile;
  score_files::ReplacingOutput replacing;
  const Writer kWriters[] = {
      {"OutputFile", [&](const std::string& p) { return outputFile.open(p); },
       [&](const std::string& text) {
         return std::fwrite(text.data(), 1, text.size(), outputFile.stream()) == text.size() &&
                std::fflush(outputFile.stream()) == 0;
       },
       [&] { return outputFile.commit(); }},
      {"ReplacingOutput", [&](const std::string& p) { return replacing.open(p); },
       [&](const std::string& text) { return replacing.write(text.data(), text.size()); },
       [&] { return replacing.commit(); }},
  };
  struct Target {
    const char* name;
    bool exists;
    bool shared;
  } const kTargets[] = {
      {"missing", false, false}, {"existing", true, false}, {"shared", true, true}};
  struct Ending {
    int signalNumber;
    bool ignored;
  } const kEndings[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  for (const Writer& writer : kWriters) {
    for (const Target& target : kTargets) {
      for (const Ending& ending : kEndings) {
        SCOPED_TRACE(std::string(writer.name) + " " + target.name + " signal " +
                     std::to_string(ending.signalNumber) + (ending.ignored ? " ignored" : ""));
        const std::string output = path("out/song.mid");
        if (target.exists) writeText(output, kOldBytes);
        if (target.shared) {
          ASSERT_EQ(link(output.c_str(), path("out/second").c_str()), 0);
        }
        const std::set<std::string> before = entries(path("out"));
        int ready[2];
        int go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          // As a program starts: the three signals at their default, or
          // the one ignored as nohup leaves it.
          for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
          if (ending.ignored) signal(ending.signalNumber, SIG_IGN);
          if (!writer.open(output) || !writer.write("first part\n")) _exit(2);
          if (write(ready[1], "r", 1) != 1) _exit(3);
          // The slow write: a line at a time until the parent says go on.
          char command = 0;
          while (read(go[0], &command, 1) != 1) {
          }
          if (!writer.write("last part\n") || !writer.commit()) _exit(4);
          _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char signal = 0;
        ASSERT_EQ(read(ready[0], &signal, 1), 1);
        kill(child, ending.signalNumber);
        // An ignored signal changes nothing: the child finishes when told.
        if (ending.ignored) {
          usleep(20000);
          ASSERT_EQ(write(go[1], "g", 1), 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(ready[0]);
        close(go[1]);
        if (ending.ignored) {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
          EXPECT_EQ(readFileText(output), "first part\nlast part\n");
        } else {
          EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signalNumber) << status;
          EXPECT_EQ(entries(path("out")), before);
          if (target.exists) {
            EXPECT_EQ(readFileText(output), kOldBytes);
          }
        }
        EXPECT_TRUE(entries(path("tmp")).empty());
        unlink(output.c_str());
        unlink(path("out/second").c_str());
      }
    }
  }
}

// ---- Names of inherited descriptors ----

// Each copy of the rule that tells a name of an inherited descriptor.
struct DescriptorRule {
  const char* name;
  std::optional<int> (*inheritedDescriptor)(const std::string& path);
};
const DescriptorRule kDescriptorRules[] = {
    {"MIDI core", midi_file_io::inheritedDescriptor},
    {"prosein", score_files::inheritedDescriptor},
    {"kit", platform::inheritedDescriptor},
};

std::optional<int> ifOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 ? std::optional<int>(fd) : std::nullopt;
}

// Every copy answers every name alike, before anything is opened and
// without following the link of a descriptor to its file.
TEST_F(NamedOutputTest, EveryCopyTellsTheNamesOfInheritedDescriptorsAlike) {
  writeText(path("plain"), "a plain file");
  const int fd = open(path("plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int closedFd = open(path("plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closedFd, 0);
  ASSERT_EQ(close(closedFd), 0);
  const std::string n = std::to_string(fd);
  const std::string pid = std::to_string(getpid());
  struct Link {
    const char* name;
    std::string target;
  } const kLinks[] = {
      {"out/stdout", "/dev/stdout"},      {"out/fd", "/proc/self/fd/" + n},
      {"out/chain", path("out/fd")},      {"out/relative", "chain"},
      {"out/up", "../out/relative"},      {"out/plain", path("plain")},
      {"out/relative-plain", "../plain"}, {"out/closed", "/dev/fd/" + std::to_string(closedFd)},
      {"out/loop-a", "loop-b"},           {"out/loop-b", "loop-a"},
  };
  for (const Link& link : kLinks) {
    ASSERT_EQ(symlink(link.target.c_str(), path(link.name).c_str()), 0) << link.name;
  }
  struct Case {
    std::string name;
    std::optional<int> expected;
  } const kCases[] = {
      {"/dev/stdin", ifOpen(0)},
      {"/dev/stdout", ifOpen(1)},
      {"/dev/stderr", ifOpen(2)},
      {"/dev/fd/" + n, fd},
      {"/dev/fd/00" + n, fd},
      {"/proc/self/fd/" + n, fd},
      {"/proc/" + pid + "/fd/" + n, fd},
      {path("out/stdout"), ifOpen(1)},
      {path("out/fd"), fd},
      {path("out/chain"), fd},
      {path("out/relative"), fd},
      {path("out/up"), fd},
      {path("plain"), std::nullopt},
      {path("out/plain"), std::nullopt},
      {path("out/relative-plain"), std::nullopt},
      {path("missing"), std::nullopt},
      {path("out/loop-a"), std::nullopt},
      {"/dev/fd/" + std::to_string(closedFd), std::nullopt},
      {path("out/closed"), std::nullopt},
      {"/proc/self/fd/" + std::to_string(closedFd), std::nullopt},
      {"/dev/fd/1x", std::nullopt},
      {"/dev/fd/", std::nullopt},
      {"/dev/fd/99999999999999999999", std::nullopt},
      {"/dev/stdout/", std::nullopt},
      {"/proc/" + std::to_string(getppid()) + "/fd/1", std::nullopt},
      {"/dev/null", std::nullopt},
      {"/proc/self/fd", std::nullopt},
      {"/proc/0" + pid + "/fd/" + n, std::nullopt},
  };
  for (const Case& c : kCases) {
    for (const DescriptorRule& rule : kDescriptorRules) {
      EXPECT_EQ(rule.inheritedDescriptor(c.name), c.expected) << rule.name << ": " << c.name;
    }
  }
  close(fd);
}

// Runs `entry` with `args` in a child whose standard output is `out` and
// whose standard error goes to the file `errPath`. Returns its status.
int runWithStandardOutput(testing_support::ProgramEntry entry, std::vector<std::string> args,
                          int out, const std::string& errPath) {
  std::fflush(nullptr);
  return runInChildProcess([&] {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) return 120;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int status = entry(static_cast<int>(args.size()), argv.data());
    std::fflush(nullptr);
    return status;
  });
}

// A program and the input it is run on, in the folder of the test.
struct Program {
  const char* name;
  testing_support::ProgramEntry entry;
  const char* input;
};

void writeToDescriptor(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// "/dev/stdout" denotes standard output as the shell opened it: appended to
// (>>), or shared with the commands before and after (a group). Every
// program writes through it and removes nothing; prosein refuses a file
// that holds bytes already, and writes an empty one.
TEST_F(NamedOutputTest, StandardOutputByNameKeepsWhatTheShellPutAroundIt) {
  makeInputs();
  const Program kPrograms[] = {
      {"byteout", byteoutEntry, "in/song.mid"},     {"ledgerout", ledgeroutEntry, "in/song.mid"},
      {"ledgerin", ledgerinEntry, "in/song.txt"},   {"proseout", proseoutEntry, "in/song.mid"},
      {"prosein", proseinEntry, "in/song.score"},   {"tonelog", tonelogEntry, "in/song.mid"},
      {"tonebake", tonebakeEntry, "in/song.notes"}, {"gridout", gridoutEntry, "in/song.mid"},
      {"gridin", gridinEntry, "in/song.csv"},       {"versout", versoutEntry, "in/song.mid"},
  };
  const std::string target = path("out/log");
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    unlink(path("out/expected").c_str());
    ASSERT_EQ(
        runProgram(program.entry, {program.name, path(program.input), path("out/expected")}).status,
        0);
    const std::string expected = readFileText(path("out/expected"));
    ASSERT_FALSE(expected.empty());
    const bool refused = std::string(program.name) == "prosein";
    const std::vector<std::string> args = {program.name, path(program.input), "/dev/stdout"};
    {
      SCOPED_TRACE(">>");
      writeText(target, "a line\n");
      const int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(runWithStandardOutput(program.entry, args, fd, path("err")), refused ? 1 : 0);
      close(fd);
      EXPECT_TRUE(readFileText(target) == "a line\n" + (refused ? "" : expected));
      if (refused) {
        EXPECT_EQ(readFileText(path("err")), "cannot overwrite existing file /dev/stdout\n");
      }
    }
    {
      SCOPED_TRACE("{ echo A; prog; echo B; } >");
      const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      writeToDescriptor(fd, "A\n");
      EXPECT_EQ(runWithStandardOutput(program.entry, args, fd, path("err")), refused ? 1 : 0);
      writeToDescriptor(fd, "B\n");
      close(fd);
      EXPECT_TRUE(readFileText(target) == "A\n" + (refused ? "" : expected) + "B\n");
    }
    if (refused) {
      SCOPED_TRACE("> new.mid");
      const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(runWithStandardOutput(program.entry, args, fd, path("err")), 0);
      close(fd);
      EXPECT_TRUE(readFileText(target) == expected);
    }
    EXPECT_EQ(entries(path("out")), (std::set<std::string>{"expected", "log"}));
    EXPECT_TRUE(entries(path("tmp")).empty());
  }
}

// A descriptor open only for reading is refused, never reopened by name.
TEST_F(NamedOutputTest, AnInheritedDescriptorOpenOnlyForReadingIsRefused) {
  makeInputs();
  writeText(path("out/log"), "");
  const int fd = open(path("out/log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string name = "/dev/fd/" + std::to_string(fd);
  const Program kPrograms[] = {{"tonelog", tonelogEntry, "in/song.mid"},
                               {"tonebake", tonebakeEntry, "in/song.notes"},
                               {"prosein", proseinEntry, "in/song.score"}};
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(runWithStandardOutput(program.entry, {program.name, path(program.input), name}, 1,
                                    path("err")),
              1);
    EXPECT_NE(readFileText(path("err")).find("the descriptor is open only for reading"),
              std::string::npos)
        << readFileText(path("err"));
    EXPECT_EQ(readFileText(path("out/log")), "");
  }
  close(fd);
}

// A MIDI file for a pipe waits in the temporary folder, or in /tmp when
// $TMPDIR takes no file.
TEST_F(NamedOutputTest, AMidiFileForAPipeWaitsInTmpWhenTmpdirTakesNoFile) {
  makeInputs();
  setEnv("TMPDIR", path("no/such/folder"));
  const Program kPrograms[] = {{"ledgerin", ledgerinEntry, "in/song.txt"},
                               {"tonebake", tonebakeEntry, "in/song.notes"},
                               {"gridin", gridinEntry, "in/song.csv"}};
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    unlink(path("out/expected").c_str());
    ASSERT_EQ(
        runProgram(program.entry, {program.name, path(program.input), path("out/expected")}).status,
        0);
    const int pipeOut = open(path("out/piped").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(pipeOut, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::fflush(nullptr);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      close(pipeEnds[1]);
      char block[4096];
      for (ssize_t got; (got = read(pipeEnds[0], block, sizeof block)) > 0;) {
        if (write(pipeOut, block, static_cast<size_t>(got)) != got) _exit(1);
      }
      _exit(0);
    }
    close(pipeEnds[0]);
    EXPECT_EQ(
        runWithStandardOutput(program.entry, {program.name, path(program.input), "/dev/stdout"},
                              pipeEnds[1], path("err")),
        0)
        << readFileText(path("err"));
    close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    close(pipeOut);
    EXPECT_TRUE(readFileText(path("out/piped")) == readFileText(path("out/expected")));
  }
}

// The two kinds of named output, driven alike by the tests below.
struct OutputCopy {
  const char* name;
  std::function<bool(const std::string& path, const std::string& text)> write;
  std::function<std::string()> errorText;
  void (*replaceCalls)(bool record);
};

// ---- The order of the calls that put a result into an in-place target ----

// What the recording calls saw: "call what", the file told by its inode.
std::vector<std::string> placingLog;
ino_t targetInode = 0;
int reserveFailure = 0;  // the errno the reservation fails with; 0: it succeeds

std::string whatIs(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return "?";
  if (S_ISDIR(status.st_mode)) return "folder";
  return status.st_ino == targetInode ? "target" : "staging";
}
int recordSync(int fd) {
  placingLog.push_back("sync " + whatIs(fd));
  return 0;
}
int recordLock(int fd, int operation) {
  placingLog.push_back(std::string(operation == LOCK_UN ? "unlock " : "lock ") + whatIs(fd));
  return flock(fd, operation);
}
int recordReserve(int fd, int64_t length) {
  placingLog.push_back("reserve " + whatIs(fd) + " " + std::to_string(length));
  if (reserveFailure != 0) {
    errno = reserveFailure;
    return -1;
  }
  return 0;
}
std::string targetPath;
std::string targetText;  // what the target holds when it is cut
int recordCut(int fd, int64_t length) {
  placingLog.push_back("cut " + whatIs(fd) + " " + std::to_string(length));
  targetText = readFileText(targetPath);
  return ftruncate(fd, length);
}

// Puts the recording calls in place of one copy's own, or its own back.
template <auto replaceSyncCall, auto replacePlacingCalls>
void replaceCalls(bool record) {
  static decltype(replaceSyncCall(nullptr)) savedSync;
  static decltype(replacePlacingCalls({})) savedCalls;
  if (record) {
    savedSync = replaceSyncCall(recordSync);
    savedCalls = replacePlacingCalls({recordSync, recordLock, recordReserve, recordCut});
  } else {
    replaceSyncCall(savedSync);
    replacePlacingCalls(savedCalls);
  }
}

// Runs between the write and the commit of the two functions below.
std::function<void()> beforeCommit = [] {};

bool writeThroughOutputFile(OutputFile& file, const std::string& path, const std::string& text) {
  if (!file.open(path) || std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size() ||
      std::fflush(file.stream()) != 0) {
    return false;
  }
  beforeCommit();
  return file.commit();
}
bool writeThroughReplacingOutput(score_files::ReplacingOutput& file, const std::string& path,
                                 const std::string& text) {
  if (!file.open(path) || !file.write(text.data(), text.size())) return false;
  beforeCommit();
  return file.commit();
}

class InPlaceOrderTest : public NamedOutputTest {
 protected:
  OutputFile outputFile_;
  score_files::ReplacingOutput replacing_;
  std::vector<OutputCopy> copies() {
    return {
        {"OutputFile",
         [&](const std::string& p, const std::string& t) {
           return writeThroughOutputFile(outputFile_, p, t);
         },
         [&] { return outputFile_.errorText(); },
         replaceCalls<midi_file_io::replaceDataSyncCall, midi_file_io::replacePlacingCalls>},
        {"ReplacingOutput",
         [&](const std::string& p, const std::string& t) {
           return writeThroughReplacingOutput(replacing_, p, t);
         },
         [&] { return replacing_.errorText(); },
         replaceCalls<score_files::replaceDataSyncCall, score_files::replacePlacingCalls>},
    };
  }
};

// The result is on the disk with its name before the target is locked;
// the target is reserved, written over, cut, synced and unlocked, in this
// order. A file system that reserves nothing is written all the same; a
// reservation refused for lack of space leaves the target untouched and
// nothing beside it.
TEST_F(InPlaceOrderTest, AnInPlaceTargetIsSyncedLockedAndReservedInOrder) {
  const std::string target = path("out/target");
  const std::string newText = "the new contents";
  const std::vector<std::string> kWhole = {"sync staging",      "sync folder",   "lock target",
                                           "reserve target 16", "cut target 16", "sync target",
                                           "unlock target"};
  const std::vector<std::string> kRefused = {"sync staging", "sync folder", "lock target",
                                             "reserve target 16", "unlock target"};
  targetPath = target;
  struct Case {
    const char* name;
    int reserveFailure;
    bool written;
  } const kCases[] = {{"reserved", 0, true},
                      {"no reservation on this file system", EOPNOTSUPP, true},
                      {"no space for the reservation", ENOSPC, false}};
  for (const OutputCopy& copy : copies()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(copy.name) + ", " + c.name);
      makeSharedTarget(kOldBytes);
      struct stat status;
      ASSERT_EQ(stat(target.c_str(), &status), 0);
      targetInode = status.st_ino;
      reserveFailure = c.reserveFailure;
      placingLog.clear();
      const std::set<std::string> before = entries(path("out"));
      copy.replaceCalls(true);
      const bool written = copy.write(path("out/second"), newText);
      copy.replaceCalls(false);
      EXPECT_EQ(written, c.written);
      if (c.written) {
        EXPECT_EQ(placingLog, kWhole);
        // Written over the old bytes, never emptied first.
        EXPECT_EQ(targetText, newText + kOldBytes.substr(newText.size()));
        EXPECT_EQ(readFileText(target), newText);
      } else {
        EXPECT_EQ(placingLog, kRefused);
        EXPECT_EQ(copy.errorText(), path("out/second") + ": No space left on device");
        EXPECT_EQ(readFileText(target), kOldBytes);
      }
      EXPECT_EQ(entries(path("out")), before);
      unlink(target.c_str());
      unlink(path("out/second").c_str());
    }
  }
}

// A run that finds the target locked by another waits, says so, and writes
// only after the other is done; two copies of the output code writing one
// target at once leave one whole result, never a mix.
TEST_F(InPlaceOrderTest, RunsWritingOneTargetTakeTurns) {
  const std::string target = path("out/target");
  for (const OutputCopy& copy : copies()) {
    SCOPED_TRACE(copy.name);
    makeSharedTarget(kOldBytes);
    const int held = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    writeText(path("err"), "");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(done[0]);
      const int err = open(path("err").c_str(), O_WRONLY | O_APPEND);
      dup2(err, STDERR_FILENO);
      const bool written = copy.write(path("out/second"), "written after the wait");
      _exit(written && write(done[1], "d", 1) == 1 ? 0 : 1);
    }
    close(done[1]);
    // The child reports its wait, and is still waiting: its write is not
    // done while the lock is held.
    for (int i = 0; i < 5000 && readFileText(path("err")).empty(); ++i) usleep(1000);
    EXPECT_EQ(readFileText(path("err")),
              path("out/second") + ": waiting for another run that writes this file\n");
    EXPECT_EQ(readFileText(target), kOldBytes);
    ASSERT_EQ(flock(held, LOCK_UN), 0);
    char mark = 0;
    EXPECT_EQ(read(done[0], &mark, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFileText(target), "written after the wait");
    close(held);
    close(done[0]);
    unlink(target.c_str());
    unlink(path("out/second").c_str());
  }
  // Both copies at once, round after round, each with a result of its own.
  const std::string longText(4 << 20, 'l');
  const std::string shortText(1 << 20, 's');
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    makeSharedTarget(kOldBytes);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (const OutputCopy& copy : copies()) {
      const std::string& text = children.empty() ? longText : shortText;
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(go[1]);
        const int err = open("/dev/null", O_WRONLY);
        dup2(err, STDERR_FILENO);
        // Both results are complete before either is put in place.
        beforeCommit = [&] {
          char mark = 0;
          if (read(go[0], &mark, 1) != 0) _exit(2);
        };
        _exit(copy.write(path(children.empty() ? "out/target" : "out/second"), text) ? 0 : 1);
      }
      children.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string result = readFileText(target);
    EXPECT_TRUE(result == longText || result == shortText) << result.size();
    EXPECT_EQ(entries(path("out")), (std::set<std::string>{"second", "target"}));
    unlink(target.c_str());
    unlink(path("out/second").c_str());
  }
}

// A file that another user owned keeps its permission bits but loses the
// set-user-ID, set-group-ID and sticky bits; a file of the same owner and
// group keeps them, although an unprivileged user's writes clear them. Run
// by an unprivileged user, as any user who may write a folder of shared
// files.
TEST_F(InPlaceOrderTest, SpecialModeBitsStayOnlyWithTheirOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("out").c_str(), 0777), 0);
  const std::string target = path("out/song");
  for (const OutputCopy& copy : copies()) {
    SCOPED_TRACE(copy.name);
    writeText(target, kOldBytes);
    ASSERT_EQ(chmod(target.c_str(), 06777), 0);
    const int stranger = testing_support::runAsUnprivilegedUser([&] {
      if (!copy.write(target, "new")) return 1;
      struct stat status;
      if (stat(target.c_str(), &status) != 0) return 2;
      if (status.st_uid != geteuid()) return 3;
      return (status.st_mode & 07777) == 0777 ? 0 : 4;
    });
    EXPECT_EQ(stranger, 0);
    // The same owner and group: every bit stays.
    const int owner = testing_support::runAsUnprivilegedUser([&] {
      if (chmod(target.c_str(), 04755) != 0) return 5;
      if (!copy.write(target, "newer")) return 1;
      struct stat status;
      if (stat(target.c_str(), &status) != 0) return 2;
      return (status.st_mode & 07777) == 04755 ? 0 : 4;
    });
    EXPECT_EQ(owner, 0);
    unlink(target.c_str());
  }
}

// A target in a folder that takes no new files waits in /tmp when $TMPDIR
// takes none either.
TEST_F(InPlaceOrderTest, AnInPlaceTargetWaitsInTmpWhenTmpdirTakesNoFile) {
  const std::string fixed = path("fixed");
  const std::string target = fixed + "/song";
  ASSERT_EQ(mkdir(fixed.c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("tmp").c_str(), 0555), 0);
  for (const OutputCopy& copy : copies()) {
    SCOPED_TRACE(copy.name);
    writeText(target, kOldBytes);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fixed.c_str(), 0555), 0);
    EXPECT_EQ(
        testing_support::runAsUnprivilegedUser([&] { return copy.write(target, "new") ? 0 : 1; }),
        0);
    EXPECT_EQ(readFileText(target), "new");
    EXPECT_EQ(entries(fixed), std::set<std::string>{"song"});
    ASSERT_EQ(chmod(fixed.c_str(), 0755), 0);
  }
  chmod(path("tmp").c_str(), 0755);
}

}  // namespace

// Every program that writes a named output, side by side: a target written in
// place (here a file with a second name) keeps its old bytes under both names
// after any failed run, a MIDI output reaches a pipe, and a signal that ends a
// program leaves no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "midi/midi_file_io.h"
#include "midi/output_file.h"
#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/byteout.h"
#include "tools/dump/ledgerin.h"
#include "tools/dump/ledgerout.h"
#include "tools/lyrics/versout.h"
#include "tools/score/prosein.h"
#include "tools/score/proseout.h"
#include "tools/score/score_files.h"
#include "tools/table/gridin.h"
#include "tools/table/gridout.h"
#include "tools/table/tonebake.h"
#include "tools/table/tonelog.h"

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

}  // namespace

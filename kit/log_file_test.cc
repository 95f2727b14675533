#include "kit/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::writeFileText;

class LogFileTest : public testing_support::TempFolderTest {};

TEST_F(LogFileTest, LinesBeforeTheFileIsSetAreWrittenAtTheEnd) {
  {
    QVLogFile log;
    log.logLine("early");
    log.setLogFile(path("run.log"));
    EXPECT_FALSE(pathExists(path("run.log")));
  }
  EXPECT_EQ(readFileText(path("run.log")), "early\n");
}

TEST_F(LogFileTest, EveryLineIsAppendedAtOnceOnceTheFileIsSet) {
  writeFileText(path("run.log"), "old\n");
  QVLogFile log;
  log.logLine("before");
  log.setLogFile(path("run.log"));
  log.logLine("after");
  EXPECT_EQ(readFileText(path("run.log")), "old\nbefore\nafter\n");
  EXPECT_EQ(log.fileName(), path("run.log"));
}

TEST_F(LogFileTest, ANewLogFileIsReadableByItsOwnerOnly) {
  const mode_t savedMask = ::umask(0);  // the file's own mode shows whole
  {
    QVLogFile log;
    log.setLogFile(path("run.log"));
    log.logLine("x");
  }
  ::umask(savedMask);
  struct stat info;
  ASSERT_EQ(::stat(path("run.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, ThresholdCollectsLinesUntilExceeded) {
  QVLogFile log(10);
  log.setLogFile(path("run.log"));
  log.logLine("12345");
  EXPECT_FALSE(pathExists(path("run.log")));
  log.logLine("67890");
  EXPECT_EQ(readFileText(path("run.log")), "12345\n67890\n");
}

TEST_F(LogFileTest, CreatesTheMissingFolderChain) {
  QVLogFile log;
  log.setLogFile(path("logs/2026/run.log"));
  log.logLine("x");
  EXPECT_EQ(readFileText(path("logs/2026/run.log")), "x\n");
}

TEST_F(LogFileTest, ClearDeletesTheFileAndTheWaitingLines) {
  QVLogFile log;
  log.setLogFile(path("run.log"));
  log.logLine("old");
  log.clear();
  EXPECT_FALSE(pathExists(path("run.log")));
  log.logLine("new");
  EXPECT_EQ(readFileText(path("run.log")), "new\n");
}

TEST_F(LogFileTest, ANulEndsItsLineButNotTheLog) {
  QVLogFile log;
  log.setLogFile(path("run.log"));
  log.logLine(std::string("ab\0cd", 5));
  log.logLine("next");
  EXPECT_EQ(readFileText(path("run.log")), "ab\nnext\n");
}

TEST_F(LogFileTest, WaitingLinesAreBounded) {
  {
    QVLogFile log;
    const std::string line(99, 'x');
    for (int i = 0; i < 30000; ++i) log.logLine(line);  // 3 MB
    log.setLogFile(path("run.log"));
  }
  const std::string written = readFileText(path("run.log"));
  EXPECT_LE(written.size(), QVLogFile::kMaxPendingBytes);
  EXPECT_GT(written.size(), QVLogFile::kMaxPendingBytes - 100);
  EXPECT_EQ(written.substr(0, 100), std::string(99, 'x') + "\n");
}

TEST_F(LogFileTest, AFailedWriteIsReportedAndTheLinesDropped) {
  QVLogFile log;
  log.logLine("lost");
  log.setLogFile(folder());  // a folder cannot be appended to
  EXPECT_FALSE(log.flush());
  log.setLogFile(path("run.log"));
  log.logLine("kept");
  EXPECT_EQ(readFileText(path("run.log")), "kept\n");
}

TEST_F(LogFileTest, ALineLostOnTheWayIsRememberedForTheProgram) {
  QVLogFile log;
  log.setLogFile(folder());  // a folder cannot be appended to
  log.logLine("lost");       // flushed at once, and lost
  log.logLine("lost too");
  EXPECT_TRUE(log.flush());  // nothing waits any more
  EXPECT_TRUE(log.writeFailed());
  log.setLogFile(path("run.log"));  // a new log starts clean
  log.logLine("kept");
  EXPECT_FALSE(log.writeFailed());
  EXPECT_EQ(readFileText(path("run.log")), "kept\n");
}

// Whatever is put at the log's name once the run has started (a link
// to another file, a FIFO that would block the writer) gets no line.
TEST_F(LogFileTest, TheFileStaysOpenSoThatWhatReplacesItsNameGetsNoLines) {
  writeFileText(path("victim.txt"), "kept\n");
  QVLogFile log;
  log.setLogFile(path("run.log"));
  ASSERT_TRUE(log.clear());
  log.logLine("one");
  fs::rename(path("run.log"), path("moved.log"));
  fs::create_symlink(path("victim.txt"), path("run.log"));
  log.logLine("two");
  fs::remove(path("run.log"));
  ASSERT_EQ(::mkfifo(path("run.log").c_str(), 0600), 0);
  log.logLine("three");
  EXPECT_FALSE(log.writeFailed());
  EXPECT_EQ(readFileText(path("moved.log")), "one\ntwo\nthree\n");
  EXPECT_EQ(readFileText(path("victim.txt")), "kept\n");

  // A log whose last name is gone takes no more lines, and says so.
  fs::remove(path("moved.log"));
  log.logLine("four");
  EXPECT_TRUE(log.writeFailed());
}

TEST_F(LogFileTest, AClearedLogIsCreatedAnewNeverThroughWhatTookItsName) {
  writeFileText(path("victim.txt"), "kept\n");
  QVLogFile log;
  log.setLogFile(path("run.log"));
  log.logLine("one");
  ASSERT_TRUE(log.clear());
  fs::create_symlink(path("victim.txt"), path("run.log"));
  log.logLine("lost");
  EXPECT_TRUE(log.writeFailed());
  EXPECT_EQ(readFileText(path("victim.txt")), "kept\n");

  ASSERT_TRUE(log.clear());  // the link, not what it names
  log.logLine("two");
  EXPECT_EQ(readFileText(path("run.log")), "two\n");
  EXPECT_EQ(readFileText(path("victim.txt")), "kept\n");
}

// The name of a descriptor this process holds (/dev/stdout, or a link to
// it) is written through the descriptor, at its position, with its flags as
// they were, and is never cleared or removed.
TEST_F(LogFileTest, ANameOfAnInheritedDescriptorIsWrittenThroughIt) {
  const int fd = ::open(path("shared.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "head\n", 5), 5);
  const int flags = ::fcntl(fd, F_GETFL);
  fs::create_symlink("/proc/self/fd/" + std::to_string(fd), path("run.log"));
  {
    QVLogFile log;
    log.setLogFile(path("run.log"));
    EXPECT_EQ(log.inheritedDescriptor(), fd);
    EXPECT_TRUE(log.clear());
    log.logLine("line");
    EXPECT_TRUE(log.clear());
    log.logLine("more");
    EXPECT_FALSE(log.writeFailed());
  }
  EXPECT_EQ(::fcntl(fd, F_GETFL), flags);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 15);
  ::close(fd);
  EXPECT_TRUE(fs::is_symlink(path("run.log")));
  EXPECT_EQ(readFileText(path("shared.txt")), "head\nline\nmore\n");

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    QVLogFile log;
    log.setLogFile("/dev/fd/" + std::to_string(ends[1]));
    EXPECT_TRUE(log.clear());
    log.logLine("piped");
    std::string reason;
    log.setLogFile("/dev/fd/" + std::to_string(ends[0]));
    EXPECT_FALSE(log.clear(&reason));
    EXPECT_EQ(reason, "open only for reading");
  }
  // With its descriptor closed, /dev/stdout is a link to nothing: such a
  // name is refused, and the link stays.
  ::close(ends[1]);
  fs::create_symlink("/dev/fd/" + std::to_string(ends[1]), path("closed.log"));
  for (const std::string& name : {"/dev/fd/" + std::to_string(ends[1]), path("closed.log")}) {
    QVLogFile log;
    log.setLogFile(name);
    std::string reason;
    EXPECT_FALSE(log.clear(&reason)) << name;
    EXPECT_EQ(reason, "not an open descriptor");
  }
  EXPECT_TRUE(fs::is_symlink(path("closed.log")));
  char buffer[16] = {};
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "piped\n");
  ::close(ends[0]);
}

TEST_F(LogFileTest, ProcessLogWritesThroughTheFreeFunctions) {
  setLogFile(path("process.log"));
  clearLogFile();
  logLine("one");
  flushLogIfNeeded();
  EXPECT_EQ(logFileName(), path("process.log"));
  EXPECT_EQ(readFileText(path("process.log")), "one\n");
  EXPECT_FALSE(logWriteFailed());
  clearLogFile();
  setLogFile("");
  EXPECT_EQ(logFileName(), "");
  EXPECT_FALSE(pathExists(path("process.log")));
}

}  // namespace

#include "kit/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::pathExists;
using testing_support::readFileText;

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
  testing_support::writeFileText(path("run.log"), "old\n");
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

#include "midi/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "midi/event_list.h"
#include "midi/midi_file_io.h"
#include "midi/midi_write.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::pathExists;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

int fileCount(const std::string& folder) {
  int count = 0;
  // Counting through the folder itself keeps hidden new files in sight.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") ++count;
    }
    closedir(dir);
  }
  return count;
}

// Writes `text` to `path` through an OutputFile and commits it.
bool writeWhole(const std::string& path, const std::string& text) {
  OutputFile out;
  if (!out.open(path)) return false;
  std::FILE* stream = out.stream();
  if (stream == nullptr) return false;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  return out.commit();
}

class OutputFileTest : public testing_support::TempFolderTest {};

TEST_F(OutputFileTest, ReplacesAnExistingFileOnlyAfterACompleteWrite) {
  const std::string target = path("out/song.txt");
  mkdir(path("out").c_str(), 0755);
  writeFile(target, "old contents");
  chmod(target.c_str(), 0640);
  {
    OutputFile out;
    ASSERT_TRUE(out.open(target));
    std::fputs("new", out.stream());
    // Until the commit the old file is untouched.
    EXPECT_EQ(readFile(target), "old contents");
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ(readFile(target), "new");
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(fileCount(path("out")), 1);
}

TEST_F(OutputFileTest, ADiscardedOrAbandonedOutputLeavesNothingBehind) {
  mkdir(path("out").c_str(), 0755);
  const std::string existing = path("out/existing.txt");
  writeFile(existing, "keep me");
  {
    OutputFile out;
    ASSERT_TRUE(out.open(existing));
    std::fputs("half", out.stream());
    out.discard();
  }
  {
    OutputFile out;
    ASSERT_TRUE(out.open(path("out/missing.txt")));
    std::fputs("half", out.stream());
    // Destroyed without a commit.
  }
  EXPECT_EQ(readFile(existing), "keep me");
  EXPECT_FALSE(pathExists(path("out/missing.txt")));
  EXPECT_EQ(fileCount(path("out")), 1);
}

TEST_F(OutputFileTest, AFullDiskKeepsTheOldFile) {
  mkdir(path("out").c_str(), 0755);
  const std::string target = path("out/big.txt");
  const std::string oldText(300, 'o');
  writeFile(target, oldText);
  const std::string newText(5000, 'n');
  auto write = [&] { return writeWhole(target, newText) ? 0 : 1; };
  EXPECT_EQ(testing_support::runInChildProcess(write, 1000), 1);
  EXPECT_EQ(readFile(target), oldText);
  EXPECT_EQ(fileCount(path("out")), 1);
  EXPECT_EQ(testing_support::runInChildProcess(write), 0);
  EXPECT_EQ(readFile(target), newText);
  EXPECT_EQ(fileCount(path("out")), 1);
}

TEST_F(OutputFileTest, AMidiFileOverAnOldOneIsReplacedWholeOrNotAtAll) {
  const std::string target = path("song.mid");
  writeFile(target, "old song");
  auto write = [&] {
    EventInfoList list;
    list.add(std::make_unique<HeaderInfo>(1, 96, 0));
    for (uint32_t i = 0; i < 2000; ++i) {
      auto note = std::make_unique<NoteInfo>();
      note->track = 1;
      note->channel = 1;
      note->startUnit = i * 10;
      note->offUnit = i * 10 + 5;
      note->key = 60;
      note->onVelocity = 100;
      note->onSeen = note->offSeen = true;
      list.add(std::move(note));
    }
    return writeEventList(target, list) ? 0 : 1;
  };
  EXPECT_EQ(testing_support::runInChildProcess(write, 1000), 1);
  EXPECT_EQ(readFile(target), "old song");
  EXPECT_EQ(testing_support::runInChildProcess(write), 0);
  EXPECT_EQ(readFile(target).substr(0, 4), "MThd");
  EXPECT_EQ(fileCount(folder()), 3);  // home, tmp, song.mid and nothing else
}

TEST_F(OutputFileTest, WritesInPlaceThroughDevicesAndSharedLinks) {
  // A device is written as it is.
  EXPECT_TRUE(writeWhole("/dev/null", "into the void"));
  // A file with a second name keeps both names pointing at the new bytes.
  const std::string first = path("first.txt");
  const std::string second = path("second.txt");
  writeFile(first, "shared");
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  EXPECT_TRUE(writeWhole(second, "changed"));
  EXPECT_EQ(readFile(first), "changed");
  // A symbolic link stays a link; its target gets the new bytes.
  const std::string target = path("target.txt");
  const std::string symlinkPath = path("link.txt");
  writeFile(target, "before");
  ASSERT_EQ(symlink("target.txt", symlinkPath.c_str()), 0);
  EXPECT_TRUE(writeWhole(symlinkPath, "after"));
  struct stat status;
  ASSERT_EQ(lstat(symlinkPath.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(readFile(target), "after");
}

// A symbolic link whose file does not exist yet gets that file, as a plain
// open would make it; the link stays, and a failed output leaves neither
// the file nor a new one beside it.
TEST_F(OutputFileTest, WritesTheMissingFileOfASymbolicLink) {
  mkdir(path("songs").c_str(), 0755);
  const std::string symlinkPath = path("link.txt");
  ASSERT_EQ(symlink("songs/new.txt", symlinkPath.c_str()), 0);
  {
    OutputFile out;
    ASSERT_TRUE(out.open(symlinkPath)) << out.errorText();
    std::fputs("half", out.stream());
  }
  EXPECT_EQ(fileCount(path("songs")), 0);
  EXPECT_TRUE(writeWhole(symlinkPath, "made"));
  EXPECT_EQ(readFile(path("songs/new.txt")), "made");
  EXPECT_EQ(fileCount(path("songs")), 1);
  struct stat status;
  ASSERT_EQ(lstat(symlinkPath.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST_F(OutputFileTest, RefusesWhatAPlainOpenRefuses) {
  OutputFile out;
  EXPECT_FALSE(out.open(path("no/such/folder/file.txt")));
  EXPECT_EQ(out.errorText(), path("no/such/folder/file.txt") + ": No such file or directory");
  EXPECT_FALSE(out.open(folder()));
  EXPECT_FALSE(out.open(""));
  if (geteuid() != 0) {
    const std::string readOnly = path("readonly.txt");
    writeFile(readOnly, "fixed");
    chmod(readOnly.c_str(), 0444);
    EXPECT_FALSE(out.open(readOnly));
    EXPECT_EQ(out.errorText(), readOnly + ": Permission denied");
    EXPECT_EQ(readFile(readOnly), "fixed");
  }
}

int failingSync(int) {
  errno = EIO;
  return -1;
}

// Puts a failing sync call in place while it lives.
class FailingSync {
 public:
  FailingSync() : saved_(midi_file_io::replaceDataSyncCall(failingSync)) {}
  ~FailingSync() { midi_file_io::replaceDataSyncCall(saved_); }

 private:
  midi_file_io::DataSyncCall saved_;
};

// The new file's data must be on the disk before it takes the old file's
// name; a sync that fails (delayed write errors show there) fails the
// output like a failed write.
TEST_F(OutputFileTest, AFailedSyncKeepsTheOldFileAndRemovesTheNewOne) {
  mkdir(path("out").c_str(), 0755);
  const std::string target = path("out/song.txt");
  writeFile(target, "old contents");
  OutputFile out;
  ASSERT_TRUE(out.open(target));
  std::fputs("new", out.stream());
  {
    FailingSync failing;
    EXPECT_FALSE(out.commit());
  }
  EXPECT_EQ(out.errorText(), target + ": Input/output error");
  EXPECT_EQ(readFile(target), "old contents");
  EXPECT_EQ(fileCount(path("out")), 1);
}

// Sync calls made while a test runs: the first `failing` of them fail.
std::atomic<int> syncCalls{0};
std::atomic<int> failingSyncCalls{0};
int countedSync(int) {
  if (syncCalls.fetch_add(1) < failingSyncCalls.load()) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// Waits up to ten seconds for a sync call; false when none came.
bool waitForSyncCall() {
  for (int i = 0; i < 10000 && syncCalls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return syncCalls.load() > 0;
}

// A large output is synced while it is written, through the stream and
// through the descriptor alike; a background sync that failed fails the
// output even when the final sync succeeds, as it does on a file system
// that reports a lost write only once.
TEST_F(OutputFileTest, ALargeOutputIsSyncedAsItGrowsAndABackgroundFailureCounts) {
  mkdir(path("out").c_str(), 0755);
  const std::string target = path("out/song.txt");
  // Steps are small while the output is: two of them make a file of 2 MiB.
  const std::string piece(BackgroundSync::kFirstSyncStep, 'n');
  const midi_file_io::DataSyncCall saved = midi_file_io::replaceDataSyncCall(countedSync);
  for (const bool throughStream : {true, false}) {
    for (const int failing : {0, 1}) {
      SCOPED_TRACE(std::string(throughStream ? "stream" : "descriptor") +
                   (failing ? ", first sync fails" : ""));
      writeFile(target, "old contents");
      syncCalls = 0;
      failingSyncCalls = failing;
      OutputFile out;
      ASSERT_TRUE(out.open(target));
      for (int i = 0; i < 2; ++i) {
        if (throughStream) {
          ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), out.stream()), piece.size());
        } else {
          ASSERT_TRUE(midi_file_io::writeAll(
              out.descriptor(), reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
          out.noteWritten(piece.size());
        }
      }
      ASSERT_TRUE(waitForSyncCall());
      EXPECT_EQ(out.commit(), failing == 0);
      if (failing == 0) {
        EXPECT_GE(syncCalls.load(), 2);  // in the background, then the rest
        EXPECT_EQ(readFile(target), piece + piece);
      } else {
        EXPECT_EQ(out.errorText(), target + ": Input/output error");
        EXPECT_EQ(readFile(target), "old contents");
      }
      EXPECT_EQ(fileCount(path("out")), 1);
    }
  }
  midi_file_io::replaceDataSyncCall(saved);
}

// The inode of the one file whose sync fails.
ino_t failingInode = 0;
int failingSyncOf(int fd) {
  struct stat status;
  if (fstat(fd, &status) == 0 && status.st_ino == failingInode) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// A target written in place is written only when the result is complete; a
// failure after that keeps the temporary file, named on standard error,
// so that the result can still be found. A failed sync of the temporary
// file leaves the target untouched and nothing beside it.
TEST_F(OutputFileTest, AnInPlaceTargetThatFailsAtTheEndKeepsTheResultFindable) {
  mkdir(path("out").c_str(), 0755);
  const std::string target = path("out/song.txt");
  writeFile(target, "old contents");
  ASSERT_EQ(link(target.c_str(), path("out/second.txt").c_str()), 0);
  {
    OutputFile out;
    ASSERT_TRUE(out.open(target));
    std::fputs("the new contents", out.stream());
    FailingSync failing;
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(out.errorText(), target + ": Input/output error");
    EXPECT_EQ(readFile(target), "old contents");
    EXPECT_EQ(fileCount(path("out")), 2);
  }
  OutputFile out;
  ASSERT_TRUE(out.open(target));
  std::fputs("the new contents", out.stream());
  EXPECT_EQ(readFile(target), "old contents");
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  failingInode = status.st_ino;
  testing::internal::CaptureStderr();
  {
    const midi_file_io::DataSyncCall saved = midi_file_io::replaceDataSyncCall(failingSyncOf);
    EXPECT_FALSE(out.commit());
    midi_file_io::replaceDataSyncCall(saved);
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::string marker = "; the new contents are kept in ";
  const size_t at = out.errorText().find(marker);
  ASSERT_NE(at, std::string::npos) << out.errorText();
  EXPECT_EQ(out.errorText().substr(0, at), target + ": Input/output error");
  const std::string kept = out.errorText().substr(at + marker.size());
  EXPECT_EQ(printed, "error: " + out.errorText() + "\n");
  EXPECT_EQ(readFile(kept), "the new contents");
  EXPECT_EQ(fileCount(path("out")), 3);
}

// A writable file in a folder that takes no new files is written in place,
// its result waiting in $TMPDIR, or in /tmp when $TMPDIR takes no file
// either. Run by an unprivileged user, for whom the folder's mode counts.
TEST_F(OutputFileTest, AFileInAFolderThatTakesNoNewFilesWaitsInTheTemporaryFolder) {
  const std::string fixed = path("fixed");
  const std::string target = fixed + "/song.txt";
  ASSERT_EQ(mkdir(fixed.c_str(), 0755), 0);
  writeFile(target, "old contents");
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(chmod(fixed.c_str(), 0555), 0);
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  for (const bool temporaryWritable : {true, false}) {
    SCOPED_TRACE(temporaryWritable ? "temporary folder writable" : "/tmp instead");
    ASSERT_EQ(chmod(path("tmp").c_str(), temporaryWritable ? 0777 : 0555), 0);
    writeFile(target, "old contents");
    auto write = [&] {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
      OutputFile out;
      if (!out.open(target)) return 11;
      std::fputs("new contents", out.stream());
      if (fileCount(fixed) != 1 || fileCount(path("tmp")) != (temporaryWritable ? 1 : 0)) {
        return 12;
      }
      if (readFile(target) != "old contents") return 13;
      return out.commit() ? 0 : 14;
    };
    EXPECT_EQ(testing_support::runInChildProcess(write), 0);
    EXPECT_EQ(readFile(target), "new contents");
    EXPECT_EQ(fileCount(fixed), 1);
    EXPECT_EQ(fileCount(path("tmp")), 0);
  }
  chmod(fixed.c_str(), 0755);
  chmod(path("tmp").c_str(), 0755);
}

}  // namespace

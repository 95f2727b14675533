/*
 * Exercises the file helpers from kit/files.h in a fresh temporary folder per test: which paths
 * count as existing files, what deletion touches, how text is split into lines and written back,
 * and which failures are reported. Each test builds its inputs with plain POSIX calls or the
 * testing_support writers, then checks both the return value and the resulting state on disk.
 */
#include "kit/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::pathExists;
using testing_support::readFileText;
using testing_support::writeFileText;

class FilesTest : public testing_support::TempFolderTest {};

// A symbolic link to a regular file counts as a file; a folder, a FIFO, a missing name and an
// empty name do not.
TEST_F(FilesTest, FileExistsOnlyForRegularFiles) {
  writeFileText(path("a.txt"), "x");
  ASSERT_EQ(symlink(path("a.txt").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("pipe.mid").c_str(), 0600), 0);
  EXPECT_TRUE(fileExists(path("a.txt")));
  EXPECT_TRUE(fileExists(path("link")));
  EXPECT_FALSE(fileExists(folder()));
  EXPECT_FALSE(fileExists(path("pipe.mid")));
  EXPECT_FALSE(fileExists(path("missing")));
  EXPECT_FALSE(fileExists(""));
  EXPECT_FALSE(fileExistsCstr(nullptr));
  EXPECT_FALSE(fileExistsCstr(""));
  EXPECT_TRUE(fileExistsCstr(path("a.txt").c_str()));
}

TEST_F(FilesTest, DeletesOnlyRegularFiles) {
  writeFileText(path("a.txt"), "x");
  // Removing a name depends on the folder's permissions, not on the file's mode, so a read-only
  // file is still deleted.
  ASSERT_EQ(chmod(path("a.txt").c_str(), 0400), 0);  // read-only
  EXPECT_TRUE(deleteFileIfPresent(path("a.txt").c_str()));
  EXPECT_FALSE(pathExists(path("a.txt")));

  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  // A folder is left in place, yet the call still reports true.
  EXPECT_TRUE(deleteFileIfPresent(path("sub").c_str()));
  EXPECT_TRUE(pathExists(path("sub")));

  // A missing name, an empty name and a null pointer all count as nothing to delete, while the
  // std::string variant below refuses an empty name.
  EXPECT_TRUE(deleteFileIfPresent(path("missing").c_str()));
  EXPECT_TRUE(deleteFileIfPresent(""));
  EXPECT_TRUE(deleteFileIfPresent(nullptr));
  EXPECT_FALSE(deleteFileIfPresentStr(""));
  writeFileText(path("b.txt"), "x");
  EXPECT_TRUE(deleteFileIfPresentStr(path("b.txt")));
  EXPECT_FALSE(pathExists(path("b.txt")));
}

// Only "\r\n" and "\n" end a line: a lone CR stays in the text, NUL bytes pass through, a last
// line without an end is kept, and a final line end adds no empty line.
TEST_F(FilesTest, ReadsLinesWithoutTheirLineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string longLine(100000, 'L');
  const Case kCases[] = {
      {"crlf and lf", "x\r\ny\nz", {"x", "y", "z"}},
      {"empty line", "x\n\n", {"x", ""}},
      {"final lf", "x\ny\n", {"x", "y"}},
      {"empty file", "", {}},
      {"only a line end", "\r\n", {""}},
      {"lone cr stays", "a\rb\nc\r", {"a\rb", "c\r"}},
      {"cr cr lf", "a\r\r\n", {"a\r"}},
      {"nul bytes", std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string(1, '\0')}},
      {"long line", longLine + "\r\nend", {longLine, "end"}},
  };
  for (const Case& c : kCases) {
    // Binary mode keeps the bytes as given; the temporary stream is closed at the end of this
    // statement, before the file is read.
    std::ofstream(path("in.txt"), std::ios::binary) << c.bytes;
    // The stale values show that readTextLines replaces the lines and empties the error when it
    // succeeds.
    std::vector<std::string> lines = {"stale"};
    std::string error = "stale";
    EXPECT_TRUE(readTextLines(lines, path("in.txt"), error)) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
}

TEST_F(FilesTest, RefusesWhatIsNoReadableFile) {
  ASSERT_EQ(mkfifo(path("pipe.txt").c_str(), 0600), 0);  // must not wait for a writer
  struct Case {
    std::string name;
    const char* error;
  } const kCases[] = {
      {"", "filename is empty"},
      {path("missing.txt"), "error opening file"},
      {folder(), "error opening file"},
      {path("pipe.txt"), "error opening file"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> lines = {"stale"};
    std::string error;
    EXPECT_FALSE(readTextLines(lines, c.name, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(lines.empty()) << c.name;
  }
}

// Unlike readTextLines this keeps "\r\n", and at end of file it returns false with an empty line.
TEST_F(FilesTest, ReadLineChunkedKeepsTheLineEnd) {
  writeFileText(path("in.txt"), "a\r\nb");
  std::FILE* file = std::fopen(path("in.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string line;
  EXPECT_TRUE(readLineChunked(file, line));
  EXPECT_EQ(line, "a\r\n");
  EXPECT_TRUE(readLineChunked(file, line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(readLineChunked(file, line));
  EXPECT_EQ(line, "");
  std::fclose(file);
}

TEST_F(FilesTest, WritesTextAsItIs) {
  // The longer old content shows that the file is truncated rather than overwritten in place.
  writeFileText(path("out.txt"), "old and longer");
  EXPECT_TRUE(writeTextFile("a\nb", path("out.txt")));
  EXPECT_EQ(readFileText(path("out.txt")), "a\nb");
  EXPECT_TRUE(writeTextFile("", path("out.txt")));
  EXPECT_EQ(readFileText(path("out.txt")), "");
}

TEST_F(FilesTest, ReportsWriteFailures) {
  EXPECT_FALSE(writeTextFile("a", ""));
  EXPECT_FALSE(writeTextFile("a", path("missing/out.txt")));
  EXPECT_FALSE(writeTextFile("a", folder()));
  if (pathExists("/dev/full")) {
    EXPECT_FALSE(writeTextFile("a", "/dev/full"));  // the failure shows only at fclose
  }
}

}  // namespace

/*
 * Tests kit/paths.h: the pure text functions through tables that also show '\\' and ':' to be
 * ordinary name bytes; absolute paths, the Documents folder and folder creation inside a fixture
 * whose current folder is a temporary folder; and argument quoting by passing each quoted word
 * through /bin/sh. Expected absolute paths are built from the current folder as the system reports
 * it, so they match what fullLongPath sees.
 */
#include "kit/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kit/platform.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::pathExists;
using testing_support::TempFolderTest;

TEST(PathsTest, CombinesFolderAndName) {
  struct Case {
    const char* folder;
    const char* name;
    const char* expected;
  };
  // Because only '/' separates, "c:" is joined like any folder name, and "a\\b" is one name.
  const Case kCases[] = {
      {"", "x.mid", "x.mid"},           {"/dir", "x.mid", "/dir/x.mid"},
      {"/dir/", "x.mid", "/dir/x.mid"}, {"dir", "x.mid", "dir/x.mid"},
      {"/dir", "/y.mid", "/y.mid"},     {"/dir", "", "/dir/"},
      {"/dir/", "", "/dir/"},           {"c:", "x.mid", "c:/x.mid"},  // ':' is a name byte
      {"a\\b", "c", "a\\b/c"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(combinePath(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
  }
  EXPECT_EQ(pathSeparator(), "/");
  EXPECT_FALSE(isAbsolutePath(""));
  EXPECT_FALSE(isAbsolutePath("x"));
  // A drive prefix or a leading backslash is not absolute; only a leading '/' is.
  EXPECT_FALSE(isAbsolutePath("C:x"));
  EXPECT_FALSE(isAbsolutePath("\\x"));
  EXPECT_TRUE(isAbsolutePath("/x"));
}

TEST(PathsTest, AddsAndStripsOneTrailingSeparator) {
  struct Case {
    const char* path;
    const char* added;
    const char* stripped;
  };
  // "a//" already ends in '/', so nothing is added, and stripping removes just one '/'.
  const Case kCases[] = {
      {"", "", ""},      {"/", "/", "/"},      {"a", "a/", "a"},
      {"a/", "a/", "a"}, {"a//", "a//", "a/"}, {"a:", "a:/", "a:"},
  };
  for (const Case& c : kCases) {
    std::string added = c.path, stripped = c.path;
    addTrailingSeparator(added);
    stripTrailingSeparator(stripped);
    EXPECT_EQ(added, c.added) << c.path;
    EXPECT_EQ(stripped, c.stripped) << c.path;
  }
}

TEST(PathsTest, TakesPathsApart) {
  struct Case {
    const char* path;
    const char* fileName;
    const char* extension;
    const char* directory;
    const char* withoutExtension;
  };
  // "C:\\a.b\\c" holds no '/', so all of it is the file name and its extension runs from the last
  // dot: ".b\\c".
  const Case kCases[] = {
      {"/a/b.mid", "b.mid", ".mid", "/a/", "b"},
      {"/a/", "", "", "/a/", ""},
      {"song.mid", "song.mid", ".mid", "", "song"},
      {"/music.old/song", "song", "", "/music.old/", "song"},
      {"archive.tar.gz", "archive.tar.gz", ".gz", "", "archive.tar"},
      {"name.", "name.", ".", "", "name"},
      {"C:\\a.b\\c", "C:\\a.b\\c", ".b\\c", "", "C:\\a"},  // '\\' is a name byte
      {"", "", "", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fileNamePart(c.path), c.fileName) << c.path;
    EXPECT_EQ(extensionPart(c.path), c.extension) << c.path;
    EXPECT_EQ(directoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(nameWithoutExtension(c.path), c.withoutExtension) << c.path;
  }
  EXPECT_EQ(stripExtension("a.b/c"), "a.b/c");
  EXPECT_EQ(stripExtension("a/b.c"), "a/b");
  EXPECT_EQ(stripExtension("abc"), "abc");
}

// Runs the test in its temp folder as the current folder.
class PathsFolderTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The previous folder is saved so TearDown can return to it; a failing chdir is fatal in
    // SetUp, so the test body does not run.
    saved_ = platform::currentFolder();
    ASSERT_EQ(chdir(folder().c_str()), 0);
    here_ = platform::currentFolder();
  }
  void TearDown() override {
    // Restores the saved current folder before the base fixture's TearDown runs.
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    TempFolderTest::TearDown();
  }

  std::string saved_;
  std::string here_;  // the current folder as the system spells it
};

TEST_F(PathsFolderTest, MakesPathsAbsoluteFromTheTextAlone) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // "missing/../y" shows that no level has to exist, and "." gives here_ without a trailing '/'.
  const Case kCases[] = {
      {"", ""},
      {"/", "/"},
      {"/a//b/./c", "/a/b/c"},
      {"/a/b/../c/", "/a/c/"},
      {"/../..", "/"},
      {"/a/..", "/"},
      {"x.mid", here_ + "/x.mid"},
      {"./sub/", here_ + "/sub/"},
      {".", here_},
      {"missing/../y", here_ + "/y"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fullLongPath(c.path), c.expected) << c.path;
  }
}

// ::documentsFolder, not the fixture's helper of the same name.
TEST_F(PathsFolderTest, FindsTheDocumentsFolderFromTheEnvironment) {
  // The expected Documents folder follows from the environment the fixture sets, under folder() +
  // "/home/Documents/".
  EXPECT_EQ(::documentsFolder(), folder() + "/home/Documents/");
  EXPECT_EQ(getDocumentsPath("ledgerout.ini"), folder() + "/home/Documents/ledgerout.ini");
  EXPECT_EQ(documentsPath(""), folder() + "/home/Documents/");

  setEnv("XDG_DOCUMENTS_DIR", folder() + "/docs/");
  EXPECT_EQ(::documentsFolder(), folder() + "/docs/");

  // Relative values would make the current folder the settings folder.
  setEnv("XDG_DOCUMENTS_DIR", "docs");
  EXPECT_EQ(::documentsFolder(), folder() + "/home/Documents/");
  // A relative HOME is refused as well, so with both values relative no folder is found.
  setEnv("HOME", "home");
  EXPECT_EQ(::documentsFolder(), "");
  unsetEnv("XDG_DOCUMENTS_DIR");
  unsetEnv("HOME");
  // With neither variable set there is no folder, and getDocumentsPath returns the name unchanged.
  EXPECT_EQ(::documentsFolder(), "");
  EXPECT_EQ(getDocumentsPath("ledgerout.ini"), "ledgerout.ini");
}

TEST_F(PathsFolderTest, TellsFoldersFromFiles) {
  ASSERT_TRUE(testing_support::writeFileText(path("file.txt"), "x"));
  EXPECT_TRUE(isFolder(folder()));
  EXPECT_TRUE(isFolder(folder() + "/"));
  EXPECT_TRUE(isFolder("/"));
  // The relative name is resolved against the temporary current folder, where a "home" folder is
  // expected.
  EXPECT_TRUE(isFolder("home"));
  EXPECT_FALSE(isFolder(path("file.txt")));
  EXPECT_FALSE(isFolder(path("missing")));
  EXPECT_FALSE(isFolder(""));
  EXPECT_TRUE(platform::isRegularFile(path("file.txt")));
  EXPECT_FALSE(platform::isRegularFile(folder()));
}

TEST_F(PathsFolderTest, CreatesEveryMissingLevel) {
  EXPECT_TRUE(createFolderPath(path("a/b/c")));
  EXPECT_TRUE(isFolder(path("a/b/c")));
  EXPECT_TRUE(createFolderPath(path("a/b")));  // exists already
  // A relative path with a trailing '/' is created under the current folder.
  EXPECT_TRUE(createFolderPath("rel/x/"));
  EXPECT_TRUE(isFolder(path("rel/x")));
  // A doubled '/' must still create both levels.
  EXPECT_TRUE(createFolderPath(path("d//e")));
  EXPECT_TRUE(isFolder(path("d/e")));

  ASSERT_TRUE(testing_support::writeFileText(path("file"), "x"));
  // A file stands where the first folder level should be, so creation fails there, and the check
  // that follows shows nothing below it was made.
  EXPECT_FALSE(createFolderPath(path("file/sub/deeper")));
  EXPECT_FALSE(pathExists(path("file/sub")));
  EXPECT_FALSE(createFolderPath(""));
}

// Returns the bytes /bin/sh hands to printf for `commandWord`.
std::string shellEcho(const std::string& commandWord) {
  // '%s' stays in single quotes so the shell passes the format literally, while the word under
  // test is left for the shell to parse.
  std::string command = "printf '%s' " + commandWord;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(PathsTest, QuotesArgumentsSoTheShellReadsThemBack) {
  EXPECT_EQ(quoteArgument("plain/file-1.mid"), "plain/file-1.mid");
  EXPECT_EQ(quoteArgument(""), "\"\"");
  EXPECT_EQ(quoteArgument("a b"), "\"a b\"");
  EXPECT_EQ(quoteArgument("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(quoteArgument("a b\\"), "\"a b\\\\\"");

  // Each argument must come back byte for byte after quoting, covering substitution, globbing,
  // tilde expansion, command separators, line breaks, bytes from 0x80 up and a leading '-'.
  const std::string kHostile[] = {
      "a b",     "\"",         "'",           "it's \"so\"", "$(echo pwned)", "`echo pwned`",
      "${HOME}", "a;rm -rf x", "line\nbreak", "tab\there",   "trailing\\",    "\\\\",
      "*.mid",   "~user",      "a|b&c>d<e",   "#hash",       "!bang",         "\xE4\x80\xFF",
      "-n",      "%s",         "(x)",         "{a,b}",       "a\r",           " ",
  };
  for (const std::string& argument : kHostile) {
    EXPECT_EQ(shellEcho(quoteArgument(argument)), argument) << quoteArgument(argument);
  }
  // An empty quoted argument joined to letters adds no bytes, so "x" and "y" merge into "xy".
  EXPECT_EQ(shellEcho("x" + quoteArgument("") + "y"), "xy");
}

}  // namespace

/*
 * Builds small trees in the fixture's temporary folder and checks listFolder's sorting, its
 * filtering by kind, which links and special files it leaves out, the reasons it gives for
 * unreadable folders or entries, and how it names entries of the current folder. Tests that change
 * permissions or the working folder set them back before they end.
 */
#include "kit/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

class FolderListingTest : public testing_support::TempFolderTest {
 protected:
  void makeFolder(const std::string& name) { ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0); }
  // An ASSERT inside a helper only ends the helper, so the test body goes on after a failed setup.
  void makeFile(const std::string& name, const std::string& bytes = "x") {
    ASSERT_TRUE(testing_support::writeFileText(path(name), bytes));
  }
  void makeLink(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0);
  }
};

// Reduces entries to their paths so that a whole listing is compared in one expectation.
std::vector<std::string> pathsOf(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> paths;
  for (const FolderEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

TEST_F(FolderListingTest, ListsFilesAndFoldersSortedByName) {
  makeFolder("music");
  makeFile("music/b.mid", "12345");
  makeFile("music/A.mid");
  makeFile("music/a.mid");
  makeFile("music/.hidden.mid");
  makeFile("music/Zed.kar");
  makeFolder("music/sub");
  makeFolder("music/.dots");
  makeFile("music/sub/deep.mid");
  // Each list starts with one entry to show that listFolder empties it first.
  std::vector<FolderEntry> files = {FolderEntry()}, folders = {FolderEntry()};
  EXPECT_TRUE(listFolder(files, folders, path("music")));
  const std::string m = path("music") + "/";
  // Dot names come first because '.' sorts before every letter, and "A.mid" precedes "a.mid" by
  // bytes once case is ignored.
  EXPECT_EQ(pathsOf(files), (std::vector<std::string>{m + ".hidden.mid", m + "A.mid", m + "a.mid",
                                                      m + "b.mid", m + "Zed.kar"}));
  EXPECT_EQ(pathsOf(folders), (std::vector<std::string>{m + ".dots", m + "sub"}));
  EXPECT_TRUE(files[3].isFile);
  EXPECT_FALSE(files[3].isDir);
  // files[3] is b.mid, written with five bytes.
  EXPECT_EQ(files[3].size, 5);  // b.mid
  EXPECT_GT(files[3].modified, 1600000000);
  EXPECT_TRUE(folders[1].isDir);
  EXPECT_FALSE(folders[1].isFile);
}

TEST_F(FolderListingTest, ListsOnlyWhatIsWanted) {
  makeFile("a.mid");
  makeFolder("sub");
  std::vector<FolderEntry> files, folders;
  listFolder(files, folders, folder(), false, true);
  EXPECT_TRUE(files.empty());
  // home and tmp are already in the fixture's folder, as this expected list shows.
  EXPECT_EQ(pathsOf(folders), (std::vector<std::string>{path("home"), path("sub"), path("tmp")}));
  listFolder(files, folders, folder(), true, false);
  EXPECT_EQ(pathsOf(files), (std::vector<std::string>{path("a.mid")}));
  EXPECT_TRUE(folders.empty());
}

TEST_F(FolderListingTest, LeavesOutLinkedFoldersAndSpecialFiles) {
  makeFolder("tree");
  makeFile("tree/real.mid");
  makeLink(path("tree/real.mid"), "tree/linked.mid");  // a link to a file is a file
  makeLink(path("tree"), "tree/loop");                 // a link back up: never a folder
  makeLink(path("nowhere"), "tree/dangling.mid");
  // A link naming itself cannot be followed, so it counts as neither a file nor a folder.
  makeLink(path("tree/self.mid"), "tree/self.mid");  // ELOOP when followed
  ASSERT_EQ(mkfifo(path("tree/fifo.mid").c_str(), 0600), 0);
  std::vector<FolderEntry> files, folders;
  // None of these is a failure to read the folder.
  std::string unreadable = "stale";
  EXPECT_TRUE(listFolder(files, folders, path("tree"), true, true, &unreadable));
  EXPECT_EQ(pathsOf(files),
            (std::vector<std::string>{path("tree/linked.mid"), path("tree/real.mid")}));
  EXPECT_TRUE(folders.empty());
  EXPECT_EQ(unreadable, "");
}

TEST_F(FolderListingTest, TellsWhyEntriesOfAFolderCannotBeExamined) {
  // A folder that may be read but not searched: its names can be read, its
  // entries not examined. Root may do anything, so the listing runs as an
  // unprivileged user.
  ASSERT_EQ(chmod(folder().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("closed").c_str(), 0755), 0);
  makeFile("closed/a.mid");
  // Mode 0644 drops the search bits: the names can be read, but examining an entry fails with
  // EACCES.
  ASSERT_EQ(chmod(path("closed").c_str(), 0644), 0);
  // The lambda runs without root privileges and reports the expected outcome as 0, which the
  // status below must equal.
  const int status = testing_support::runAsUnprivilegedUser([&]() {
    std::vector<FolderEntry> files, folders;
    std::string unreadable;
    const bool listed = listFolder(files, folders, path("closed"), true, true, &unreadable);
    return listed && files.empty() && unreadable == "Permission denied" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(chmod(path("closed").c_str(), 0755), 0);
}

TEST_F(FolderListingTest, MissingFolderGivesEmptyLists) {
  std::vector<FolderEntry> files = {FolderEntry()}, folders = {FolderEntry()};
  EXPECT_TRUE(listFolder(files, folders, path("missing")));
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(folders.empty());
  makeFile("plain.mid");
  std::string unreadable = "stale";
  // A regular file given as the folder is treated like a missing folder: empty lists and no
  // reason.
  EXPECT_TRUE(listFolder(files, folders, path("plain.mid"), true, true, &unreadable));
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(unreadable, "");
}

TEST_F(FolderListingTest, TellsWhyAFolderCannotBeRead) {
  // A link that points at itself exists but cannot be opened, even by root.
  makeLink("loop", "loop");
  std::vector<FolderEntry> files, folders;
  std::string unreadable;
  EXPECT_TRUE(listFolder(files, folders, path("loop"), true, true, &unreadable));
  EXPECT_TRUE(files.empty());
  // The system's text for ELOOP.
  EXPECT_EQ(unreadable, "Too many levels of symbolic links");
}

TEST_F(FolderListingTest, EmptyFolderNameListsTheCurrentFolderWithBareNames) {
  makeFile("a.mid");
  makeFolder("sub");
  // getcwd with a null buffer allocates the name, hence the free below.
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(folder().c_str()), 0);
  std::vector<FolderEntry> files, folders;
  listFolder(files, folders, "");
  // The working folder is restored before the checks, so a failing expectation does not leave the
  // process inside the temporary folder.
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
  EXPECT_EQ(pathsOf(files), (std::vector<std::string>{"a.mid"}));
  EXPECT_EQ(pathsOf(folders), (std::vector<std::string>{"home", "sub", "tmp"}));
}

}  // namespace

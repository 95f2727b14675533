/*
 * Tests for temp_files run in a TempFolderTest fixture. As the first test shows, that fixture has
 * TMPDIR point at folder()/tmp. Because the name counter is shared by the whole process, the tests
 * compare numbers relative to a name just made rather than expecting fixed values. numberIn reads
 * the number back out of a returned path.
 */
#include "kit/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::pathExists;

class TempFilesTest : public testing_support::TempFolderTest {
 protected:
  // The number in `name`, which must be folder() + "/" + prefix + number + extension.
  long numberIn(const std::string& name, const std::string& prefix, const std::string& extension) {
    const std::string start = folder() + "/" + prefix;
    EXPECT_EQ(name.substr(0, start.size()), start) << name;
    EXPECT_EQ(name.substr(name.size() - extension.size()), extension) << name;
    // This strips the folder, prefix and extension and parses what is left. For example,
    // folder()/new4711.mid gives 4711.
    return std::stol(name.substr(start.size(), name.size() - start.size() - extension.size()));
  }
};

TEST_F(TempFilesTest, TempFolderFollowsTmpdir) {
  EXPECT_EQ(tempFolder(), folder() + "/tmp/");
  EXPECT_EQ(tempFilePath("x.mid"), folder() + "/tmp/x.mid");
  EXPECT_EQ(tempFilePath(""), folder() + "/tmp/");
  // Empty, relative and unset TMPDIR all fall back to "/tmp/".
  setEnv("TMPDIR", "");
  EXPECT_EQ(tempFolder(), "/tmp/");
  setEnv("TMPDIR", "relative");
  EXPECT_EQ(tempFolder(), "/tmp/");
  unsetEnv("TMPDIR");
  EXPECT_EQ(tempFolder(), "/tmp/");
}

TEST_F(TempFilesTest, NamesAreConsecutiveAndCreatedPrivately) {
  const std::string first = uniqueNewFileName(folder(), ".mid");
  const std::string second = uniqueNewFileName(folder(), "");  // ".mid" by default
  EXPECT_EQ(numberIn(second, "new", ".mid"), numberIn(first, "new", ".mid") + 1);
  struct stat info;
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
  // The file exists right after the call as an empty regular file that only its owner can read and
  // write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string other = uniqueFileName("take", folder(), ".txt");
  // The "take" name continues the same counter, so its number follows the last "new" name.
  EXPECT_EQ(numberIn(other, "take", ".txt"), numberIn(second, "new", ".mid") + 1);
}

TEST_F(TempFilesTest, PassesOverTakenNamesAndNeverFollowsALink) {
  const long last = numberIn(uniqueNewFileName(folder(), ".mid"), "new", ".mid");
  auto nameOf = [&](long number) { return path("new" + std::to_string(number) + ".mid"); };
  // The next three numbers are taken by a file, a folder and a dangling symbolic link. The call
  // must pass over all three and land on last + 4.
  testing_support::writeFileText(nameOf(last + 1), "taken");
  ASSERT_EQ(mkdir(nameOf(last + 2).c_str(), 0700), 0);
  ASSERT_EQ(symlink(path("target.mid").c_str(), nameOf(last + 3).c_str()), 0);

  EXPECT_EQ(uniqueNewFileName(folder(), ".mid"), nameOf(last + 4));
  // The link was not followed, and the taken file keeps its contents.
  EXPECT_FALSE(pathExists(path("target.mid")));
  EXPECT_EQ(testing_support::readFileText(nameOf(last + 1)), "taken");
}

TEST_F(TempFilesTest, GivesNoNameWhereNoFileCanBeMade) {
  EXPECT_EQ(uniqueNewFileName(path("missing"), ".mid"), "");
}

TEST_F(TempFilesTest, TempMidiFilesLandInTheTempFolder) {
  const std::string name = tempMidiFileName();
  EXPECT_EQ(name.substr(0, tempFolder().size() + 3), tempFolder() + "new");
  EXPECT_TRUE(pathExists(name));
  // Each call takes a new number, so a second call cannot return the same name.
  EXPECT_NE(uniqueTempMidiFile(), name);
}

}  // namespace

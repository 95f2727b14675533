// A fresh folder per test, with HOME and TMPDIR pointed inside it, so that no
// test reads the real user's settings files or leaves files behind.
#ifndef TESTING_TEMP_FOLDER_H_
#define TESTING_TEMP_FOLDER_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Fixture: SetUp creates <system temp>/suite-test-XXXXXX with the subfolders
// "home", "home/Documents" and "tmp"; HOME and TMPDIR point at "home" and
// "tmp", XDG_DOCUMENTS_DIR is unset. TearDown restores the environment and
// removes the folder with everything in it.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's own folder (no trailing '/').
  const std::string& folder() const { return folder_; }
  // `name` inside the test's folder.
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  // The folder where programs look for their settings files.
  std::string documentsFolder() const { return folder_ + "/home/Documents"; }

  // Sets an environment variable for the rest of the test.
  void setEnv(const std::string& name, const std::string& value);
  void unsetEnv(const std::string& name);

 private:
  void rememberEnv(const std::string& name);

  std::string folder_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnv_;
};

// The same fixture with the test's folder as the current folder while the
// test runs, for programs given relative paths; the folder the test process
// had is restored afterwards.
class TempWorkingFolderTest : public TempFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::string savedFolder_;
};

// Returns whether `path` names an existing file system object.
bool pathExists(const std::string& path);

}  // namespace testing_support

#endif  // TESTING_TEMP_FOLDER_H_

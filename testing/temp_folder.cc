/*
 * Gives each test a fresh temporary folder and points HOME and TMPDIR into it. Each environment
 * change first records the variable's earlier state, which TearDown puts back before removing the
 * folder tree.
 */
#include "testing/temp_folder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

}  // namespace

void TempFolderTest::SetUp() {
  const char* systemTemp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. It is read here, before being pointed inside the folder.
  std::string pattern = std::string(systemTemp != nullptr && *systemTemp ? systemTemp : "/tmp") +
                        "/suite-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  ASSERT_NE(mkdtemp(buffer.data()), nullptr) << "cannot create a temp folder";
  folder_ = buffer.data();
  for (const char* sub : {"/home", "/home/Documents", "/tmp"}) {
    ASSERT_EQ(mkdir((folder_ + sub).c_str(), 0700), 0);
  }
  setEnv("HOME", folder_ + "/home");
  setEnv("TMPDIR", folder_ + "/tmp");
  unsetEnv("XDG_DOCUMENTS_DIR");
}

void TempFolderTest::TearDown() {
  for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
    if (it->second.first) {
      setenv(it->first.c_str(), it->second.second.c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  savedEnv_.clear();
  if (!folder_.empty()) {
    // FTW_DEPTH visits contents before their folder, so std::remove finds each folder empty.
    // FTW_PHYS removes symbolic links themselves, not their targets.
    nftw(folder_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

void TempFolderTest::rememberEnv(const std::string& name) {
  for (const auto& saved : savedEnv_) {
    // Only the first change is recorded, so TearDown brings back the value from before the test.
    if (saved.first == name) return;
  }
  const char* value = std::getenv(name.c_str());
  savedEnv_.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
}

void TempFolderTest::setEnv(const std::string& name, const std::string& value) {
  rememberEnv(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void TempFolderTest::unsetEnv(const std::string& name) {
  rememberEnv(name);
  unsetenv(name.c_str());
}

bool pathExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

void TempWorkingFolderTest::SetUp() {
  TempFolderTest::SetUp();
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  savedFolder_ = here;
  ASSERT_EQ(chdir(folder().c_str()), 0);
}

void TempWorkingFolderTest::TearDown() {
  // The working folder is restored before the base class removes the test folder.
  EXPECT_EQ(chdir(savedFolder_.c_str()), 0);
  TempFolderTest::TearDown();
}

}  // namespace testing_support

/*
 * Checks that the fixture points HOME and TMPDIR inside the test folder, unsets XDG_DOCUMENTS_DIR
 * and gives a folder files can be written to and read back from.
 */
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/smf_builder.h"

namespace testing_support {
namespace {

class TempFolderFixture : public TempFolderTest {};

TEST_F(TempFolderFixture, PointsHomeAndTmpdirInside) {
  EXPECT_EQ(std::string(std::getenv("HOME")), folder() + "/home");
  EXPECT_EQ(std::string(std::getenv("TMPDIR")), folder() + "/tmp");
  EXPECT_EQ(std::getenv("XDG_DOCUMENTS_DIR"), nullptr);
  EXPECT_TRUE(pathExists(documentsFolder()));
  ASSERT_TRUE(writeFileText(path("a.txt"), "x\n"));
  EXPECT_EQ(readFileText(path("a.txt")), "x\n");
}

}  // namespace
}  // namespace testing_support

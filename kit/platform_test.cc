/*
 * Checks the descriptor helpers: a table of paths, including symbolic links made in the test's
 * folder, is run through inheritedDescriptor and each answer compared with the one expected, and a
 * descriptor placed mid-file shows that writeToDescriptor writes at its position, leaves its flags
 * alone and reports the system's reason when the descriptor is not open for writing.
 */
#include "kit/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class PlatformTest : public testing_support::TempFolderTest {};

// Standard input, output and error are open in every test process; the
// pipe's ends are open descriptors of this process beyond them.
TEST_F(PlatformTest, TellsANameOfAnOpenDescriptorBeforeFollowingIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int open = ends[1];
  // Closing the read end leaves a number that was open a moment ago, so its well-formed names must
  // give nothing.
  const int closed = ends[0];
  ::close(closed);
  const std::string fd = std::to_string(open);
  const std::string pid = std::to_string(::getpid());

  testing_support::writeFileText(path("plain.txt"), "x");
  fs::create_directories(path("sub"));
  const auto link = [&](const std::string& target, const std::string& name) {
    fs::create_symlink(target, path(name));
    return path(name);
  };
  struct Case {
    std::string name;
    std::optional<int> descriptor;
  };
  // When fd is 5, "/dev/fd/0" + fd spells 05, read as 5; a relative link target is joined to the
  // link's own folder, so sub/relative leads to sub/../to-proc; the two loop links never reach a
  // descriptor name and use up the 40 steps; 99999999999 is above the int range, becomes -1 and is
  // refused; "+1", "1x", "1/" and an empty tail are not plain digits; only this process's own id
  // is taken in /proc/<id>/fd.
  const Case kCases[] = {
      {"/dev/stdin", 0},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/" + fd, open},
      {"/dev/fd/0" + fd, open},  // digits, whatever their number
      {"/proc/self/fd/" + fd, open},
      {"/proc/" + pid + "/fd/" + fd, open},
      {"/dev/./stdout", 1},  // not the name itself, but a link to /proc/self/fd/1
      {link("/dev/stdout", "to-stdout"), 1},
      {link("/proc/self/fd/" + fd, "to-proc"), open},
      {link(path("to-proc"), "to-link"), open},
      {link("to-proc", "relative"), open},
      {link("../to-proc", "sub/relative"), open},
      {path("plain.txt"), std::nullopt},
      {link(path("plain.txt"), "to-plain"), std::nullopt},
      {link(path("missing"), "dangling"), std::nullopt},
      {link("loop-b", "loop-a"), std::nullopt},
      {link("loop-a", "loop-b"), std::nullopt},
      {"/dev/fd/" + std::to_string(closed), std::nullopt},
      {link("/dev/fd/" + std::to_string(closed), "to-closed"), std::nullopt},
      {"/dev/fd/99999999999", std::nullopt},
      {"/dev/fd/1x", std::nullopt},
      {"/dev/fd/", std::nullopt},
      {"/dev/fd/+1", std::nullopt},
      {"/proc/self/fd/1/", std::nullopt},
      {"/proc/" + std::to_string(::getppid()) + "/fd/1", std::nullopt},
      {"/dev/null", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::inheritedDescriptor(c.name), c.descriptor) << c.name;
  }
  ::close(open);
}

TEST_F(PlatformTest, WritesThroughADescriptorAtItsPositionKeepingItsFlags) {
  const int fd = ::open(path("shared.txt").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "head tail", 9), 9);
  // With the offset at 5 the write replaces "tail" and runs one byte past the old end, giving
  // "head TAIL!".
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  const int flags = ::fcntl(fd, F_GETFL);
  EXPECT_TRUE(platform::isOpenForWriting(fd));
  EXPECT_TRUE(platform::writeToDescriptor(fd, "TAIL!"));
  EXPECT_EQ(::fcntl(fd, F_GETFL), flags);
  ::close(fd);
  EXPECT_EQ(testing_support::readFileText(path("shared.txt")), "head TAIL!");

  const int reading = ::open(path("shared.txt").c_str(), O_RDONLY);
  ASSERT_GE(reading, 0);
  EXPECT_FALSE(platform::isOpenForWriting(reading));
  std::string failure;
  // A descriptor opened read-only makes write fail with EBADF, whose system text must come back in
  // failure.
  EXPECT_FALSE(platform::writeToDescriptor(reading, "x", &failure));
  EXPECT_EQ(failure, std::strerror(EBADF));
  ::close(reading);
}

}  // namespace

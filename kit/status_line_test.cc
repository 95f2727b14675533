/*
 * Checks clipMiddle at and just past the width, with odd and even room and an oversized ellipsis,
 * and the exact bytes showStatus writes, captured by a program runner.
 */
#include "kit/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/program_runner.h"

namespace {

TEST(ClipMiddleTest, KeepsHeadAndTailAroundTheEllipsis) {
  std::string sixty;
  // Sixty bytes, exactly kStatusWidth, so the text must come back unchanged.
  for (int i = 0; i < 60; ++i) sixty += static_cast<char>('A' + i % 26);
  EXPECT_EQ(clipMiddle(sixty, "..."), sixty);

  const std::string sixtyOne = sixty + "!";
  // Room 57 keeps head 29 and tail 28, which starts at 61 - 28 = 33.
  EXPECT_EQ(clipMiddle(sixtyOne, "..."), sixtyOne.substr(0, 29) + "..." + sixtyOne.substr(33));
  EXPECT_EQ(clipMiddle(sixtyOne, "...").size(), 60u);
  // An even room splits evenly.
  EXPECT_EQ(clipMiddle(sixtyOne, ".."), sixtyOne.substr(0, 29) + ".." + sixtyOne.substr(32));
  EXPECT_EQ(clipMiddle(sixtyOne, std::string(70, '.')), std::string(70, '.'));
}

TEST(ShowStatusTest, WritesTheLineInPlaceOnStandardError) {
  const auto result = testing_support::runProgram(
      [](int, char**) {
        showStatus("searching in /music");
        showStatus("");
        return 0;
      },
      {"status"});
  const std::string blanks(60, ' ');
  EXPECT_EQ(result.err, "\r" + blanks + "\rsearching in /music\r" + "\r" + blanks + "\r\r");
  EXPECT_EQ(result.out, "");
}

}  // namespace

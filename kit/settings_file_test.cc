/*
 * Checks the settings reader two ways: parse is fed text directly and looked up case by case, and
 * readIniValue reads files from a temporary folder, covering relative names, empty arguments, a
 * folder and a FIFO. A result equal to kDefault means nothing was found.
 */
#include "kit/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kit/platform.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolderTest;
using testing_support::writeFileText;

// Control bytes that none of the parsed values holds, so a result equal to this can only be the
// default.
constexpr char kDefault[] = "\x01\x02\x03\x04";

TEST(SettingsFileTest, ReadsKeysAsUsersWriteThem) {
  SettingsFile settings;
  // The byte order mark is dropped and the line after it is a comment; top is ignored because it
  // comes before any section header.
  settings.parse(
      "\xEF\xBB\xBF; ledgerout defaults\r\n"
      "top=outside any section\r\n"
      "[ Settings ]\r\n"
      "  tracks = 1-3;5  \r\n"
      "inputext=mid;kar\r\n"
      "# a comment line\r\n"
      ";values=1\r\n"
      "Channels=2\r\n"
      "channels=3\r\n"
      "quoted=\" a b \"\r\n"
      "single='x'\r\n"
      "lonequote=\"x\r\n"
      "empty=\r\n"
      "equals=a=b\r\n"
      "no equals sign\r\n"
      "=no key\r\n"
      "[Other]\n"
      "tracks=9\n"
      "[settings]\n"
      "late=yes\n"
      "tracks=7\n"
      "[Unclosed\n"
      "stray=1");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // Channels=2 wins over channels=3 because keys are lowered and the first stays; the later
  // [settings] header adds late but keeps tracks at 1-3;5; stray belongs to the unclosed
  // [Unclosed] header, not to Settings; a lone quote has no match and is kept; an empty value
  // counts as missing.
  const Case kCases[] = {
      {"Settings", "tracks", "1-3;5"},
      {"SETTINGS", "TRACKS", "1-3;5"},
      {"Settings", "inputext", "mid;kar"},
      {"Settings", "values", kDefault},
      {"Settings", "channels", "2"},
      {"Settings", "quoted", " a b "},
      {"Settings", "single", "x"},
      {"Settings", "lonequote", "\"x"},
      {"Settings", "empty", kDefault},
      {"Settings", "equals", "a=b"},
      {"Settings", "late", "yes"},
      {"Settings", "stray", kDefault},
      {"Unclosed", "stray", "1"},
      {"Other", "tracks", "9"},
      {"Settings", "top", kDefault},
      {"Missing", "tracks", kDefault},
      {"Settings", "; ledgerout defaults", kDefault},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(settings.value(c.section, c.key, kDefault), c.expected) << c.section << "/" << c.key;
  }
}

TEST(SettingsFileTest, CutsOverlongValues) {
  SettingsFile settings;
  std::string longValue(2000, 'v');
  // Byte 1022 is the last of the 1023 kept, so a final L shows the cut falls exactly at
  // kMaxSettingsValue.
  longValue[1022] = 'L';
  settings.parse("[Settings]\nkey=" + longValue + "\n");
  std::string value = settings.value("Settings", "key", "");
  EXPECT_EQ(value.size(), kMaxSettingsValue);
  EXPECT_EQ(value.back(), 'L');
}

class SettingsFileFolderTest : public TempFolderTest {};

TEST_F(SettingsFileFolderTest, ReadsRelativeNamesFromTheCurrentFolder) {
  ASSERT_TRUE(writeFileText(path("ledgerout.ini"), "[Settings]\nvalues=1\n"));
  std::string saved = platform::currentFolder();
  // A relative name is resolved against the current folder, so it is read only after moving into
  // the test's folder.
  ASSERT_EQ(chdir(folder().c_str()), 0);
  EXPECT_EQ(readIniValue("Settings", "ledgerout.ini", "values", kDefault), "1");
  EXPECT_EQ(readIniValue("Settings", "./ledgerout.ini", "VALUES", kDefault), "1");
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(readIniValue("Settings", path("ledgerout.ini"), "values", kDefault), "1");
}

TEST_F(SettingsFileFolderTest, GivesTheDefaultWhenNothingCanBeRead) {
  ASSERT_TRUE(writeFileText(path("a.ini"), "[Settings]\nvalues=1\n"));
  EXPECT_EQ(readIniValue("Settings", path("missing.ini"), "values", kDefault), kDefault);
  // An empty file name, section or key gives the default before any file is opened.
  EXPECT_EQ(readIniValue("Settings", "", "values", kDefault), kDefault);
  EXPECT_EQ(readIniValue("", path("a.ini"), "values", kDefault), kDefault);
  EXPECT_EQ(readIniValue("Settings", path("a.ini"), "", kDefault), kDefault);
  // A folder is not a regular file, so load refuses it and the default comes back.
  EXPECT_EQ(readIniValue("Settings", folder(), "values", kDefault), kDefault);
  // A FIFO would block a reader forever.
  ASSERT_EQ(mkfifo(path("fifo.ini").c_str(), 0600), 0);
  // The FIFO has no writer, yet the opener does not wait for one and refuses it once it sees what
  // it is.
  EXPECT_EQ(readIniValue("Settings", path("fifo.ini"), "values", kDefault), kDefault);
}

}  // namespace

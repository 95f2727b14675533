// Every dump tool replaces a named output whole or not at all: a write that
// fails part-way (here a file-size limit standing in for a full disk) keeps
// the old file, and a complete one puts the new bytes in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/program_runner.h"
#include "testing/smf_builder.h"
#include "testing/temp_folder.h"
#include "tools/dump/byteout.h"
#include "tools/dump/ledgerin.h"
#include "tools/dump/ledgerout.h"

namespace {

using testing_support::Bytes;
using testing_support::SmfBuilder;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A song long enough that every text form of it, and the MIDI file made
// back from its dump, is larger than the size limit below.
Bytes longSong() {
  Bytes events;
  for (int i = 0; i < 300; ++i) {
    const uint8_t key = static_cast<uint8_t>(40 + i % 40);
    events.insert(events.end(), {0x10, 0x90, key, 0x64, 0x10, 0x80, key, 0x00});
  }
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  return SmfBuilder().header(0, 1, 96).track(events).bytes();
}

class ReplacedOutputTest : public testing_support::TempFolderTest {};

TEST_F(ReplacedOutputTest, AFailedWriteKeepsTheOldOutputAndASuccessfulOneReplacesIt) {
  const std::string song = path("song.mid");
  ASSERT_TRUE(testing_support::writeFileBytes(song, longSong()));
  const std::string dump = path("song.txt");
  ASSERT_EQ(testing_support::runProgram(ledgeroutEntry, {"ledgerout", song, dump}).status, 0);

  struct Case {
    const char* name;
    testing_support::ProgramEntry entry;
    std::string input;
  };
  const Case kCases[] = {
      {"ledgerout", ledgeroutEntry, song},
      {"byteout", byteoutEntry, song},
      {"ledgerin", ledgerinEntry, dump},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string output = path(std::string("out-") + c.name);
    const std::string oldBytes = "the old output, which must survive";
    std::ofstream(output, std::ios::binary) << oldBytes;
    auto run = [&] {
      return testing_support::runProgram(c.entry, {c.name, c.input, output}).status;
    };
    EXPECT_EQ(testing_support::runInChildProcess(run, 1000), 1);
    EXPECT_EQ(readFile(output), oldBytes);
    EXPECT_EQ(testing_support::runInChildProcess(run), 0);
    EXPECT_GT(readFile(output).size(), 1000u);
  }
  // Nothing but the inputs and the three outputs is left in the folder.
  for (const auto& name :
       {"song.mid", "song.txt", "out-ledgerout", "out-byteout", "out-ledgerin"}) {
    EXPECT_TRUE(testing_support::pathExists(path(name))) << name;
  }
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, 7);  // the five files, home and tmp
}

}  // namespace

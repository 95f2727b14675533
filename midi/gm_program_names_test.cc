#include "midi/gm_program_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace {

TEST(GmProgramNamesTest, NamesProgramsInGeneralMidiOrder) {
  struct Case {
    int program;
    std::string_view name;
  };
  // The first and last name of every block of eight, so a name lost or added
  // anywhere shifts at least one of them.
  const Case kCases[] = {
      {0, "GrandPno"},   {7, "Clavi."},    {8, "Celesta"},   {15, "Dulcimer"},  {16, "DrawOrgn"},
      {23, "TangoAcd"},  {24, "NylonGtr"}, {31, "Harmnics"}, {32, "WoodBass"},  {39, "SynBass2"},
      {40, "Violin"},    {47, "Timpani"},  {48, "Ensmble1"}, {55, "OrchHit"},   {56, "Trumpet"},
      {63, "SynBras2"},  {64, "SprnoSax"}, {71, "Clarinet"}, {72, "Piccolo"},   {79, "Ocarina"},
      {80, "SquareLd"},  {87, "Bass&Ld"},  {88, "NewAgePd"}, {95, "SweepPd"},   {96, "Rain"},
      {103, "SciFi"},    {104, "Sitar"},   {111, "Shanai"},  {112, "TnklBell"}, {119, "RevCymbl"},
      {120, "FretNoiz"}, {127, "Gunshot"}, {-1, ""},         {128, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(gmProgramShortName(c.program), c.name) << "program " << c.program;
  }
}

// The text readers take a program name back to the first program that has it,
// so every name must be a distinct, short, non-empty word.
TEST(GmProgramNamesTest, EveryNameIsDistinctAndAtMostEightBytes) {
  std::set<std::string_view> seen;
  for (int program = 0; program < kGmProgramCount; ++program) {
    std::string_view name = gmProgramShortName(program);
    EXPECT_FALSE(name.empty()) << program;
    EXPECT_LE(name.size(), 8u) << program;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

}  // namespace

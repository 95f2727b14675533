/*
 * Maps a General MIDI program number to its short name by looking it up in a fixed table that
 * holds the 128 names in program order. The table lives in an unnamed namespace, so the one
 * exported function is the only way to reach it. That function checks the range first and only
 * then indexes the table.
 */
#include "midi/gm_program_names.h"

#include <array>

namespace {

// Listing more than kGmProgramCount names would not compile. Listing fewer would leave the
// trailing entries as empty views, which the non-empty check in the test catches. Each row comment
// gives the program numbers of its eight names.
constexpr std::array<std::string_view, kGmProgramCount> kShortNames = {
    "GrandPno", "BritePno", "El.Grand", "HnkyTonk",
    "ElPiano1", "ElPiano2", "Harpsich", "Clavi.",  // 0-7
    "Celesta",  "Glocken",  "MusicBox", "Vibes",
    "Marimba",  "Xylophon", "TubulBel", "Dulcimer",  // 8-15
    "DrawOrgn", "PercOrgn", "RockOrgn", "ChrcOrgn",
    "ReedOrgn", "Acordion", "Harmnica", "TangoAcd",  // 16-23
    "NylonGtr", "SteelGtr", "JazzGtr",  "CleanGtr",
    "MuteGtr",  "Ovrdrive", "Distortd", "Harmnics",  // 24-31
    "WoodBass", "FngrBass", "PickBass", "Fretless",
    "SlapBas1", "SlapBas2", "SynBass1", "SynBass2",  // 32-39
    "Violin",   "Viola",    "Cello",    "Contra",
    "TremStrg", "Pizzicto", "Harp",     "Timpani",  // 40-47
    "Ensmble1", "Ensmble2", "SynStrg1", "SynStrg2",
    "AahChoir", "OohChoir", "SynChoir", "OrchHit",  // 48-55
    "Trumpet",  "Trombone", "Tuba",     "MuteTrum",
    "FrenchHr", "BrasSect", "SynBras1", "SynBras2",  // 56-63
    "SprnoSax", "AltoSax",  "TenorSax", "BariSax",
    "Oboe",     "EnglHorn", "Bassoon",  "Clarinet",  // 64-71
    "Piccolo",  "Flute",    "Recorder", "PanFlute",
    "Bottle",   "Shakhchi", "Whistle",  "Ocarina",  // 72-79
    "SquareLd", "SawLd",    "CaliopLd", "ChiffLd",
    "CharanLd", "VoiceLd",  "FifthLd",  "Bass&Ld",  // 80-87
    "NewAgePd", "WarmPd",   "PolySyPd", "ChoirPd",
    "BowedPd",  "MetalPd",  "HaloPd",   "SweepPd",  // 88-95
    "Rain",     "SoundTrk", "Crystal",  "Atmosphr",
    "Bright",   "Goblin",   "Echoes",   "SciFi",  // 96-103
    "Sitar",    "Banjo",    "Shamisen", "Koto",
    "Kalimba",  "Bagpipe",  "Fiddle",   "Shanai",  // 104-111
    "TnklBell", "Agogo",    "StlDrum",  "WoodBlok",
    "TaikoDrm", "MelodTom", "SynthTom", "RevCymbl",  // 112-119
    "FretNoiz", "BrthNoiz", "Seashore", "Tweet",
    "Telphone", "Helicptr", "Applause", "Gunshot",  // 120-127
};

}  // namespace

std::string_view gmProgramShortName(int program) {
  // std::array's operator[] does no bounds check, so this test must come first: -1 or 128 returns
  // an empty view instead of reading past the table.
  if (program < 0 || program >= kGmProgramCount) return {};
  // The view points at a static string literal, so it stays valid for the whole run.
  return kShortNames[program];
}

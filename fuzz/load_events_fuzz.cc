// Loads arbitrary bytes as a MIDI file into an event list, with and without
// note pairing and with a kind filter, then sorts the list as the writers
// do, so that the sanitizers see every event the loader builds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "midi/event_list.h"
#include "midi/midi_load_events.h"

namespace {

// One file per fuzzing process, rewritten for every input.
const std::string& inputPath() {
  static const std::string path = [] {
    std::random_device random;
    return (std::filesystem::temp_directory_path() /
            ("load_events_fuzz_" + std::to_string(random()) + ".mid"))
        .string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return 0;
  }
  struct Setting {
    bool pairNotes;
    const char* types;
  };
  static const Setting kSettings[] = {{true, nullptr}, {false, nullptr}, {true, "HNtE"}};
  for (const Setting& setting : kSettings) {
    EventInfoList list;
    std::optional<std::string> types;
    if (setting.types != nullptr) types = setting.types;
    MidiLoadEvents::load(inputPath(), list, setting.pairNotes, types);
    list.sort();
    list.setHeaderTrackCount();
    uint64_t sum = list.maxEndUnit();
    for (const auto& event : list) sum += event->endMs() + event->typeName().size();
    if (sum == 1) return 0;  // keeps the walk from being optimised away
  }
  std::error_code ignored;
  std::filesystem::remove(inputPath(), ignored);
  return 0;
}

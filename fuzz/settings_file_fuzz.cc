// Arbitrary bytes read as a settings file: sections, keys, quotes, comments,
// byte order marks and line ends of every kind. Every value found is not
// empty and no longer than the cut, and the first key of a name wins the
// same way whatever the case of the name asked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SettingsFile settings;
  settings.parse(text);
  struct Lookup {
    const char* section;
    const char* key;
    const char* otherCase;
  };
  const Lookup kLookups[] = {
      {"Settings", "tracks", "TRACKS"},
      {"Settings", "FILES1", "files1"},
      {"settings", "channels", "Channels"},
      {"", "", ""},
      {"a", "b", "B"},
  };
  for (const Lookup& lookup : kLookups) {
    const std::optional<std::string> value = settings.find(lookup.section, lookup.key);
    if (value && (value->empty() || value->size() > kMaxSettingsValue)) {
      fuzz_support::finding("a value found is empty or longer than the cut");
    }
    if (value != settings.find(lookup.section, lookup.otherCase)) {
      fuzz_support::finding("a key's case changes what is found");
    }
    if (settings.value(lookup.section, lookup.key, "default") != value.value_or("default")) {
      fuzz_support::finding("value() differs from find()");
    }
  }
  return 0;
}

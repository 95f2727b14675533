// batchmill's command templates on arbitrary bytes: the text before the
// first NUL is the template, the next two NUL-separated pieces the input
// and output paths. The script must not depend on the paths, the paths must
// travel only in the environment, under the ten names, as the placeholders'
// values; the display must be one line; the values of a path must put the
// path back together. The template pieces are also made words of a
// template, each of which reads back, as the shell reads a word, to itself.
// The script is never run: the template is arbitrary shell text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/collection/command_template.h"

namespace {

using fuzz_support::finding;

const char* const kNames[] = {
    "BATCHMILL_INPUT_PATH",
    "BATCHMILL_INPUT_FOLDER",
    "BATCHMILL_INPUT_FILENAME",
    "BATCHMILL_INPUT_FILEEXT",
    "BATCHMILL_INPUT_FILENAMEWITHEXT",
    "BATCHMILL_OUTPUT_PATH",
    "BATCHMILL_OUTPUT_FOLDER",
    "BATCHMILL_OUTPUT_FILENAME",
    "BATCHMILL_OUTPUT_FILEEXT",
    "BATCHMILL_OUTPUT_FILENAMEWITHEXT",
};

std::vector<std::string> pieces(std::string_view bytes, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = bytes.find(separator, start);
    parts.emplace_back(bytes.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

void checkValues(std::string_view path) {
  const PlaceholderValues values = expandPlaceholders(path);
  const std::string& folder = values[1];
  const std::string& name = values[2];
  const std::string& extension = values[3];
  const std::string& nameWithExtension = values[4];
  if (values[0] != path) finding("PATH is not the path");
  if (folder + nameWithExtension != path)
    finding("FOLDER and FILENAMEWITHEXT do not make the path");
  if (name + extension != nameWithExtension) finding("FILENAME and FILEEXT do not make the name");
  if (nameWithExtension.find('/') != std::string::npos) finding("a file name holds a '/'");
  if (!folder.empty() && folder.back() != '/') finding("a folder does not end in '/'");
  if (!extension.empty() && (extension[0] != '.' || extension.find('.', 1) != std::string::npos)) {
    finding("an extension is not one '.' and what follows");
  }
}

// The word the shell reads from `quoted`, a quoteTemplateWord result: as it
// stands, or the inside of single quotes with each '\'' a quote.
std::string shellWord(const std::string& quoted) {
  if (quoted.empty() || quoted[0] != '\'') return quoted;
  std::string word;
  bool inside = false;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\'') {
      inside = !inside;
    } else if (!inside && quoted[i] == '\\' && i + 1 < quoted.size()) {
      word += quoted[++i];
    } else {
      word += quoted[i];
    }
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts = pieces(bytes, '\0');
  parts.resize(std::max<size_t>(parts.size(), 3));
  const std::string& text = parts[0];
  const std::string& input = parts[1];
  const std::string& output = parts[2];

  CommandTemplate command;
  command.setText(text);
  if (command.text() != text) finding("the template is not kept as it stands");
  const ExpandedCommand expanded = command.expand(input, output);
  if (expanded.script != command.script()) finding("the script depends on the paths");
  if (expanded.script != command.expand("other", "/b/c.d").script) {
    finding("the script depends on the paths");
  }
  if (expanded.environment.size() != std::size(kNames)) finding("not ten values");
  const PlaceholderValues inputValues = expandPlaceholders(input);
  const PlaceholderValues outputValues = expandPlaceholders(output);
  for (size_t i = 0; i < expanded.environment.size() && i < std::size(kNames); ++i) {
    const std::string& expected = i < 5 ? inputValues[i] : outputValues[i - 5];
    if (expanded.environment[i].first != kNames[i] || expanded.environment[i].second != expected) {
      finding(std::string("the value of ") + kNames[i] + " is not the placeholder's");
    }
  }
  for (const unsigned char byte : expanded.display) {
    if (byte < 0x20 || byte == 0x7F) finding("the display holds a control byte");
  }
  // A backslash inside double quotes that escapes nothing is written
  // doubled, which means the same to the shell; any other template without
  // a placeholder is its own script.
  if (text.find_first_of("{\\") == std::string::npos && command.script() != text) {
    finding("a template without placeholders is not its own script");
  }
  checkValues(input);
  checkValues(output);

  // The pieces of the template between 0x01 bytes as the words of a
  // command line, after the two folders.
  std::vector<std::string> words = {"in", "out"};
  for (std::string& word : pieces(text, '\x01')) words.push_back(std::move(word));
  CommandTemplate built;
  std::string joined;
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string quoted = quoteTemplateWord(words[i]);
    if (shellWord(quoted) != words[i]) finding("a quoted word does not read back as itself");
    joined += (i > 2 ? " " : "") + quoted;
  }
  if (built.build(words) != !joined.empty() || built.text() != joined) {
    finding("a built template is not its quoted words");
  }
  built.expand(input, output);
  return 0;
}

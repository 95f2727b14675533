// tree_maker: fills a folder tree with copies of given files, for measuring
// the collection tools on a collection of the size people keep. Files go
// five folder levels deep; every 20th file is a text file named .mid (a
// file the tools must pass over), the others cycle through the given files,
// so that every tree of at least as many files as templates holds each of
// them. The same arguments always give the same tree.
//
//   tree_maker <file count> <folder> <template.mid>...
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: tree_maker <file count> <folder> <template.mid>...\n", stderr);
    return 1;
  }
  char* countEnd = nullptr;
  const long count = std::strtol(argv[1], &countEnd, 10);
  if (countEnd == argv[1] || *countEnd != '\0' || count < 0) {
    std::fprintf(stderr, "tree_maker: bad file count %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path root = argv[2];
  std::vector<std::string> templates;
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes;
    try {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      bytes.clear();  // a folder, or a read error
    }
    templates.push_back(bytes);
    if (!in.is_open() || in.bad() || bytes.empty()) {
      std::fprintf(stderr, "tree_maker: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  const std::string notMidi = "These are not the notes you are looking for.\n";
  long templateIndex = 0;
  for (long i = 0; i < count; ++i) {
    std::filesystem::path folder = root;
    long rest = i;
    for (int level = 0; level < 5; ++level) {
      folder /= "set" + std::to_string(rest % 4);
      rest /= 4;
    }
    std::filesystem::create_directories(folder);
    const bool text = i % 20 == 19;
    std::ofstream out(folder / ("song" + std::to_string(i) + (i % 7 == 3 ? ".kar" : ".mid")),
                      std::ios::binary);
    const std::string& bytes = text ? notMidi : templates[templateIndex++ % templates.size()];
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "tree_maker: cannot write in %s\n", folder.c_str());
      return 1;
    }
  }
  return 0;
}

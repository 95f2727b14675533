// What the fuzz targets that run a program's own file path share: a folder
// of their own for the files an input is saved as, whole-file reads and
// writes, a findings line, and quiet standard streams.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <spawn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

// Hands `folder` to a watcher process that removes it, with everything in
// it, once this process has ended, however it ends: normally, on a finding's
// abort, killed by libFuzzer's timeout or memory limit, or by a signal. The
// watcher waits for the end of a pipe whose write end only this process
// holds (close-on-exec, so no command this process runs keeps it open);
// it ignores the signals a terminal or a supervisor sends to the whole
// group, so that it outlives the process it cleans up after.
inline void removeWhenProcessEnds(const std::string& folder) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  const char* const argv[] = {
      "sh", "-c",           "trap '' INT TERM HUP; read -r line; rm -rf -- \"$1\"",
      "sh", folder.c_str(), nullptr};
  pid_t watcher;
  if (posix_spawn(&watcher, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv),
                  environ) != 0) {
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  // ends[1] stays open until the process ends; the watcher then reads EOF.
}

// A fresh folder for this process, made on the first call and removed with
// everything in it when the process ends. Temporary files the programs make
// ($TMPDIR) go there too.
inline const std::string& scratchFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/suite-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    removeWhenProcessEnds(name);
    setenv("TMPDIR", name, 1);
    return std::string(name);
  }();
  return folder;
}

// `name` inside the scratch folder.
inline std::string scratchPath(std::string_view name) {
  return scratchFolder() + "/" + std::string(name);
}

inline bool writeBytes(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

inline bool writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  return writeBytes(path, std::string_view(reinterpret_cast<const char*>(data), size));
}

// The whole file; empty when it cannot be read.
inline std::string readBytes(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char piece[4096];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) bytes.append(piece, got);
  std::fclose(file);
  return bytes;
}

// Reports a finding on standard error, and in the sanitizers' report (which
// still shows when -close_fd_mask=2 closes standard error), and stops, so
// that libFuzzer keeps the input.
[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  __sanitizer_report_error_summary(("finding: " + what).c_str());
  std::abort();
}

// Sends standard output to /dev/null: the programs' listings and messages
// there would otherwise slow every run down to the speed of the terminal.
// (libFuzzer and the sanitizers report on standard error; run with
// -close_fd_mask=2 to quieten the programs' messages there too.)
inline void quietStandardOutput() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Points HOME at the scratch folder, so that the programs find no settings
// file of the user who runs the fuzzer.
inline void isolateSettings() {
  setenv("HOME", scratchFolder().c_str(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
}

// Runs a program's main function in this process with `args` (the program
// name first); returns its exit status.
inline int runMain(int (*main)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return main(static_cast<int>(args.size()), argv.data());
}

// A stream whose bytes end up in a string: open, write, then take().
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {
    if (file_ == nullptr) std::abort();
  }
  ~MemoryStream() { take(); }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  // Closes the stream and returns what was written to it.
  std::string take() {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
      text_.assign(data_, size_);
      std::free(data_);
      data_ = nullptr;
    }
    return text_;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
  std::string text_;
};

}  // namespace fuzz_support

#endif  // FUZZ_FUZZ_SUPPORT_H_

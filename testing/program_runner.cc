/*
 * Runs a program's entry function in the test process with descriptors 0, 1 and 2 pointed at
 * unnamed temporary files, then restores the real descriptors and reads the captures. Golden files
 * are read and rewritten through the file helpers of smf_builder. A mismatch is shown by lineDiff,
 * which trims the equal head and tail and aligns the rest by longest common subsequence.
 */
#include "testing/program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "testing/smf_builder.h"

#ifndef SUITE_SOURCE_DIR
#error "SUITE_SOURCE_DIR must name the source tree"
#endif

namespace testing_support {

namespace {

// A file in the system temp folder, removed on destruction.
class ScratchFile {
 public:
  ScratchFile() {
    char name[] = "/tmp/suite-capture-XXXXXX";
    // The name is removed at once: the file lives on through the descriptor until close, so
    // nothing stays in /tmp even if the test dies.
    fd_ = mkstemp(name);
    if (fd_ >= 0) {
      path_ = name;
      unlink(name);
    }
  }
  ~ScratchFile() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

  std::string contents() const {
    std::string text;
    if (fd_ < 0) return text;
    // Writes through the redirected descriptor leave the shared offset at the end, so reading
    // restarts from zero.
    lseek(fd_, 0, SEEK_SET);
    char buffer[65536];
    ssize_t count;
    while ((count = read(fd_, buffer, sizeof buffer)) > 0) text.append(buffer, count);
    return text;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  // A null argument flushes every C output stream. Text buffered before the redirect reaches the
  // real output, and the program's text reaches the capture before the descriptors are restored.
  std::fflush(nullptr);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A final piece without a line end still becomes a line: "x\ny" gives "x\n" and "y".
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

}  // namespace

ProgramResult runProgram(ProgramEntry entry, const std::vector<std::string>& args,
                         const std::string& input) {
  ProgramResult result;
  ScratchFile in, out, err;
  if (in.fd() < 0 || out.fd() < 0 || err.fd() < 0) {
    ADD_FAILURE() << "cannot create capture files";
    return result;
  }
  if (!input.empty() &&
      write(in.fd(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ADD_FAILURE() << "cannot write the standard input file";
    return result;
  }
  // Descriptor 0 will share this offset, so the program reads the input from its start.
  lseek(in.fd(), 0, SEEK_SET);

  std::vector<std::string> storage(args);
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  flushAll();
  int savedIn = dup(0), savedOut = dup(1), savedErr = dup(2);
  dup2(in.fd(), 0);
  dup2(out.fd(), 1);
  dup2(err.fd(), 2);
  // Without this, a stdin left at end of file by an earlier read would report end of file at once.
  std::clearerr(stdin);
  result.status = entry(static_cast<int>(storage.size()), argv.data());
  flushAll();
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedIn);
  close(savedOut);
  close(savedErr);
  std::clearerr(stdin);
  std::clearerr(stdout);
  std::clearerr(stderr);

  result.out = out.contents();
  result.err = err.contents();
  return result;
}

std::string printedText(const std::function<void(FILE*)>& print) {
  FILE* file = std::tmpfile();
  if (file == nullptr) return "tmpfile failed";
  print(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  std::fclose(file);
  return text;
}

std::string sourcePath(const std::string& relative) {
  return std::string(SUITE_SOURCE_DIR) + "/" + relative;
}

void expectMatchesGolden(const std::string& actual, const std::string& relative) {
  std::string path = sourcePath(relative);
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    writeFileText(path, actual);
    return;
  }
  std::string expected = readFileText(path);
  if (expected != actual) {
    ADD_FAILURE() << "output differs from " << relative << " (UPDATE_GOLDEN=1 rewrites it):\n"
                  << lineDiff(expected, actual);
  }
}

std::string lineDiff(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  std::vector<std::string> a = splitLines(expected), b = splitLines(actual);
  // Skip the common head and tail, then show the differing middle as a
  // longest-common-subsequence diff (bounded, so a huge mismatch stays fast).
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  // The tail is bounded by what the head left, so the two never overlap: "a\n" against "a\na\n"
  // gives head 1 and tail 0.
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<std::string> x(a.begin() + head, a.end() - tail);
  std::vector<std::string> y(b.begin() + head, b.end() - tail);
  std::string diff = "@@ line " + std::to_string(head + 1) + " @@\n";
  auto show = [&diff](char mark, const std::string& line) {
    diff += mark;
    diff += line;
    if (line.empty() || line.back() != '\n') diff += "\\ (no line end)\n";
  };
  // Above this size (2001 lines against 2000, for instance) the table would be too large, so all
  // expected lines show as removed, then all actual lines as added.
  if (x.size() * y.size() > 4'000'000) {
    for (const auto& line : x) show('-', line);
    for (const auto& line : y) show('+', line);
    return diff;
  }
  // lcs[i][j] is the length of the longest common subsequence of x from i and y from j, filled in
  // backward from the ends.
  std::vector<std::vector<uint32_t>> lcs(x.size() + 1, std::vector<uint32_t>(y.size() + 1));
  for (size_t i = x.size(); i-- > 0;) {
    for (size_t j = y.size(); j-- > 0;) {
      lcs[i][j] = x[i] == y[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  size_t i = 0, j = 0;
  while (i < x.size() || j < y.size()) {
    if (i < x.size() && j < y.size() && x[i] == y[j]) {
      show(' ', x[i]);
      ++i;
      ++j;
    } else if (j < y.size() && (i == x.size() || lcs[i][j + 1] >= lcs[i + 1][j])) {
      show('+', y[j++]);
    } else {
      show('-', x[i++]);
    }
  }
  return diff;
}

}  // namespace testing_support

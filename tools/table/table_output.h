// The named output of the table tools: a text file written through a stdio
// stream, committed at the end or discarded after a failure.
#ifndef TOOLS_TABLE_TABLE_OUTPUT_H_
#define TOOLS_TABLE_TABLE_OUTPUT_H_

#include <cstdio>
#include <string>

class TableOutput {
 public:
  TableOutput() = default;
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;
  // Discards an output that was not committed.
  ~TableOutput();

  // Opens `path` for writing. Returns false with "path: reason" in
  // errorText().
  bool open(const std::string& path);
  std::FILE* stream() { return stream_; }
  // Flushes and closes the output. Returns false (errorText()) on failure,
  // after which the output is discarded.
  bool commit();
  // Closes the output and removes a file that open() created.
  void discard();
  const std::string& errorText() const { return errorText_; }

 private:
  std::string path_;
  std::FILE* stream_ = nullptr;
  bool created_ = false;
  std::string errorText_;
};

#endif  // TOOLS_TABLE_TABLE_OUTPUT_H_

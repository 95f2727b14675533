// Builds Standard MIDI File bytes in tests, so that each test shows the bytes
// it is about. Chunks can carry any tag and any declared length, which makes
// broken files as easy to build as good ones.
#ifndef TESTING_SMF_BUILDER_H_
#define TESTING_SMF_BUILDER_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// Returns `value` as a MIDI variable-length number (1 to 5 bytes; values
// from 0x10000000 up need five, which real files never hold).
Bytes varLen(uint32_t value);

// Concatenates byte runs: cat({0x90, 0x3C}, varLen(96), ...).
Bytes cat(std::initializer_list<Bytes> parts);

// Returns the bytes of `text` without a terminating zero.
Bytes textBytes(const std::string& text);

class SmfBuilder {
 public:
  // Appends an "MThd" chunk of length 6 with the three 16-bit fields.
  SmfBuilder& header(uint16_t format, uint16_t trackCount, uint16_t division);

  // Appends an "MTrk" chunk holding `events` (delta times included, exactly
  // as given) with its length filled in.
  SmfBuilder& track(const Bytes& events);

  // Appends a chunk with any four-byte tag and any declared length; the data
  // is written as given, whatever the declared length says.
  SmfBuilder& chunk(const std::string& tag, uint32_t declaredLength, const Bytes& data);

  // Appends raw bytes (leading garbage, a RIFF wrapper, trailing junk).
  SmfBuilder& raw(const Bytes& bytes);

  const Bytes& bytes() const { return bytes_; }

  // Writes the bytes to `path`, replacing any file there. Fails the current
  // test (and returns false) when the file cannot be written.
  bool writeTo(const std::string& path) const;

 private:
  Bytes bytes_;
};

// Writes `bytes` to `path`; fails the current test when that is impossible.
bool writeFileBytes(const std::string& path, const Bytes& bytes);
bool writeFileText(const std::string& path, const std::string& text);

// Returns the whole content of `path`, or an empty string (and a test
// failure) when it cannot be read.
std::string readFileText(const std::string& path);

}  // namespace testing_support

#endif  // TESTING_SMF_BUILDER_H_

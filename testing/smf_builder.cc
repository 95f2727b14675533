/*
 * Assembles Standard MIDI File bytes: helpers make big-endian fields and variable-length numbers,
 * and SmfBuilder appends chunks to one growing byte vector in call order. Each call returns the
 * builder, so calls chain. The file helpers write and read whole files in binary mode and fail the
 * current test on any error.
 */
#include "testing/smf_builder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace testing_support {

namespace {

void appendBigEndian(Bytes& out, uint32_t value, int byteCount) {
  for (int shift = (byteCount - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

}  // namespace

Bytes varLen(uint32_t value) {
  // Seven bits per byte, low group first, then reversed; every byte but the last gets the high
  // bit. 0x80 yields {0x00, 0x81}, reversed to {0x81, 0x00}.
  Bytes reversed{static_cast<uint8_t>(value & 0x7F)};
  for (value >>= 7; value != 0; value >>= 7) {
    reversed.push_back(static_cast<uint8_t>(0x80 | (value & 0x7F)));
  }
  return Bytes(reversed.rbegin(), reversed.rend());
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

SmfBuilder& SmfBuilder::header(uint16_t format, uint16_t trackCount, uint16_t division) {
  Bytes fields;
  appendBigEndian(fields, format, 2);
  appendBigEndian(fields, trackCount, 2);
  appendBigEndian(fields, division, 2);
  return chunk("MThd", 6, fields);
}

SmfBuilder& SmfBuilder::track(const Bytes& events) {
  return chunk("MTrk", static_cast<uint32_t>(events.size()), events);
}

SmfBuilder& SmfBuilder::chunk(const std::string& tag, uint32_t declaredLength,
                              const Bytes& data) {
  // A tag shorter than four characters is padded with spaces; extra characters are dropped.
  for (size_t i = 0; i < 4; ++i) bytes_.push_back(i < tag.size() ? tag[i] : ' ');
  appendBigEndian(bytes_, declaredLength, 4);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

SmfBuilder& SmfBuilder::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

bool SmfBuilder::writeTo(const std::string& path) const { return writeFileBytes(path, bytes_); }

bool writeFileBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot create " << path;
    return false;
  }
  // An empty vector writes nothing and still succeeds, leaving an empty file.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so it runs whatever fwrite did. Its failure counts, as buffered bytes may
  // only reach the file here.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) ADD_FAILURE() << "cannot write " << path;
  return ok;
}

bool writeFileText(const std::string& path, const std::string& text) {
  return writeFileBytes(path, textBytes(text));
}

std::string readFileText(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return "";
  }
  std::string text;
  char buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  std::fclose(file);
  return text;
}

}  // namespace testing_support

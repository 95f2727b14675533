/*
 * Implements element printing, copying and line ending, and the list's printing, element factory
 * and appending.
 */
#include "tools/lyrics/lyric_element.h"

#include <utility>

void LyricElement::print(std::FILE* out) const {
  // The time goes through uint32, so an untimed -1 prints as 4294967295.
  std::fprintf(out, "%8lu %6u %s\n", static_cast<unsigned long>(static_cast<uint32_t>(time)),
               static_cast<unsigned>(index), text.c_str());
}

std::unique_ptr<LyricElement> LyricElement::clone() const {
  return std::make_unique<LyricElement>(time, text, index);
}

void LyricElement::endLine() {
  // Only one break is removed, so "a\r\n" stays "a\r\n".
  if (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  text += '\n';
}

void LyricElementList::print(std::FILE* out) const {
  for (const auto& element : elements_) element->print(out);
}

std::unique_ptr<LyricElement> LyricElementList::newElement() const {
  return std::make_unique<LyricElement>();
}

bool LyricElementList::add(std::unique_ptr<LyricElement> element) {
  if (element != nullptr) elements_.push_back(std::move(element));
  return true;
}

/*
 * Defines the process-wide translator pointer and the rendering of TextMessage. text() passes
 * (wording, domain) to the translator when one is set, and otherwise returns the wording
 * unchanged.
 */
#include "kit/text_message.h"

TextTranslator* translator = nullptr;

TextMessage::TextMessage(const char* text, std::string_view domain)
    : wording(text == nullptr ? "" : text), domain(domain) {}

TextMessage::TextMessage(std::string_view text, std::string_view domain)
    : wording(text), domain(domain) {}

std::string TextMessage::text() const {
  if (translator != nullptr) return translator->translate(wording, domain);
  return wording;
}

std::string TextMessage::textWithSuffix(const char* suffix) const {
  std::string rendered = text();
  if (suffix != nullptr) rendered += suffix;
  return rendered;
}

TextMessage soundNameMessage(std::string_view text) { return TextMessage(text, kSoundNamesDomain); }

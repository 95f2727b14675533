/*
 * Checks message rendering without a translator, and through BracketTranslator. That translator
 * wraps a text as domain[text], so its output shows that both the wording and the domain reached
 * translate.
 */
#include "kit/text_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class BracketTranslator : public TextTranslator {
 public:
  std::string translate(std::string_view text, std::string_view domain) override {
    return std::string(domain) + "[" + std::string(text) + "]";
  }
};

TEST(TextMessageTest, RendersTheWordingWithoutTranslator) {
  TextMessage message("invalid option", kArgDomain);
  EXPECT_EQ(message.textWithSuffix(": "), "invalid option: ");
  EXPECT_EQ(message.toString(), "invalid option");
  EXPECT_EQ(TextMessage(static_cast<const char*>(nullptr), kArgDomain).text(), "");
  EXPECT_EQ(message.textWithSuffix(nullptr), "invalid option");
  TextMessage sound = soundNameMessage("Piano 1");
  EXPECT_EQ(sound.domain, "MIDISOUNDNAMES");
  EXPECT_EQ(sound.text(), "Piano 1");
}

TEST(TextMessageTest, RendersThroughAnInstalledTranslator) {
  BracketTranslator brackets;
  // translator is a global. It is reset before the check because it points at the local brackets,
  // which would otherwise be left behind for later tests after brackets is gone.
  translator = &brackets;
  std::string rendered = TextMessage("not enough arguments", kArgDomain).textWithSuffix(": -");
  translator = nullptr;
  EXPECT_EQ(rendered, "QVARG[not enough arguments]: -");
}

}  // namespace

// A user-visible message text together with the domain it belongs to, and
// the optional process-wide hook that could translate it. No program installs
// a translator, so every message renders exactly as worded.
#ifndef KIT_TEXT_MESSAGE_H_
#define KIT_TEXT_MESSAGE_H_

#include <string>
#include <string_view>

// Domains of the suite's messages.
inline constexpr char kArgDomain[] = "QVARG";                  // option-parser errors
inline constexpr char kSoundNamesDomain[] = "MIDISOUNDNAMES";  // instrument and sound names
inline constexpr char kLyricsDomain[] = "LRCLRYICS";           // lyrics-file messages

// Translates a text of a domain into the user's language.
class TextTranslator {
 public:
  virtual ~TextTranslator() = default;
  virtual std::string translate(std::string_view text, std::string_view domain) = 0;
};

// The process-wide translator; null unless a program installs one.
extern TextTranslator* translator;

// A message value, copied freely.
struct TextMessage {
  // A null `text` gives an empty wording.
  TextMessage(const char* text, std::string_view domain);
  TextMessage(std::string_view text, std::string_view domain);

  // Returns the translator's text for (wording, domain) when one is
  // installed, else the wording.
  std::string text() const;
  std::string toString() const { return text(); }
  // Returns text() followed by `suffix` (null counts as "").
  std::string textWithSuffix(const char* suffix) const;

  std::string wording;
  std::string domain;
};

// Returns `text` as a message of the domain kSoundNamesDomain.
TextMessage soundNameMessage(std::string_view text);

#endif  // KIT_TEXT_MESSAGE_H_

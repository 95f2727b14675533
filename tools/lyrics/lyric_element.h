// The in-memory form of timed lyrics: `LyricElement`, one timed piece of
// lyric text, and `LyricElementList`, the ordered list that owns them. The
// LRC writer prints such a list; the LRC reader and the lyric sources fill
// one.
#ifndef TOOLS_LYRICS_LYRIC_ELEMENT_H_
#define TOOLS_LYRICS_LYRIC_ELEMENT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class LyricElement {
 public:
  LyricElement() = default;
  LyricElement(int32_t time, std::string text, int32_t index)
      : time(time), text(std::move(text)), index(index) {}
  virtual ~LyricElement() = default;

  // Writes "%8lu %6u %s\n" with time, index and text to `out` (a debugging
  // aid; an untimed element shows its time as an unsigned number).
  virtual void print(std::FILE* out) const;

  // Returns a new element with the same time, text and index.
  virtual std::unique_ptr<LyricElement> clone() const;

  // Ends the text as a line: one trailing CR or LF, when there is one, is
  // replaced by a single LF; otherwise an LF is appended ("" becomes "\n").
  void endLine();

  int32_t time = 0;   // milliseconds from the start of the song; -1 = untimed
  std::string text;   // may hold CR and LF: a line break ends an output line
  int32_t index = 0;  // the element's position in its list when it was made
};

// Owns its elements; they are only appended, never removed singly or
// reordered.
class LyricElementList {
 public:
  LyricElementList() = default;
  LyricElementList(const LyricElementList&) = delete;
  LyricElementList& operator=(const LyricElementList&) = delete;
  virtual ~LyricElementList() = default;

  // Prints every element in list order.
  virtual void print(std::FILE* out) const;

  // Returns a new element (time 0, index 0, empty text) without adding it.
  virtual std::unique_ptr<LyricElement> newElement() const;

  // Deletes every element.
  void clear() { elements_.clear(); }

  // Appends `element`; a null element is ignored. Always returns true.
  bool add(std::unique_ptr<LyricElement> element);

  size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  LyricElement& operator[](size_t i) const { return *elements_[i]; }
  // The last element. REQUIRES: !empty().
  LyricElement& back() const { return *elements_.back(); }

 private:
  std::vector<std::unique_ptr<LyricElement>> elements_;
};

#endif  // TOOLS_LYRICS_LYRIC_ELEMENT_H_

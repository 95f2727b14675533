// Copying or finding a run of bytes up to the next byte of interest, for
// decoders of escaped texts: the bytes between escapes go over sixteen at a
// time, with no call to find the escape and none to copy the run before it.
#ifndef KIT_BYTE_RUNS_H_
#define KIT_BYTE_RUNS_H_

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Copies the bytes of `from` up to the first that is `stop` or `other` (the
// same byte twice looks for one) to `to`, and returns how many it copied:
// from.size() when neither byte stands in `from`. Up to 15 bytes after
// those copied may be written too, never more than from.size() in all.
// REQUIRES: `to` has room for from.size() bytes and does not overlap `from`.
inline size_t copyUpTo(std::string_view from, char* to, char stop, char other) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i stops = _mm_set1_epi8(stop);
  const __m128i others = _mm_set1_epi8(other);
  for (; at + 16 <= from.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from.data() + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), bytes);
    const int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, stops), _mm_cmpeq_epi8(bytes, others)));
    if (found != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  for (; at < from.size(); ++at) {
    const char byte = from[at];
    if (byte == stop || byte == other) break;
    to[at] = byte;
  }
  return at;
}

// Returns where the first byte of `text` from `from` on that is `one` or
// `other` stands, or std::string_view::npos.
inline size_t findEither(std::string_view text, size_t from, char one, char other) {
  size_t at = from;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8(one);
  const __m128i others = _mm_set1_epi8(other);
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const int found =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, ones), _mm_cmpeq_epi8(bytes, others)));
    if (found != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  for (; at < text.size(); ++at) {
    if (text[at] == one || text[at] == other) return at;
  }
  return std::string_view::npos;
}

// Returns where the first byte of `text` from `from` on that is `one`, `two`
// or `three` stands, or std::string_view::npos.
inline size_t findOneOf(std::string_view text, size_t from, char one, char two, char three) {
  size_t at = from;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8(one);
  const __m128i twos = _mm_set1_epi8(two);
  const __m128i threes = _mm_set1_epi8(three);
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, ones),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, twos), _mm_cmpeq_epi8(bytes, threes))));
    if (found != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  for (; at < text.size(); ++at) {
    if (text[at] == one || text[at] == two || text[at] == three) return at;
  }
  return std::string_view::npos;
}

#endif  // KIT_BYTE_RUNS_H_

#include "converter/column_cut.h"

#include <cstring>

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t extra;
    unsigned char low = 0x80;  // the range of the byte after the lead byte
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;   // no overlong three-byte forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;   // no overlong four-byte forms
      if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i <= extra; ++i) {
      if (!is_continuation(p[i])) return false;
    }
    p += extra + 1;
  }
  return true;
}

size_t column_cut(const char* text, size_t width) {
  const size_t n = strnlen(text, width);
  if (n < width || text[n] == '\0') return n;  // the whole text fits
  const auto* kept = reinterpret_cast<const unsigned char*>(text);
  bool wide = false;
  for (size_t i = 0; i < n && !wide; ++i) wide = kept[i] >= 0x80;
  // A kept part of plain ASCII ends on a character boundary of any valid text.
  if (!wide || !is_valid_utf8(text)) return n;
  size_t cut = n;
  while (cut > 0 && is_continuation(kept[cut])) --cut;
  return cut;
}

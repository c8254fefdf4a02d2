/*
 * Tells whether standard error is a terminal, and turns arbitrary bytes into text that can be
 * shown there: printable ASCII and valid UTF-8 pass through, control characters and broken
 * sequences become hex escapes.
 */
#include "platform/terminal.h"

#include <unistd.h>

bool terminal_stderr() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

// The length of the valid UTF-8 sequence that starts at `at` (2 to 4), or 0: no overlong forms,
// no surrogates, nothing above U+10FFFF.
size_t utf8_length(std::string_view bytes, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 could start only overlong forms, so they are refused as lead bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 followed by 80 to 9F would encode a value below U+0800, which fits in two bytes.
    if (lead == 0xE0) low = 0xA0;
    // ED A0 would begin U+D800, the first surrogate.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void append_hex(std::string& out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}

}  // namespace

std::string terminal_escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[at]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    size_t length = c >= 0x80 ? utf8_length(bytes, at) : 0;
    // C2 80 to C2 9F are valid UTF-8 for the control characters U+0080 to U+009F, so both bytes
    // are escaped: C2 9B becomes \xc2\x9b.
    bool c1Control = length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
    if (length == 0 || c1Control) {
      // A byte that starts no valid sequence is escaped alone, so the scan resumes at the very
      // next byte and keeps a valid sequence found there.
      size_t shown = c1Control ? 2 : 1;
      for (size_t i = 0; i < shown; ++i) append_hex(out, static_cast<unsigned char>(bytes[at + i]));
      at += shown;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

// gedcom/ged_chars.h
// The byte classes of the GEDCOM line rules, for every place that reads a line: the reader, the
// node accessors, the grammar and the converter's fields. White space is 0x09 to 0x0D and 0x20;
// bytes 0x80 to 0xFF are never white space, whatever the locale, so these tests are written out
// rather than taken from <cctype>. Each takes a byte as an int (a char converts as it is, and a
// stream's end, -1, is in no class but the last), so a signed char of 0x80 up is no
// white space, no digit and no tag byte either.
#pragma once

// 0x09 to 0x0D and 0x20: what separates the parts of a line.
constexpr bool ged_is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool ged_is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool ged_is_line_end(int c) { return c == '\r' || c == '\n'; }
// The blanks between a level number and what follows it.
constexpr bool ged_is_blank(int c) { return c == ' ' || c == '\t'; }
// A byte that goes on with a word: neither white space nor the NUL that ends a text.
constexpr bool ged_in_word(int c) { return c != '\0' && !ged_is_white(c); }
// The usual tag byte, '!' to DEL, settled with one comparison.
constexpr bool ged_is_tag_byte(int c) { return static_cast<unsigned>(c - '!') <= 0x7Fu - '!'; }
// A line's text begins with its tag at `c`: no white space, no identifier before it.
constexpr bool ged_begins_tag(int c) { return ged_in_word(c) && c != '@'; }
// A byte an identifier may not hold: outside 0x20 to 0x7F.
constexpr bool ged_outside_ascii(int c) { return c < 0x20 || c > 0x7F; }

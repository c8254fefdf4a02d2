// converter/column_cut.h
// Where a text is cut to fit a column or a window of bytes. Widths stay counted in bytes, but in
// a UTF-8 text no character is split: the cut falls before the first character that would not fit
// whole. A text that is not valid UTF-8 (ANSI, ANSEL) is cut by bytes.
#pragma once
#include <cstddef>

// The number of bytes of `text` (which ends at its NUL) that a cut to at most `width` bytes keeps.
size_t column_cut(const char* text, size_t width);

// Whether the bytes up to the NUL of `text` are well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(const char* text);

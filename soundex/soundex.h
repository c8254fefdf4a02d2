// soundex/soundex.h
// The Daitch-Mokotoff soundex code of a surname: six digits that stand for its sounds, so that
// names spelled differently but said alike share a code. One code per name, never a set of
// alternatives. The coder keeps nothing between calls and allocates nothing; names of any
// length are coded in full.
#pragma once

// Writes the code of the NUL-terminated `name` into `code` (at least 7 bytes): six digits and a
// NUL, or "------" when the name, its blanks left out, is empty or does not begin with a letter
// A to Z or a to z. A null `name` counts as empty. Never fails, reports nothing.
void soundex_code(const char* name, char* code);

// Codes both names and returns -1, 0 or 1 as the first code sorts below, equal to or above the
// second (bytes taken unsigned). 1 whenever the first name has no code, whatever the second.
int soundex_compare(const char* first, const char* second);

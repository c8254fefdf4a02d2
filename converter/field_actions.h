// converter/field_actions.h
// The actions that copy values of the record node they are given into the columns of the
// output record: identifier and control number, name (with surname, first names and the soundex
// code of the surname), sex, and the dates and places of birth and death. The argument letter
// is the first character after the first space of the argument text; an argument without a
// space, or a letter the action does not know, fills nothing.
#pragma once
#include <cstdint>

#include "gedcom/gednode.h"

// The control number of the command line (its first 4 characters are used), for storexref.
void field_actions_set_control_number(const char* control);

int16_t storexref(GedNode* node, char* argument);
int16_t storeName(GedNode* node, char* argument);
int16_t storeSex(GedNode* node, char* argument);
int16_t storePlace(GedNode* node, char* argument);
int16_t storeDate(GedNode* node, char* argument);

// The parts of a NAME value: given names, surname, suffix; each at most 30 characters.
struct NameParts {
  char given[31];
  char surname[31];
  char suffix[31];
};
// Splits the first 30 characters of `value` at its last two slashes and trims each part.
NameParts split_name(const char* value);
// The name text as the columns show it ("Smith, John Jr."), padded to at least 30 characters.
// `out` holds at least 96 bytes.
void format_name(const NameParts& parts, char* out);

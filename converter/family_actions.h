// converter/family_actions.h
// The actions that follow cross references while a record is walked: `expand` reads the record
// that a line's value names and attaches it as the line's first child, `expand_spouse` does the
// same for the partner of a family who is not the individual, and `shrink` detaches such a
// record and releases the pool it was read into. Every attached record has its own pool, found
// again through an entry in the program-wide index: key the bytes of the attached root's
// address, value the bytes of its pool's address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/diagnostics.h"
#include "gedcom/gednode.h"

struct XrefIndex;

// The index the actions look identifiers up in and keep their attachment entries in; a new
// index begins a new run: nothing is held and no wrong link counted.
void family_actions_set_index(XrefIndex* index);

// Releases every record still attached, innermost first: none of them was taken up by the
// grammar (shrink was not given it), so each one's link named a record of another type than the
// grammar expected. The record loop's end-of-record function.
void family_actions_record_end();
// Records attached and not yet released.
size_t family_actions_held();

// The links of the run that named a record of another type: how many, and of the first one in
// the input (the first followed among those whose place is not known) "FILE:LINE: text" (empty
// when unknown, read from the input when asked for), the link's line text and the type (tag) of
// the record it named.
struct WrongLinks {
  int64_t count = 0;
  std::string where;
  std::string text;
  std::string tag;
};
const WrongLinks& family_actions_wrong_links();

// The wrong links of one part of the input, as a worker of the parallel record loop hands them
// to the process that converts nothing itself: their count and the first of them in the input
// (`any` false when there is none), as the summary would say it.
struct WrongLinkPart {
  int64_t count = 0;
  bool any = false;
  bool known = false;  // its place in the input is known: `order` holds it
  InputOrder order;
  RecordLine line;
  std::string text;
  std::string tag;
};
// The wrong links counted since the last call (or since the index was set), which the count
// and the first link then begin again from none.
WrongLinkPart family_actions_take_wrong_part();
// Adds the wrong links of a later part of the input to the run's; parts come in the input's
// order, so of two first links whose places are unknown the earlier part's stays first.
void family_actions_add_wrong_part(const WrongLinkPart& part);

// Reads the record that the node's value names from the index's own input stream into the
// current pool; none after reporting 413.
GedNode* fetchRecord(GedNode* node);

int16_t expand(GedNode* node, char* argument);
int16_t shrink(GedNode* node, char* argument);
int16_t expand_spouse(GedNode* node, char* argument);

// True when the HUSB or WIFE value `value` names the individual whose identifier text (from its
// opening '@' to the end of its line) is `xref`: the text begins with the whole value.
bool names_individual(const char* xref, const char* value);

// gedcom/grammar.h
// The grammar file, the record loop and the dispatch of named actions. A grammar is GEDCOM lines:
// pattern lines whose tags are matched against record lines, and action lines ("-" or "+" as
// their tag, the action's name and argument as their value) run before or after the walk goes
// below the record line that the enclosing pattern line matched.
#pragma once
#include <cstdint>

#include "gedcom/gednode.h"
#include "platform/byte_stream.h"

// An action: the matched record node and the argument text (the action line's whole value,
// beginning with the action's name). 99 and every other status below 100 except -1 carry on;
// 100 to 199 stop the current record, 200 and above end the record loop, -1 ends the process.
using ActionFunction = int16_t (*)(GedNode* node, char* argument);

inline constexpr int kMaxActions = 35;
inline constexpr int kMaxActionName = 24;

struct ActionEntry {
  char name[kMaxActionName + 2];
  ActionFunction action;
};

struct ActionTable {
  ActionEntry entries[kMaxActions];
  int16_t count;
};

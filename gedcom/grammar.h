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
// beginning with the action's name); it returns one of the statuses below.
using ActionFunction = int16_t (*)(GedNode* node, char* argument);

enum : int16_t {  // what an action returns, and what the walk makes of it
  kActionEndProcess = -1,   // the process ends at once with this status
  kActionCarryOn = 99,      // the usual answer; every other status below 100 carries on too
  kActionStopRecord = 100,  // 100 to 199: the walk of the current record stops
  kActionEndLoop = 200,     // 200 and above: the record loop ends as well
};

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

// The actions
// The program-wide table, filled by action_register and not emptied by the record loop.
const ActionTable* action_table();
// Adds `name` and `action` as the next entry: 0; 2 when the name has 25 or more characters, 3
// when 35 entries are in use, 1 when the name or the function is none. A name registered twice
// has two entries, and action_find finds the first.
int action_register(const char* name, ActionFunction action);
// The index of the first entry whose name is the first word of `text` (exact bytes, case
// counts); the entry count when there is none.
int action_find(const char* text);
// Empties the table, for a program (or a test) that runs with a new set of actions.
void action_clear();

// The grammar and the walk
// Reads every record of the grammar stream under a root with the text "grammar", in file order,
// all from the current pool; none when not even the root can be made.
GedNode* grammar_load(ByteStream* grammar);
// Walks the grammar nodes from `grammar` along its siblings against the children of `record`:
// each grammar node finds the record children with its tag (or, failing that, the first one
// tagged "*"), runs its "-" actions, walks below, runs its "+" actions. 302 (with `record`) for a
// grammar node that finds none, unless the handler is declared to ignore it (the walk then also
// passes over grammar nodes without nodes below). The status of the last step, or the first of
// 100 or more.
// Once an action (or the walk below) has detached a match, it is not walked below, its grammar
// node looks for no further match, and the node's remaining actions run with no node: every
// action must accept none.
int16_t grammar_walk(GedNode* record, GedNode* grammar);
// Runs the action lines among `first` and its siblings whose tag begins with `sign` ('-' or
// '+'), in order, with `matched`; 303 (with `matched`) for a name not in the table. An action's
// -1 ends the process with that status; the first status of 100 or more is returned at once.
// The actions after one that detached `matched` from its parent are handed no node.
int16_t grammar_run_actions(GedNode* first, GedNode* matched, char sign);

// The record loop
// Loads the grammar into a pool of its own, then reads the input one record at a time into a
// record pool that is emptied after each, puts a "TOP" node above the record and walks the
// grammar against it. Ends at the end of the input, after a failed read, or on a walk status
// of 200 or more; both pools are destroyed and no pool is current afterwards. The walk status
// when it is 100 or more, else the last read status (0, 1, 2 or 3).
int16_t record_loop(ByteStream* grammar, ByteStream* input);
// Called by the record loop after the walk of each record, while its tree is still whole, and
// before its pool is reset; none by default. A program whose actions hold memory for a record
// releases it here.
using RecordEndFunction = void (*)();
void record_loop_set_record_end(RecordEndFunction end);
// Bounds the record loop to a part of its input, for a loop that converts the parts of one
// input apart: the loop stops before the first record that starts at byte `end` or later, and
// then returns 2. The caller sets the input at the first record of its part. -1 (the default)
// reads on to the end.
void record_loop_set_stop(int64_t end);

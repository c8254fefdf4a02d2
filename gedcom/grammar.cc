// Design note.
// 1. The walk does not touch a matched record node once any of its actions has run until it
//    has found it still linked below the node being walked: an action may have detached it and
//    destroyed the pool it lives in (the family actions release fetched records so, and a
//    grammar may ask for that before the walk below as well as after it). A detached match gets
//    no walk below it and leaves no further match for its grammar line, and the later actions
//    of the line still run, all of them, but are handed no node.
// 2. The walk keeps a match's place, the sibling before it (none for a first child), and reads
//    the link that pointed at the match: the parent's firstChild or that sibling's nextSibling.
//    Actions change the tree below the node they are given and may detach that node, so the
//    sibling before it stays linked and alive, and the test costs one load however long the run
//    of siblings is: a record of 200,000 lines of one tag is walked in linear time.
// 3. The record loop makes its record pool current itself before each read, reset and destroy:
//    an action that forgot to restore it costs nothing worse than its own pool's contents.
// 4. Both pools of the loop hold trees: their element size is one node (kNodeSize).
// 5. A walk goes over the grammar as settled once before it (a Rule per line: its tag found,
//    its lines below linked, its action lines chained by sign), not over the lines themselves:
//    the record loop settles its grammar once for all records, grammar_walk and
//    grammar_run_actions settle theirs at each call, as their callers may change the grammar
//    between calls. Actions reach no more of the grammar than their argument texts: what they
//    write there is read at every call, and the action an argument names is found again when
//    the table or the argument's first word has changed.
// 6. A grammar line with no lines below it does nothing when it matches, and reports 302 when
//    it does not (every action line walked as a pattern does so). While the installed handler
//    is declared to ignore 302 (ged_declare_ignored), the walk passes over such lines, and over
//    the walk below a match whose grammar lines are all such, and makes no report of 302 at
//    all: nothing of it could be seen. Whether the handler ignores it is asked at each line.

#include "gedcom/grammar.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gedcom/ged_chars.h"
#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/mempool.h"

namespace {

ActionTable g_actions{};
RecordEndFunction g_recordEnd = nullptr;
int64_t g_stopAt = -1;  // the loop reads no record that starts here or later; -1: none
// Moves on with every change of the table: an action found once for a grammar line is taken
// again without a search only while the table is the one it was found in.
uint32_t g_tableVersion = 0;

constexpr uint16_t kGrammarPoolBlock = 20000;
constexpr uint16_t kRecordPoolBlock = 35000;
constexpr int32_t kGrammarRecordSize = 6666;
constexpr int32_t kInputRecordSize = 20000;

// A grammar line's tag as record lines are compared with it, found once for all the record
// lines it meets: none for a line without text, which no record line matches.
struct TagKey {
  const char* tag;
};

TagKey tag_key(const GedNode* line) { return {gednode_tag(line)}; }

// ged_word_equal(t, key.tag) == 0 for a tag `t` of a record line. The key's bytes are read
// at every comparison, as a caller's actions may have written into its grammar.
bool word_is(const char* t, const TagKey& key) {
  const char* k = key.tag;
  while (ged_in_word(*k) && *t == *k) {
    ++t;
    ++k;
  }
  return !ged_in_word(*k) && !ged_in_word(*t);
}

// ged_begins_tag of every byte, for the scans below.
struct TagStarts {
  bool at[256];
  constexpr TagStarts() : at() {
    for (int c = 0; c < 256; ++c) at[c] = ged_begins_tag(static_cast<char>(c));
  }
};
constexpr TagStarts kTagStarts;

// Whether the scan for `key` must look closer at a line beginning with `c`: most lines begin
// with their tag, and most tags differ from the pattern's at the first byte. A key that is
// none or empty has the NUL as its first byte, which no tag begins with.
bool worth_a_look(char c, char keyFirst) {
  return c == keyFirst || !kTagStarts.at[static_cast<unsigned char>(c)];
}

// Where a match hangs among the children of `parent`: after `before`, or first when that is
// none (design note 2). A place without parent belongs to a node that has none, and no action
// can detach it.
struct Place {
  GedNode* parent;
  GedNode* before;
};

// Whether `node` still hangs at its place.
bool still_at(const Place& place, const GedNode* node) {
  if (place.parent == nullptr) return true;
  const GedNode* linked = place.before != nullptr ? place.before->nextSibling
                                                  : place.parent->firstChild;
  return linked == node;
}

// The first node after `place->before` along its siblings whose tag is the key's; its place
// goes into `place`.
GedNode* next_match(Place* place, const TagKey& key) {
  if (key.tag == nullptr) return nullptr;
  const char keyFirst = key.tag[0];
  GedNode* before = place->before;
  for (GedNode* n = before->nextSibling; n != nullptr; before = n, n = n->nextSibling) {
    const char* text = n->text;
    if (text == nullptr || !worth_a_look(text[0], keyFirst)) continue;
    if (word_is(gednode_tag(n), key)) {
      place->before = before;
      return n;
    }
  }
  return nullptr;
}

// The first child of `record` whose tag is the key's or, when there is none, the first whose
// tag is "*" (such a record line stands in for any tag). One pass finds both; the place of
// the one found goes into `place`.
GedNode* first_match(GedNode* record, const TagKey& key, Place* place) {
  if (record == nullptr) return nullptr;
  const char keyFirst = key.tag != nullptr ? key.tag[0] : '\0';
  GedNode* standIn = nullptr;
  GedNode* beforeStandIn = nullptr;
  GedNode* before = nullptr;
  for (GedNode* n = record->firstChild; n != nullptr; before = n, n = n->nextSibling) {
    const char* text = n->text;
    if (text == nullptr) continue;
    const char c = text[0];
    if (c != '*' && !worth_a_look(c, keyFirst)) continue;
    const char* t = gednode_tag(n);
    if (key.tag != nullptr && word_is(t, key)) {
      *place = {record, before};
      return n;
    }
    if (standIn == nullptr && t[0] == '*' && !ged_in_word(t[1])) {
      standIn = n;
      beforeStandIn = before;
    }
  }
  *place = {record, beforeStandIn};
  return standIn;
}

// The place of `node` among its parent's children, found by a walk along them.
Place place_of(GedNode* node) {
  Place place{node->parent, nullptr};
  if (place.parent == nullptr) return place;
  for (GedNode* c = place.parent->firstChild; c != nullptr && c != node; c = c->nextSibling) {
    place.before = c;
  }
  return place;
}

// Calls the action that `argument` names, found at `index` of the table, with `*matched`; an
// index past the table reports 303. An action's -1 ends the process. When the action has
// detached the match from its place, `*matched` becomes none (design note 1).
int16_t call_action(int index, const Place& place, GedNode** matched, char* argument) {
  if (index >= g_actions.count) return ged_report_error(kErrUnknownAction, *matched);
  int16_t status = g_actions.entries[index].action(*matched, argument);
  if (status == kActionEndProcess) std::exit(kActionEndProcess);
  if (*matched != nullptr && !still_at(place, *matched)) *matched = nullptr;
  return status;
}

// A grammar line as it is settled once before a walk (design note 5): its tag, its links, and
// the action lines among the lines below it, by sign.
struct Rule {
  Rule* next;        // the next line of the same level
  Rule* below;       // the first line below
  Rule* minus;       // the first "-" action line below
  Rule* plus;        // the first "+" action line below
  Rule* nextAction;  // the next action line of the same sign among the siblings
  // While 302 is ignored (ged_ignored), a line with no lines below it does nothing but report
  // 302 or nothing: the walk then goes from line to line with lines below along this chain.
  Rule* nextBusy;    // the next line of the same level that has lines below
  GedNode* line;
  char* argument;    // the value of an action line as it was settled
  TagKey key;
  int action;        // the table index found for the argument in table tableVersion; -1 none yet
  uint32_t tableVersion;
  uint32_t nameLength;  // the length of the name found (the argument's first word)
  uint32_t room;        // the argument's bytes as settled, its NUL included
};

// The argument of an action line: its value. An action may write into its argument; the bytes
// before it stay, so the value begins where it did unless white space now stands there.
char* rule_argument(const Rule* a) {
  return ged_is_white(a->argument[0]) ? gednode_value(a->line) : a->argument;
}

// action_find(argument), without the search while the table is unchanged and the argument's
// first word is still the name found. The argument's bytes up to the NUL it was settled with
// stay readable whatever an action wrote into them, so the name is compared as one block.
int rule_action(Rule* a, const char* argument) {
  if (a->action >= 0 && a->tableVersion == g_tableVersion && a->action < g_actions.count &&
      argument == a->argument && a->nameLength < a->room) {
    if (std::memcmp(argument, g_actions.entries[a->action].name, a->nameLength) == 0 &&
        !ged_in_word(argument[a->nameLength])) {
      return a->action;
    }
  }
  a->action = action_find(argument);
  a->tableVersion = g_tableVersion;
  a->nameLength = 0;
  while (ged_in_word(argument[a->nameLength])) ++a->nameLength;
  return a->action;
}

// grammar_run_actions: the action lines of `sign` below `parent`, in order, with `*matched`,
// which becomes none once an action has detached it.
int16_t run_actions(Rule* parent, const Place& place, GedNode** matched, char sign) {
  int16_t status = kActionCarryOn;
  for (Rule* a = sign == '-' ? parent->minus : parent->plus; a != nullptr; a = a->nextAction) {
    char* argument = rule_argument(a);
    status = call_action(rule_action(a, argument), place, matched, argument);
    if (status >= kActionStopRecord) return status;
  }
  return status;
}

// Whether the installed handler ignores 302: a line with no lines below then need not be
// walked, and a line that finds no record line need not report it. Asked anew at each line, as
// an action may install another handler.
bool misses_ignored() { return ged_ignored(kErrNoRecordNode); }

// The first line to walk of the lines from `first` along its siblings.
Rule* first_walked(Rule* first) {
  if (first == nullptr || first->below != nullptr || !misses_ignored()) return first;
  return first->nextBusy;
}

// grammar_walk over the settled lines from `grammar` along its siblings (or, while 302 is
// ignored, over those among them that have lines below).
int16_t walk(GedNode* record, Rule* grammar) {
  int16_t status = kActionCarryOn;
  for (Rule* g = first_walked(grammar); g != nullptr;
       g = misses_ignored() ? g->nextBusy : g->next) {
    Place place{};
    GedNode* m = first_match(record, g->key, &place);
    if (m == nullptr) {
      if (misses_ignored()) continue;
      status = ged_report_error(kErrNoRecordNode, record);
      if (status >= kActionStopRecord) return status;
      continue;
    }
    if (g->below == nullptr) continue;  // a match without actions or patterns does nothing
    while (m != nullptr) {
      status = run_actions(g, place, &m, '-');  // m becomes none once it is detached
      if (status >= kActionStopRecord) return status;
      if (m != nullptr) {
        assert(still_at(place, m));  // design note 1: only a match still linked is read
        Rule* below = first_walked(g->below);
        if (below != nullptr) {
          status = walk(m, below);
          if (status >= kActionStopRecord) return status;
          if (!still_at(place, m)) m = nullptr;  // detached from below
        }
      }
      status = run_actions(g, place, &m, '+');
      if (status >= kActionStopRecord) return status;
      if (m == nullptr) break;  // detached, perhaps released: no further match for this line
      assert(still_at(place, m));
      place.before = m;
      m = next_match(&place, g->key);
    }
  }
  return status;
}

// The rules of the grammar lines from `first` along its siblings and every line below, in
// document order, after a root rule of their own: the root's `below` is the first line's rule,
// and its `minus` and `plus` are the action lines among `first` and its siblings. No recursion:
// a grammar is as deep as a record.
std::vector<Rule> settle_rules(GedNode* first) {
  struct Pending {
    GedNode* line;
    int32_t parent;    // the rule of the line above (0 for the root)
    int32_t previous;  // the rule of the line before it on its level, or -1
  };
  struct Links {
    int32_t next = -1, below = -1, minus = -1, plus = -1, nextAction = -1;
    int32_t nextBusy = -1;
    int32_t lastMinus = -1, lastPlus = -1;
  };
  std::vector<Rule> rules(1);
  std::vector<Links> links(1);
  std::vector<Pending> pending;
  if (first != nullptr) pending.push_back({first, 0, -1});
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    const int32_t i = static_cast<int32_t>(rules.size());
    Rule rule{};
    rule.line = p.line;
    rule.key = tag_key(p.line);
    rule.argument = gednode_value(p.line);
    rule.room = rule.argument != nullptr ? static_cast<uint32_t>(std::strlen(rule.argument) + 1) : 0;
    rule.action = -1;
    rules.push_back(rule);
    links.emplace_back();
    if (p.previous >= 0) {
      links[p.previous].next = i;
    } else {
      links[p.parent].below = i;
    }
    const char sign = rule.key.tag != nullptr ? rule.key.tag[0] : '\0';
    if (sign == '-' || sign == '+') {
      Links& up = links[p.parent];
      int32_t& head = sign == '-' ? up.minus : up.plus;
      int32_t& last = sign == '-' ? up.lastMinus : up.lastPlus;
      if (last < 0) {
        head = i;
      } else {
        links[last].nextAction = i;
      }
      last = i;
    }
    if (p.line->nextSibling != nullptr) pending.push_back({p.line->nextSibling, p.parent, i});
    if (p.line->firstChild != nullptr) pending.push_back({p.line->firstChild, i, -1});
  }
  // The busy chain, from the last rule back: a rule's next busy sibling is its next sibling
  // when that one has lines below, else that one's own next busy sibling. A rule's next
  // sibling comes after it in document order, so its link is set by then.
  for (size_t i = rules.size(); i-- > 1;) {
    const int32_t n = links[i].next;
    if (n >= 0) links[i].nextBusy = links[n].below >= 0 ? n : links[n].nextBusy;
  }
  auto at = [&rules](int32_t index) { return index >= 0 ? &rules[index] : nullptr; };
  for (size_t i = 0; i < rules.size(); ++i) {
    rules[i].next = at(links[i].next);
    rules[i].below = at(links[i].below);
    rules[i].minus = at(links[i].minus);
    rules[i].plus = at(links[i].plus);
    rules[i].nextAction = at(links[i].nextAction);
    rules[i].nextBusy = at(links[i].nextBusy);
  }
  return rules;
}

}  // namespace

const ActionTable* action_table() { return &g_actions; }

int action_register(const char* name, ActionFunction action) {
  if (name == nullptr || action == nullptr) return 1;
  size_t length = strnlen(name, kMaxActionName + 1);
  if (length > static_cast<size_t>(kMaxActionName)) return 2;
  if (g_actions.count >= kMaxActions) return 3;
  ActionEntry& entry = g_actions.entries[g_actions.count++];
  std::memcpy(entry.name, name, length);
  entry.name[length] = '\0';
  entry.action = action;
  ++g_tableVersion;
  return 0;
}

int action_find(const char* text) {
  if (text == nullptr) return g_actions.count;
  // ged_word_equal(name, text) == 0: the name's first n bytes are the text's first word and
  // its word ends there. No name is longer than kMaxActionName, and its array holds one byte
  // beyond that; a name shorter than n differs from the word at its NUL.
  size_t n = 0;
  while (ged_in_word(text[n])) ++n;
  if (n > static_cast<size_t>(kMaxActionName)) return g_actions.count;
  for (int i = 0; i < g_actions.count; ++i) {
    const char* name = g_actions.entries[i].name;
    if (ged_in_word(name[n])) continue;
    if (std::memcmp(name, text, n) == 0) return i;
  }
  return g_actions.count;
}

void action_clear() {
  g_actions = ActionTable{};
  ++g_tableVersion;
}

GedNode* grammar_load(ByteStream* grammar) {
  GedNode* root = gednode_create_copy("grammar", nullptr, nullptr);
  if (root == nullptr) return nullptr;
  GedNode* last = nullptr;
  int16_t status = kReadMore;
  while (status == kReadMore) {
    GedNode* record = gedcom_read_record_growing(grammar, &status, kGrammarRecordSize);
    if (status == kReadEnd || record == nullptr) break;
    // Appended after the last record, which is known: no walk along the children each time.
    if (last == nullptr) {
      gednode_add_child(root, record, -1);
    } else {
      gednode_insert_after(last, record, 1);
    }
    last = record;
  }
  return root;
}

int16_t grammar_walk(GedNode* record, GedNode* grammar) {
  std::vector<Rule> rules = settle_rules(grammar);
  return walk(record, rules[0].below);
}

int16_t grammar_run_actions(GedNode* first, GedNode* matched, char sign) {
  std::vector<Rule> rules = settle_rules(first);
  return run_actions(&rules[0], matched != nullptr ? place_of(matched) : Place{}, &matched, sign);
}

void record_loop_set_record_end(RecordEndFunction end) { g_recordEnd = end; }

void record_loop_set_stop(int64_t end) { g_stopAt = end; }

int16_t record_loop(ByteStream* grammar, ByteStream* input) {
  MemPool* grammarPool = mempool_create_or_report(kGrammarPoolBlock, kNodeSize);
  if (grammarPool == nullptr) {
    mempool_set_current(nullptr);
    return kReadTooBig;
  }
  mempool_set_current(grammarPool);
  GedNode* root = grammar_load(grammar);
  std::vector<Rule> rules = settle_rules(root != nullptr ? root->firstChild : nullptr);
  MemPool* recordPool = mempool_create_or_report(kRecordPoolBlock, kNodeSize);
  if (recordPool == nullptr) {
    mempool_set_current(grammarPool);
    mempool_destroy();
    return kReadTooBig;
  }
  int16_t readStatus = kReadMore;
  int16_t walkStatus = kActionCarryOn;
  while (readStatus != kReadLast) {
    // After a record the input stands at the first digit of the next one.
    if (g_stopAt >= 0 && stream_tell(input) >= g_stopAt) {
      walkStatus = kActionCarryOn;  // a record stopped early is no news past the part's end
      break;
    }
    mempool_set_current(recordPool);
    GedNode* record = gedcom_read_record_growing(input, &readStatus, kInputRecordSize);
    if (record == nullptr || readStatus == kReadEnd) break;
    GedNode* top = gednode_create_copy("TOP", record, nullptr);
    if (top == nullptr) {  // the pool has reported why
      readStatus = kReadTooBig;
      break;
    }
    walkStatus = walk(top, rules[0].below);
    if (g_recordEnd != nullptr) g_recordEnd();
    if (walkStatus >= kActionEndLoop) break;
    mempool_set_current(recordPool);
    mempool_reset();
  }
  mempool_set_current(recordPool);
  mempool_destroy();
  mempool_set_current(grammarPool);
  mempool_destroy();
  return walkStatus >= kActionStopRecord ? walkStatus : readStatus;
}

// Design note.
// 1. The walk does not touch a matched record node once any of its actions has run until it
//    has found it again among the children of the node being walked: an action may have
//    detached it and destroyed the pool it lives in (the family actions release fetched records
//    so, and a grammar may ask for that before the walk below as well as after it). A detached
//    match gets no further action and no walk below it. Only nodes still linked below the
//    walked node are read, and those are alive.
// 2. The record loop makes its record pool current itself before each read, reset and destroy:
//    an action that forgot to restore it costs nothing worse than its own pool's contents.
// 3. Both pools of the loop hold trees: their element size is one node (kNodeSize).

#include "gedcom/grammar.h"

#include <cstdlib>
#include <cstring>

#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/mempool.h"

namespace {

ActionTable g_actions{};

constexpr uint16_t kGrammarPoolBlock = 20000;
constexpr uint16_t kRecordPoolBlock = 35000;
constexpr int32_t kGrammarRecordSize = 6666;
constexpr int32_t kInputRecordSize = 20000;
constexpr int16_t kCarryOn = 99;
constexpr int16_t kStopRecord = 100;

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Whether a word goes on at `c` (it is neither the word's end nor the text's).
bool in_word(char c) { return c != '\0' && !is_white(c); }
// Whether a line's tag begins at its text's first byte `c` (no blank, no identifier before it).
bool begins_tag(char c) { return in_word(c) && c != '@'; }

// ged_word_equal(gednode_tag(node), tag) == 0. Most lines a walk meets begin with their tag,
// and most tags differ from the pattern's at the first byte: such a miss is settled there.
bool has_tag(const GedNode* node, const char* tag) {
  const char* text = node->text;
  if (text != nullptr && text[0] != tag[0] && begins_tag(text[0]) && in_word(tag[0])) {
    return false;
  }
  return ged_word_equal(gednode_tag(node), tag) == 0;
}

// The first node from `from` along its siblings whose tag is `tag` (gednode_same_tag with
// the pattern's tag found once).
GedNode* first_with_tag(GedNode* from, const char* tag) {
  while (from != nullptr && !has_tag(from, tag)) from = from->nextSibling;
  return from;
}

GedNode* first_stand_in(GedNode* record) {
  return first_with_tag(record != nullptr ? record->firstChild : nullptr, "*");
}

bool is_child(const GedNode* record, const GedNode* node) {
  for (const GedNode* c = record->firstChild; c != nullptr; c = c->nextSibling) {
    if (c == node) return true;
  }
  return false;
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
  return 0;
}

int action_find(const char* text) {
  if (text == nullptr) return g_actions.count;
  // ged_word_equal(name, text) == 0: the name's first n bytes are the text's first word and
  // its word ends there. No name is longer than kMaxActionName, and its array holds one byte
  // beyond that; a name shorter than n differs from the word at its NUL.
  size_t n = 0;
  while (in_word(text[n])) ++n;
  if (n > static_cast<size_t>(kMaxActionName)) return g_actions.count;
  for (int i = 0; i < g_actions.count; ++i) {
    const char* name = g_actions.entries[i].name;
    if (in_word(name[n])) continue;
    if (n > 0 && (name[0] != text[0] || name[n - 1] != text[n - 1])) continue;
    if (std::memcmp(name, text, n) == 0) return i;
  }
  return g_actions.count;
}

void action_clear() { g_actions = ActionTable{}; }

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
  int16_t status = kCarryOn;
  for (GedNode* g = grammar; g != nullptr; g = g->nextSibling) {
    const char* tag = gednode_tag(g);
    GedNode* m = first_with_tag(record != nullptr ? record->firstChild : nullptr, tag);
    if (m == nullptr) m = first_stand_in(record);
    if (m == nullptr) {
      status = ged_report_error(kErrNoRecordNode, record);
      if (status >= kStopRecord) return status;
      continue;
    }
    if (g->firstChild == nullptr) continue;  // a match without actions or patterns does nothing
    while (m != nullptr) {
      status = grammar_run_actions(g->firstChild, m, '-');
      if (status >= kStopRecord) return status;
      if (!is_child(record, m)) break;  // detached (and perhaps released) by an action
      status = grammar_walk(m, g->firstChild);
      if (status >= kStopRecord) return status;
      status = grammar_run_actions(g->firstChild, m, '+');
      if (status >= kStopRecord) return status;
      if (!is_child(record, m)) break;  // detached (and perhaps released) by an action
      m = first_with_tag(m->nextSibling, tag);
    }
  }
  return status;
}

int16_t grammar_run_actions(GedNode* first, GedNode* matched, char sign) {
  int16_t status = kCarryOn;
  GedNode* parent = matched != nullptr ? matched->parent : nullptr;
  for (GedNode* a = first; a != nullptr; a = a->nextSibling) {
    if (a != first && parent != nullptr && !is_child(parent, matched)) break;  // design note 1
    // A line that begins with another tag than the sign is no action of this pass.
    if (a->text != nullptr && begins_tag(a->text[0]) && a->text[0] != sign) continue;
    const char* tag = gednode_tag(a);
    if (tag == nullptr || (*tag != '-' && *tag != '+') || *tag != sign) continue;
    char* argument = gednode_value(a);
    int index = action_find(argument);
    if (index < g_actions.count) {
      status = g_actions.entries[index].action(matched, argument);
      if (status == -1) std::exit(-1);
    } else {
      status = ged_report_error(kErrUnknownAction, matched);
    }
    if (status >= kStopRecord) return status;
  }
  return status;
}

int16_t record_loop(ByteStream* grammar, ByteStream* input) {
  MemPool* grammarPool = mempool_create_or_report(kGrammarPoolBlock, kNodeSize);
  if (grammarPool == nullptr) {
    mempool_set_current(nullptr);
    return kReadTooBig;
  }
  mempool_set_current(grammarPool);
  GedNode* root = grammar_load(grammar);
  GedNode* rules = root != nullptr ? root->firstChild : nullptr;
  MemPool* recordPool = mempool_create_or_report(kRecordPoolBlock, kNodeSize);
  if (recordPool == nullptr) {
    mempool_set_current(grammarPool);
    mempool_destroy();
    return kReadTooBig;
  }
  int16_t readStatus = kReadMore;
  int16_t walkStatus = kCarryOn;
  while (readStatus != kReadLast) {
    mempool_set_current(recordPool);
    GedNode* record = gedcom_read_record_growing(input, &readStatus, kInputRecordSize);
    if (record == nullptr || readStatus == kReadEnd) break;
    GedNode* top = gednode_create_copy("TOP", record, nullptr);
    if (top == nullptr) {  // the pool has reported why
      readStatus = kReadTooBig;
      break;
    }
    walkStatus = grammar_walk(top, rules);
    if (walkStatus >= 200) break;
    mempool_set_current(recordPool);
    mempool_reset();
  }
  mempool_set_current(recordPool);
  mempool_destroy();
  mempool_set_current(grammarPool);
  mempool_destroy();
  return walkStatus >= kStopRecord ? walkStatus : readStatus;
}

// Design note.
// 1. Every node in the firstChild/nextSibling chain of P has parent == P; a root has no parent.
//    The linking operations keep this, so the walks below climb by parent pointers and need no
//    stack: a tree as deep as the reader allows (32767 levels) costs no recursion anywhere here.
// 2. The identifier, tag and value are found in the text on request, never stored: the node is
//    five members, and a record read costs one node per line and no copies.
// 3. The byte classes are those of gedcom/ged_chars.h. A line's tag is most often its first
//    byte, and gednode_tag and gednode_value find it there without a scan.

#include "gedcom/gednode.h"

#include <cstdio>
#include <cstring>

#include "gedcom/ged_chars.h"
#include "gedcom/gederror.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"

namespace {

inline const char* skip_white(const char* p) {
  while (ged_is_white(*p)) ++p;
  return p;
}

inline const char* skip_word(const char* p) {
  while (ged_in_word(*p)) ++p;
  return p;
}

// After the identifier's closing '@', or at the NUL when it is not closed; `p` is at its '@'.
const char* after_xref(const char* p) {
  const char* close = std::strchr(p + 1, '@');
  return close != nullptr ? close + 1 : p + std::strlen(p);
}

GedNode* last_of(GedNode* chain) {
  while (chain->nextSibling != nullptr) chain = chain->nextSibling;
  return chain;
}

GedNode* adopt(GedNode* parent, GedNode* chain) {
  GedNode* last = chain;
  for (GedNode* n = chain; n != nullptr; n = n->nextSibling) {
    n->parent = parent;
    last = n;
  }
  return last;
}

}  // namespace

char* gednode_text(const GedNode* node) { return node != nullptr ? node->text : nullptr; }
GedNode* gednode_parent(const GedNode* node) { return node != nullptr ? node->parent : nullptr; }
GedNode* gednode_first_child(const GedNode* node) {
  return node != nullptr ? node->firstChild : nullptr;
}
GedNode* gednode_next_sibling(const GedNode* node) {
  return node != nullptr ? node->nextSibling : nullptr;
}
GedNode* gednode_last_sibling(GedNode* node) { return node != nullptr ? last_of(node) : nullptr; }

char* gednode_xref(const GedNode* node) {
  if (node == nullptr || node->text == nullptr) return nullptr;
  const char* p = skip_white(node->text);
  return *p == '@' ? const_cast<char*>(p) : nullptr;
}

char* gednode_tag(const GedNode* node) {
  if (node == nullptr || node->text == nullptr) return nullptr;
  if (ged_begins_tag(node->text[0])) return node->text;
  const char* p = skip_white(node->text);
  if (*p == '@') p = after_xref(p);
  return const_cast<char*>(skip_white(p));
}

char* gednode_value(const GedNode* node) {
  const char* tag = gednode_tag(node);
  if (tag == nullptr) return nullptr;
  return const_cast<char*>(skip_white(skip_word(tag)));
}

int ged_word_equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 1;
  while (*a == *b && ged_in_word(*a)) {
    ++a;
    ++b;
  }
  if (*a == *b) return 0;
  bool aEnds = !ged_in_word(*a);
  bool bEnds = !ged_in_word(*b);
  return aEnds && bEnds ? 0 : 1;
}

int gednode_same_tag(const GedNode* a, const GedNode* b) {
  return ged_word_equal(gednode_tag(a), gednode_tag(b));
}

GedNode* gednode_create(char* text, GedNode* children, GedNode* nextSibling) {
  MemPool* pool = mempool_current();
  if (pool == nullptr) return nullptr;
  // A pool made with a smaller element size (the 16-bit figure of 18 bytes) still gets whole
  // nodes: writing a node into less than its size would run over the next allocation.
  uint32_t size = pool->elementSize < sizeof(GedNode) ? sizeof(GedNode) : pool->elementSize;
  auto* node = static_cast<GedNode*>(mempool_allocate(size));
  if (node == nullptr) return nullptr;
  size_t length = text != nullptr ? std::strlen(text) : 0;
  node->text = text;
  node->parent = nullptr;
  node->firstChild = children;
  node->nextSibling = nextSibling;
  node->textLength = static_cast<uint16_t>(length < UINT16_MAX ? length : UINT16_MAX);
  adopt(node, children);
  return node;
}

GedNode* gednode_create_copy(const char* text, GedNode* children, GedNode* nextSibling) {
  char* copy = nullptr;
  if (text != nullptr) {
    size_t length = std::strlen(text);
    if (length >= UINT32_MAX) return nullptr;
    copy = static_cast<char*>(mempool_allocate(static_cast<uint32_t>(length + 1)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length + 1);
  }
  return gednode_create(copy, children, nextSibling);
}

GedNode* gednode_insert_after(GedNode* anchor, GedNode* chain, int count) {
  if (anchor == nullptr) return chain;
  GedNode* at = anchor;
  if (count <= 0) {
    at = last_of(anchor);
  } else {
    for (int moves = count - 1; moves > 0 && at->nextSibling != nullptr; --moves) {
      at = at->nextSibling;
    }
  }
  if (chain == nullptr) {
    at->nextSibling = nullptr;
    return nullptr;
  }
  GedNode* last = adopt(anchor->parent, chain);
  last->nextSibling = at->nextSibling;
  at->nextSibling = chain;
  return last;
}

GedNode* gednode_add_child(GedNode* parent, GedNode* chain, int position) {
  if (parent == nullptr) return nullptr;
  if (parent->firstChild != nullptr && position != 1) {
    gednode_insert_after(parent->firstChild, chain, position <= 0 ? 0 : position - 1);
    return chain;
  }
  GedNode* former = position == 1 ? parent->firstChild : nullptr;
  parent->firstChild = chain;
  if (chain == nullptr) return nullptr;
  GedNode* last = adopt(parent, chain);
  if (position == 1) last->nextSibling = former;
  return chain;
}

GedNode* gednode_unlink(GedNode* node) {
  if (node == nullptr || node->parent == nullptr || node->parent->firstChild == nullptr) {
    return nullptr;
  }
  GedNode* parent = node->parent;
  if (parent->firstChild == node) {
    parent->firstChild = node->nextSibling;
  } else {
    GedNode* before = parent->firstChild;
    while (before->nextSibling != nullptr && before->nextSibling != node) {
      before = before->nextSibling;
    }
    // A node that names a parent whose children do not hold it is left as it is.
    if (before->nextSibling != node) return nullptr;
    before->nextSibling = node->nextSibling;
  }
  GedNode* top = parent;
  while (top->parent != nullptr) top = top->parent;
  node->parent = nullptr;
  node->nextSibling = nullptr;
  return top;
}

GedNode* gednode_find(GedNode* start, const char* path, int occurrence) {
  if (path == nullptr) return occurrence < 2 ? start : nullptr;
  const char* first = skip_white(path);
  if (*first == '\0' || start == nullptr) return nullptr;
  const char* word = first;
  GedNode* list = start;  // the node whose children are being scanned for `word`
  GedNode* node = start->firstChild;
  int found = 0;
  for (;;) {
    while (node != nullptr && ged_word_equal(gednode_tag(node), word) != 0) {
      node = node->nextSibling;
    }
    if (node != nullptr) {
      const char* next = skip_white(skip_word(word));
      if (*next != '\0') {
        word = next;
        list = node;
        node = node->firstChild;
        continue;
      }
      if (++found >= occurrence) return node;
      node = node->nextSibling;
      continue;
    }
    // This list is used up: go on after the node that matched the word before.
    if (list == start) return nullptr;
    node = list->nextSibling;
    list = list->parent;
    const char* p = word;
    while (p > first && ged_is_white(p[-1])) --p;
    while (p > first && !ged_is_white(p[-1])) --p;
    word = p;
  }
}

GedNode* gednode_next(GedNode* node) {
  if (node == nullptr) return nullptr;
  if (node->firstChild != nullptr) return node->firstChild;
  while (node != nullptr && node->nextSibling == nullptr) node = node->parent;
  return node != nullptr ? node->nextSibling : nullptr;
}

GedNode* gednode_previous_sibling(GedNode* node) {
  if (node == nullptr || node->parent == nullptr) return nullptr;
  GedNode* before = node->parent->firstChild;
  if (before == node) return nullptr;
  while (before != nullptr && before->nextSibling != node) before = before->nextSibling;
  return before;
}

GedNode* gednode_previous(GedNode* node) {
  if (node == nullptr) return nullptr;
  GedNode* before = gednode_previous_sibling(node);
  if (before == nullptr) return node->parent;
  while (before->firstChild != nullptr) before = last_of(before->firstChild);
  return before;
}

GedNode* gednode_walk(GedNode* start, int baseLevel, GedWalkFunction visit, void* first,
                      void* second, bool withSiblings) {
  if (visit == nullptr) return nullptr;
  GedNode* node = start;
  int level = baseLevel;
  while (node != nullptr) {
    if (visit(level, node, first, second) == 0) return node;
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      ++level;
      continue;
    }
    // Climb to the nearest node that has a later sibling, never above the start's level.
    while (level > baseLevel && node->nextSibling == nullptr) {
      node = node->parent;
      --level;
    }
    if (level == baseLevel && !withSiblings) return nullptr;
    node = node->nextSibling;
  }
  return nullptr;
}

namespace {

struct WriteState {
  ByteStream* out;
  int failures;
};

int write_line(int level, GedNode* node, void* state, void*) {
  auto* w = static_cast<WriteState*>(state);
  if (node->text == nullptr) return 1;
  stream_printf(w->out, "%d %s\r\n", level, node->text);
  stream_flush(w->out);
  if (stream_error(w->out)) {
    // Cleared once reported, so that each failed line is reported once and not every later one.
    ++w->failures;
    stream_clear_error(w->out);
    ged_report_error(kErrWriteRecord, nullptr);
  }
  return 1;
}

struct BufferState {
  char* at;
  int32_t room;  // bytes left from `at`, the NUL's included
  bool full;
};

int buffer_line(int level, GedNode* node, void* state, void*) {
  auto* b = static_cast<BufferState*>(state);
  if (node->text == nullptr) return 1;
  int n = std::snprintf(b->at, static_cast<size_t>(b->room), "%d %s\n", level, node->text);
  if (n < 0 || n >= b->room) {
    *b->at = '\0';  // the line that does not fit is taken back whole
    b->full = true;
    return 0;
  }
  b->at += n;
  b->room -= n;
  return 1;
}

}  // namespace

int gednode_write(ByteStream* out, GedNode* start, int baseLevel) {
  if (out == nullptr) return -1;
  WriteState state{out, 0};
  gednode_walk(start, baseLevel, write_line, &state, nullptr, false);
  return state.failures == 0 ? 0 : -1;
}

char* gednode_write_buffer(char* buffer, int32_t room, GedNode* start, int baseLevel) {
  if (buffer == nullptr || room < 1) return buffer;
  *buffer = '\0';
  BufferState state{buffer, room, false};
  gednode_walk(start, baseLevel, buffer_line, &state, nullptr, false);
  return state.at;
}

GedNode* gednode_copy(GedNode* node, bool copyTexts) {
  if (node == nullptr) return nullptr;
  auto make = [copyTexts](GedNode* from) {
    return copyTexts ? gednode_create_copy(from->text, nullptr, nullptr)
                     : gednode_create(from->text, nullptr, nullptr);
  };
  GedNode* root = make(node);
  if (root == nullptr) return nullptr;
  // `from` walks the original in document order and `to` stands on its copy.
  GedNode* from = node;
  GedNode* to = root;
  for (;;) {
    if (from->firstChild != nullptr) {
      from = from->firstChild;
      GedNode* child = make(from);
      if (child == nullptr) return nullptr;
      child->parent = to;
      to->firstChild = child;
      to = child;
      continue;
    }
    while (from != node && from->nextSibling == nullptr) {
      from = from->parent;
      to = to->parent;
    }
    if (from == node) return root;
    from = from->nextSibling;
    GedNode* sibling = make(from);
    if (sibling == nullptr) return nullptr;
    sibling->parent = to->parent;
    to->nextSibling = sibling;
    to = sibling;
  }
}

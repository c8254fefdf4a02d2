// gedcom/gednode.h
// One GEDCOM line of a record tree. A node does not split its line: `text` points at everything
// after the level number and its blanks (normally inside the reader's record buffer), and the
// identifier, tag and value are found inside it when asked for. Nodes are elements of the pool
// that was current when they were made and end with it.
#pragma once
#include <cstdint>

struct ByteStream;

struct GedNode {
  char* text;           // NUL-terminated line text; none only for a node made without text
  GedNode* parent;      // one level up; none for a root
  GedNode* firstChild;  // first subordinate line; none for a leaf
  GedNode* nextSibling; // next line of the same level under the same parent
  uint16_t textLength;  // length of text without the NUL, set when the node is made; a text
                        // of 65535 bytes or more keeps 65535 (the NUL is the truth)
};

// The element size of every pool that holds trees: one node.
inline constexpr uint16_t kNodeSize = sizeof(GedNode);

// Accessors; each gives none for a none node.
char* gednode_text(const GedNode* node);
GedNode* gednode_parent(const GedNode* node);
GedNode* gednode_first_child(const GedNode* node);
GedNode* gednode_next_sibling(const GedNode* node);
// The last node of the sibling chain that starts at `node`.
GedNode* gednode_last_sibling(GedNode* node);

// Parts of the line, found inside the text; none when the node or its text is missing. The
// pointers are into the text and not terminated where the part ends.
// The opening '@' of the identifier; none when the line has none.
char* gednode_xref(const GedNode* node);
// The first character of the tag (the terminating NUL when there is none).
char* gednode_tag(const GedNode* node);
// The first character of the value (the terminating NUL when it is empty).
char* gednode_value(const GedNode* node);
// 0 when both texts begin with the same word (exact bytes), 1 otherwise or when either is none.
int ged_word_equal(const char* a, const char* b);
// ged_word_equal of the tags of the two nodes.
int gednode_same_tag(const GedNode* a, const GedNode* b);

// Making and linking
// A node over `text` (not copied) in the current pool, with `children` below it (each gets the
// node as parent) and `nextSibling` after it; none when no pool is current or it has no room.
// The node takes one element of the pool, and never less than sizeof(GedNode).
GedNode* gednode_create(char* text, GedNode* children, GedNode* nextSibling);
// As gednode_create, over a copy of `text` taken from the current pool first.
GedNode* gednode_create_copy(const char* text, GedNode* children, GedNode* nextSibling);
// Links `chain` among the children of `parent`: position 1 first, k >= 2 after the (k-1)-th
// child, k <= 0 last. Returns the chain; none when the parent is none.
GedNode* gednode_add_child(GedNode* parent, GedNode* chain, int position);
// Links `chain` into the sibling list of `anchor`: count 1 right after it, k >= 2 after moving
// k-1 places, k <= 0 after the last sibling. Returns the chain's last node.
GedNode* gednode_insert_after(GedNode* anchor, GedNode* chain, int count);
// Takes `node` out of its parent's children; the topmost ancestor of its former tree, or none
// (changing nothing) when the node has no parent.
GedNode* gednode_unlink(GedNode* node);
// The occurrence-th node (0 and 1: the first) below `start` whose tags match the words of `path`,
// one word a level, in document order; none when there is none.
GedNode* gednode_find(GedNode* start, const char* path, int occurrence);

// Walking in document order (a node, then its children, then its later siblings)
// The node after `node`: its first child, else the next sibling of it or of its nearest
// ancestor that has one; none at the end.
GedNode* gednode_next(GedNode* node);
// The node before `node`: the last descendant of its previous sibling, else its parent.
GedNode* gednode_previous(GedNode* node);
// The sibling before `node`; none for a first child and for a node without parent.
GedNode* gednode_previous_sibling(GedNode* node);

// Called for each node of a walk with its level and the caller's two pointers; 0 stops the walk.
using GedWalkFunction = int (*)(int level, GedNode* node, void* first, void* second);
// Visits the tree of `start` depth first, `start` at `baseLevel`; with `withSiblings` the later
// siblings of `start` and their trees follow. The node whose visit returned 0, or none.
GedNode* gednode_walk(GedNode* start, int baseLevel, GedWalkFunction visit, void* first,
                      void* second, bool withSiblings);

// Writing trees out and copying them
// Writes the tree of `start` to `out`, one "%d %s\r\n" line (level, text) per node with a text,
// flushing after each; a stream error after a line reports 109 (once for that line) and the
// writing goes on. 0, or -1 when any line failed.
int gednode_write(ByteStream* out, GedNode* start, int baseLevel);
// As gednode_write with "%d %s\n" lines into `buffer`: whole lines only, while they fit in `room`
// bytes with a NUL after them. Returns the position after the last line written (where the NUL
// is); `buffer` itself when room is below 1 or nothing fits.
char* gednode_write_buffer(char* buffer, int32_t room, GedNode* start, int baseLevel);
// A copy of the tree of `node` (not of its siblings) in the current pool: the texts are shared
// (gednode_create) or, with `copyTexts`, copied (gednode_create_copy). None when the node is
// none or the pool runs out of room.
GedNode* gednode_copy(GedNode* node, bool copyTexts);

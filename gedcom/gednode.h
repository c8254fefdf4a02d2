// gedcom/gednode.h
// One GEDCOM line of a record tree. A node does not split its line: `text` points at everything
// after the level number and its blanks (normally inside the reader's record buffer), and the
// identifier, tag and value are found inside it when asked for. Nodes are elements of the pool
// that was current when they were made and end with it.
#pragma once
#include <cstdint>

struct GedNode {
  char* text;           // NUL-terminated line text; none only for a node made without text
  GedNode* parent;      // one level up; none for a root
  GedNode* firstChild;  // first subordinate line; none for a leaf
  GedNode* nextSibling; // next line of the same level under the same parent
  uint16_t textLength;  // length of text without the NUL, set when the node is made
};

// The element size of every pool that holds trees: one node.
inline constexpr uint16_t kNodeSize = sizeof(GedNode);

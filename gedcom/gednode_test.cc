/*
 * Tests the record tree: finding the parts of a line, linking and unlinking nodes, searching by
 * tag path, walking in both directions, writing out and copying. Trees are built from a short
 * bracket notation in the fixture's current pool, changed or walked by the operation under test,
 * and then compared as text, so that an expected shape can be read at a glance. Parent pointers do
 * not show in that text and are checked separately. Failures of memory and of writing are forced
 * through the platform's fault switch and read back from the recorded reports.
 */
#include "gedcom/gednode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gedcom/mempool.h"
#include "platform/byte_stream.h"
#include "platform/fault.h"
#include "tests/support/library_test.h"

namespace {

// Builds a tree from the notation of tree_text, "HEAD(SOUR(VERS 5)|DATE)", in the current pool.
GedNode* parse_tree(const char*& p) {
  // The text runs to the next bracket, bar or end, blanks included, so "VERS 5" is the text of one
  // node.
  std::string text;
  while (*p != '\0' && *p != '(' && *p != '|' && *p != ')') text += *p++;
  GedNode* node = gednode_create_copy(text.c_str(), nullptr, nullptr);
  if (*p == '(') {
    do {
      // Steps over '(' the first time and over '|' after that. The nested call stops at the '|' or
      // ')' that ends its child and leaves it for this loop, which works because `p` is a
      // reference shared by all levels.
      ++p;
      // Position -1 appends, which keeps the children in the order of the notation.
      gednode_add_child(node, parse_tree(p), -1);
    } while (*p == '|');
    ++p;  // ')'
  }
  return node;
}

// `notation` is this function's own copy of the pointer, so parse_tree may advance it.
GedNode* tree(const char* notation) { return parse_tree(notation); }

// The texts of a sibling chain, "A B C".
std::string chain_text(const GedNode* node) {
  std::string all;
  for (; node != nullptr; node = node->nextSibling) {
    if (!all.empty()) all += ' ';
    all += node->text;
  }
  return all;
}

// Every node below `node` names its parent.
bool parents_hold(const GedNode* node) {
  // Looks only downward: the parent of `node` itself is not checked, so this can be used on a
  // subtree as well as on a root.
  for (const GedNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->parent != node || !parents_hold(c)) return false;
  }
  return true;
}

class GedNodeTest : public LibraryTest {};

struct PartsCase {
  const char* name;
  const char* text;
  int xref;  // offset of the identifier's '@', -1 for none
  const char* tag;
  const char* value;
};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second such base.
class LineParts : public LibraryTest, public testing::WithParamInterface<PartsCase> {};

TEST_P(LineParts, AreFoundInsideTheText) {
  const PartsCase& c = GetParam();
  GedNode* node = gednode_create_copy(c.text, nullptr, nullptr);
  ASSERT_NE(nullptr, node);
  char* xref = gednode_xref(node);
  if (c.xref < 0) {
    EXPECT_EQ(nullptr, xref);
  } else {
    EXPECT_EQ(node->text + c.xref, xref);
  }
  char* tag = gednode_tag(node);
  ASSERT_NE(nullptr, tag);
  // The tag pointer leads into the line and has no NUL where the tag ends, so the test cuts it at
  // the first blank. The value runs to the end of the text and is compared whole.
  EXPECT_EQ(c.tag, std::string(tag, std::strcspn(tag, " \t\r\n\v\f")));
  EXPECT_EQ(c.value, std::string(gednode_value(node)));
  EXPECT_EQ(std::strlen(c.text), node->textLength);
}

// In "@I1@INDI y" the closing '@' is at offset 3, so the tag starts at 4 without a blank between.
// In "@I1 INDI x" no second '@' is found and the search goes to the NUL: the identifier is still
// given, but tag and value are empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, LineParts,
    testing::Values(PartsCase{"xrefAndTag", "@I12@ INDI", 0, "INDI", ""},
                    PartsCase{"valueKeepsInnerAndTrailingBlanks", "NAME  John  /Smith/ ", -1,
                              "NAME", "John  /Smith/ "},
                    PartsCase{"atSignAfterTheTag", "FAMC @F3@", -1, "FAMC", "@F3@"},
                    PartsCase{"onlyAnIdentifier", "@I1@", 0, "", ""},
                    PartsCase{"unclosedIdentifier", "@I1 INDI x", 0, "", ""},
                    PartsCase{"tagRightAfterTheIdentifier", "@I1@INDI y", 0, "INDI", "y"},
                    PartsCase{"leadingBlanks", "  @N1@  NOTE  text", 2, "NOTE", "text"},
                    PartsCase{"tabsAroundTheTag", "DATE\t\t1 JAN 1900", -1, "DATE", "1 JAN 1900"},
                    PartsCase{"highBytesAreNotBlanks", "NOTE \xE9t\xE9", -1, "NOTE", "\xE9t\xE9"},
                    PartsCase{"empty", "", -1, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GedWordEqual, ComparesTheFirstWordsByExactBytes) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // "HUSB" and "HUSBAND" part at NUL against 'A', where only one word has ended, so they differ.
  // "HUSB\tx" and "HUSB\ny" part at tab against newline, where both words have ended, so they are
  // equal.
  const Case cases[] = {
      {"HUSB", "HUSBAND", 1}, {"HUSB", "HUSB extra", 0}, {"Husb", "HUSB", 1},
      {"HUSB\tx", "HUSB\ny", 0}, {"", "", 0},           {"", "HUSB", 1},
      {"HUSB", "", 1},          {nullptr, "HUSB", 1},   {"HUSB", nullptr, 1},
      {"\xC9T", "\xC9T z", 0},  {"\xC9T", "\xC9U", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ged_word_equal(c.a, c.b))
        << (c.a ? c.a : "none") << " / " << (c.b ? c.b : "none");
  }
}

TEST_F(GedNodeTest, NoneIsAnsweredWithNone) {
  EXPECT_EQ(nullptr, gednode_text(nullptr));
  EXPECT_EQ(nullptr, gednode_parent(nullptr));
  EXPECT_EQ(nullptr, gednode_first_child(nullptr));
  EXPECT_EQ(nullptr, gednode_next_sibling(nullptr));
  EXPECT_EQ(nullptr, gednode_last_sibling(nullptr));
  EXPECT_EQ(nullptr, gednode_xref(nullptr));
  EXPECT_EQ(nullptr, gednode_tag(nullptr));
  EXPECT_EQ(nullptr, gednode_value(nullptr));
  EXPECT_EQ(nullptr, gednode_unlink(nullptr));
  EXPECT_EQ(nullptr, gednode_find(nullptr, "HUSB", 1));
  EXPECT_EQ(nullptr, gednode_add_child(nullptr, tree("X"), 1));
  EXPECT_EQ(nullptr, gednode_next(nullptr));
  EXPECT_EQ(nullptr, gednode_previous(nullptr));
  EXPECT_EQ(nullptr, gednode_copy(nullptr, true));
  GedNode* textless = gednode_create(nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, textless);
  EXPECT_EQ(nullptr, gednode_tag(textless));
  // A node without text has no tag, and a missing word equals nothing, so the node does not even
  // match itself.
  EXPECT_EQ(1, gednode_same_tag(textless, textless));
  EXPECT_EQ(0, gednode_same_tag(tree("@I1@ INDI"), tree("INDI extra")));
  EXPECT_TRUE(reported().empty());
}

TEST_F(GedNodeTest, CreateAdoptsTheChildrenButNotTheSiblings) {
  // A and B arrive with P as their parent, so the checks below show that gednode_create replaces
  // an existing parent in the whole chain.
  GedNode* kids = tree("P(A|B)")->firstChild;
  GedNode* sibling = tree("S(T)");
  GedNode* sibParent = sibling->parent;
  char text[] = "HEAD";
  GedNode* node = gednode_create(text, kids, sibling);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(text, node->text);
  EXPECT_EQ(4, node->textLength);
  EXPECT_EQ(nullptr, node->parent);
  EXPECT_EQ(node, kids->parent);
  EXPECT_EQ(node, kids->nextSibling->parent);
  EXPECT_EQ(sibling, node->nextSibling);
  EXPECT_EQ(sibParent, sibling->parent);
}

TEST_F(GedNodeTest, CreateCopyOwnsItsText) {
  char text[] = "NAME Ann";
  GedNode* node = gednode_create_copy(text, nullptr, nullptr);
  ASSERT_NE(nullptr, node);
  // Changing the caller's array afterwards shows whether the node has its own bytes.
  text[0] = 'X';
  EXPECT_STREQ("NAME Ann", node->text);
}

TEST_F(GedNodeTest, WithoutAPoolOrRoomNoNodeIsMade) {
  mempool_set_current(nullptr);
  EXPECT_EQ(nullptr, gednode_create(nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, gednode_create_copy("HEAD", nullptr, nullptr));
  mempool_set_current(pool_);
  platform_fail_nth(PlatformOp::Alloc, 1, true);
  // Uses up the first block, so that the next allocation needs a new block, which the forced
  // failure denies.
  ASSERT_NE(nullptr, mempool_allocate(pool_->firstBlock->free));  // the first block is full
  EXPECT_EQ(nullptr, gednode_create_copy("HEAD", nullptr, nullptr));
  // Only one report: the copy of the text is asked for first, and its failure returns before a
  // node is requested. The two calls without a pool reported nothing.
  EXPECT_EQ((std::vector<int>{3}), reported());
}

TEST_F(GedNodeTest, APoolOfSmallElementsStillGetsWholeNodes) {
  // Elements of 18 bytes are smaller than a GedNode. If the node took only 18, the next allocation
  // would begin inside it, which the distance measured below would show.
  MemPool* small = mempool_create(2000, 18);
  ASSERT_NE(nullptr, small);
  mempool_set_current(small);
  GedNode* a = gednode_create(nullptr, nullptr, nullptr);
  auto* after = static_cast<char*>(mempool_allocate(8));
  EXPECT_GE(after - reinterpret_cast<char*>(a), static_cast<ptrdiff_t>(sizeof(GedNode)));
  // The call names no pool, so it is made while `small` is still current; the fixture's pool is
  // put back after it.
  mempool_destroy();
  mempool_set_current(pool_);
}

TEST_F(GedNodeTest, AddChildPlacesTheChainByPosition) {
  struct Case {
    int position;
    const char* expected;
  };
  // From 2 upward a position k becomes count k-1 of gednode_insert_after: position 3 gives count
  // 2, one move from A to B, and the chain lands after B. Position 9 stops moving at C, the last
  // child, and 0 or below goes straight there.
  const Case cases[] = {{1, "X Y A B C"}, {2, "A X Y B C"}, {3, "A B X Y C"}, {4, "A B C X Y"},
                        {9, "A B C X Y"}, {0, "A B C X Y"}, {-1, "A B C X Y"}};
  for (const Case& c : cases) {
    GedNode* parent = tree("P(A|B|C)");
    GedNode* chain = tree("Q(X|Y)")->firstChild;
    EXPECT_EQ(chain, gednode_add_child(parent, chain, c.position));
    EXPECT_EQ(c.expected, chain_text(parent->firstChild)) << "position " << c.position;
    // Both X and Y must name the new parent, not just the head of the chain.
    EXPECT_TRUE(parents_hold(parent)) << "position " << c.position;
  }
  // With no children yet, each of these positions takes the same path and the chain simply becomes
  // the first child.
  for (int position : {1, 2, -1}) {
    GedNode* parent = tree("P");
    GedNode* child = tree("X");
    EXPECT_EQ(child, gednode_add_child(parent, child, position));
    EXPECT_EQ("P(X)", tree_text(parent));
    EXPECT_EQ(parent, child->parent);
  }
}

TEST_F(GedNodeTest, AddChildOfNoneFirstDetachesTheChildren) {
  GedNode* parent = tree("P(A|B)");
  // Position 1 replaces the first child before the chain is looked at, and with no chain the
  // former children are not linked on again.
  EXPECT_EQ(nullptr, gednode_add_child(parent, nullptr, 1));
  EXPECT_EQ(nullptr, parent->firstChild);
}

TEST_F(GedNodeTest, InsertAfterMovesAlongTheSiblingsByCount) {
  struct Case {
    int count;
    const char* expected;
  };
  // Count 1 makes no move and links after A, count 2 moves once to B. Count 7 would move six times
  // but stops at C, which has no later sibling.
  const Case cases[] = {{1, "A X B C"}, {2, "A B X C"}, {3, "A B C X"}, {7, "A B C X"},
                        {0, "A B C X"}, {-1, "A B C X"}};
  for (const Case& c : cases) {
    GedNode* parent = tree("P(A|B|C)");
    GedNode* x = tree("X");
    EXPECT_EQ(x, gednode_insert_after(parent->firstChild, x, c.count));
    EXPECT_EQ(c.expected, chain_text(parent->firstChild)) << "count " << c.count;
    EXPECT_EQ(parent, x->parent);
  }
  GedNode* parent = tree("P(A|B|C)");
  GedNode* chain = tree("Q(X|Y)")->firstChild;
  // The result is the chain's last node, here Y, whereas gednode_add_child returns the chain's
  // first.
  EXPECT_EQ(chain->nextSibling, gednode_insert_after(parent->firstChild, chain, 1));
  EXPECT_EQ("A X Y B C", chain_text(parent->firstChild));
  GedNode* x = tree("X");
  // Without an anchor there is nothing to link to, and the chain comes back as it was.
  EXPECT_EQ(x, gednode_insert_after(nullptr, x, 1));
}

TEST_F(GedNodeTest, InsertingNoChainCutsTheListAfterTheNodeReached) {
  GedNode* parent = tree("P(A|B|C|D)");
  // Count 2 reaches B, whose sibling link is then cleared, so C and D drop off the list. Count -1
  // below reaches the last node, where there is nothing left to cut.
  EXPECT_EQ(nullptr, gednode_insert_after(parent->firstChild, nullptr, 2));
  EXPECT_EQ("A B", chain_text(parent->firstChild));
  EXPECT_EQ(nullptr, gednode_insert_after(parent->firstChild, nullptr, -1));
  EXPECT_EQ("A B", chain_text(parent->firstChild));
}

TEST_F(GedNodeTest, UnlinkTakesTheNodeOutWithItsChildren) {
  GedNode* root = tree("R(A(A1)|B(B1(B2)|B3)|C)");
  GedNode* a = root->firstChild;
  EXPECT_EQ(nullptr, gednode_unlink(root));
  EXPECT_EQ("R(A(A1)|B(B1(B2)|B3)|C)", tree_text(root));

  // A is the first child, so it is the parent's firstChild that moves on to B; the later cases B3
  // and C go through the sibling before them.
  EXPECT_EQ(root, gednode_unlink(a));
  EXPECT_EQ("R(B(B1(B2)|B3)|C)", tree_text(root));
  EXPECT_EQ(nullptr, a->parent);
  // The cleared sibling link matters: left in place, A would still lead into the tree it was taken
  // from.
  EXPECT_EQ(nullptr, a->nextSibling);
  EXPECT_EQ("A(A1)", tree_text(a));

  GedNode* b3 = root->firstChild->firstChild->nextSibling;
  EXPECT_EQ(root, gednode_unlink(b3));  // the topmost ancestor, not the parent
  EXPECT_EQ("R(B(B1(B2))|C)", tree_text(root));
  GedNode* c = root->firstChild->nextSibling;
  EXPECT_EQ(root, gednode_unlink(c));
  EXPECT_EQ("R(B(B1(B2)))", tree_text(root));
  EXPECT_EQ(nullptr, gednode_unlink(c));  // no parent any more
}

TEST_F(GedNodeTest, FindFollowsTagPathsInDocumentOrder) {
  // CHIL comes first and holds a HUSB of its own. The path "HUSB" must pass it by, because one
  // word stands for one level and only direct children are compared.
  GedNode* fam = tree(
      "@F1@ FAM(CHIL(HUSB @X@)|HUSB @I1@|WIFE @I2@|HUSB @I3@|BIRT(PLAC A)|BIRT(DATE 1900)|"
      "BIRT(DATE 1901))");
  struct Case {
    const char* path;
    int occurrence;
    const char* expected;  // text, or nullptr for none
  };
  // Occurrences 0 and -3 act like 1, since the first match already reaches them. For "BIRT DATE"
  // the first BIRT holds only PLAC, so the search returns to the word BIRT and goes on with the
  // second one, where it finds DATE 1900.
  const Case cases[] = {
      {"HUSB", 1, "HUSB @I1@"},      {"HUSB", 0, "HUSB @I1@"},     {"HUSB", -3, "HUSB @I1@"},
      {"HUSB", 2, "HUSB @I3@"},      {"HUSB", 3, nullptr},         {"WIFE", 1, "WIFE @I2@"},
      {"BIRT DATE", 1, "DATE 1900"}, {"BIRT DATE", 2, "DATE 1901"}, {"BIRT DATE", 3, nullptr},
      {"  BIRT\t DATE ", 1, "DATE 1900"}, {"CHIL HUSB", 1, "HUSB @X@"}, {"BIRT PLAC", 2, nullptr},
      {"DATE", 1, nullptr},          {"", 1, nullptr},             {"  ", 1, nullptr},
  };
  for (const Case& c : cases) {
    GedNode* found = gednode_find(fam, c.path, c.occurrence);
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, found) << c.path << " #" << c.occurrence;
    } else {
      ASSERT_NE(nullptr, found) << c.path << " #" << c.occurrence;
      EXPECT_STREQ(c.expected, found->text) << c.path << " #" << c.occurrence;
    }
  }
  // No path at all means the start node itself, which can occur only once. An empty or blank path,
  // as in the cases above, finds nothing.
  EXPECT_EQ(fam, gednode_find(fam, nullptr, 0));
  EXPECT_EQ(fam, gednode_find(fam, nullptr, 1));
  EXPECT_EQ(nullptr, gednode_find(fam, nullptr, 2));
  EXPECT_EQ(nullptr, gednode_find(tree("LEAF"), "HUSB", 1));
}

TEST_F(GedNodeTest, FindBacktracksAcrossSeveralLevels) {
  // The first B has no C, so the search steps back one level to reach C 1. From C 1 to C 2 it
  // steps back two levels, through the used-up lists of C and B, to the second A, and skips D
  // there.
  GedNode* root = tree("R(A(B(X)|B(C 1))|A(D|B(C 2|E)|B(C 3)))");
  EXPECT_STREQ("C 1", gednode_find(root, "A B C", 1)->text);
  EXPECT_STREQ("C 2", gednode_find(root, "A B C", 2)->text);
  EXPECT_STREQ("C 3", gednode_find(root, "A B C", 3)->text);
  EXPECT_EQ(nullptr, gednode_find(root, "A B C", 4));
  // Each C matches but has no children, so every branch is entered and left again before the
  // search gives up at the start node's own list.
  EXPECT_EQ(nullptr, gednode_find(root, "A B C D", 1));
}

TEST_F(GedNodeTest, NextAndPreviousRunThroughDocumentOrder) {
  GedNode* root = tree("R(A(A1|A2(A3))|B|C(C1))");
  std::vector<std::string> forward;
  GedNode* last = root;
  for (GedNode* n = root; n != nullptr; n = gednode_next(n)) {
    forward.push_back(n->text);
    // Keeps the final node, C1, as the starting point of the way back.
    last = n;
  }
  EXPECT_EQ((std::vector<std::string>{"R", "A", "A1", "A2", "A3", "B", "C", "C1"}), forward);
  std::vector<std::string> backward;
  // Going back from B leads to its previous sibling A and then down through the last children A2
  // and A3. Going back from A1, a first child, gives the parent A.
  for (GedNode* n = last; n != nullptr; n = gednode_previous(n)) {
    backward.insert(backward.begin(), n->text);
  }
  EXPECT_EQ(forward, backward);

  GedNode* b = root->firstChild->nextSibling;
  EXPECT_EQ(root->firstChild, gednode_previous_sibling(b));
  EXPECT_EQ(nullptr, gednode_previous_sibling(root->firstChild));
  EXPECT_EQ(nullptr, gednode_previous_sibling(root));
}

struct Visit {
  std::vector<std::string> seen;
  std::string stopAt;
};

// The line is recorded before the stop is decided, so the node that ends the walk is also in
// `seen`.
int record_visit(int level, GedNode* node, void* first, void*) {
  auto* v = static_cast<Visit*>(first);
  v->seen.push_back(std::to_string(level) + " " + node->text);
  return v->stopAt == node->text ? 0 : 1;
}

TEST_F(GedNodeTest, WalkGivesLevelsAndStopsWhereTheCallbackSays) {
  GedNode* root = tree("P(A(A1(A2))|B(B1))");
  GedNode* a = root->firstChild;
  Visit all;
  // After A2 the walk climbs back to level 1, the base level, and ends there: B is a sibling of
  // the start and is left out.
  EXPECT_EQ(nullptr, gednode_walk(a, 1, record_visit, &all, nullptr, false));
  EXPECT_EQ((std::vector<std::string>{"1 A", "2 A1", "3 A2"}), all.seen);

  Visit siblings;
  EXPECT_EQ(nullptr, gednode_walk(a, 1, record_visit, &siblings, nullptr, true));
  EXPECT_EQ((std::vector<std::string>{"1 A", "2 A1", "3 A2", "1 B", "2 B1"}), siblings.seen);

  Visit stop{{}, "A2"};
  GedNode* at = gednode_walk(root, 0, record_visit, &stop, nullptr, true);
  ASSERT_NE(nullptr, at);
  EXPECT_STREQ("A2", at->text);
  // P, A, A1 and A2 were visited; B and B1 come after the stop.
  EXPECT_EQ(4u, stop.seen.size());
}

TEST_F(GedNodeTest, WriteGivesOneLinePerNodeWithCrLf) {
  ScratchDir dir("write");
  GedNode* root = tree("@I1@ INDI(NAME Ann /Lee/(GIVN Ann)|SEX F)");
  gednode_add_child(root, gednode_create(nullptr, nullptr, nullptr), -1);  // no text, no line
  ByteStream* out = stream_open("rec.ged", "wb");
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(0, gednode_write(out, root, 0));
  stream_close(out);
  EXPECT_EQ("0 @I1@ INDI\r\n1 NAME Ann /Lee/\r\n2 GIVN Ann\r\n1 SEX F\r\n", dir.read("rec.ged"));
  EXPECT_TRUE(reported().empty());
}

TEST_F(GedNodeTest, AFailedWriteIsReportedOnceAndTheNextLinesAreWritten) {
  ScratchDir dir("writefail");
  GedNode* root = tree("HEAD(SOUR X|CHAR ANSEL)");
  ByteStream* out = stream_open("rec.ged", "wb");
  ASSERT_NE(nullptr, out);
  // Each line is flushed by itself, so the second write carries "1 SOUR X" alone. The stream error
  // is cleared once it is counted, which is why the CHAR line is still written and reports
  // nothing.
  platform_fail_nth(PlatformOp::Write, 2);
  EXPECT_EQ(-1, gednode_write(out, root, 0));
  stream_close(out);
  EXPECT_EQ((std::vector<int>{109}), reported());
  EXPECT_EQ("0 HEAD\r\n1 CHAR ANSEL\r\n", dir.read("rec.ged"));
}

TEST_F(GedNodeTest, WriteBufferKeepsToTheRoomWithWholeLines) {
  GedNode* root = tree("HEAD(SOUR ABC|CHAR ANSEL)");
  const std::string all = "0 HEAD\n1 SOUR ABC\n1 CHAR ANSEL\n";
  // The three lines take 7, 11 and 13 bytes, 31 together, and each also needs room for the NUL.
  // With room 18, 11 bytes are left after the first line; the second needs 12 with its NUL, so it
  // is taken back whole and 7 bytes remain.
  for (int room = 0; room <= static_cast<int>(all.size()) + 2; ++room) {
    std::string buffer(40, '#');
    char* end = gednode_write_buffer(buffer.data(), room, root, 0);
    size_t written = static_cast<size_t>(end - buffer.data());
    // The lines that fit with their NUL, and nothing beyond the room.
    size_t expected = room >= 32 ? 31 : room >= 19 ? 18 : room >= 8 ? 7 : 0;
    EXPECT_EQ(expected, written) << "room " << room;
    EXPECT_EQ(all.substr(0, expected), buffer.substr(0, written)) << "room " << room;
    // With room 0 the buffer is not touched, so not even a NUL is written.
    if (room >= 1) {
      EXPECT_EQ('\0', buffer[written]) << "room " << room;
    }
    for (size_t i = static_cast<size_t>(room); i < buffer.size(); ++i) {
      ASSERT_EQ('#', buffer[i]) << "room " << room << " byte " << i;
    }
  }
}

TEST_F(GedNodeTest, CopyMakesTheSameTreeSharingOrCopyingTexts) {
  GedNode* root = tree("R(A(A1|A2(A3))|B)");
  // Copies from the middle of a tree, so the copy must become a root of its own although A has a
  // parent and a sibling.
  GedNode* a = root->firstChild;
  for (bool copyTexts : {false, true}) {
    GedNode* copy = gednode_copy(a, copyTexts);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("A(A1|A2(A3))", tree_text(copy));
    EXPECT_EQ(nullptr, copy->parent);
    EXPECT_EQ(nullptr, copy->nextSibling);  // the original's sibling B is not copied
    EXPECT_TRUE(parents_hold(copy));
    EXPECT_EQ(copyTexts, copy->firstChild->text != a->firstChild->text);
  }
}

TEST_F(GedNodeTest, DeepTreesAreWalkedCopiedAndSearchedWithoutRecursion) {
  // Deeper than the 32767 levels the reader allows; every node but the last has exactly one child.
  constexpr int kDepth = 50000;
  GedNode* root = gednode_create_copy("L", nullptr, nullptr);
  GedNode* at = root;
  for (int i = 1; i < kDepth; ++i) {
    // All nodes share the root's text, and gednode_add_child returns the child it linked, so `at`
    // moves one level down each time.
    at = gednode_add_child(at, gednode_create(root->text, nullptr, nullptr), -1);
  }
  int count = 0;
  for (GedNode* n = root; n != nullptr; n = gednode_next(n)) ++count;
  EXPECT_EQ(kDepth, count);
  int deepest = 0;
  // The lambda captures nothing, so it converts to the plain function pointer of a walk; the
  // running maximum travels through `first`.
  auto deepestLevel = [](int level, GedNode*, void* first, void*) {
    int* d = static_cast<int*>(first);
    if (level > *d) *d = level;
    return 1;
  };
  EXPECT_EQ(nullptr, gednode_walk(root, 0, deepestLevel, &deepest, nullptr, false));
  // The root counts as level 0, so 50000 nodes reach level 49999.
  EXPECT_EQ(kDepth - 1, deepest);
  GedNode* copy = gednode_copy(root, false);
  ASSERT_NE(nullptr, copy);
  int copied = 0;
  for (GedNode* n = copy; n != nullptr; n = gednode_next(n)) ++copied;
  EXPECT_EQ(kDepth, copied);
  std::string path = "L";
  // Fifty words lead to the node fifty levels below the root. A second occurrence cannot exist in
  // a single chain, so that search has to step back through all fifty words before it ends.
  for (int i = 1; i < 50; ++i) path += " L";
  EXPECT_EQ(gednode_next(root), gednode_previous(gednode_next(gednode_next(root))));
  GedNode* fiftieth = gednode_find(root, path.c_str(), 1);
  ASSERT_NE(nullptr, fiftieth);
  EXPECT_EQ(nullptr, gednode_find(root, path.c_str(), 2));
  // `at` is the deepest node; finding the topmost ancestor climbs the whole chain by parent
  // pointers.
  EXPECT_EQ(root, gednode_unlink(at));
}

}  // namespace

#include "converter/family_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/gednode.h"
#include "gedcom/grammar.h"
#include "platform/fault.h"
#include "tests/support/library_test.h"
#include "xrefindex/gedhash.h"

namespace {

struct NamesCase {
  const char* xref;
  const char* value;
  bool names;
};

class NamesIndividual : public testing::TestWithParam<NamesCase> {};

TEST_P(NamesIndividual, TheIdentifierTextBeginsWithTheWholeValue) {
  EXPECT_EQ(GetParam().names, names_individual(GetParam().xref, GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(
    Values, NamesIndividual,
    testing::Values(NamesCase{"@I1@ INDI", "@I1@", true},
                    NamesCase{"@I10@ INDI", "@I1@", false},
                    NamesCase{"@I1@ INDI", "@I10@", false},
                    NamesCase{"@I1@ INDI", "", true},
                    NamesCase{"@I1@ INDI", "@I1@ ", true},
                    NamesCase{"@I1@ INDI", "@i1@", false},
                    NamesCase{nullptr, "@I1@", false},
                    NamesCase{nullptr, "", true}));

// The family actions over the index of a small file in a scratch directory.
class IndexedFile : public LibraryTest {
 protected:
  void index_file(const char* dir, const char* bytes) {
    dir_ = std::make_unique<ScratchDir>(dir);
    dir_->write("family.ged", bytes);
    ASSERT_EQ(&index_, gedhash_build(&index_, "family.ged", nullptr, 201, 20000));
    family_actions_set_index(&index_);
  }
  void TearDown() override {
    family_actions_set_index(nullptr);
    gedhash_destroy(&index_);
    dir_.reset();
    LibraryTest::TearDown();
  }
  std::unique_ptr<ScratchDir> dir_;
  XrefIndex index_;
};

// Whether `node` lies in the tree of `root`.
bool inside_tree(const GedNode* node, const GedNode* root) {
  for (; node != nullptr; node = node->parent) {
    if (node == root) return true;
  }
  return false;
}

// expand and shrink over an index of a small family, as the grammar calls them.
class Expand : public IndexedFile {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    index_file("expand",
               "0 @I1@ INDI\n1 FAMC @F1@\n0 @F1@ FAM\n1 HUSB @I2@\n0 @I2@ INDI\n0 TRLR\n");
  }
};

// A fetch that cannot set the index's stream is a missing record (413, which the application
// ignores); the next fetch must read as if nothing had happened.
TEST_F(Expand, AFetchWhoseSeekFailedLeavesTheNextFetchUnharmed) {
  char text[] = "FAMC @F1@";
  char argument[] = "expand";
  GedNode* famc = gednode_create(text, nullptr, nullptr);
  ASSERT_NE(nullptr, famc);
  platform_fail_nth(PlatformOp::Seek, 1);
  EXPECT_EQ(99, expand(famc, argument));
  platform_fail_none();
  EXPECT_EQ(nullptr, famc->firstChild);
  EXPECT_EQ(std::vector<int>{413}, reported());
  clear_reported();
  EXPECT_EQ(99, expand(famc, argument));
  EXPECT_EQ("FAMC @F1@(@F1@ FAM(HUSB @I2@))", tree_text(famc));
  EXPECT_TRUE(reported().empty());
  char shrinkArgument[] = "shrink";
  EXPECT_EQ(99, shrink(famc->firstChild, shrinkArgument));
  EXPECT_EQ(nullptr, famc->firstChild);
}

// A node whose record is not attached (never expanded, or shrunk already) cannot be shrunk:
// the run ends with the action's message and 255.
TEST_F(Expand, ShrinkingANodeThatHoldsNoAttachedRecordEndsTheRun) {
  for (bool expandedBefore : {false, true}) {
    ChildRun run = run_in_child([&] {
      char text[] = "FAMC @F1@";
      char argument[] = "shrink";
      GedNode* famc = gednode_create(text, nullptr, nullptr);
      if (famc == nullptr) return 1;
      if (expandedBefore) {
        char expandArgument[] = "expand";
        expand(famc, expandArgument);
        if (famc->firstChild == nullptr) return 2;
        GedNode* record = famc->firstChild;
        shrink(record, argument);
        shrink(record, argument);  // its attachment is gone
        return 3;
      }
      shrink(famc, argument);
      return 4;
    });
    EXPECT_EQ(255, run.status) << expandedBefore;
    EXPECT_EQ("Error in shrink().\n", run.out) << expandedBefore;
  }
}

// The distances of the texts of the tree of `root` from the root's, in document order: the
// order of its lines in the record, as the diagnostics read it.
std::vector<long> text_distances(const GedNode* root) {
  std::vector<long> distances;
  for (const GedNode* n = root; n != nullptr; n = gednode_next(const_cast<GedNode*>(n))) {
    if (n != root && !inside_tree(n, root)) break;
    distances.push_back(static_cast<long>(n->text - root->text));
  }
  return distances;
}

// A record fetched again is made from the tree kept at its first fetch, without a byte read:
// the same lines, laid out alike, whatever the walk did to the first tree (a record attached
// inside it, a text written over), and for every text naming the same identifier.
TEST_F(Expand, ARecordFetchedAgainIsTheTreeAsFirstReadWithoutReadingIt) {
  char argument[] = "expand";
  char shrinkArgument[] = "shrink";
  char first[] = "FAMC @F1@";
  GedNode* famc = gednode_create(first, nullptr, nullptr);
  ASSERT_NE(nullptr, famc);
  ASSERT_EQ(99, expand(famc, argument));
  GedNode* family = famc->firstChild;
  ASSERT_NE(nullptr, family);
  const std::vector<long> distances = text_distances(family);
  ASSERT_EQ(2u, distances.size());
  GedNode* husband = family->firstChild;
  ASSERT_EQ(99, expand(husband, argument));  // the husband's record now hangs inside it
  ASSERT_NE(nullptr, husband->firstChild);
  family->text[1] = 'X';
  for (const char* value : {"FAMC @F1@", "FAMC F1", "FAMC @F1@ again"}) {
    std::string text = value;
    GedNode* again = gednode_create(text.data(), nullptr, nullptr);
    ASSERT_NE(nullptr, again);
    platform_fail_none();
    ASSERT_EQ(99, expand(again, argument));
    EXPECT_EQ(0, platform_op_count(PlatformOp::ReadByte)) << value;
    EXPECT_EQ(std::string(value) + "(@F1@ FAM(HUSB @I2@))", tree_text(again)) << value;
    ASSERT_NE(nullptr, again->firstChild);
    EXPECT_EQ(distances, text_distances(again->firstChild)) << value;
    EXPECT_EQ(99, shrink(again->firstChild, shrinkArgument));
  }
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(99, shrink(husband->firstChild, shrinkArgument));
  EXPECT_EQ(99, shrink(family, shrinkArgument));
  EXPECT_EQ(0u, family_actions_held());
}

// More records than the kept trees' room holds, fetched in turn twice and more: each tree is
// the record's as first read, also where the room has come round over a tree whose slot still
// names it (it is read again), and a record kept again after its first tree was lost is then
// made from the new one without a read.
TEST_F(IndexedFile, TreesWhoseRoomWasTakenAgainAreReadAgainWhole) {
  constexpr int kRecords = 800;  // some 700 bytes of tree each, more than 512 KiB in all
  std::string file;
  for (int r = 0; r < kRecords; ++r) {
    file += "0 @F" + std::to_string(r) + "@ FAM\n";
    for (int i = 0; i < 19; ++i) {
      file += "1 NOTE record " + std::to_string(r) + " line " + std::to_string(i) + "\n";
    }
  }
  index_file("ring", (file + "0 TRLR\n").c_str());
  auto fetch = [](int r, int* reads) {
    std::string text = "FAMC @F" + std::to_string(r) + "@";
    char argument[] = "expand";
    char shrinkArgument[] = "shrink";
    GedNode* famc = gednode_create(text.data(), nullptr, nullptr);
    if (famc == nullptr) return std::string("no node");
    platform_fail_none();
    if (expand(famc, argument) != 99 || famc->firstChild == nullptr) return std::string("none");
    *reads = platform_op_count(PlatformOp::ReadByte);
    std::string tree = tree_text(famc);
    shrink(famc->firstChild, shrinkArgument);
    return tree;
  };
  std::vector<std::string> first;
  int reads = 0;
  for (int r = 0; r < kRecords; ++r) first.push_back(fetch(r, &reads));
  EXPECT_NE(std::string::npos, first.back().find("NOTE record 799 line 18")) << first.back();
  int readAgain = 0;
  for (int round = 0; round < 2; ++round) {
    for (int r = 0; r < kRecords; ++r) {
      ASSERT_EQ(first[r], fetch(r, &reads)) << "round " << round << " record " << r;
      if (reads > 0) ++readAgain;
    }
  }
  EXPECT_LT(0, readAgain);  // the room came round
  ASSERT_EQ(first[0], fetch(0, &reads));
  ASSERT_EQ(first[0], fetch(0, &reads));
  EXPECT_EQ(0, reads);
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(0u, family_actions_held());
}

// Fetches of a record that is not kept: one whose reading reported a fault is read, and
// reported, every time; one too large to keep is read every time and is whole each time; a
// new index (a new run, perhaps over another file) keeps nothing of the last.
TEST_F(IndexedFile, RecordsNotKeptAreReadAtEveryFetch) {
  std::string large = "0 @F2@ FAM\n";
  for (int i = 0; i < 150; ++i) large += "1 NOTE line " + std::to_string(i) + "\n";
  index_file("unkept", ("0 @F1@ FAM\n1 HU\x01SB @I2@\n" + large + "0 TRLR\n").c_str());
  char argument[] = "expand";
  char shrinkArgument[] = "shrink";
  struct Case {
    const char* link;
    std::vector<int> reports;  // at each fetch
    size_t lines;
  };
  for (const Case& c : {Case{"FAMC @F1@", {kErrTagChar}, 2}, Case{"FAMC @F2@", {}, 151}}) {
    std::string text = c.link;
    for (int fetch = 0; fetch < 2; ++fetch) {
      GedNode* famc = gednode_create(text.data(), nullptr, nullptr);
      ASSERT_NE(nullptr, famc);
      clear_reported();
      platform_fail_none();
      ASSERT_EQ(99, expand(famc, argument));
      EXPECT_LT(0, platform_op_count(PlatformOp::ReadByte)) << c.link << " " << fetch;
      EXPECT_EQ(c.reports, reported()) << c.link << " " << fetch;
      ASSERT_NE(nullptr, famc->firstChild);
      EXPECT_EQ(c.lines, text_distances(famc->firstChild).size()) << c.link << " " << fetch;
      EXPECT_EQ(99, shrink(famc->firstChild, shrinkArgument));
    }
  }
  // The same identifier in another file, under a new index.
  family_actions_set_index(nullptr);
  gedhash_destroy(&index_);
  dir_->write("family.ged", "0 @F1@ FAM\n1 WIFE @I3@\n0 TRLR\n");
  ASSERT_EQ(&index_, gedhash_build(&index_, "family.ged", nullptr, 201, 20000));
  family_actions_set_index(&index_);
  char link[] = "FAMC @F1@";
  GedNode* famc = gednode_create(link, nullptr, nullptr);
  ASSERT_NE(nullptr, famc);
  ASSERT_EQ(99, expand(famc, argument));
  EXPECT_EQ("FAMC @F1@(@F1@ FAM(WIFE @I3@))", tree_text(famc));
  EXPECT_EQ(99, shrink(famc->firstChild, shrinkArgument));
}

// The family part of the program's grammar, with "name" in place of storeName.
const char kFamilyGrammar[] =
    "0 INDI\n1 FAMC\n2 - expand\n2 FAM\n3 HUSB\n4 - expand\n4 INDI\n5 NAME\n6 - name F\n"
    "5 + shrink\n3 + shrink\n1 FAMS\n2 - expand\n2 FAM\n3 - expand_spouse\n3 INDI\n4 NAME\n"
    "5 - name S\n4 + shrink\n3 + shrink\n";

// Links of every kind that name a record of another type than the grammar walks into: FAMC
// naming an individual, FAMS naming its own record, a family's HUSB naming a family (met
// inside a family fetched for FAMC) and a partner naming its own family (met inside one fetched
// for FAMS). @I2@ has one good link, which must still give its spouse.
const char kWrongLinks[] =
    "0 @I1@ INDI\n1 NAME One\n1 FAMC @I2@\n1 FAMS @I1@\n1 FAMC @F1@\n1 FAMS @F3@\n"
    "0 @I2@ INDI\n1 NAME Two\n1 FAMS @F4@\n"
    "0 @I3@ INDI\n1 NAME Three\n"
    "0 @F1@ FAM\n1 HUSB @F2@\n0 @F2@ FAM\n1 HUSB @I3@\n"
    "0 @F3@ FAM\n1 HUSB @I1@\n1 WIFE @F3@\n0 @F4@ FAM\n1 WIFE @I2@\n1 HUSB @I3@\n0 TRLR\n";

std::vector<std::string> g_names;
std::vector<size_t> g_heldAtEnd;

int16_t name_action(GedNode* node, char* argument) {
  g_names.push_back(std::string(argument) + " | " + node->text);
  return 99;
}

void end_record() {
  family_actions_record_end();
  g_heldAtEnd.push_back(family_actions_held());
}

class WrongTypeLinks : public IndexedFile {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    index_file("wrong", kWrongLinks);
    action_clear();
    const std::pair<const char*, ActionFunction> actions[] = {
        {"expand", expand}, {"shrink", shrink}, {"expand_spouse", expand_spouse},
        {"name", name_action}};
    for (const auto& [name, action] : actions) ASSERT_EQ(0, action_register(name, action));
    g_names.clear();
    g_heldAtEnd.clear();
  }
  void TearDown() override {
    record_loop_set_record_end(nullptr);
    action_clear();
    IndexedFile::TearDown();
  }
};

TEST_F(WrongTypeLinks, EveryAttachedRecordIsReleasedByTheEndOfItsRecordAndCounted) {
  const uint32_t entries = index_.count;
  BytesStream grammar(kFamilyGrammar);
  ByteStream* input = stream_open("family.ged", "rb");
  ASSERT_NE(nullptr, input);
  record_loop_set_record_end(end_record);
  EXPECT_EQ(kReadLast, record_loop(grammar.get(), input));
  stream_close(input);
  EXPECT_EQ((std::vector<std::string>{"name S | NAME Three"}), g_names);
  EXPECT_EQ(std::vector<size_t>(8, 0), g_heldAtEnd);  // nothing held from one record to the next
  EXPECT_EQ(entries, index_.count);  // every attachment entry deleted
  const WrongLinks& wrong = family_actions_wrong_links();
  EXPECT_EQ(4, wrong.count);
  EXPECT_EQ("FAMC @I2@", wrong.text);  // the first followed: the grammar takes FAMC before FAMS
  EXPECT_EQ("INDI", wrong.tag);
  mempool_set_current(pool_);
}

// A new index is a new run: what the last one held or counted is forgotten.
TEST_F(WrongTypeLinks, ANewIndexStartsTheCountAfresh) {
  BytesStream grammar(kFamilyGrammar);
  ByteStream* input = stream_open("family.ged", "rb");
  ASSERT_NE(nullptr, input);
  record_loop_set_record_end(family_actions_record_end);
  record_loop(grammar.get(), input);
  stream_close(input);
  mempool_set_current(pool_);
  ASSERT_EQ(4, family_actions_wrong_links().count);
  family_actions_set_index(&index_);
  EXPECT_EQ(0, family_actions_wrong_links().count);
  EXPECT_EQ("", family_actions_wrong_links().text);
}

}  // namespace

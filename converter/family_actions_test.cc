#include "converter/family_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gedcom/gednode.h"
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

// expand and shrink over an index of a small family, as the grammar calls them.
class Expand : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    dir_ = std::make_unique<ScratchDir>("expand");
    dir_->write("family.ged",
                "0 @I1@ INDI\n1 FAMC @F1@\n0 @F1@ FAM\n1 HUSB @I2@\n0 @I2@ INDI\n0 TRLR\n");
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

}  // namespace

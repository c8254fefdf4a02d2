#include "converter/family_actions.h"

#include <gtest/gtest.h>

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

}  // namespace

#include "converter/column_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CutCase {
  const char* text;
  size_t width;
  size_t kept;
};

class ColumnCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(ColumnCut, KeepsWholeCharactersOfUtf8AndBytesOfOtherText) {
  const CutCase& c = GetParam();
  EXPECT_EQ(c.kept, column_cut(c.text, c.width)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnCut,
    ::testing::Values(
        CutCase{"Smith", 10, 5},                      // shorter than the width
        CutCase{"Smithson", 5, 5},                    // ASCII is cut by bytes
        CutCase{"Marie-Jos\xC3\xA9", 10, 9},          // "é" would straddle the edge
        CutCase{"Marie-Jos\xC3\xA9", 11, 11},         // it fits exactly
        CutCase{"Jos\xC3\xA9 Marie", 5, 5},           // the edge falls after "é"
        CutCase{"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD1\x87", 15, 14},
        CutCase{"ab\xE2\x80\xA6\x63\x64", 4, 2},      // a three-byte "…" at the edge
        CutCase{"ab\xF0\x9F\x98\x80", 5, 2},          // a four-byte character
        CutCase{"Marie-Jos\xE9 Dupont", 10, 10},      // Latin-1 "é": not UTF-8, by bytes
        CutCase{"Jos\xC3\xA9 \xFF Marie-Jos\xC3\xA9", 16, 16},  // invalid later on: by bytes
        CutCase{"\xC0\xAFxxxxxxx", 1, 1},             // an overlong form is not UTF-8
        CutCase{"\xED\xA0\x80xxxx", 2, 2},            // neither is a surrogate
        CutCase{"", 6, 0}));

TEST(Utf8, ValidityFollowsTheWellFormedRanges) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("M\xC3\xBCller \xE2\x80\xA6 \xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("M\xFCller"));          // Latin-1
  EXPECT_FALSE(is_valid_utf8("\xC3"));               // a lead byte at the end
  EXPECT_FALSE(is_valid_utf8("\xE2\x80"));           // a three-byte form cut short
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));   // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE0\x9F\xBF"));       // overlong
  EXPECT_FALSE(is_valid_utf8("\x80"));               // a continuation alone
}

}  // namespace

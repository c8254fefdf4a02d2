/*
 * Checks both ways a report can end, printed by default or answered by an installed handler, and
 * the table of ignored numbers. The handler and that table are global and outlive a test, so the
 * tests that install a handler in this process remove it again at their end.
 */
#include "gedcom/gederror.h"

#include <gtest/gtest.h>

#include "gedcom/gednode.h"
#include "tests/support/library_test.h"

namespace {

// An empty `expected` means that nothing is printed, as for 500 and 600, which have no category.
// The node's line is then left out too, because the printer returns before it reaches the text.
struct PrinterCase {
  const char* name;
  int number;
  bool withNode;
  const char* expected;
};

class DefaultPrinter : public testing::TestWithParam<PrinterCase> {};

TEST_P(DefaultPrinter, WritesTheCategoryLineAndTheNodesText) {
  const PrinterCase& c = GetParam();
  char text[] = "TOP";
  GedNode node{text, nullptr, nullptr, nullptr, 3};
  // The printer writes to the real standard error, so the report is made in a child whose output
  // and status come back in `run`.
  ChildRun run = run_in_child([&] {
    ged_set_error_handler(nullptr);
    return ged_report_error(static_cast<int16_t>(c.number), c.withNode ? &node : nullptr);
  });
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(c.expected, run.err);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, DefaultPrinter,
    testing::Values(
        PrinterCase{"grammar302", 302, true,
                    "GEDCOM ERROR:  GEDPROC Error Number 302 has occurred\nLINE: TOP\n"},
        PrinterCase{"memory5", 5, false, "GEDCOM ERROR:  Memory Error Number 5 has occurred\n"},
        PrinterCase{"negative", -7, false, "GEDCOM ERROR:  Memory Error Number -7 has occurred\n"},
        PrinterCase{"io100", 100, false, "GEDCOM ERROR:  IO Error Number 100 has occurred\n"},
        PrinterCase{"bad206", 206, false, "GEDCOM ERROR:  Bad GEDCOM Error Number 206 has occurred\n"},
        PrinterCase{"hash499", 499, false, "GEDCOM ERROR:  GEDHASH Error Number 499 has occurred\n"},
        PrinterCase{"silent500", 500, true, ""},
        PrinterCase{"silent600", 600, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorHandler, AnInstalledHandlerGetsEveryReportAndItsAnswerIsReturned) {
  record_reports(150);
  clear_reported();
  EXPECT_EQ(150, ged_report_error(302, nullptr));
  // 600 has no category but still arrives, since only the default printer looks categories up.
  EXPECT_EQ(150, ged_report_error(600, nullptr));
  EXPECT_EQ((std::vector<int>{302, 600}), reported());
  ged_set_error_handler(nullptr);
}

int16_t quiet_handler(int16_t, GedNode*) { return 1; }

// A declaration that a handler ignores a number holds while that handler is installed, and
// for that number only; another handler, or none, is asked again.
TEST(ErrorHandler, ANumberIsIgnoredOnlyWhileTheHandlerDeclaredForItIsInstalled) {
  ged_declare_ignored(quiet_handler, 302);
  EXPECT_FALSE(ged_ignored(302));  // not installed yet
  ged_set_error_handler(quiet_handler);
  EXPECT_TRUE(ged_ignored(302));
  EXPECT_FALSE(ged_ignored(303));
  record_reports(1);
  EXPECT_FALSE(ged_ignored(302));
  // The declaration outlives the change of handler: installing the declared one again is enough.
  ged_set_error_handler(quiet_handler);
  EXPECT_TRUE(ged_ignored(302));
  ged_declare_ignored(nullptr, 302);  // withdrawn
  EXPECT_FALSE(ged_ignored(302));
  ged_set_error_handler(nullptr);
  // The withdrawn entry and the installed handler are now both null, and this must not count as a
  // match.
  EXPECT_FALSE(ged_ignored(302));
}

}  // namespace

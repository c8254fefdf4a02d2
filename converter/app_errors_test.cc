#include "converter/app_errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gedcom/gederror.h"
#include "tests/support/library_test.h"

namespace {

struct HandlerCase {
  int number;
  int status;           // what the child's run ends with
  const char* message;  // what it writes on standard output
};

class AppHandler : public testing::TestWithParam<HandlerCase> {};

// The child reports the number through the library, as every part of the program does, and
// exits with the handler's answer when the handler returns at all.
TEST_P(AppHandler, AnswersEachRangeWithItsMessageOrItsStatus) {
  const HandlerCase& c = GetParam();
  ChildRun run = run_in_child([&] {
    ged_set_error_handler(app_error_handler);
    return static_cast<int>(ged_report_error(static_cast<int16_t>(c.number), nullptr));
  });
  EXPECT_EQ(c.status, run.status);
  EXPECT_EQ(c.message, run.out);
  EXPECT_EQ("", run.err);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, AppHandler,
    testing::Values(
        HandlerCase{-1, 255, "GEDCOM ERROR:  Memory Error Number -1 has occurred\n"},
        HandlerCase{1, 255, "GEDCOM ERROR:  Memory Error Number 1 has occurred\n"},
        HandlerCase{5, 255, "GEDCOM ERROR:  Memory Error Number 5 has occurred\n"},
        HandlerCase{99, 255, "GEDCOM ERROR:  Memory Error Number 99 has occurred\n"},
        HandlerCase{100, 255, "GEDCOM ERROR:  IO Error Number 100 has  occurred\n"},
        HandlerCase{108, 255, "GEDCOM ERROR:  IO Error Number 108 has  occurred\n"},
        HandlerCase{200, 255, "GEDCOM ERROR:  Bad GEDCOM Error Number 200 has occurred\n"},
        HandlerCase{206, 255, "GEDCOM ERROR:  Bad GEDCOM Error Number 206 has occurred\n"},
        HandlerCase{300, 255, "GEDCOM ERROR:  GEDPROC Error Number 300 has  occurred\n"},
        HandlerCase{301, 1, ""},
        HandlerCase{302, 1, ""},
        HandlerCase{303, 255, "GEDCOM ERROR:  GEDPROC Error Number 303 has  occurred\n"},
        HandlerCase{304, 255, "GEDCOM ERROR:  GEDPROC Error Number 304 has  occurred\n"},
        HandlerCase{399, 255, "GEDCOM ERROR:  GEDPROC Error Number 399 has  occurred\n"},
        HandlerCase{400, 255, "GEDCOM ERROR:  GEDHASH Error Number 400 has occurred\n"},
        HandlerCase{410, 255, "GEDCOM ERROR:  GEDHASH Error Number 410 has occurred\n"},
        HandlerCase{413, 1, ""},
        HandlerCase{414, 255, "GEDCOM ERROR:  GEDHASH Error Number 414 has occurred\n"},
        HandlerCase{499, 255, "GEDCOM ERROR:  GEDHASH Error Number 499 has occurred\n"},
        HandlerCase{500, 201, ""},
        HandlerCase{32000, 201, ""}),
    [](const auto& info) {
      const int n = info.param.number;
      return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n);
    });

TEST(AppFatal, WritesTheMessageAndALineEndAndEndsWith255) {
  ChildRun run = run_in_child([]() -> int { app_fatal("Error in shrink()."); });
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("Error in shrink().\n", run.out);
}

// A failure while the hook tells where the first one happened (memory running out again, say)
// ends the process at once: the first message stands alone, and the hook is not called again.
int g_hookCalls = 0;
void failing_hook(int) {
  ++g_hookCalls;
  std::printf("hook %d\n", g_hookCalls);
  ged_report_error(2, nullptr);
}

TEST(AppFatal, AFailureInsideTheHookEndsTheRunWithTheFirstMessageAlone) {
  ChildRun run = run_in_child([] {
    ged_set_error_handler(app_error_handler);
    app_set_fatal_hook(failing_hook);
    ged_report_error(206, nullptr);
    return 0;
  });
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("GEDCOM ERROR:  Bad GEDCOM Error Number 206 has occurred\nhook 1\n", run.out);
}

}  // namespace

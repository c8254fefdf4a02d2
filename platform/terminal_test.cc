/*
 * Checks terminal_escape row by row. Each case pairs raw bytes with the text expected for them and
 * the whole result is compared, so a byte escaped needlessly fails just as one let through does.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
  const char* name;
  // A std::string with its own length, since the nulAndDelete row holds a NUL in the middle.
  std::string bytes;
  std::string shown;
};

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ShowsWhatATerminalWouldObeyAsHexAndKeepsText) {
  EXPECT_EQ(GetParam().shown, terminal_escape(GetParam().bytes));
}

// The c1ControlCsi literal is closed before 2J because a hex escape runs on over hex digits and
// would take in the 2.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Escape,
    testing::Values(
        EscapeCase{"plain", "in.ged ~ @I1@", "in.ged ~ @I1@"},
        EscapeCase{"titleSequence", "a\x1b]0;x\x07z", "a\\x1b]0;x\\x07z"},
        EscapeCase{"clearScreen", "\x1b[2J", "\\x1b[2J"},
        EscapeCase{"lineEndsAndTab", "a\r\n\tb", "a\\x0d\\x0a\\x09b"},
        EscapeCase{"nulAndDelete", std::string("a\0\x7f", 3), "a\\x00\\x7f"},
        EscapeCase{"validUtf8Kept", "Bront\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80",
                   "Bront\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80"},
        EscapeCase{"latin1Byte", "Bront\xeb", "Bront\\xeb"},
        EscapeCase{"loneContinuation", "\x80x", "\\x80x"},
        EscapeCase{"cutSequence", "\xe2\x82", "\\xe2\\x82"},
        EscapeCase{"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"aboveU10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"c1ControlCsi", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        EscapeCase{"firstAfterC1Kept", "\xc2\xa0", "\xc2\xa0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Checks two things: how a byte position in a file becomes a line number and text, and how a
 * failure number of the index file becomes one line on standard error. The first runs one body
 * over a table of small files. The second registers a hand-filled index, then captures each report
 * separately.
 */
#include "converter/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/library_test.h"

namespace {

struct LineCase {
  // Becomes the test's name suffix, so it must be unique and free of spaces and punctuation.
  const char* name;
  std::string bytes;
  // Counted from 0: in "lf" the third line starts at 8, so 9 is its space.
  int64_t position;
  int64_t line;
  const char* text;
};

class LineAt : public testing::TestWithParam<LineCase> {};

TEST_P(LineAt, FindsTheLineHoldingAPositionWhateverTheLineEnds) {
  const LineCase& c = GetParam();
  ScratchDir dir("lineat");
  dir.write("f.ged", c.bytes);
  std::string text;
  // The room of 15 shortens only "cutToRoom": "0 " and 13 of its 40 x's remain.
  EXPECT_EQ(c.line, diagnostics_line_at("f.ged", c.position, &text, 15));
  EXPECT_EQ(c.text, text);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LineAt,
    testing::Values(LineCase{"lf", "0 A\n1 B\n2 C\n", 9, 3, "2 C"},
                    LineCase{"crlf", "0 A\r\n1 B\r\n2 C\r\n", 11, 3, "2 C"},
                    LineCase{"cr", "0 A\r1 B\r2 C\r", 5, 2, "1 B"},
                    LineCase{"lfcr", "0 A\n\r1 B\n\r", 6, 2, "1 B"},
                    LineCase{"blankCrlfLines", "0 A\r\n\r\n1 B\r\n", 8, 3, "1 B"},
                    LineCase{"lineEndBelongsToItsLine", "0 A\n1 B\n", 3, 1, "0 A"},
                    LineCase{"bytesKeptRaw", std::string("0 \x01\tX\n", 6), 2, 1, "0 \x01\tX"},
                    LineCase{"cutToRoom", "0 " + std::string(40, 'x') + "\n", 30, 1,
                             "0 xxxxxxxxxxxxx"},
                    LineCase{"beyondTheEnd", "0 A\n", 10, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The index file's failures name the file and its directory, each in its own words.
TEST(IndexFileFailure, NamesTheFileItsDirectoryAndWhatWentWrong) {
  XrefIndex index;
  index.fileName = "/var/tmp/GDHa1b2c3";
  diagnostics_watch_scan(&index);
  const std::pair<int, const char*> cases[] = {
      {403, "pedirows: a page of the index file GDHa1b2c3 in /var/tmp is damaged\n"},
      {407, "pedirows: the index file GDHa1b2c3 in /var/tmp cannot address the page or the file "
            "position that an entry needs\n"},
  };
  for (const auto& [number, want] : cases) {
    testing::internal::CaptureStderr();
    diagnostics_report(number);
    EXPECT_EQ(want, testing::internal::GetCapturedStderr()) << number;
  }
  // The index is local to this test, so the registered pointer must not outlive it.
  diagnostics_watch_scan(nullptr);
}

}  // namespace

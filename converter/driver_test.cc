/*
 * Runs the whole program in a child process and checks its exit status, its output and the files
 * it leaves behind. Each test works in its own scratch directory and passes bare file names, so
 * the input, the grammar and flat.out all meet there. The child is needed because fatal errors end
 * the process from inside driver_run, which would otherwise end the test run too.
 */
#include "converter/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/library_test.h"

namespace {

// Compared byte for byte, so the mix of "\n" and "\r\n" endings matters.
const char kUsage[] =
    "Proper command: pedirows.exe gedcom.ged Control#\n"
    "Where the Control# is a 1 to 4-digit number to identify the submitter.\n"
    "\r\n"
    "Pedirows copies a GEDCOM file to a flat file called flat.out.\n"
    "\r\n"
    "The soundex number generated is the Daitch-Mokotoff Soundex Code\r\n"
    "\r\n";

ChildRun run_driver(std::vector<std::string> args) {
  return run_in_child([&] {
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not be resized or reassigned before
    // driver_run returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return driver_run(static_cast<int>(args.size()), argv.data());
  });
}

TEST(Driver, FewerThanTwoArgumentsPrintTheUsageAndCreateNothing) {
  ScratchDir dir("usage");
  dir.write("family.ged", "0 HEAD\n0 TRLR\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pedirows"}, {"pedirows", "family.ged"}}) {
    ChildRun run = run_driver(args);
    EXPECT_EQ(255, run.status);
    EXPECT_EQ(kUsage, run.out);
    EXPECT_EQ((std::vector<std::string>{"family.ged"}), dir.files());
  }
}

TEST(Driver, AHeaderAndTrailerOnlyFileGivesTheHeaderLineAlone) {
  ScratchDir dir("header");
  dir.write("family.ged", "0 HEAD\n1 SOUR X\n0 TRLR\n");
  // The current directory is the first place searched, so this copy wins over an installed
  // grammar.
  dir.write("pedirows.grm", read_file(std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.grm"));
  // Arguments after the control number do not disturb the run.
  ChildRun run = run_driver({"pedirows", "family.ged", "17", "extra", "args"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(
      "Cont RIN    Name                           S Brth Dte  Birth Place                    "
      "Dth Dte   Death Place                    Father                         Mother          "
      "               Spouse                         Surname         1st Name   Soundx \r\n",
      dir.read("flat.out"));
  EXPECT_EQ((std::vector<std::string>{"family.ged", "flat.out", "pedirows.grm"}), dir.files());
}

TEST(Driver, AMissingInputOrGrammarStopsWith410BeforeFlatOutIsMade) {
  ScratchDir dir("missing");
  ChildRun noInput = run_driver({"pedirows", "nothere.ged", "17"});
  EXPECT_EQ(255, noInput.status);
  EXPECT_EQ("GEDCOM ERROR:  GEDHASH Error Number 410 has occurred\n", noInput.out);
  dir.write("family.ged", "0 HEAD\n0 TRLR\n");
  // The input now exists, so this 410 comes from the grammar. That holds only while no
  // pedirows.grm lies beside the test executable or in ../share/pedirows/ from it.
  ChildRun noGrammar = run_driver({"pedirows", "family.ged", "17"});
  EXPECT_EQ(255, noGrammar.status);
  EXPECT_EQ("GEDCOM ERROR:  GEDHASH Error Number 410 has occurred\n", noGrammar.out);
  EXPECT_EQ((std::vector<std::string>{"family.ged"}), dir.files());
}

TEST(Driver, OddArgumentsNeverCrash) {
  ScratchDir dir("odd");
  struct {
    std::vector<std::string> args;
    int number;  // an empty path names no input at all
  } cases[] = {{{"pedirows", "", ""}, 417},
               {{"pedirows", std::string(10000, 'a'), "1"}, 410},
               {{"pedirows", "\xff\xfe\x80.ged", "\xe9\xe9\xe9\xe9\xe9"}, 410}};
  for (const auto& c : cases) {
    ChildRun run = run_driver(c.args);
    EXPECT_EQ(255, run.status);
    EXPECT_EQ("GEDCOM ERROR:  GEDHASH Error Number " + std::to_string(c.number) + " has occurred\n",
              run.out);
  }
  // Checked after all the cases, as they share one directory.
  EXPECT_TRUE(dir.files().empty());
}

}  // namespace

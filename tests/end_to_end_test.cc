// Runs the built program the way a user does: in a directory holding the GEDCOM file and the
// grammar, and compares what it leaves there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(PEDIROWS_BINARY_DIR) + "/converter/pedirows";
const std::string kGrammar = std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.grm";
constexpr size_t kLine = 256;

// Runs pedirows with `args` in the current directory; with `threads`, PEDIROWS_THREADS is set
// to it ("1": the one record loop).
ChildRun pedirows(const std::vector<std::string>& args, const char* threads = nullptr) {
  return run_in_child([&] {
    if (threads != nullptr) ::setenv("PEDIROWS_THREADS", threads, 1);
    std::vector<char*> argv;
    std::string program = kProgram;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kProgram.c_str(), argv.data());
    return 127;
  });
}

std::vector<std::string> lines_of(const std::string& flat) {
  std::vector<std::string> lines;
  for (size_t at = 0; at + kLine <= flat.size(); at += kLine) lines.push_back(flat.substr(at, kLine));
  return lines;
}

// The column values of a line, blanks at their end removed, by header name.
std::map<std::string, std::string> columns_of(const std::string& line) {
  static const std::pair<const char*, int> kCols[] = {
      {"Control", 4}, {"RIN", 6},     {"Name", 30},    {"Sex", 1},      {"Birth", 9},
      {"BirthPlace", 30}, {"Death", 9}, {"DeathPlace", 30}, {"Father", 30}, {"Mother", 30},
      {"Spouse", 30},  {"Surname", 15}, {"First", 10},  {"Soundx", 6}};
  std::map<std::string, std::string> values;
  size_t at = 0;
  for (const auto& [name, width] : kCols) {
    std::string v = line.substr(at, static_cast<size_t>(width));
    values[name] = v.erase(v.find_last_not_of(' ') + 1);
    at += static_cast<size_t>(width) + 1;
  }
  return values;
}

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(kProgram)) << kProgram; }
  // Converts `gedcom` in a fresh directory; the lines of flat.out (the header first).
  ChildRun convert(ScratchDir& dir, const std::string& gedcom) {
    dir.write("family.ged", gedcom);
    dir.write("pedirows.grm", read_file(kGrammar));
    return pedirows({"family.ged", "17"});
  }
  std::vector<std::map<std::string, std::string>> rows(const ScratchDir& dir) {
    std::vector<std::map<std::string, std::string>> all;
    std::vector<std::string> lines = lines_of(dir.read("flat.out"));
    for (size_t i = 1; i < lines.size(); ++i) all.push_back(columns_of(lines[i]));
    return all;
  }
};

const char kFamily[] =
    "0 HEAD\n"
    "0 @I1@ INDI\n1 NAME Hugh /Brunty/\n1 SEX M\n1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Eleanor /McClory/\n1 SEX F\n1 FAMS @F1@\n"
    "0 @I3@ INDI\n1 NAME Patrick /Bronte/\n1 SEX M\n1 BIRT\n2 DATE 17 MAR 1777\n"
    "2 PLAC County Down\n1 FAMC @F1@\n1 FAMS @F2@\n1 FAMS @F3@\n1 FAMS @F4@\n"
    "0 @I4@ INDI\n1 NAME Maria /Branwell/\n1 FAMS @F2@\n"
    "0 @I5@ INDI\n1 NAME Ann /Jones/\n1 FAMS @F3@\n"
    "0 @I6@ INDI\n1 NAME Mary /Smith/\n1 FAMS @F4@\n"
    "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I3@\n"
    "0 @F2@ FAM\n1 HUSB @I3@\n1 WIFE @I4@\n"
    "0 @F3@ FAM\n1 WIFE @I5@\n1 HUSB @I3@\n"
    "0 @F4@ FAM\n1 HUSB @I3@\n1 WIFE @I6@\n"
    "0 TRLR\n";

TEST_F(EndToEnd, ParentsComeThroughFamcAndEachSpouseGivesALine) {
  ScratchDir dir("family");
  ChildRun run = convert(dir, kFamily);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ("", run.out);
  auto all = rows(dir);
  ASSERT_EQ(8u, all.size());  // I1, I2, three lines for I3, I4, I5, I6
  EXPECT_EQ("Brunty, Hugh", all[0]["Name"]);
  EXPECT_EQ("McClory, Eleanor", all[0]["Spouse"]);  // HUSB is the individual: the wife is attached
  EXPECT_EQ("Brunty, Hugh", all[1]["Spouse"]);
  std::vector<std::string> spouses;
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ("I3", all[i]["RIN"]);
    EXPECT_EQ("Bronte, Patrick", all[i]["Name"]);
    EXPECT_EQ("Brunty, Hugh", all[i]["Father"]);
    EXPECT_EQ("McClory, Eleanor", all[i]["Mother"]);
    EXPECT_EQ("17Mar1777", all[i]["Birth"]);
    EXPECT_EQ("County Down", all[i]["BirthPlace"]);
    spouses.push_back(all[i]["Spouse"]);
  }
  // The spouse set's order: bucket by bucket, the newest first within one.
  EXPECT_EQ((std::vector<std::string>{"Smith, Mary", "Branwell, Maria", "Jones, Ann"}), spouses);
  EXPECT_EQ("Bronte, Patrick", all[5]["Spouse"]);
  EXPECT_EQ("", all[5]["Father"]);
}

TEST_F(EndToEnd, AnIdentifierThatMerelyBeginsLikeTheIndividualsIsAnotherPerson) {
  ScratchDir dir("prefix");
  ChildRun run = convert(dir,
                         "0 HEAD\n0 @I10@ INDI\n1 NAME Ten /Tenner/\n1 FAMS @F1@\n"
                         "0 @I1@ INDI\n1 NAME One /Oner/\n1 FAMS @F1@\n"
                         "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I10@\n0 TRLR\n");
  ASSERT_EQ(0, run.status) << run.out;
  auto all = rows(dir);
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("Oner, One", all[0]["Spouse"]);
  EXPECT_EQ("Tenner, Ten", all[1]["Spouse"]);
}

// The family with a link of every kind naming a record of another type than the grammar walks
// into: FAMC naming an individual, FAMS naming its own record, a family fetched for FAMC whose
// HUSB and WIFE name families, a family fetched for FAMS whose other partner is that family.
// Every record fetched for them is released (under the sanitizers, a leak fails the run), the
// lines are those of the family without them, and one line on standard error says so.
TEST_F(EndToEnd, LinksToRecordsOfAnotherTypeChangeNoLineAndAreSaidOnce) {
  ScratchDir plain("plain");
  ChildRun reference = convert(plain, kFamily);
  ASSERT_EQ(0, reference.status) << reference.out << reference.err;
  EXPECT_EQ("", reference.err);

  std::string wrong = kFamily;
  const std::string hugh = "1 NAME Hugh /Brunty/\n1 SEX M\n";
  const std::string eleanor = "1 NAME Eleanor /McClory/\n";
  const std::string patrick = "1 FAMC @F1@\n";
  const std::string maria = "1 NAME Maria /Branwell/\n";
  for (const auto& [at, link] : {std::pair{hugh, "1 FAMC @I2@\n"}, {eleanor, "1 FAMC @F5@\n"},
                                 {patrick, "1 FAMS @I3@\n"}, {maria, "1 FAMS @F6@\n"}}) {
    ASSERT_NE(std::string::npos, wrong.find(at));
    wrong.insert(wrong.find(at) + at.size(), link);
  }
  wrong.insert(wrong.find("0 TRLR"), "0 @F5@ FAM\n1 HUSB @F1@\n1 WIFE @F5@\n"
                                      "0 @F6@ FAM\n1 HUSB @I4@\n1 WIFE @F6@\n");
  ScratchDir dir("wrongtype");
  ChildRun run = convert(dir, wrong);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ("", run.out);
  EXPECT_EQ(plain.read("flat.out"), dir.read("flat.out"));
  EXPECT_EQ("pedirows: 5 links name a record of another type; the first: family.ged:5: "
            "1 FAMC @I2@ (an INDI)\n",
            run.err);
  ChildRun one = convert(dir, "0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n1 FAMS @I1@\n0 TRLR\n");
  ASSERT_EQ(0, one.status) << one.out << one.err;
  EXPECT_EQ("pedirows: 1 link names a record of another type: family.ged:4: 1 FAMS @I1@ (an INDI)\n",
            one.err);
}

// "The first" is the first in the file, whatever order the walk follows the links in: the
// grammar takes FAMC before FAMS, and a link inside a fetched family may stand before the
// individual that led to it.
TEST_F(EndToEnd, TheFirstWrongLinkSaidIsTheFirstInTheFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"0 HEAD\n1 CHAR ASCII\n0 @I1@ INDI\n1 NAME A /B/\n1 FAMS @O1@\n1 FAMC @S1@\n"
       "0 @O1@ OBJE\n1 FILE x\n0 @S1@ SOUR\n1 TITL t\n0 TRLR\n",
       "2 links name a record of another type; the first: family.ged:5: 1 FAMS @O1@ (an OBJE)"},
      {"0 HEAD\n0 @F1@ FAM\n1 WIFE @I1@\n1 HUSB @F1@\n0 @I1@ INDI\n1 NAME A /B/\n"
       "1 FAMC @I1@\n1 FAMS @F1@\n0 TRLR\n",
       "2 links name a record of another type; the first: family.ged:4: 1 HUSB @F1@ (a FAM)"},
  };
  for (const auto& [ged, said] : cases) {
    ScratchDir dir("firstwrong");
    ChildRun run = convert(dir, ged);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(std::string("pedirows: ") + said + "\n", run.err) << ged;
  }
}

TEST_F(EndToEnd, AMissingParentFamilyLeavesTheParentsBlankAndTheRunGoesOn) {
  ScratchDir dir("nofamc");
  ChildRun run = convert(dir,
                         "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n1 FAMC @F9@\n"
                         "0 @I2@ INDI\n1 NAME Bob /Lee/\n1 FAMS @F1@\n"
                         "0 @F1@ FAM\n1 HUSB @I2@\n0 TRLR\n");
  ASSERT_EQ(0, run.status) << run.out;
  auto all = rows(dir);
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("Lee, Ann", all[0]["Name"]);
  EXPECT_EQ("", all[0]["Father"]);
  EXPECT_EQ("", all[0]["Mother"]);
  EXPECT_EQ("", all[1]["Spouse"]);  // HUSB is the individual and there is no WIFE
}

TEST_F(EndToEnd, AFamilyNamingAMissingPartnerEndsTheRun) {
  ScratchDir dir("nospouse");
  ChildRun run = convert(dir,
                         "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n0 @I2@ INDI\n1 NAME Bob /Lee/\n"
                         "1 FAMS @F1@\n0 @F1@ FAM\n1 HUSB @I9@\n1 WIFE @I2@\n0 TRLR\n");
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("Error in expand_spouse().\n", run.out);
  std::vector<std::string> lines = lines_of(dir.read("flat.out"));
  ASSERT_EQ(2u, lines.size());  // the header and Ann's line were written before
  EXPECT_EQ("Lee, Ann", columns_of(lines[1])["Name"]);
  for (const std::string& name : dir.files()) EXPECT_NE(0u, name.rfind("GDH", 0)) << name;
}

TEST_F(EndToEnd, AFileWithoutTrailerStopsWith410AndWritesNoFlatOut) {
  ScratchDir dir("notrlr");
  ChildRun run = convert(dir, "0 HEAD\n1 FOO BAR\n");
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("GEDCOM ERROR:  GEDHASH Error Number 410 has occurred\n", run.out);
  EXPECT_FALSE(dir.exists("flat.out"));
  EXPECT_NE(std::string::npos, run.err.find("family.G00")) << run.err;
}

TEST_F(EndToEnd, AUtf16FileIsNamedAsSuchOnStandardError) {
  ScratchDir dir("wide");
  const char utf16[] = "0\0 \0H\0E\0A\0D\0\n\0";
  ChildRun wide = convert(dir, std::string("\xff\xfe", 2) + std::string(utf16, sizeof utf16 - 1));
  EXPECT_EQ(255, wide.status);
  EXPECT_EQ("pedirows: family.ged is UTF-16, which this byte-oriented converter does not read; "
            "save it as UTF-8\n", wide.err);
}

// Once "+ shrink" has released the fetched family, the actions after it on its line still run,
// each handed no node: the line is written, and no action reads the released record.
TEST_F(EndToEnd, TheActionsAfterAShrinkRunAndEachAcceptsNoNode) {
  ScratchDir dir("aftershrink");
  dir.write("family.ged",
            "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n1 SEX F\n1 FAMC @F1@\n"
            "0 @I2@ INDI\n1 NAME Bob /Lee/\n0 @F1@ FAM\n1 HUSB @I2@\n0 TRLR\n");
  dir.write("pedirows.grm",
            "0 INDI\n1 - storexref\n1 NAME\n2 - storeName I\n1 SEX\n2 - storeSex\n"
            "1 FAMC\n2 - expand\n2 FAM\n3 + shrink\n3 + storeName F\n3 + storeDate B\n"
            "3 + storePlace B\n3 + storexref\n3 + expand\n3 + storeSex\n3 + writeRecord\n");
  ChildRun run = pedirows({"family.ged", "17"});
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ("", run.out);
  auto all = rows(dir);
  ASSERT_EQ(1u, all.size());  // Bob has no FAMC, so no "+ writeRecord" runs for him
  EXPECT_EQ("I1", all[0]["RIN"]);
  EXPECT_EQ("Lee, Ann", all[0]["Name"]);
  EXPECT_EQ("", all[0]["Father"]);
  EXPECT_EQ("", all[0]["Sex"]);  // storeSex with no node stores an empty value
  EXPECT_EQ("", all[0]["Birth"]);
}

// A failed run: its specified message on standard output, and on standard error one line that
// says where and why, with every byte a terminal would obey shown escaped.
struct FailureCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written into the run's directory
  const char* grammar;  // the grammar's bytes; nullptr for the shipped one, "" for none
  std::vector<std::string> args;
  std::string out;
  std::string err;
  std::vector<std::string> dirs = {};  // made in the run's directory
  const char* cwd = nullptr;           // where the program runs, when not there
};

const char kSpouses[] =
    "0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n1 FAMS @F1@\n0 @I2@ INDI\n1 NAME C /D/\n1 FAMS @F1@\n"
    "1 SEX F\n0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n0 TRLR\n";
const char kBadGedcom[] = "GEDCOM ERROR:  Bad GEDCOM Error Number 206 has occurred\n";
const char kOpenFailed[] = "GEDCOM ERROR:  GEDHASH Error Number 410 has occurred\n";

std::string many_individuals(int count) {
  std::string ged = "0 HEAD\n";
  for (int i = 0; i < count; ++i) ged += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME A /B/\n";
  return ged + "0 TRLR\n";
}

std::string grammar_places() {
  std::string dir = fs::canonical(kProgram).parent_path().string();
  std::string share = fs::path(dir + "/../share/pedirows/pedirows.grm").lexically_normal().string();
  return "(also looked for " + dir + "/pedirows.grm and " + share + ")";
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failure : public EndToEnd, public testing::WithParamInterface<FailureCase> {};

// What a run left: its status, standard output and error, "flat.out" and the directory's files.
struct RunBytes {
  ChildRun run;
  std::string flat;
  std::vector<std::string> files;
};

// The run of `ged`, as the file `name` beside the shipped grammar in a fresh directory `dir`,
// with PEDIROWS_THREADS set to `threads`.
RunBytes run_file(const std::string& dir, const std::string& name, const std::string& ged,
                  const char* threads) {
  ScratchDir scratch(dir);
  scratch.write(name, ged);
  scratch.write("pedirows.grm", read_file(kGrammar));
  RunBytes result;
  result.run = pedirows({name, "17"}, threads);
  result.flat = scratch.exists("flat.out") ? scratch.read("flat.out") : "(none)";
  result.files = scratch.files();
  return result;
}

// The run of a failure case in a fresh directory, with PEDIROWS_THREADS set to `threads`.
RunBytes run_failure(const FailureCase& c, const char* threads) {
  ScratchDir dir(std::string("fail_") + c.name);
  for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
  for (const std::string& d : c.dirs) fs::create_directory(d);
  if (c.grammar == nullptr) {
    dir.write("pedirows.grm", read_file(kGrammar));
  } else if (c.grammar[0] != '\0') {
    dir.write("pedirows.grm", c.grammar);
  }
  // A run elsewhere names its input by a short absolute path: only 127 characters are used.
  const fs::path shortDir = fs::temp_directory_path() / ("pedirows_" + std::to_string(::getpid()));
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a.rfind("./", 0) != 0) continue;
    fs::create_directories(shortDir);
    fs::copy_file(a, shortDir / a.substr(2), fs::copy_options::overwrite_existing);
    a = (shortDir / a.substr(2)).string();
  }
  std::string previous = fs::current_path();
  if (c.cwd != nullptr) fs::current_path(c.cwd);
  RunBytes result;
  result.run = pedirows(args, threads);
  fs::current_path(previous);
  fs::remove_all(shortDir);
  result.flat = dir.exists("flat.out") ? dir.read("flat.out") : "(none)";
  result.files = dir.files();
  return result;
}

// Every byte the two record loops leave is the same: "flat.out", standard output and error,
// the exit status and the files in the directory.
void expect_same_bytes(const RunBytes& one, const RunBytes& other, const std::string& label) {
  EXPECT_EQ(one.run.status, other.run.status) << label;
  EXPECT_EQ(one.run.out, other.run.out) << label;
  EXPECT_EQ(one.run.err, other.run.err) << label;
  EXPECT_EQ(one.files, other.files) << label;
  ASSERT_EQ(one.flat.size(), other.flat.size()) << label;
  EXPECT_TRUE(one.flat == other.flat) << label << ": flat.out differs";
}

TEST_P(Failure, SaysWhereAndWhyOnStandardErrorAndKeepsItsMessage) {
  const FailureCase& c = GetParam();
  ChildRun run = run_failure(c, nullptr).run;
  EXPECT_EQ(255, run.status);
  EXPECT_EQ(c.out, run.out);
  std::string err = c.err;
  if (size_t at = err.find("(PLACES)"); at != std::string::npos) err.replace(at, 8, grammar_places());
  EXPECT_EQ(err, run.err);
}

TEST_P(Failure, EndsTheSameWithEitherRecordLoop) {
  const RunBytes one = run_failure(GetParam(), "1");
  for (const char* threads : {"2", "3"}) {
    expect_same_bytes(one, run_failure(GetParam(), threads), std::string("threads ") + threads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Failure,
    testing::Values(
        FailureCase{"strayByteInAFetchedSpouse",
                    {{"in.ged", std::string(kSpouses).insert(89, "~ stray\n")}},
                    nullptr, {"in.ged", "1"}, kBadGedcom,
                    "pedirows: in.ged:9: ~ stray (in @I2@, fetched for FAMS @F1@ at line 4, "
                    "then WIFE @I2@ at line 12)\n"},
        FailureCase{"strayByteInAFetchedFamily",
                    {{"in.ged", std::string(kSpouses).insert(112, "~ stray\n")}},
                    nullptr, {"in.ged", "1"}, kBadGedcom,
                    "pedirows: in.ged:11: ~ stray (in @F1@, fetched for FAMS @F1@ at line 4)\n"},
        FailureCase{"strayByteInTheRecordRead", {{"in.ged", "0 HEAD\n0 @I1@ INDI\n\x01 x\n0 TRLR\n"}},
                    nullptr, {"in.ged", "1"}, kBadGedcom, "pedirows: in.ged:3: \\x01 x\n"},
        FailureCase{"misspeltAction", {{"in.ged", kSpouses}},
                    "0 INDI\n1 NAME\n2 - storeName I\n1 SEX\n2 - StoreSex\n1 + writeRecord\n",
                    {"in.ged", "1"}, "GEDCOM ERROR:  GEDPROC Error Number 303 has  occurred\n",
                    "pedirows: pedirows.grm:5: 2 - StoreSex: no such action\n"},
        FailureCase{"grammarOfStrayBytes", {{"in.ged", kSpouses}}, "0 INDI\n\x8f\x1b[2J\n",
                    {"in.ged", "1"}, kBadGedcom, "pedirows: pedirows.grm:2: \\x8f\\x1b[2J\n"},
        FailureCase{"missingInput", {}, nullptr, {"none.ged", "1"}, kOpenFailed,
                    "pedirows: cannot open none.ged: No such file or directory\n"},
        FailureCase{"inputIsADirectory", {}, nullptr, {"in.ged", "1"}, kOpenFailed,
                    "pedirows: in.ged is a directory; it is read twice, so it must be a regular file\n",
                    {"in.ged"}},
        FailureCase{"missingGrammar", {{"in.ged", kSpouses}}, "", {"in.ged", "1"}, kOpenFailed,
                    "pedirows: cannot open pedirows.grm: No such file or directory (PLACES)\n"},
        FailureCase{"outputIsADirectory", {{"in.ged", kSpouses}}, nullptr, {"in.ged", "1"},
                    kOpenFailed, "pedirows: cannot open flat.out: Is a directory\n", {"flat.out"}},
        FailureCase{"duplicateIdentifier",
                    {{"in.ged", "0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n0 @I2@ INDI\n0 @I1@ INDI\n0 TRLR\n"}},
                    nullptr, {"in.ged", "1"}, "GEDCOM ERROR:  GEDHASH Error Number 406 has occurred\n",
                    "pedirows: in.ged:5: duplicate identifier @I1@ (first at line 2)\n"},
        FailureCase{"identifierTooLongForTheIndex",
                    {{"in.ged", "0 HEAD\n0 @I1@ INDI\n0 @ABCDEFGHIJKLM@ INDI\n0 TRLR\n"}}, nullptr,
                    {"in.ged", "1"}, "GEDCOM ERROR:  GEDHASH Error Number 405 has occurred\n",
                    "pedirows: in.ged:3: identifier @ABCDEFGHIJKLM@ is longer than the 11 "
                    "characters the index keeps\n"},
        FailureCase{"unclosedIdentifier", {{"in.ged", "0 HEAD\n0 @I1 INDI\n1 NAME A /B/\n0 TRLR\n"}},
                    nullptr, {"in.ged", "1"}, "GEDCOM ERROR:  GEDHASH Error Number 405 has occurred\n",
                    "pedirows: in.ged:2: identifier @I1 INDI has no closing @ on its line (the "
                    "index reads it on into the next line)\n"},
        FailureCase{"missingPartner",
                    {{"in.ged", "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n0 @I2@ INDI\n1 NAME Bob /Lee/\n"
                                "1 FAMS @F1@\n0 @F1@ FAM\n1 HUSB @I9@\n1 WIFE @I2@\n0 TRLR\n"}},
                    nullptr, {"in.ged", "1"}, "Error in expand_spouse().\n",
                    "pedirows: in.ged:8: 1 HUSB @I9@: no record @I9@ in the file (in @F1@, "
                    "fetched for FAMS @F1@ at line 6)\n"},
        // Nothing can be created in /proc, not even by the superuser.
        FailureCase{"indexFileCannotBeCreated", {{"big.ged", many_individuals(1500)}}, nullptr,
                    {"./big.ged", "1"}, "GEDCOM ERROR:  GEDHASH Error Number 409 has occurred\n",
                    "pedirows: the index file could not be created in /proc: No such file or "
                    "directory\n", {}, "/proc"},
        FailureCase{"terminalEscapesInThePath",
                    {{"a\x1b]0;x\x07\x1b[2J.ged", "0 HEAD\n0 @I1@ INDI\n\x7f x\n0 TRLR\n"}}, nullptr,
                    {"a\x1b]0;x\x07\x1b[2J.ged", "1"}, kBadGedcom,
                    "pedirows: a\\x1b]0;x\\x07\\x1b[2J.ged:3: \\x7f x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The date tables of the README and the manual page, phrase by phrase, against what a run writes
// into the birth date column (blanks kept).
std::vector<std::pair<std::string, std::string>> documented_dates() {
  std::vector<std::pair<std::string, std::string>> dates;
  auto blanks = [](std::string text, const std::string& mark) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), " ");
    return text;
  };
  auto quoted = [](const std::string& cell) {
    std::vector<std::string> items;
    for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
      size_t end = cell.find('`', at + 1);
      items.push_back(cell.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    return items;
  };
  // README rows: | `phrase`, `phrase` (note) | `column`, `column` |; one column for all phrases
  // or one for each.
  std::istringstream readme(read_file(std::string(PEDIROWS_SOURCE_DIR) + "/README.md"));
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "### The date columns") inTable = true;
    if (!inTable || line.rfind("| `", 0) != 0) {
      if (inTable && !dates.empty() && line.empty()) inTable = false;
      continue;
    }
    size_t split = line.find(" | ");
    std::vector<std::string> phrases = quoted(line.substr(0, split));
    std::vector<std::string> columns = quoted(line.substr(split));
    EXPECT_TRUE(columns.size() == 1 || columns.size() == phrases.size()) << line;
    for (size_t i = 0; i < phrases.size(); ++i) {
      dates.emplace_back(phrases[i], blanks(columns[columns.size() == 1 ? 0 : i], "\u00b7"));
    }
  }
  // Manual page rows: phrase TAB column TAB kind, \(bu for a blank.
  std::istringstream man(read_file(std::string(PEDIROWS_SOURCE_DIR) + "/pedirows.1"));
  inTable = false;
  for (std::string line; std::getline(man, line);) {
    if (line.rfind("DATE phrase\t", 0) == 0) {
      inTable = true;
    } else if (line == ".TE") {
      inTable = false;
    } else if (inTable && line != "_") {
      size_t tab = line.find('\t');
      std::string column = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      dates.emplace_back(blanks(line.substr(0, tab), "\\-"), blanks(column, "\\(bu"));
    }
  }
  return dates;
}

TEST_F(EndToEnd, TheDocumentedDateColumnsAreWhatARunWrites) {
  std::vector<std::pair<std::string, std::string>> dates = documented_dates();
  ASSERT_GT(dates.size(), 30u);  // both tables were found
  std::string ged = "0 HEAD\n";
  for (size_t i = 0; i < dates.size(); ++i) {
    ged += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME A /B/\n1 BIRT\n2 DATE " + dates[i].first + "\n";
  }
  ScratchDir dir("datedocs");
  ChildRun run = convert(dir, ged + "0 TRLR\n");
  ASSERT_EQ(0, run.status) << run.out << run.err;
  std::vector<std::string> lines = lines_of(dir.read("flat.out"));
  ASSERT_EQ(dates.size() + 1, lines.size());
  constexpr size_t kBirthAt = 4 + 1 + 6 + 1 + 30 + 1 + 1 + 1;
  for (size_t i = 0; i < dates.size(); ++i) {
    std::string want = dates[i].second;
    EXPECT_EQ(want + std::string(9 - std::min<size_t>(9, want.size()), ' '),
              lines[i + 1].substr(kBirthAt, 9))
        << dates[i].first;
  }
}

// More than 700 records: the index outgrows its memory budget and moves into its file.
TEST_F(EndToEnd, AnIndexThatSpillsIntoItsFileGivesTheSameLines) {
  ScratchDir dir("spill");
  std::string ged = "0 HEAD\n";
  const int couples = 600;
  for (int i = 0; i < couples; ++i) {
    int h = 2 * i + 1, w = 2 * i + 2;
    ged += "0 @I" + std::to_string(h) + "@ INDI\n1 NAME Hus" + std::to_string(i) + " /Band/\n";
    ged += "1 FAMS @F" + std::to_string(i) + "@\n";
    if (i > 0) ged += "1 FAMC @F" + std::to_string(i - 1) + "@\n";
    ged += "0 @I" + std::to_string(w) + "@ INDI\n1 NAME Wi" + std::to_string(i) + " /Fe/\n";
    ged += "1 FAMS @F" + std::to_string(i) + "@\n";
    ged += "0 @F" + std::to_string(i) + "@ FAM\n1 HUSB @I" + std::to_string(h) + "@\n1 WIFE @I" +
           std::to_string(w) + "@\n";
  }
  ged += "0 TRLR\n";
  ChildRun run = convert(dir, ged);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  auto all = rows(dir);
  ASSERT_EQ(static_cast<size_t>(2 * couples), all.size());
  for (int i = 0; i < couples; ++i) {
    auto& husband = all[static_cast<size_t>(2 * i)];
    auto& wife = all[static_cast<size_t>(2 * i + 1)];
    EXPECT_EQ("Fe, Wi" + std::to_string(i), husband["Spouse"]) << i;
    EXPECT_EQ("Band, Hus" + std::to_string(i), wife["Spouse"]) << i;
    if (i > 0) {
      EXPECT_EQ("Band, Hus" + std::to_string(i - 1), husband["Father"]) << i;
      EXPECT_EQ("Fe, Wi" + std::to_string(i - 1), husband["Mother"]) << i;
    }
  }
  EXPECT_EQ((std::vector<std::string>{"family.ged", "flat.out", "pedirows.grm"}), dir.files());
}

// An input split into volumes (NAME.ged, NAME.G00, NAME.G01, the trailer in the last) gives the
// whole file's lines: the record loop reads on from one volume into the next, and so does a
// fetch, also where a line runs across the seam.
TEST_F(EndToEnd, AFileSplitIntoThreeVolumesGivesTheWholeFilesLines) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  const std::string whole = read_file(corpus_path("royal92.ged"));
  const fs::path expected = fs::path(PEDIROWS_CORPUS_DIR) / "expected" / "royal92.ged";
  // The first seam falls inside a line of an individual, the second inside the WIFE line of a
  // family that is fetched for its husband, its wife and its children.
  const size_t inLine = whole.find("1 BIRT", whole.size() / 3) + 3;
  const size_t inFamily = whole.find("1 WIFE", whole.find("\n0 @F100@ FAM")) + 4;
  ASSERT_LT(inLine, inFamily);
  ASSERT_NE(std::string::npos, whole.find("0 TRLR", inFamily));
  ScratchDir dir("volumes");
  dir.write("royal.ged", whole.substr(0, inLine));
  dir.write("royal.G00", whole.substr(inLine, inFamily - inLine));
  dir.write("royal.G01", whole.substr(inFamily));
  dir.write("royal.G02", "0 @I1@ INDI\n1 NAME Not /Read/\n0 TRLR\n");  // past the trailer
  dir.write("pedirows.grm", read_file(kGrammar));
  ChildRun run = pedirows({"royal.ged", "17"});
  ASSERT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(read_file((expected / "stdout").string()), run.out);
  const std::vector<std::string> want = lines_of(read_file((expected / "flat.out").string()));
  const std::vector<std::string> got = lines_of(dir.read("flat.out"));
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << "line " << i;
}

// A failed run names the volume it stopped in and the line within that volume, whether the
// scan or the record loop met the fault.
TEST_F(EndToEnd, AFailureInALaterVolumeNamesThatVolumeAndItsLine) {
  ScratchDir dir("volumefault");
  dir.write("pedirows.grm", read_file(kGrammar));
  dir.write("family.ged", "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n");
  dir.write("family.G00", "0 @I2@ INDI\n1 NAME Bob /Lee/\n");
  dir.write("family.G01", "0 @I3@ INDI\n\x01 x\n0 TRLR\n");
  ChildRun stray = pedirows({"family.ged", "17"});
  EXPECT_EQ(255, stray.status);
  EXPECT_EQ("GEDCOM ERROR:  Bad GEDCOM Error Number 206 has occurred\n", stray.out);
  EXPECT_EQ("pedirows: family.G01:2: \\x01 x\n", stray.err);
  std::vector<std::string> lines = lines_of(dir.read("flat.out"));
  ASSERT_EQ(3u, lines.size());  // the header, Ann and Bob
  EXPECT_EQ("Lee, Bob", columns_of(lines[2])["Name"]);

  // A fetched family whose lines run on into the next volume: the fault is placed there.
  dir.write("family.ged", "0 HEAD\n0 @I1@ INDI\n1 FAMC @F1@\n0 @F1@ FAM\n1 HUSB @I2@\n");
  dir.write("family.G00", "\x01 x\n0 @I2@ INDI\n0 TRLR\n");
  ChildRun fetched = pedirows({"family.ged", "17"});
  EXPECT_EQ(255, fetched.status);
  EXPECT_EQ("pedirows: family.G00:1: \\x01 x (in @F1@, fetched for FAMC @F1@ at family.ged:3)\n",
            fetched.err);

  // A partner missing from a family fetched from the last volume for a link in the one before.
  dir.write("family.ged", "0 HEAD\n1 CHAR ASCII\n");
  dir.write("family.G00", "0 @I1@ INDI\n1 NAME A /B/\n1 SEX M\n1 FAMS @F9@\n");
  dir.write("family.G01", "0 @F9@ FAM\n1 HUSB @I1@\n1 WIFE @I77@\n0 TRLR\n");
  ChildRun missing = pedirows({"family.ged", "17"});
  EXPECT_EQ(255, missing.status);
  EXPECT_EQ("pedirows: family.G01:3: 1 WIFE @I77@: no record @I77@ in the file (in @F9@, "
            "fetched for FAMS @F9@ at family.G00:4)\n",
            missing.err);

  dir.write("family.ged", "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n");
  dir.write("family.G00", "1 SEX F\n0 @ABCDEFGHIJKLM@ INDI\n");
  ChildRun longId = pedirows({"family.ged", "17"});
  EXPECT_EQ(255, longId.status);
  EXPECT_EQ("pedirows: family.G00:2: identifier @ABCDEFGHIJKLM@ is longer than the 11 "
            "characters the index keeps\n",
            longId.err);
}

// Couples over generations, each husband a child of the couple before: every individual
// fetches its parents' family and its spouse's.
std::string generations(int couples) {
  std::string ged = "0 HEAD\n";
  for (int i = 0; i < couples; ++i) {
    const std::string h = std::to_string(2 * i + 1), w = std::to_string(2 * i + 2);
    const std::string f = std::to_string(i);
    ged += "0 @I" + h + "@ INDI\n1 NAME Hus" + f + " /Band/\n1 SEX M\n1 BIRT\n2 DATE " +
           std::to_string(1 + i % 28) + " MAR " + std::to_string(1700 + i) + "\n";
    ged += "1 FAMS @F" + f + "@\n";
    if (i > 0) ged += "1 FAMC @F" + std::to_string(i - 1) + "@\n";
    ged += "0 @I" + w + "@ INDI\n1 NAME Wi" + f + " /Fe/\n1 FAMS @F" + f + "@\n";
    ged += "0 @F" + f + "@ FAM\n1 HUSB @I" + h + "@\n1 WIFE @I" + w + "@\n";
  }
  return ged + "0 TRLR\n";
}

// `ged` with `insert` put in front of the line that begins with `line`.
std::string with_line(std::string ged, const std::string& line, const std::string& insert) {
  return ged.insert(ged.find("\n" + line) + 1, insert);
}

// `ged` with the number that ends each identifier written in letters instead (I12 -> ICA): the
// same records, their identifiers without a number.
std::string lettered(const std::string& ged) {
  std::string out;
  size_t at = 0;
  for (size_t open = ged.find('@'); open != std::string::npos; open = ged.find('@', at)) {
    const size_t close = ged.find('@', open + 1);
    size_t digits = close;
    while (digits > open + 1 && std::isdigit(static_cast<unsigned char>(ged[digits - 1]))) --digits;
    out += ged.substr(at, digits - at);
    std::string letters;
    for (long n = std::stol("0" + ged.substr(digits, close - digits)); n > 0 || letters.empty();
         n /= 26) {
      letters += static_cast<char>('A' + n % 26);
    }
    out += letters + "@";
    at = close + 1;
  }
  return out + ged.substr(at);
}

struct LoopCase {
  const char* name;
  std::string ged;
};

class BothLoops : public EndToEnd, public testing::WithParamInterface<LoopCase> {};

// Generated files, whole and with a fault in a record near the start, the middle or the end,
// give every byte alike through the one loop and through workers (whose parts then end before,
// at or after the fault).
TEST_P(BothLoops, GiveTheSameBytesAndTheSameEnd) {
  auto run = [&](const char* threads) {
    return run_file(std::string("loops_") + GetParam().name, "family.ged", GetParam().ged,
                    threads);
  };
  const RunBytes one = run("1");
  for (const char* threads : {"2", "3", "5", "16"}) {
    expect_same_bytes(one, run(threads), std::string("threads ") + threads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Generated, BothLoops,
    testing::Values(
        LoopCase{"whole", generations(150)},
        LoopCase{"spilledIndex", generations(700)},
        LoopCase{"withoutNumbers", lettered(generations(6000))},
        LoopCase{"strayByteNearTheEnd", with_line(generations(150), "0 @I290@", "\x01 x\n")},
        LoopCase{"strayByteInTheMiddle", with_line(generations(150), "0 @I150@", "~ x\n")},
        LoopCase{"strayByteInAFetchedFamily",
                 with_line(generations(150), "1 HUSB @I201@", "~ x\n")},
        LoopCase{"missingPartnerEarly",
                 with_line(generations(150), "1 WIFE @I8@", "1 HUSB @I999@\n")},
        // Links to records of another type in several parts: one summary, its first in the file.
        LoopCase{"wrongLinks",
                 with_line(with_line(with_line(generations(150), "0 @I40@", "1 FAMC @I3@\n"),
                                     "0 @I160@", "1 FAMC @I7@\n"),
                           "0 @I280@", "1 FAMS @I9@\n")},
        LoopCase{"longIdentifierInTheLoop",
                 with_line(generations(150), "0 @I200@", "1 FAMC @ABCDEFGHIJKLMNOP@\n")},
        LoopCase{"noTrailerOfItsOwn", generations(150).substr(0, generations(150).size() - 7)}),
    [](const auto& info) { return std::string(info.param.name); });

// Identifiers without a number, enough of them for the index to keep the positions of their
// records in memory: every column but the identifier's is what the same file with numbered
// identifiers gives.
TEST_F(EndToEnd, IdentifiersWithoutANumberGiveTheLinesOfNumberedOnes) {
  const std::string numbered = generations(6000);
  auto lines_of_run = [&](const char* name, const std::string& ged) {
    ScratchDir dir(name);
    const ChildRun run = convert(dir, ged);
    EXPECT_EQ(0, run.status) << run.err;
    return rows(dir);
  };
  auto want = lines_of_run("numbered", numbered);
  auto got = lines_of_run("lettered", lettered(numbered));
  ASSERT_EQ(want.size(), got.size());
  ASSERT_EQ(12000u, got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NE(want[i]["RIN"], got[i]["RIN"]);
    want[i].erase("RIN");
    got[i].erase("RIN");
    ASSERT_EQ(want[i], got[i]) << i;
  }
}

// Real files damaged at random (a byte changed, a line dropped or doubled, a record's first line
// put in the middle of another; a fixed seed): whatever the damage makes of a run, the workers
// make the same of it as the one loop.
TEST_F(EndToEnd, DamagedFilesEndTheSameWithEitherRecordLoop) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  std::mt19937 random(19);
  const std::string bytes[] = {"\x01", "@", "\r", "\n", "0", " ", "~", "\xff", "\t"};
  for (const char* name : {"kennedy.ged", "TGC55C.ged", "royal92.ged"}) {
    const std::string whole = read_file(corpus_path(name));
    for (int i = 0; i < 12; ++i) {
      std::string ged = whole;
      const size_t at = std::uniform_int_distribution<size_t>(0, ged.size() - 2)(random);
      const size_t before = ged.rfind('\n', at), after = ged.find('\n', at);
      const size_t lineStart = before == std::string::npos ? 0 : before + 1;
      const size_t lineEnd = after == std::string::npos ? ged.size() : after + 1;
      const std::string line = ged.substr(lineStart, lineEnd - lineStart);
      switch (i % 4) {
        case 0: ged[at] = bytes[random() % std::size(bytes)][0]; break;
        case 1: ged.erase(lineStart, lineEnd - lineStart); break;
        case 2: ged.insert(lineStart, line); break;
        default: ged.insert(lineStart, "0 @I1@ INDI\n1 FAMS @F1@\n"); break;
      }
      expect_same_bytes(run_file("damaged", name, ged, "1"), run_file("damaged", name, ged, "3"),
                        std::string(name) + " damage " + std::to_string(i) + " at " +
                            std::to_string(at));
    }
  }
}

// The real files of the corpus, against what an independent model of the converter wrote.
std::vector<std::string> expected_names() {
  std::vector<std::string> names;
  fs::path expected = fs::path(PEDIROWS_CORPUS_DIR) / "expected";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(expected, ec)) {
    if (entry.is_directory()) names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("absent");
  return names;
}

class Corpus : public EndToEnd, public testing::WithParamInterface<std::string> {};

TEST_P(Corpus, MatchesTheExpectedFlatOutStdoutAndStatus) {
  if (!corpus_present() || GetParam() == "absent") GTEST_SKIP() << "no corpus beside the checkout";
  const std::string name = GetParam();
  const fs::path expected = fs::path(PEDIROWS_CORPUS_DIR) / "expected" / name;
  ScratchDir dir("corpus_" + name);
  dir.write(name, read_file(corpus_path(name)));
  dir.write("pedirows.grm", read_file((fs::path(PEDIROWS_CORPUS_DIR) / "expected" / "pedirows.grm").string()));
  ChildRun run = pedirows({name, "17"});
  EXPECT_EQ(std::stoi(read_file((expected / "status").string())), run.status);
  EXPECT_EQ(read_file((expected / "stdout").string()), run.out);
  if (fs::exists(expected / "flat.out")) {
    std::string want = read_file((expected / "flat.out").string());
    std::string got = dir.read("flat.out");
    ASSERT_EQ(want.size(), got.size());
    std::vector<std::string> wantLines = lines_of(want), gotLines = lines_of(got);
    for (size_t i = 0; i < wantLines.size(); ++i) {
      ASSERT_EQ(wantLines[i], gotLines[i]) << "line " << i;
    }
  } else {
    EXPECT_FALSE(dir.exists("flat.out"));
  }
  for (const std::string& file : dir.files()) EXPECT_NE(0u, file.rfind("GDH", 0)) << file;
}

TEST_P(Corpus, GivesTheSameBytesWithEitherRecordLoop) {
  if (!corpus_present() || GetParam() == "absent") GTEST_SKIP() << "no corpus beside the checkout";
  const std::string name = GetParam();
  const std::string ged = read_file(corpus_path(name));
  auto run = [&](const char* threads) {
    return run_file("corpus_loops_" + name, name, ged, threads);
  };
  const RunBytes one = run("1");
  for (const char* threads : {"2", "3", "8"}) {
    expect_same_bytes(one, run(threads), std::string("threads ") + threads);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, testing::ValuesIn(expected_names()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gedcom/gederror.h"
#include "platform/fault.h"
#include "platform/file_handle.h"
#include "tests/support/library_test.h"
#include "xrefindex/gedhash.h"

namespace {

struct Where {
  uint32_t position;
  int16_t volume;
  bool operator==(const Where&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Where& w) {
  return out << "(" << w.position << ", " << w.volume << ")";
}

// Builds the index over files written into a fresh directory, with the program's figures.
class Scan : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    dir_ = std::make_unique<ScratchDir>("scan");
  }
  void TearDown() override {
    gedhash_destroy(&index_);
    dir_.reset();
    LibraryTest::TearDown();
  }
  XrefIndex* build(const std::string& name = "family.ged") {
    return gedhash_build(&index_, name.c_str(), nullptr, 201, 20000);
  }
  // Every entry of the index, decoded.
  std::map<std::string, Where> entries() {
    std::map<std::string, Where> all;
    char key[32];
    unsigned char value[16];
    uint16_t keyLength = 0;
    uint16_t valueLength = 0;
    gedhash_rewind(&index_);
    while (gedhash_next(&index_, key, sizeof key, &keyLength, reinterpret_cast<char*>(value),
                        sizeof value, &valueLength)) {
      EXPECT_EQ(6, valueLength);
      uint32_t position = value[0] | (value[1] << 8) | (value[2] << 16) |
                          (static_cast<uint32_t>(value[3]) << 24);
      all[std::string(key, keyLength)] = {position, static_cast<int16_t>(value[4] | (value[5] << 8))};
    }
    return all;
  }
  std::unique_ptr<ScratchDir> dir_;
  XrefIndex index_;
};

struct ScanCase {
  const char* name;
  std::string input;
  std::map<std::string, Where> indexed;
  std::vector<int> errors;
};
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }
class ScanLines : public Scan, public testing::WithParamInterface<ScanCase> {};
TEST_P(ScanLines, IndexesWhatTheBytesCallFor) {
  dir_->write("family.ged", GetParam().input);
  EXPECT_EQ(&index_, build());
  EXPECT_EQ(GetParam().indexed, entries());
  EXPECT_EQ(GetParam().indexed.size(), index_.count);
  EXPECT_EQ(GetParam().errors, reported());
}
const std::string kHundred = "0 HEAD\n1 NOTE " + std::string(85, 'n') + "\n";  // 100 bytes
INSTANTIATE_TEST_SUITE_P(Lines, ScanLines, testing::Values(
    ScanCase{"firstLine", "0 @I1@ INDI\n0 TRLR\n", {{"I1", {0, -1}}}, {}},
    ScanCase{"leadingBlanks", kHundred + "  0 @I1@ INDI\n0 TRLR\n", {{"I1", {102, -1}}}, {}},
    ScanCase{"letterBeforeTheAt", "0 HEAD\n1 FAMS @F1@\n1 NOTE x @N1@\n0 TRLR\n", {}, {}},
    ScanCase{"anyLevel", "0 @F1@ FAM\r\n1 @S1@ SOUR\r\n10 @X@ NOTE\r\n0 TRLR\r\n",
             {{"F1", {0, -1}}, {"S1", {12, -1}}, {"X", {25, -1}}}, {}},
    ScanCase{"crOnly", "0 @A@ X\r0 @B@ Y\r0 TRLR\r", {{"A", {0, -1}}, {"B", {8, -1}}}, {}},
    ScanCase{"trailerEndsTheScan", "0 @I1@ INDI\n0 TRLR\n0 @I2@ INDI\n", {{"I1", {0, -1}}}, {}},
    ScanCase{"longerTrailerEndsIt", "0 @I1@ INDI\n0 TRLRX\n0 @I2@ INDI\n", {{"I1", {0, -1}}}, {}},
    ScanCase{"lowerCaseDoesNot", "0 trlr\n0 TRL\n0 @I2@ INDI\n0 TRLR\n", {{"I2", {13, -1}}}, {}},
    ScanCase{"trailerWordAfterATag", "0 HEAD TRLR\n0 @I2@ INDI\n0 TRLR\n", {{"I2", {12, -1}}}, {}},
    ScanCase{"elevenCharacters", "0 @" + std::string(11, 'K') + "@ INDI\n0 TRLR\n",
             {{std::string(11, 'K'), {0, -1}}}, {}},
    ScanCase{"twelveCharacters", "0 @" + std::string(12, 'K') + "@ INDI\n0 TRLR\n",
             {{std::string(12, 'K'), {0, -1}}}, {405}},
    ScanCase{"fourteenKeepTwelve", "0 @" + std::string(14, 'K') + "@ INDI\n0 TRLR\n",
             {{std::string(12, 'K'), {0, -1}}}, {405, 405, 405}},
    ScanCase{"duplicateKeepsTheLater", "0 @I1@ INDI\n0 @I1@ INDI\n0 TRLR\n",
             {{"I1", {12, -1}}}, {406}},
    ScanCase{"emptyIdentifier", "0 @@ INDI\n0 @@ INDI\n0 TRLR\n", {}, {}}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scan, StopsRightAfterTheTrailerAndKeepsItsStream) {
  dir_->write("family.ged", "0 @I1@ INDI\n0 TRLR rest\n0 @I2@ INDI\n");
  ASSERT_EQ(&index_, build());
  ASSERT_NE(nullptr, index_.input);
  EXPECT_EQ(18, stream_tell(index_.input));
  EXPECT_EQ(' ', stream_getc(index_.input));
  EXPECT_EQ("family.ged", index_.inputPath);
  EXPECT_EQ(-1, index_.volume);
}

TEST_F(Scan, TheRecordEstimateIsTheLengthOver160AndPicksTheNumericHash) {
  std::string input;
  for (int i = 1; i <= 50; ++i) input += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME N /" + std::to_string(i) + "/\n";
  input += "0 TRLR\n";
  dir_->write("family.ged", input);
  ASSERT_EQ(&index_, build());
  EXPECT_EQ(input.size() / 160, index_.recordEstimate);
  EXPECT_EQ(50u, index_.count);
  // Step 1 while the estimate is below the table size: the number is the bucket.
  gedhash_rewind(&index_);
  char key[8];
  char value[8];
  uint16_t kl = 0;
  uint16_t vl = 0;
  ASSERT_EQ(1, gedhash_next(&index_, key, sizeof key, &kl, value, sizeof value, &vl));
  EXPECT_EQ("I1", std::string(key, kl));
  EXPECT_EQ(0, index_.fileHandle);
}

TEST_F(Scan, AFileWithoutTrailerGoesOnInItsNextVolumes) {
  dir_->write("family.ged", "0 HEAD\n0 @I1@ INDI\n");
  dir_->write("family.G00", "0 @I2@ INDI\n1 FAMS @F1@\n");
  dir_->write("family.G01", "0 HEAD\n0 @F1@ FAM\n0 TRLR\n");
  ASSERT_EQ(&index_, build());
  const std::map<std::string, Where> expected = {
      {"I1", {7, -1}}, {"I2", {0, 0}}, {"F1", {7, 1}}};
  EXPECT_EQ(expected, entries());
  EXPECT_EQ(1, index_.volume);
  EXPECT_EQ("family.G01", index_.inputPath);
  EXPECT_TRUE(reported().empty());
}

// The position of a line is one of its own file, however far its identifier runs.
TEST_F(Scan, AnIdentifierThatEndsInTheNextVolumeKeepsItsLinesVolume) {
  dir_->write("family.ged", "0 HEAD\n0 @I1@ INDI\n1 NOTE x\n0 @I");
  dir_->write("family.G00", "2@ INDI\n0 TRLR\n");
  ASSERT_EQ(&index_, build());
  const std::map<std::string, Where> expected = {{"I1", {7, -1}}, {"I2", {28, -1}}};
  EXPECT_EQ(expected, entries());
  EXPECT_TRUE(reported().empty());
}

TEST_F(Scan, AnInputPathOfAnyLengthFindsItsVolumes) {
  const std::string deep = std::string(150, 'd');
  std::filesystem::create_directory(deep);
  dir_->write(deep + "/family.ged", "0 @I1@ INDI\n");
  dir_->write(deep + "/family.G00", "0 @I2@ INDI\n0 TRLR\n");
  ASSERT_EQ(&index_, build(deep + "/family.ged"));
  EXPECT_EQ(2u, index_.count);
  EXPECT_EQ(deep + "/family.G00", index_.inputPath);
  EXPECT_EQ(1, gedhash_volume(&index_, -1));
  EXPECT_EQ(deep + "/family.ged", index_.inputPath);
  EXPECT_TRUE(reported().empty());
}

TEST_F(Scan, AMissingVolumeIsReportedAndRetriedAFewTimes) {
  dir_->write("family.ged", "0 @I1@ INDI\n");
  EXPECT_EQ(nullptr, build());
  EXPECT_EQ((std::vector<int>{410, 412, 410, 412, 410, 412}), reported());
  EXPECT_EQ(nullptr, index_.input);
  EXPECT_EQ(1u, index_.count);  // what was read stays, and the index can be destroyed
  EXPECT_EQ("family.G00", index_.inputPath);
}

TEST_F(Scan, AVolumeThatAppearsOnARetryIsRead) {
  dir_->write("family.ged", "0 @I1@ INDI\n");
  // The handler makes the volume on the first 412, as an operator swapping disks would.
  static ScratchDir* dir = nullptr;
  dir = dir_.get();
  ged_set_error_handler([](int16_t number, GedNode*) -> int16_t {
    if (number == 412) dir->write("family.G00", "0 @I2@ INDI\n0 TRLR\n");
    return 1;
  });
  EXPECT_EQ(&index_, build());
  EXPECT_EQ(2u, index_.count);
  EXPECT_EQ(0, index_.volume);
}

TEST_F(Scan, OpeningTheInputNeedsIndexPathAndMode) {
  EXPECT_EQ(nullptr, gedhash_open_input(nullptr, "family.ged", "rb"));
  gedhash_open(&index_, nullptr, 201, 20000);
  EXPECT_EQ(nullptr, gedhash_open_input(&index_, nullptr, "rb"));
  EXPECT_EQ(nullptr, gedhash_open_input(&index_, "", "rb"));
  EXPECT_EQ(nullptr, gedhash_open_input(&index_, "family.ged", ""));
  EXPECT_EQ(nullptr, gedhash_open_input(&index_, "family.ged", nullptr));
  EXPECT_EQ((std::vector<int>{417, 417, 417, 417, 417}), reported());
  clear_reported();
  EXPECT_EQ(nullptr, gedhash_open_input(&index_, "absent.ged", "rb"));
  EXPECT_EQ(std::vector<int>{410}, reported());
  gedhash_destroy(&index_);
  EXPECT_EQ(nullptr, build("absent.ged"));
  EXPECT_EQ(nullptr, gedhash_open_file(nullptr, "rb"));
  EXPECT_EQ((std::vector<int>{410, 410, 410}), reported());
}

TEST_F(Scan, AnInputThatSpillsKeepsEveryIdentifier) {
  std::string input = "0 HEAD\n";
  for (int i = 1; i <= 3000; ++i) {
    input += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given /Surname/\n1 FAMS @F" +
             std::to_string(i) + "@\n";
  }
  input += "0 TRLR\n";
  dir_->write("family.ged", input);
  ASSERT_EQ(&index_, build());
  EXPECT_NE(0, index_.fileHandle);
  EXPECT_EQ(3000u, index_.count);
  std::map<std::string, Where> all = entries();
  ASSERT_EQ(3000u, all.size());
  for (const auto& [key, where] : all) {
    ASSERT_EQ("0 @" + key + "@ INDI\n", input.substr(where.position, key.size() + 10)) << key;
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(Scan, ReadFailuresEndTheFileAsItsEndDoes) {
  dir_->write("family.ged", "0 @I1@ INDI\n0 TRLR\n");
  platform_fail_nth(PlatformOp::ReadByte, 1, true);
  EXPECT_EQ(nullptr, build());
  EXPECT_EQ((std::vector<int>{410, 412, 410, 412, 410, 412}), reported());
}

// With the fast paths the rest of a line, and whole lines without an identifier, are passed
// over without a stream_getc per byte: the entries, the reports, where the stream stops and
// the reads counted are the same. The input runs over several of the stream's blocks, so lines
// are cut at their ends. Whole lines are passed over only while no fault can be injected, so
// the first run counts nothing; the reads are compared between the two counted runs.
TEST_F(Scan, LinesAreIndexedTheSameWithOrWithoutTheFastPaths) {
  using namespace std::string_literals;  // a value holds a NUL
  std::string input = "0 HEAD\r1 NOTE a\tb\x01" "c @X1@ d\r\n";
  for (int i = 1; i <= 2000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 5 == 0) input += "2 Q\n";  // a line that ends right after its tag's first letter
    if (i % 7 == 0) input += i % 2 == 0 ? "3 TIME 04:22\n" : "2 T\r1 TRAIL @T" + n + "@\n";
    input += "0 @I" + n + "@ INDI\n1 NAME Ann" + std::string(i % 23, 'x') + " /Lee/" +
             (i % 3 == 0 ? "\r\n" : "\n");
    input += "1 FAMS @F" + n + "@\r2 @N" + n + "@ NOTE \xC3\xA9\0 TRLR\n\n"s;
  }
  // The trailer right after a plain line, with lines after it that no scan may reach.
  input += "1 NOTE last\n0 TRLRX rest\n";
  for (int i = 0; i < 20; ++i) input += "1 NOTE not read " + std::to_string(i) + "\n";
  input += "0 @I9999@ INDI\n";
  dir_->write("family.ged", input);
  struct Run {
    std::map<std::string, Where> entries;
    std::vector<int> reports;
    int64_t position;
    int reads;
  };
  auto run = [&](bool fast, bool counted) {
    ScopedFastPaths paths(fast);
    if (counted) platform_fail_none();
    clear_reported();
    Run out;
    EXPECT_EQ(&index_, build());
    out.entries = entries();
    out.reports = reported();
    out.position = stream_tell(index_.input);
    out.reads = platform_op_count(PlatformOp::ReadByte);
    gedhash_destroy(&index_);
    return out;
  };
  ASSERT_FALSE(platform_faults_possible());
  Run whole = run(true, false);
  Run slow = run(false, true);
  Run fast = run(true, true);
  EXPECT_EQ(4000u, slow.entries.size());  // I and N for each; no F, no I9999
  for (const Run* r : {&whole, &fast}) {
    EXPECT_EQ(r->entries, slow.entries);
    EXPECT_EQ(r->reports, slow.reports);
    EXPECT_EQ(r->position, slow.position);
  }
  EXPECT_EQ(fast.reads, slow.reads);
}

// A spilled scan answers each insert when it is made, however its inserts reach the file: a
// duplicate is reported (406) while the scan stands on it, whether its first line is still
// among the inserts gathered or already in the file (the scan of 160,000 identifiers writes
// its gathered inserts before the end), and the later line's position replaces the earlier.
XrefIndex* g_scanned = nullptr;
std::vector<int64_t> g_duplicateAt;
int16_t note_duplicate(int16_t number, GedNode*) {
  if (number == kErrXrefNotNew) g_duplicateAt.push_back(gedhash_scan_position(g_scanned));
  return 1;
}
// The same with the input read beside the thread that indexes it.
TEST_F(Scan, ASpilledScanReportsEachDuplicateWhereItStands) {
  std::string input = "0 HEAD\n";
  std::map<std::string, Where> want;
  std::vector<int64_t> duplicates;
  auto line = [&](const std::string& id) {
    if (want.count(id) != 0) duplicates.push_back(static_cast<int64_t>(input.size() + id.size() + 3));
    want[id] = {static_cast<uint32_t>(input.size()), -1};
    input += "0 @" + id + "@ INDI\n";
  };
  for (int i = 1; i <= 160000; ++i) {
    std::string id;
    for (int n = i; n > 0; n /= 26) id += static_cast<char>('A' + n % 26);
    line(id);
    if (i % 10007 == 0) line("DUP" + id);  // first met here
    if (i % 10007 == 5) line(i > 10007 ? "DUPB" : "DUPA");  // again, soon or long after
  }
  line("B");
  input += "0 TRLR\n";
  dir_->write("family.ged", input);
  ASSERT_FALSE(platform_faults_possible());
  for (int64_t readerFrom : {int64_t{-1}, int64_t{0}}) {
    SCOPED_TRACE(readerFrom < 0 ? "one thread" : "read beside");
    gedhash_destroy(&index_);
    index_.readerFrom = readerFrom;
    g_scanned = &index_;
    g_duplicateAt.clear();
    ged_set_error_handler(note_duplicate);
    ASSERT_EQ(&index_, build());
    record_reports();
    EXPECT_NE(0, index_.fileHandle);
    EXPECT_EQ(duplicates, g_duplicateAt);
    EXPECT_EQ(want.size(), index_.count);
    EXPECT_EQ(want, entries());
  }
}

// Read beside the indexing thread, an input gives what one thread gives: the same entries, the
// same reports in the same order, each where it stands, the same trailer, volume and stream
// position, also where the first volume ends without a trailer or inside an identifier.
std::vector<std::pair<int, int64_t>> g_reportsAt;
int16_t note_report(int16_t number, GedNode*) {
  g_reportsAt.emplace_back(number, gedhash_scan_position(g_scanned));
  return 1;
}
TEST_F(Scan, AnInputReadBesideIsIndexedAndReportedAsByOneThread) {
  std::string many = "0 HEAD\n";
  for (int i = 1; i <= 30000; ++i) {
    many += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME A /B/\n";
    if (i % 997 == 0) many += "0 @I" + std::to_string(i / 2) + "@ INDI\n";  // a duplicate
    if (i % 1999 == 0) many += "0 @VERYLONGIDENTIFIER" + std::to_string(i) + "@ NOTE\n";
    if (i % 2999 == 0) many += "0 @@ NOTE empty\n1 @X1@ not at level 0\n";
  }
  struct Case {
    const char* name;
    std::string first;
    std::string next;  // family.G00, when there is one
  };
  for (const Case& c : {Case{"trailer", many + "0 TRLR\n0 @AFTER@ INDI\n", ""},
                        Case{"next volume", many, "0 @J1@ INDI\n0 TRLR\n"},
                        Case{"identifier across the seam", many + "0 @I", "2@ INDI\n0 TRLR\n"},
                        Case{"no trailer at all", many, "0 @J1@ INDI\n"}}) {
    SCOPED_TRACE(c.name);
    dir_->write("family.ged", c.first);
    std::filesystem::remove("family.G00");
    if (!c.next.empty()) dir_->write("family.G00", c.next);
    struct Result {
      bool built;
      std::map<std::string, Where> entries;
      std::vector<std::pair<int, int64_t>> reports;
      int16_t trailerVolume;
      int16_t volume;
      int64_t at;
    };
    std::vector<Result> results;
    for (int64_t readerFrom : {int64_t{-1}, int64_t{0}}) {
      gedhash_destroy(&index_);
      index_.readerFrom = readerFrom;
      g_scanned = &index_;
      g_reportsAt.clear();
      ged_set_error_handler(note_report);
      const bool built = build() == &index_;
      record_reports();
      results.push_back({built, entries(), g_reportsAt, index_.trailerVolume, index_.volume,
                         index_.input != nullptr ? stream_tell(index_.input) : -1});
    }
    const Result& one = results[0];
    const Result& beside = results[1];
    EXPECT_LT(30000u, one.entries.size());
    EXPECT_LT(10u, one.reports.size());
    EXPECT_EQ(one.built, beside.built);
    EXPECT_TRUE(one.entries == beside.entries);
    EXPECT_EQ(one.reports, beside.reports);
    EXPECT_EQ(one.trailerVolume, beside.trailerVolume);
    EXPECT_EQ(one.volume, beside.volume);
    EXPECT_EQ(one.at, beside.at);
  }
}

// A failing read, write or seek of the index file while a spilled scan writes its gathered
// inserts: the failure's number is reported, then 406 for each insert it kept out of the file,
// and the index holds exactly what the reports leave: as many entries as its count, each where
// its line is, every identifier but the ones reported.
TEST_F(Scan, EachFailureOfTheGatheredWritesLeavesWhatTheReportsSay) {
  std::string input = "0 HEAD\n";
  for (int i = 1; i <= 3000; ++i) input += "0 @X" + std::to_string(i * 7919 % 3001) + "Q@ INDI\n";
  input += "0 TRLR\n";
  dir_->write("family.ged", input);
  ASSERT_EQ(&index_, build());
  ASSERT_NE(0, index_.fileHandle);
  gedhash_destroy(&index_);
  const int counts[] = {platform_op_count(PlatformOp::FileRead),
                        platform_op_count(PlatformOp::FileWrite),
                        platform_op_count(PlatformOp::FileSeek)};
  const PlatformOp ops[] = {PlatformOp::FileRead, PlatformOp::FileWrite, PlatformOp::FileSeek};
  const int numbers[] = {402, 408, 401};
  for (int k = 0; k < 3; ++k) {
    for (int n = 1; n <= counts[k]; ++n) {
      SCOPED_TRACE(std::to_string(numbers[k]) + " at " + std::to_string(n));
      platform_fail_none();
      platform_fail_nth(ops[k], n);
      clear_reported();
      build();
      const std::vector<int> got = reported();
      const std::map<std::string, Where> all = entries();
      EXPECT_EQ(all.size(), index_.count);
      size_t keptOut = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        if (i == 0) {
          EXPECT_EQ(numbers[k], got[i]);
        } else {
          EXPECT_EQ(406, got[i]);
          ++keptOut;
        }
      }
      EXPECT_EQ(3000 - keptOut, all.size());
      for (const auto& [key, where] : all) {
        ASSERT_EQ("0 @" + key + "@ INDI\n", input.substr(where.position, key.size() + 10)) << key;
      }
      gedhash_destroy(&index_);
    }
  }
}

// A scan whose spilled index outgrows a full tmpfs: the writes of its gathered inserts fail with
// 408 (and the inserts they carried with 406), never with a signal, and ending the index leaves
// no file. The input lies beside the tmpfs, which covers only the working directory.
TEST_F(Scan, AFullDiskFailsTheScansWritesWith408AndLeavesNoFile) {
  std::string input = "0 HEAD\n";
  for (int i = 0; i < 20000; ++i) {
    std::string id;
    for (int n = i + 1; n > 0; n /= 26) id += static_cast<char>('A' + n % 26);
    input += "0 @" + id + "@ INDI\n1 NAME Given /Surname/\n";
  }
  input += "0 TRLR\n";
  dir_->write("family.ged", input);
  std::filesystem::create_directory("work");
  ChildRun run = run_in_child([&] {
    if (::chdir("work") != 0 || !enter_small_tmpfs(256 << 10)) return kChildCannot;
    gedhash_build(&index_, "../family.ged", nullptr, 201, 20000);
    if (index_.fileHandle == 0 || reported().empty()) return 1;  // the tmpfs never filled
    if (reported().front() != 408) return 2;
    for (int number : reported()) {
      if (number != 408 && number != 406) return 3;
    }
    gedhash_destroy(&index_);
    return std::filesystem::is_empty(".") ? 0 : 4;
  });
  if (run.status == kChildCannot) GTEST_SKIP() << "no tmpfs could be mounted";
  EXPECT_EQ(0, run.status) << run.err;
}

// After the scan, keys holding a NUL byte (the converter's keys of attached records) behave as a
// table of their own, whatever the index is: in memory or spilled, they never meet what the scan
// stored (one identifier here holds a NUL), never make the table spill, and never write the
// file; the iteration visits them after the rest. 100,000 of them at once, as a record with as
// many links of another type holds, take no time.
struct ApartCase {
  const char* name;
  int identifiers;
  bool spills;
};
void PrintTo(const ApartCase& c, std::ostream* out) { *out << c.name; }
class ScanApart : public Scan, public testing::WithParamInterface<ApartCase> {};
TEST_P(ScanApart, KeysOfAttachedRecordsAreATableOfTheirOwnThatWritesNothing) {
  using namespace std::string_literals;
  const std::string held = "ab\0cdefg"s;  // an identifier holding a NUL, of the keys' length
  std::string input = "0 HEAD\n0 @" + held + "@ NOTE\n";
  for (int i = 1; i <= GetParam().identifiers; ++i) {
    input += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given /Surname/\n";
  }
  input += "0 TRLR\n";
  dir_->write("family.ged", input);
  ASSERT_EQ(&index_, build());
  ASSERT_EQ(GetParam().spills, index_.fileHandle != 0);
  const uint32_t scanned = index_.count;
  const int64_t length = index_.fileHandle != 0 ? file_length(index_.fileHandle) : 0;
  platform_fail_none();  // counts from here

  auto key_of = [&](uint64_t n) {
    if (n == 0) return held;
    std::string k(8, '\0');
    std::memcpy(k.data(), &n, 6);  // the two high bytes stay 0, as in an address
    return k;
  };
  auto lookup = [&](const std::string& key) {
    char value[16];
    uint16_t valueLength = 0;
    int16_t status = 0;
    gedhash_lookup(&index_, key.data(), 8, value, sizeof value, &valueLength, &status);
    return status == 1 ? std::string(value, valueLength) : "<missing>";
  };
  std::map<std::string, std::string> model;
  uint64_t random = 12345;
  for (int op = 0; op < 30000; ++op) {
    random = random * 6364136223846793005u + 1442695040888963407u;
    const std::string key = key_of((random >> 33) % 300);
    const std::string value = std::to_string(random >> 50);
    switch ((random >> 20) % 3) {
      case 0:
        ASSERT_EQ(model.count(key) != 0 ? 2 : 1,
                  gedhash_insert(&index_, key.data(), 8, value.data(),
                                 static_cast<int32_t>(value.size())));
        model[key] = value;
        break;
      case 1:
        ASSERT_EQ(model.count(key) != 0 ? model[key] : "<missing>", lookup(key));
        break;
      case 2:
        ASSERT_EQ(static_cast<int>(model.erase(key)), gedhash_delete(&index_, key.data(), 8));
        break;
    }
  }
  ASSERT_EQ(scanned + model.size(), index_.count);
  // The iteration ends with exactly the entries kept apart.
  std::vector<std::string> keys;
  char key[32];
  uint16_t keyLength = 0;
  gedhash_rewind(&index_);
  while (gedhash_next(&index_, key, sizeof key, &keyLength, nullptr, 0, nullptr)) {
    keys.emplace_back(key, keyLength);
  }
  ASSERT_EQ(scanned + model.size(), keys.size());
  std::map<std::string, std::string> last;
  for (size_t i = scanned; i < keys.size(); ++i) last[keys[i]] = model[keys[i]];
  EXPECT_EQ(model, last);

  for (uint64_t n = 1000; n < 101000; ++n) {
    ASSERT_EQ(1, gedhash_insert(&index_, key_of(n).data(), 8, "pool", 4));
  }
  for (uint64_t n = 101000; n-- > 1000;) {
    ASSERT_EQ("pool", lookup(key_of(n)));
    ASSERT_EQ(1, gedhash_delete(&index_, key_of(n).data(), 8));
  }
  EXPECT_EQ(GetParam().spills, index_.fileHandle != 0);
  for (PlatformOp op : {PlatformOp::FileOpen, PlatformOp::FileWrite, PlatformOp::Resize}) {
    EXPECT_EQ(0, platform_op_count(op)) << static_cast<int>(op);
  }
  if (index_.fileHandle != 0) {
    EXPECT_EQ(length, file_length(index_.fileHandle));
  }
  char value[8];
  uint16_t valueLength = 0;
  int16_t status = 0;
  gedhash_lookup(&index_, "I7", 2, value, sizeof value, &valueLength, &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(reported().empty());
}
INSTANTIATE_TEST_SUITE_P(Index, ScanApart, testing::Values(
    ApartCase{"inMemory", 20, false}, ApartCase{"spilled", 3000, true}),
  [](const auto& info) { return std::string(info.param.name); });

// Every line that the scan indexes in a real file is found where the index says, and every
// identifier of a level-0 record is there.
TEST_F(Scan, RealFilesIndexEveryRecordAtItsPosition) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus";
  for (const char* name : {"royal92.ged", "kennedy.ged", "pres2020.ged",
                           "queen.ged", "shakespeare.ged", "555SAMPLE.GED", "utf8_bom.ged"}) {
    SCOPED_TRACE(name);
    const std::string input = read_file(corpus_path(name));
    dir_->write("input.ged", input);
    clear_reported();
    ASSERT_EQ(&index_, build("input.ged"));
    EXPECT_TRUE(reported().empty());
    std::map<std::string, Where> all = entries();
    EXPECT_EQ(all.size(), index_.count);
    for (const auto& [key, where] : all) {
      ASSERT_LT(where.position, input.size());
      size_t at = where.position;
      ASSERT_TRUE(input[at] >= '0' && input[at] <= '9');
      for (; at < input.size() && input[at] != '@'; ++at) {
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(input[at])) || input[at] == ' ') << at;
      }
      EXPECT_EQ("@" + key + "@", input.substr(at, key.size() + 2));
    }
    size_t records = 0;
    for (size_t at = input.find("\n0 @"); at != std::string::npos; at = input.find("\n0 @", at + 1)) {
      ++records;
    }
    EXPECT_GE(all.size(), records);
    gedhash_destroy(&index_);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gedcom/gedcom_reader.h"
#include "platform/fault.h"
#include "tests/support/library_test.h"
#include "xrefindex/gedhash.h"
#include "xrefindex/position_table.h"

namespace {

const std::string kFamily =
    "0 HEAD\n1 CHAR ASCII\n"
    "0 @I1@ INDI\n1 NAME Ann /Lee/\n1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Bob /Lee/\n1 FAMS @F1@\n"
    "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I1@\n"
    "0 TRLR\n";

// An index built over a small family in a fresh directory.
class Fetch : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    dir_ = std::make_unique<ScratchDir>("fetch");
  }
  void TearDown() override {
    gedhash_destroy(&index_);
    dir_.reset();
    LibraryTest::TearDown();
  }
  XrefIndex* build(const std::string& name = "family.ged") {
    return gedhash_build(&index_, name.c_str(), nullptr, 201, 20000);
  }
  std::string fetched(const char* xref) { return tree_text(gedhash_fetch(&index_, xref)); }
  std::unique_ptr<ScratchDir> dir_;
  XrefIndex index_;
};

TEST_F(Fetch, TheIdentifierMayComeWithOrWithoutItsAtSigns) {
  dir_->write("family.ged", kFamily);
  ASSERT_EQ(&index_, build());
  const int64_t position = static_cast<int64_t>(kFamily.find("0 @F1@"));
  for (const char* text : {"@F1@", "F1@", "@F1", "F1", "@F1@ extra"}) {
    EXPECT_EQ(position, gedhash_locate(&index_, text)) << text;
  }
  for (const char* text : {"@F2@", "@@", "@", "", "f1", "@F1 @"}) {
    EXPECT_EQ(-1, gedhash_locate(&index_, text)) << text;
  }
  EXPECT_EQ(-1, gedhash_locate(nullptr, "@F1@"));
  EXPECT_EQ(-1, gedhash_locate(&index_, nullptr));
}

TEST_F(Fetch, ReadsTheRecordUpToTheNextLevelZeroLine) {
  dir_->write("family.ged", kFamily);
  ASSERT_EQ(&index_, build());
  MemPool* current = mempool_current();
  EXPECT_EQ("@F1@ FAM(HUSB @I2@|WIFE @I1@)", fetched("@F1@"));
  EXPECT_EQ(current, mempool_current());
  EXPECT_EQ("@I1@ INDI(NAME Ann /Lee/|FAMS @F1@)", fetched("@I1@"));
  EXPECT_EQ("@I1@ INDI(NAME Ann /Lee/|FAMS @F1@)", fetched("I1"));
  EXPECT_EQ("@I2@ INDI(NAME Bob /Lee/|FAMS @F1@)", fetched("@I2@"));
  EXPECT_TRUE(reported().empty());
}

TEST_F(Fetch, FetchingTheSameRecordAgainGivesAnEqualTree) {
  dir_->write("family.ged", kFamily);
  ASSERT_EQ(&index_, build());
  const std::string first = fetched("@I1@");
  EXPECT_EQ("@F1@ FAM(HUSB @I2@|WIFE @I1@)", fetched("@F1@"));
  EXPECT_EQ(first, fetched("@I1@"));
  EXPECT_EQ("@I1@ INDI(NAME Ann /Lee/|FAMS @F1@)", first);
}

TEST_F(Fetch, WhatIsNotThereIsNoneAndANodeSaysWhichWith413) {
  dir_->write("family.ged", kFamily);
  ASSERT_EQ(&index_, build());
  EXPECT_EQ(nullptr, gedhash_fetch(&index_, "@F9@"));
  EXPECT_EQ(nullptr, gedhash_fetch(&index_, ""));
  EXPECT_EQ(nullptr, gedhash_fetch(&index_, nullptr));
  EXPECT_EQ(nullptr, gedhash_fetch(nullptr, "@F1@"));
  EXPECT_TRUE(reported().empty());
  char text[] = "FAMC @F9@";
  GedNode* node = gednode_create(text, nullptr, nullptr);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(nullptr, gedhash_fetch_node(&index_, node));
  EXPECT_EQ(std::vector<int>{413}, reported());
  char found[] = "FAMC @F1@";
  EXPECT_EQ("@F1@ FAM(HUSB @I2@|WIFE @I1@)",
            tree_text(gedhash_fetch_node(&index_, gednode_create(found, nullptr, nullptr))));
  EXPECT_EQ(nullptr, gedhash_fetch_node(&index_, nullptr));
  EXPECT_EQ((std::vector<int>{413, 413}), reported());
}

TEST_F(Fetch, AFetchWhoseSeekFailedLeavesTheNextFetchUnharmed) {
  dir_->write("family.ged", kFamily);
  ASSERT_EQ(&index_, build());
  platform_fail_nth(PlatformOp::Seek, 1);
  EXPECT_EQ(nullptr, gedhash_fetch(&index_, "@F1@"));
  platform_fail_none();
  EXPECT_EQ("@F1@ FAM(HUSB @I2@|WIFE @I1@)", fetched("@F1@"));
  EXPECT_TRUE(reported().empty());
}

// Identifiers without a number, enough of them for the index to keep their records' positions
// in memory: a fetch that may move the input finds each record where the file's own lookup
// does, also for the lines the table cannot confirm (a later duplicate, a two-digit level, two
// blanks, identifiers of the length the scan keeps and longer, ones that are absent), and
// after the file changes.
TEST_F(Fetch, KeptPositionsOfIdentifiersWithoutANumberAreTheFilesAnswers) {
  std::string input = "0 HEAD\n";
  std::vector<std::string> keys;
  auto line = [&](const std::string& prefix, const std::string& key, const std::string& rest) {
    input += prefix + key + rest;
    keys.push_back(key);
  };
  for (int i = 0; i < 20000; ++i) {
    std::string key = "X";
    for (int n = i; n > 0; n /= 26) key += static_cast<char>('A' + n % 26);
    line("0 @", key, "@ INDI\n1 NAME A /B/\n");
  }
  line("0 @", "TWICE", "@ INDI\n");
  line("10 @", "LEVELTEN", "@ NOTE\n");
  line("0  @", "TWOBLANKS", "@ INDI\n");
  line("0 @", "TWELVELETTER", "@ INDI\n");
  line("0 @", "FOURTEENLETTER", "@ INDI\n");
  line("0 @", "TWICE", "@ INDI\n1 NAME Later /One/\n");
  input += "0 TRLR\n";
  for (const char* absent : {"FOURTEENLETT", "NOSUCHKEY", "XAB1", "TWIC"}) keys.push_back(absent);
  dir_->write("family.ged", input);
  ASSERT_EQ(&index_, build());
  ASSERT_NE(nullptr, index_.positions);
  auto expect_file_answers = [&](const char* when) {
    for (const std::string& key : keys) {
      const int64_t file = gedhash_locate(&index_, key.c_str());
      ASSERT_EQ(file, gedhash_locate(&index_, key.c_str(), true)) << key << " " << when;
    }
  };
  expect_file_answers("from the table");
  EXPECT_EQ(static_cast<int64_t>(input.rfind("0 @TWICE@")), gedhash_locate(&index_, "TWICE", true));
  EXPECT_EQ("@TWICE@ INDI(NAME Later /One/)", fetched("@TWICE@"));
  EXPECT_EQ(-1, gedhash_locate(&index_, "FOURTEENLETTER", true));
  ASSERT_EQ(1, gedhash_insert(&index_, "NEWKEY", 6, "\1\0\0\0\377\377", 6));
  EXPECT_EQ(nullptr, index_.positions);
  expect_file_answers("after an insert");
}

// After the scan, fetches read through one stream over every volume up to the trailer's, opened
// by the first fetch: records come from the volume they were indexed in, at that volume's start
// in the stream plus their position, and no fetch that changes volume opens a file again.
TEST_F(Fetch, RecordsOfEveryVolumeComeThroughOneStreamOpenedOnce) {
  // The first volume is named in lower case: it is reopened by that name, not as FAMILY.GED.
  dir_->write("family.ged", "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n");  // 36 bytes
  dir_->write("family.G00", "0 @I2@ INDI\n1 NAME Bob /Lee/\n");          // 29 bytes
  dir_->write("family.G01", "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I1@\n0 TRLR\n");
  ASSERT_EQ(&index_, build());
  platform_fail_none();
  EXPECT_EQ("@I2@ INDI(NAME Bob /Lee/)", fetched("@I2@"));
  EXPECT_EQ(3, platform_op_count(PlatformOp::Open));  // the three files, once
  EXPECT_EQ("family.ged", index_.inputPath);
  EXPECT_EQ(-1, index_.volume);
  for (const char* xref : {"@I1@", "@F1@", "@I2@", "@F1@", "@I1@"}) {
    EXPECT_NE("", fetched(xref)) << xref;
  }
  EXPECT_EQ("@F1@ FAM(HUSB @I2@|WIFE @I1@)", fetched("@F1@"));
  EXPECT_EQ("@I1@ INDI(NAME Ann /Lee/)", fetched("@I1@"));
  EXPECT_EQ(3, platform_op_count(PlatformOp::Open));
  EXPECT_EQ(7, gedhash_locate(&index_, "@I1@"));
  EXPECT_EQ(36, gedhash_locate(&index_, "@I2@"));
  EXPECT_EQ(36 + 29, gedhash_locate(&index_, "@F1@"));
  EXPECT_TRUE(reported().empty());
}

// A record that runs across a seam, even inside a line, is read whole.
TEST_F(Fetch, ARecordThatRunsIntoTheNextVolumeIsReadWhole) {
  dir_->write("family.ged", "0 HEAD\n0 @F1@ FAM\n1 HUSB @I2@\n1 WI");
  dir_->write("family.G00", "FE @I1@\n0 @F2@ FAM\n1 HUSB @I1@\n");
  dir_->write("family.G01", "1 WIFE @I2@\n0 TRLR\n");
  ASSERT_EQ(&index_, build());
  EXPECT_EQ("@F1@ FAM(HUSB @I2@|WIFE @I1@)", fetched("@F1@"));
  EXPECT_EQ("@F2@ FAM(HUSB @I1@|WIFE @I2@)", fetched("@F2@"));
  EXPECT_EQ("@F1@ FAM(HUSB @I2@|WIFE @I1@)", fetched("@F1@"));
  EXPECT_TRUE(reported().empty());
}

// A volume gone since the scan leaves the stream over the volumes unmade: each fetch tries to
// make it again, and finds its record once the volume is back.
TEST_F(Fetch, AVolumeGoneSinceTheScanIsNotFound) {
  dir_->write("family.ged", "0 @I1@ INDI\n");
  dir_->write("family.G00", "0 @I2@ INDI\n0 TRLR\n");
  ASSERT_EQ(&index_, build());
  std::remove("family.ged");
  EXPECT_EQ(-1, gedhash_locate(&index_, "@I2@"));
  EXPECT_EQ((std::vector<int>{410, 412, 410, 412, 410, 412}), reported());
  EXPECT_EQ(nullptr, index_.input);
  dir_->write("family.ged", "0 @I1@ INDI\n");
  EXPECT_EQ(12, gedhash_locate(&index_, "@I2@"));
  EXPECT_EQ("@I2@ INDI", fetched("@I2@"));
}

TEST_F(Fetch, RecordsOfASpilledIndexAndRecordsBeyondTheFirstBuffer) {
  std::string input = "0 HEAD\n";
  for (int i = 1; i <= 2000; ++i) {
    input += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME N" + std::to_string(i) + " /Lee/\n";
  }
  input += "0 @BIG@ NOTE\n";
  for (int i = 0; i < 700; ++i) input += "1 CONT " + std::string(40, 'x') + "\n";  // 33 KB
  input += "0 TRLR\n";
  dir_->write("family.ged", input);
  ASSERT_EQ(&index_, build());
  ASSERT_NE(0, index_.fileHandle);
  for (int i = 1; i <= 2000; i += 37) {
    const std::string id = "@I" + std::to_string(i) + "@";
    EXPECT_EQ(id + " INDI(NAME N" + std::to_string(i) + " /Lee/)", fetched(id.c_str()));
  }
  GedNode* big = gedhash_fetch(&index_, "@BIG@");
  ASSERT_NE(nullptr, big);
  int lines = 0;
  for (GedNode* c = big->firstChild; c != nullptr; c = c->nextSibling) ++lines;
  EXPECT_EQ(700, lines);
  EXPECT_TRUE(reported().empty());
}

// Every record indexed in a real file reads back as a record that starts with its identifier.
TEST_F(Fetch, EveryRecordOfARealFileReadsBack) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus";
  for (const char* name : {"royal92.ged", "queen.ged", "kennedy.ged"}) {
    SCOPED_TRACE(name);
    dir_->write("input.ged", read_file(corpus_path(name)));
    ASSERT_EQ(&index_, build("input.ged"));
    std::vector<std::string> keys;
    char key[16];
    char value[8];
    uint16_t keyLength = 0;
    uint16_t valueLength = 0;
    gedhash_rewind(&index_);
    while (gedhash_next(&index_, key, sizeof key, &keyLength, value, sizeof value, &valueLength)) {
      keys.emplace_back(key, keyLength);
    }
    ASSERT_EQ(index_.count, keys.size());
    for (const std::string& k : keys) {
      const std::string id = "@" + k + "@";
      GedNode* record = gedhash_fetch(&index_, id.c_str());
      ASSERT_NE(nullptr, record) << k;
      EXPECT_EQ(0, std::string(record->text).rfind(id, 0)) << record->text;
    }
    gedhash_destroy(&index_);
  }
}

}  // namespace

namespace {

// Positions past 4 GiB: an index without a file name stores bits 32 to 47 after the volume,
// a named file keeps its 6 bytes and refuses a position that does not fit them.
struct ValueCase {
  const char* name;
  int64_t position;
  bool wide;
  int length;  // 0: refused
};
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }
class PositionValue : public testing::TestWithParam<ValueCase> {};
TEST_P(PositionValue, RoundTripsWhereItFits) {
  const ValueCase& c = GetParam();
  unsigned char value[8] = {};
  ASSERT_EQ(c.length, gedhash_position_value(c.position, -2, c.wide, value));
  if (c.length == 0) return;
  EXPECT_EQ(0xFE, value[4]);  // the volume stays at bytes 4-5, where a 6-byte reader finds it
  EXPECT_EQ(0xFF, value[5]);
  int64_t position = -1;
  int16_t volume = 0;
  ASSERT_TRUE(gedhash_value_position(value, static_cast<uint16_t>(c.length), &position, &volume));
  EXPECT_EQ(c.position, position);
  EXPECT_EQ(-2, volume);
}
INSTANTIATE_TEST_SUITE_P(Positions, PositionValue, testing::Values(
    ValueCase{"zero", 0, false, 6},
    ValueCase{"last32BitNamed", 0xFFFFFFFFll, false, 6},
    ValueCase{"past4GiBNamed", 0x100000000ll, false, 0},
    ValueCase{"past4GiBOwn", 0x100000000ll, true, 8},
    ValueCase{"last48BitOwn", 0xFFFFFFFFFFFFll, true, 8},
    ValueCase{"past48BitOwn", 0x1000000000000ll, true, 0},
    ValueCase{"negative", -1, true, 0}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(PositionValue, OtherLengthsAreNoPosition) {
  const unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int64_t position = 0;
  int16_t volume = 0;
  for (uint16_t length : {0, 4, 5, 7, 9}) {
    EXPECT_FALSE(gedhash_value_position(value, length, &position, &volume)) << length;
  }
}

// A sparse input whose family lies past 4 GiB: the record is found and read whole there, with
// the value the scan stores for it in the program's own index.
TEST_F(Fetch, ReadsARecordPast4GiB) {
  // The note ends Ann's record before the hole, which a read would otherwise go through.
  const std::string head = "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Lee/\n1 FAMS @F1@\n0 @N1@ NOTE\n";
  const int64_t far = (int64_t{1} << 32) + 1000;
  dir_->write("big.ged", head);
  {
    std::FILE* f = std::fopen("big.ged", "r+b");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, ::fseeko(f, far, SEEK_SET));
    std::fputs("0 @F1@ FAM\n1 WIFE @I1@\n0 TRLR\n", f);
    ASSERT_EQ(0, std::fclose(f));
  }
  gedhash_open(&index_, nullptr, 201, 20000);
  ASSERT_NE(nullptr, gedhash_open_input(&index_, "big.ged", "rb"));
  unsigned char value[8];
  ASSERT_EQ(8, gedhash_position_value(far, -1, true, value));
  ASSERT_EQ(1, gedhash_insert(&index_, "F1", 2, reinterpret_cast<const char*>(value), 8));
  ASSERT_EQ(6, gedhash_position_value(7, -1, true, value));
  ASSERT_EQ(1, gedhash_insert(&index_, "I1", 2, reinterpret_cast<const char*>(value), 6));
  EXPECT_EQ(far, gedhash_locate(&index_, "@F1@"));
  EXPECT_EQ("@F1@ FAM(WIFE @I1@)", fetched("@F1@"));
  EXPECT_EQ("@I1@ INDI(NAME Ann /Lee/|FAMS @F1@)", fetched("@I1@"));
  EXPECT_TRUE(reported().empty());
}

}  // namespace

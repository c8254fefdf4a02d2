#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/file_handle.h"
#include "tests/support/library_test.h"
#include "xrefindex/gedhash.h"
#include "xrefindex/gedhash_file.h"

namespace {

constexpr int kPage = 617;
constexpr int kHome = 305;

uint32_t get32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
uint16_t get16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// An 8-byte slot header.
std::string header(uint16_t keyLength, uint16_t valueLength, uint16_t capacity) {
  return le16(keyLength) + le16(valueLength) + le16(capacity) + le16(0);
}

// A named index file in a fresh directory; every test can reopen it and look at its bytes.
class IndexFile : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    dir_ = std::make_unique<ScratchDir>("file");
  }
  void TearDown() override {
    gedhash_destroy(&index_);
    dir_.reset();
    LibraryTest::TearDown();
  }
  void open(uint32_t tableSize) { gedhash_open(&index_, "idx", tableSize, 20000); }
  void reopen() {
    gedhash_close(&index_);
    gedhash_open(&index_, "idx", 1, 20000);
  }
  std::string bytes() const { return dir_->read("idx"); }
  std::string page(int64_t position) const { return bytes().substr(position, kPage); }
  std::string home(uint32_t bucket) const { return page(kHome + int64_t{bucket} * kPage); }
  // Overwrites bytes of the closed file.
  void patch(int64_t at, const std::string& with) const {
    std::fstream f(dir_->path() + "/idx", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(with.data(), static_cast<std::streamsize>(with.size()));
  }
  int insert(const std::string& key, const std::string& value) {
    return gedhash_insert(&index_, key.data(), static_cast<int32_t>(key.size()), value.data(),
                          static_cast<int32_t>(value.size()));
  }
  int remove(const std::string& key) {
    return gedhash_delete(&index_, key.data(), static_cast<int32_t>(key.size()));
  }
  std::string lookup(const std::string& key) {
    char buffer[700];
    uint16_t length = 99;
    int16_t status = 0;
    char* got = gedhash_lookup(&index_, key.data(), static_cast<int32_t>(key.size()), buffer,
                               sizeof buffer, &length, &status);
    if (status == 1) return std::string(buffer, length);
    EXPECT_EQ(buffer, got);  // a miss in the file hands back the emptied buffer
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(0, length);
    return "<missing>";
  }
  std::unique_ptr<ScratchDir> dir_;
  XrefIndex index_;
};

TEST_F(IndexFile, ANewFileIsSignatureStateAndZeroedHomePages) {
  open(400);
  EXPECT_EQ(397u, index_.tableSize);
  EXPECT_EQ(0, index_.isTemporary);
  const std::string b = bytes();
  ASSERT_EQ(245254u, b.size());
  EXPECT_EQ("GED_HASH_TAB 1\n", b.substr(0, 15));
  EXPECT_EQ(397u, get32(b, 15 + 0));
  EXPECT_EQ(20000u, get32(b, 15 + 24));
  EXPECT_EQ(std::string("idx\0", 4), b.substr(15 + 32, 4));
  EXPECT_EQ(0, get16(b, 15 + 152));
  EXPECT_EQ(0xFFFF, get16(b, 15 + 284));  // volume -1
  EXPECT_EQ(0u, get32(b, 15 + 286));
  for (uint32_t at : {4u, 8u, 16u, 280u}) EXPECT_EQ(0u, get32(b, 15 + at)) << at;  // addresses
  EXPECT_EQ(std::string(397 * kPage, '\0'), b.substr(kHome));
}

TEST_F(IndexFile, AnEntryIsASlotFollowedByAnEndMarker) {
  open(1);
  EXPECT_EQ(1, insert("I1234", "posvol"));
  const std::string p = home(0);
  EXPECT_EQ(header(5, 6, 11) + "I1234posvol", p.substr(0, 19));
  EXPECT_EQ(std::string(8, '\0'), p.substr(19, 8));
  EXPECT_EQ("posvol", lookup("I1234"));
  EXPECT_EQ("<missing>", lookup("I123"));
}

// Keys of one length in one chain that differ in a single byte, first, inside or last, are
// told apart by every operation.
TEST_F(IndexFile, KeysOfOneLengthDifferingInOneByteAreDifferentKeys) {
  open(1);
  const char* keys[] = {"I1234", "F1234", "I1934", "I1235"};
  for (const char* key : keys) EXPECT_EQ(1, insert(key, std::string("v") + key));
  for (const char* key : keys) EXPECT_EQ(std::string("v") + key, lookup(key));
  EXPECT_EQ("<missing>", lookup("F1235"));
  EXPECT_EQ(1, remove("I1934"));
  EXPECT_EQ("<missing>", lookup("I1934"));
  EXPECT_EQ(2, insert("F1234", "w"));
  EXPECT_EQ("w", lookup("F1234"));
  EXPECT_EQ("vI1234", lookup("I1234"));
  EXPECT_EQ("vI1235", lookup("I1235"));
}

TEST_F(IndexFile, AnEntryMustFitAPageWithItsEndMarker) {
  open(1);
  EXPECT_EQ(0, insert("k", std::string(601, 'v')));  // 8 + 602 + an end marker: too long
  EXPECT_EQ(0, insert("k", std::string(700, 'v')));
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(1, insert("k", std::string(600, 'v')));
  EXPECT_EQ(std::string(600, 'v'), lookup("k"));
  EXPECT_EQ(1, insert("j", "next page"));
  EXPECT_EQ("next page", lookup("j"));
  EXPECT_EQ(2u, index_.count);  // the refused ones are not counted
}

// Ten slots of 59 bytes put the end marker at 590: an entry of need 3 still goes there
// (590 + 3 + 23 < 617), one of need 4 gets a new page appended to the chain.
struct EndCase { const char* name; std::string key; bool appends; };
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
class IndexFileEnd : public IndexFile, public testing::WithParamInterface<EndCase> {};
TEST_P(IndexFileEnd, AnEndMarkerNearThePageEndAppendsAPage) {
  open(1);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(1, insert("k0" + std::to_string(i), std::string(48, 'x')));
  const size_t before = bytes().size();
  ASSERT_EQ(std::string(8, '\0'), home(0).substr(590, 8));
  const std::string& key = GetParam().key;
  EXPECT_EQ(1, insert(key, "v"));
  const std::string p = home(0);
  if (GetParam().appends) {
    ASSERT_EQ(before + kPage, bytes().size());
    EXPECT_EQ(header(0, 2, 0).substr(0, 4) + le32(static_cast<uint32_t>(before)), p.substr(590, 8));
    EXPECT_EQ(header(3, 1, 4) + key + "v" + std::string(8, '\0'), page(before).substr(0, 20));
  } else {
    EXPECT_EQ(before, bytes().size());
    EXPECT_EQ(header(2, 1, 3) + key + "v" + std::string(8, '\0'), p.substr(590, 19));
  }
  EXPECT_EQ("v", lookup(key));
  EXPECT_EQ(std::string(48, 'x'), lookup("k09"));
}
INSTANTIATE_TEST_SUITE_P(Needs, IndexFileEnd, testing::Values(
    EndCase{"need3", "ab", false},
    EndCase{"need4", "abc", true}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexFile, AFreedSlotIsReusedAndTheFileDoesNotGrow) {
  open(1);
  ASSERT_EQ(1, insert("I1", "posvol"));
  ASSERT_EQ(1, insert("I2", "posvol"));
  EXPECT_EQ(1, remove("I1"));
  EXPECT_EQ(header(0, 1, 8), home(0).substr(0, 8));  // free, its capacity kept
  EXPECT_EQ(0, remove("I1"));
  const size_t before = bytes().size();
  EXPECT_EQ(1, insert("I3", "v"));
  EXPECT_EQ(before, bytes().size());
  EXPECT_EQ(header(2, 1, 8) + "I3v", home(0).substr(0, 11));
  EXPECT_EQ(header(2, 6, 8), home(0).substr(16, 8));  // I2 where it was
  EXPECT_EQ("v", lookup("I3"));
  EXPECT_EQ("<missing>", lookup("I1"));
  EXPECT_EQ(2u, index_.count);
}

// A value that outgrows its slot frees the slot and takes the smallest fitting free slot before
// it, else the first fitting one after it, else the chain's end.
struct MoveCase {
  const char* name;
  std::vector<std::string> freed;  // deleted before the replacement
  int expectedPlace;               // where the replaced entry lands in the home page
};
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }
class IndexFileMove : public IndexFile, public testing::WithParamInterface<MoveCase> {};
TEST_P(IndexFileMove, ALongerValueTakesTheRightFreeSlot) {
  open(1);
  // Slots: A cap 21 at 0, B cap 13 at 29, C cap 16 at 50, G cap 16 at 74, X cap 5 at 98,
  // D cap 31 at 111, E cap 17 at 150, end marker at 175.
  const std::pair<std::string, std::string> entries[] = {
      {"A", std::string(20, 'a')}, {"B", std::string(12, 'b')}, {"C", std::string(15, 'c')},
      {"G", std::string(15, 'g')}, {"X", "xxxx"}, {"D", std::string(30, 'd')},
      {"E", std::string(16, 'e')}};
  for (const auto& [k, v] : entries) ASSERT_EQ(1, insert(k, v));
  for (const std::string& k : GetParam().freed) ASSERT_EQ(1, remove(k));
  const std::string value(14, 'N');  // need 15
  EXPECT_EQ(2, insert("X", value));
  const std::string p = home(0);
  EXPECT_EQ(header(0, 1, 5), p.substr(98, 8));  // the old slot is free
  EXPECT_EQ(le16(1) + le16(14), p.substr(GetParam().expectedPlace, 4));
  EXPECT_EQ("X" + value, p.substr(GetParam().expectedPlace + 8, 15));
  EXPECT_EQ(value, lookup("X"));
  EXPECT_EQ(7u - GetParam().freed.size(), index_.count);
}
INSTANTIATE_TEST_SUITE_P(Slots, IndexFileMove, testing::Values(
    MoveCase{"smallestFittingBefore", {"A", "B", "C"}, 50},  // B is too small, C beats A
    MoveCase{"firstOfEqualCapacity", {"G", "C"}, 50},
    MoveCase{"beforeBeatsASmallerAfter", {"A", "E"}, 0},
    MoveCase{"firstFittingAfter", {"B", "D", "E"}, 111},     // D comes first, though E is smaller
    MoveCase{"chainEnd", {"B"}, 175}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexFile, ReopeningByNameRestoresTheTable) {
  open(7);
  index_.inputPath = "family.ged";
  index_.recordEstimate = 12;  // set before the entries: it chooses their buckets
  index_.volume = 3;
  for (int i = 0; i < 30; ++i) ASSERT_EQ(1, insert("K" + std::to_string(i), "v" + std::to_string(i)));
  EXPECT_EQ(0, gedhash_close(&index_));
  ASSERT_TRUE(dir_->exists("idx"));
  gedhash_open(&index_, "idx", 101, 20000);
  EXPECT_EQ(7u, index_.tableSize);  // the stored size wins
  EXPECT_EQ(30u, index_.count);
  EXPECT_EQ("family.ged", index_.inputPath);
  EXPECT_EQ(12u, index_.recordEstimate);
  EXPECT_EQ(3, index_.volume);
  for (int i = 0; i < 30; ++i) EXPECT_EQ("v" + std::to_string(i), lookup("K" + std::to_string(i)));
  EXPECT_EQ(1, gedhash_destroy(&index_));
  EXPECT_FALSE(dir_->exists("idx"));
}

TEST_F(IndexFile, AnInputPathLongerThanItsFieldIsKeptWholeInMemory) {
  open(3);
  const std::string longPath = std::string(200, 'd') + "/family.ged";
  index_.inputPath = longPath;
  EXPECT_EQ(0, gedhash_close(&index_));
  const std::string b = bytes();
  EXPECT_EQ(std::string(119, 'd') + '\0', b.substr(15 + 156, 120));
  EXPECT_EQ(longPath, index_.inputPath);
}

struct ForeignCase { const char* name; std::string content; };
void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }
class IndexFileForeign : public IndexFile, public testing::WithParamInterface<ForeignCase> {};
TEST_P(IndexFileForeign, IsMadeAfreshAsAnEmptyIndex) {
  dir_->write("idx", GetParam().content);
  open(5);
  EXPECT_NE(0, index_.fileHandle);
  EXPECT_EQ(5u, index_.tableSize);
  EXPECT_EQ(0u, index_.count);
  const std::string b = bytes();
  ASSERT_EQ(305u + 5 * kPage, b.size());
  EXPECT_EQ("GED_HASH_TAB 1\n", b.substr(0, 15));
  EXPECT_EQ(std::string(5 * kPage, '\0'), b.substr(kHome));
  EXPECT_EQ("<missing>", lookup("I1"));
  EXPECT_EQ(1, insert("I1", "v"));
  EXPECT_EQ("v", lookup("I1"));
  EXPECT_TRUE(reported().empty());
}
INSTANTIATE_TEST_SUITE_P(Files, IndexFileForeign, testing::Values(
    ForeignCase{"empty", ""},
    ForeignCase{"short", "GED_HASH_TAB 1\n" + std::string(100, '\0')},
    ForeignCase{"otherData", std::string(5000, 'x')}),
  [](const auto& info) { return std::string(info.param.name); });

// A file with the signature whose saved state cannot be an index (no buckets, or home pages
// beyond its end: a file cut short) is damage, not a file to be made afresh: the open reports
// 403, keeps every byte, and the index refuses its operations.
class IndexFileDamagedState : public IndexFile, public testing::WithParamInterface<ForeignCase> {};
TEST_P(IndexFileDamagedState, IsRefusedAndKept) {
  dir_->write("idx", GetParam().content);
  open(5);
  EXPECT_EQ(std::vector<int>{403}, reported());
  EXPECT_EQ(0, index_.fileHandle);
  EXPECT_EQ(0, insert("I1", "v"));
  int16_t status = 0;
  char buffer[8];
  gedhash_lookup(&index_, "I1", 2, buffer, sizeof buffer, nullptr, &status);
  EXPECT_EQ(-2, status);
  EXPECT_EQ(GetParam().content, bytes());
}
INSTANTIATE_TEST_SUITE_P(Files, IndexFileDamagedState, testing::Values(
    ForeignCase{"tableSizeZero", "GED_HASH_TAB 1\n" + std::string(290 + 5 * kPage, '\0')},
    ForeignCase{"homePagesOutsideTheFile",
                "GED_HASH_TAB 1\n" + le32(1000000) + std::string(286 + 5 * kPage, '\0')},
    ForeignCase{"cutInItsHomePages",
                "GED_HASH_TAB 1\n" + le32(5) + std::string(286 + 4 * kPage, '\0')}),
  [](const auto& info) { return std::string(info.param.name); });

// A saved index of 1 bucket: "I1" in the first slot of the home page, J0 to J34 after it, and
// a continuation at 601 to one overflow page holding J35 to J39. Each case damages one thing;
// every operation that walks there fails with 403.
constexpr int kContinuationAt = 601;
struct DamageCase { const char* name; int64_t at; std::string bytes; };
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }
class IndexFileDamage : public IndexFile, public testing::WithParamInterface<DamageCase> {};
TEST_P(IndexFileDamage, IsReportedAndNothingSucceeds) {
  open(1);
  ASSERT_EQ(1, insert("I1", "posvol"));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(1, insert("J" + std::to_string(i), "posvol"));
  ASSERT_EQ(static_cast<size_t>(kHome + 2 * kPage), bytes().size());  // home and one overflow
  ASSERT_EQ(le16(0) + le16(2), home(0).substr(kContinuationAt, 4));
  gedhash_close(&index_);
  patch(GetParam().at, GetParam().bytes);
  gedhash_open(&index_, "idx", 1, 20000);
  ASSERT_NE(0, index_.fileHandle);
  clear_reported();
  EXPECT_EQ("<missing>", lookup("J39"));
  EXPECT_EQ(0, insert("new", "v"));
  EXPECT_EQ(0, remove("J39"));
  EXPECT_EQ(0, insert("J39", "longer value"));
  EXPECT_EQ(std::vector<int>(4, 403), reported());
  char key[8];
  char value[8];
  uint16_t keyLength = 0;
  uint16_t valueLength = 0;
  gedhash_rewind(&index_);
  int visited = 0;
  while (gedhash_next(&index_, key, sizeof key, &keyLength, value, sizeof value, &valueLength)) {
    ASSERT_LT(++visited, 100);
  }
}
INSTANTIATE_TEST_SUITE_P(Pages, IndexFileDamage, testing::Values(
    DamageCase{"capacityPastThePage", kHome + 4, le16(700)},
    DamageCase{"keyAndValueBeyondTheCapacity", kHome + 2, le16(20)},
    DamageCase{"markerOfValueLength3", kHome + 0, le16(0) + le16(3)},
    DamageCase{"slotsRunOffThePage", kHome + 4, le16(609)},
    DamageCase{"continuationOutsideTheFile", kHome + kContinuationAt + 4, le32(kHome + 2 * kPage)},
    DamageCase{"continuationBackToItsHome", kHome + kContinuationAt + 4, le32(kHome)},
    DamageCase{"continuationIntoTheHomePages", kHome + kContinuationAt + 4, le32(kHome + 1)}),
  [](const auto& info) { return std::string(info.param.name); });

// A temporary index on a full tmpfs, spilled and named alike: the insert that finds no room
// fails with 408, every entry stored before it is still found, and ending the index leaves no
// file and no signal. (A load or a store in an unallocated page of a mapping would end the
// process with SIGBUS.)
class IndexFileFull : public IndexFile, public testing::WithParamInterface<bool> {};
TEST_P(IndexFileFull, FailsAnInsertWith408AndLeavesNoFile) {
  const bool spilled = GetParam();
  ChildRun run = run_in_child([&] {
    if (!enter_small_tmpfs(256 << 10)) return kChildCannot;
    gedhash_open(&index_, spilled ? nullptr : "idx", spilled ? 201 : 40000, 20000);
    index_.recordEstimate = 2000000;  // a 320 MB input: a table far larger than the tmpfs
    int stored = 0;
    for (; stored < 200000; ++stored) {
      if (insert("I" + std::to_string(stored), "posvol") != 1) break;
    }
    if (stored == 200000 || index_.fileHandle == 0) return 1;  // the tmpfs never filled
    for (int number : reported()) {
      if (number != 408) return 2;
    }
    for (int i = 0; i < stored; i += 97) {
      if (lookup("I" + std::to_string(i)) != "posvol") return 3;
    }
    gedhash_destroy(&index_);
    return dir_->files().empty() ? 0 : 4;
  });
  if (run.status == kChildCannot) GTEST_SKIP() << "no tmpfs could be mounted";
  EXPECT_EQ(0, run.status) << run.err;
}
INSTANTIATE_TEST_SUITE_P(Files, IndexFileFull, testing::Bool(),
  [](const auto& info) { return std::string(info.param ? "spilled" : "named"); });

// Stray bytes after a named file's last page, and a continuation into them that the file is
// too short to follow yet: the page another chain appends goes after the stray bytes, at the
// start of a whole page, so when the file has grown and the continuation can be followed, the
// two chains' pages do not overlap and neither loses an entry.
TEST_F(IndexFile, PagesNeverOverlapWhenStrayBytesFollowTheLastPage) {
  open(3);
  ASSERT_EQ(3u, index_.tableSize);
  const int64_t homeEnd = kHome + 3 * kPage;
  auto keys_of = [](uint32_t bucket, int count) {
    std::vector<std::string> keys;
    for (int i = 0; static_cast<int>(keys.size()) < count; ++i) {
      std::string key = "K" + std::to_string(i);
      if (gedhash_hash(key.data(), static_cast<uint32_t>(key.size()), 3, 0) == bucket) {
        keys.push_back(key);
      }
    }
    return keys;
  };
  const std::vector<std::string> first = keys_of(0, 40);
  const std::string strayKey = keys_of(1, 1)[0];
  gedhash_close(&index_);
  patch(homeEnd, std::string(317, '\0'));
  patch(kHome + kPage, le16(0) + le16(2) + le32(static_cast<uint32_t>(homeEnd)));
  gedhash_open(&index_, "idx", 3, 20000);
  ASSERT_EQ(3u, index_.tableSize);
  clear_reported();
  EXPECT_EQ("<missing>", lookup(strayKey));
  EXPECT_EQ(std::vector<int>{403}, reported());  // its page would end past the file's end
  clear_reported();
  for (const std::string& key : first) ASSERT_EQ(1, insert(key, "value of " + key)) << key;
  ASSERT_GT(bytes().size(), static_cast<size_t>(homeEnd + kPage));  // the chain grew a page
  EXPECT_EQ(0u, (bytes().size() - kHome) % kPage) << "pages start a whole page apart";
  EXPECT_EQ(1, insert(strayKey, "now followed"));
  EXPECT_TRUE(reported().empty());
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& key : first) EXPECT_EQ("value of " + key, lookup(key)) << key;
    EXPECT_EQ("now followed", lookup(strayKey));
    reopen();
  }

  // A continuation into the middle of a page inside the file is damage: a long entry written
  // there would run over the start of the page after it.
  const std::string third = keys_of(2, 1)[0];
  gedhash_close(&index_);
  patch(kHome + 2 * kPage, le16(0) + le16(2) + le32(static_cast<uint32_t>(homeEnd + 300)));
  gedhash_open(&index_, "idx", 3, 20000);
  clear_reported();
  EXPECT_EQ(0, insert(third, std::string(500, 'x')));
  EXPECT_EQ(std::vector<int>{403}, reported());
  for (const std::string& key : first) EXPECT_EQ("value of " + key, lookup(key)) << key;
  EXPECT_EQ("now followed", lookup(strayKey));
}

// A named file whose home pages end just below 4 GiB, where a continuation can point no
// further: a chain still gets the pages that start below 4 GiB; after that only an insert that
// needs another page is refused, with 407, and changes nothing, while replacements in place,
// keys that fit their pages and a freed slot taken again still succeed. Three-byte keys x, y, z
// with (((x << 1) ^ y) << 1) ^ z = 0x40 all fall into bucket 0x40.
TEST_F(IndexFile, NearFourGiBOnlyAnInsertThatNeedsAPageIsRefused) {
  const uint32_t tableSize = gedhash_table_size((UINT32_MAX - kHome) / kPage);
  open(tableSize);
  ASSERT_EQ(tableSize, index_.tableSize);
  const int64_t homeEnd = kHome + int64_t{tableSize} * kPage;
  const int64_t appendable = (int64_t{UINT32_MAX} - homeEnd) / kPage + 1;  // pages that start below
  auto length = [] { return static_cast<int64_t>(std::filesystem::file_size("idx")); };
  std::vector<std::string> keys;
  for (int x = 1; x < 32; ++x) {
    for (int y = 1; y < 64; ++y) {
      const int z = 0x40 ^ (((x << 1) ^ y) << 1);
      keys.push_back({static_cast<char>(x), static_cast<char>(y), static_cast<char>(z)});
    }
  }
  const std::string value(60, 'v');  // eight entries a page
  size_t stored = 0;
  while (stored < keys.size() && insert(keys[stored], value) == 1) ++stored;
  ASSERT_LT(stored, keys.size());
  EXPECT_EQ(std::vector<int>{407}, reported());
  EXPECT_EQ(homeEnd + appendable * kPage, length());
  const std::string refused = keys[stored];
  clear_reported();
  EXPECT_EQ(2, insert(keys[0], std::string(60, 'w')));  // in place
  EXPECT_EQ(1, insert("I1", "posvol"));                 // another bucket's home page
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(0, insert(keys[1], std::string(70, 'L')));  // outgrows its slot, nowhere to go
  EXPECT_EQ(std::vector<int>{407}, reported());
  EXPECT_EQ(value, lookup(keys[1]));
  EXPECT_EQ(1, remove(keys[2]));
  EXPECT_EQ(1, insert(refused, value));  // into the freed slot
  EXPECT_EQ(std::string(60, 'w'), lookup(keys[0]));
  for (size_t i = 3; i < stored; ++i) EXPECT_EQ(value, lookup(keys[i])) << i;
  EXPECT_EQ(value, lookup(refused));
  EXPECT_EQ(homeEnd + appendable * kPage, length());
}

TEST_F(IndexFile, AFileCutAtAnyLengthNeitherCrashesNorSucceedsWrongly) {
  open(2);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(1, insert("I" + std::to_string(i), "posvol"));
  gedhash_close(&index_);
  const std::string whole = bytes();
  for (size_t length = 0; length < whole.size(); ++length) {
    dir_->write("idx", whole.substr(0, length));
    clear_reported();
    gedhash_open(&index_, "idx", 2, 20000);
    if (index_.fileHandle == 0) {  // signature whole, home pages cut: refused as damaged
      EXPECT_EQ(std::vector<int>{403}, reported()) << length;
      EXPECT_EQ(whole.substr(0, length), bytes()) << length;
      continue;
    }
    std::string got = lookup("I59");
    EXPECT_TRUE(got == "posvol" || got == "<missing>") << length;
    insert("I60", "posvol");
    remove("I3");
    gedhash_close(&index_);
  }
}

TEST_F(IndexFile, IterationVisitsEveryEntryOnceAcrossPages) {
  open(3);
  std::set<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    std::string key = "I" + std::to_string(i);
    ASSERT_EQ(1, insert(key, "v" + key));
    expected.insert(key);
  }
  for (int i = 0; i < 200; i += 3) {
    ASSERT_EQ(1, remove("I" + std::to_string(i)));
    expected.erase("I" + std::to_string(i));
  }
  std::set<std::string> seen;
  char key[8];
  char value[8];
  uint16_t keyLength = 0;
  uint16_t valueLength = 0;
  gedhash_rewind(&index_);
  while (gedhash_next(&index_, key, sizeof key, &keyLength, value, sizeof value, &valueLength)) {
    std::string k(key, keyLength);
    EXPECT_EQ("v" + k, std::string(value, valueLength));
    EXPECT_TRUE(seen.insert(k).second) << k;
  }
  EXPECT_EQ(expected, seen);
}

TEST_F(IndexFile, WritesAndReadsThatFailAreReportedAndFailTheOperation) {
  open(3);
  ASSERT_EQ(1, insert("I1", "posvol"));
  platform_fail_nth(PlatformOp::FileWrite, 1);
  EXPECT_EQ(0, insert("I2", "posvol"));
  EXPECT_EQ(std::vector<int>{408}, reported());
  EXPECT_EQ(1u, index_.count);
  EXPECT_EQ("<missing>", lookup("I2"));
  platform_fail_nth(PlatformOp::FileWrite, 1);
  EXPECT_EQ(0, remove("I1"));
  EXPECT_EQ("posvol", lookup("I1"));
  platform_fail_nth(PlatformOp::FileSeek, 1);
  EXPECT_EQ(0, insert("I3", "posvol"));
  EXPECT_EQ((std::vector<int>{408, 408, 401}), reported());
  gedhash_close(&index_);

  gedhash_open(&index_, "idx", 3, 20000);  // nothing cached: the read goes to the file
  clear_reported();
  platform_fail_nth(PlatformOp::FileRead, 1);
  EXPECT_EQ("<missing>", lookup("I1"));
  EXPECT_EQ(std::vector<int>{402}, reported());
  EXPECT_EQ("posvol", lookup("I1"));
}

TEST_F(IndexFile, EveryFailedWriteOfAnAppendLeavesASoundChain) {
  open(1);
  // 35 slots of 17 bytes put the end marker at 595: the next entry appends a page.
  for (int i = 0; i < 35; ++i) ASSERT_EQ(1, insert("I" + std::to_string(10 + i), "posvol"));
  gedhash_close(&index_);
  const std::string saved = bytes();
  for (int n = 1; n <= 2; ++n) {  // the new page, then the page pointing at it
    dir_->write("idx", saved);
    gedhash_open(&index_, "idx", 1, 20000);
    clear_reported();
    platform_fail_nth(PlatformOp::FileWrite, n);
    EXPECT_EQ(0, insert("I99", "posvol")) << n;
    EXPECT_EQ(std::vector<int>{408}, reported());
    EXPECT_EQ("<missing>", lookup("I99"));
    EXPECT_EQ(1, insert("I99", "posvol"));
    EXPECT_EQ("posvol", lookup("I99"));
    EXPECT_EQ("posvol", lookup("I10"));
    EXPECT_EQ(std::vector<int>{408}, reported());
    gedhash_close(&index_);
  }
}

TEST_F(IndexFile, CloseAndDestroyReportWhatFailed) {
  gedhash_open(&index_, nullptr, 201, 100);  // a temporary file from the start
  platform_fail_nth(PlatformOp::Remove, 1);
  std::string name = index_.fileName;
  EXPECT_EQ(1, gedhash_close(&index_));
  EXPECT_EQ(std::vector<int>{415}, reported());
  ASSERT_TRUE(dir_->exists(name));
  std::remove(name.c_str());

  open(3);
  clear_reported();
  platform_fail_nth(PlatformOp::Remove, 1);
  EXPECT_EQ(0, gedhash_destroy(&index_));
  EXPECT_EQ(std::vector<int>{415}, reported());
  EXPECT_TRUE(dir_->exists("idx"));
}

TEST_F(IndexFile, AnOpenThatFailsLeavesAnIndexThatRefusesEverything) {
  platform_fail_nth(PlatformOp::FileOpen, 1);
  open(3);
  EXPECT_EQ(std::vector<int>{409}, reported());
  EXPECT_EQ(0, insert("I1", "v"));
  int16_t status = 0;
  uint16_t length = 0;
  char buffer[4];
  EXPECT_EQ(nullptr, gedhash_lookup(&index_, "I1", 2, buffer, sizeof buffer, &length, &status));
  EXPECT_EQ(-2, status);
  EXPECT_EQ(0, remove("I1"));
}

}  // namespace

namespace {

// Inserts, deletes and looks up keys, keeping what the results say is stored; returns it.
std::set<std::string> churn(XrefIndex* index, int keys) {
  std::set<std::string> present;
  for (int i = 0; i < keys; ++i) {
    std::string key = "K" + std::to_string(i * 8);
    if (gedhash_insert(index, key.data(), static_cast<int32_t>(key.size()), "posvol", 6) == 1) {
      present.insert(key);
    }
  }
  for (int i = 0; i < keys; i += 3) {
    std::string key = "K" + std::to_string(i * 8);
    if (gedhash_delete(index, key.data(), static_cast<int32_t>(key.size())) == 1) present.erase(key);
  }
  char buffer[8];
  uint16_t length = 0;
  int16_t status = 0;
  for (int i = 0; i < keys; i += 5) {
    std::string key = "K" + std::to_string(i * 8);
    gedhash_lookup(index, key.data(), static_cast<int32_t>(key.size()), buffer, sizeof buffer,
                   &length, &status);
    EXPECT_TRUE(status == -1 || status == -2 || (status == 1 && length == 6)) << key;
  }
  return present;
}

// Exactly the keys in `present` are found.
void expect_holds(XrefIndex* index, const std::set<std::string>& present, int keys,
                  const std::string& what) {
  char buffer[8];
  uint16_t length = 0;
  int16_t status = 0;
  for (int i = 0; i < keys; ++i) {
    std::string key = "K" + std::to_string(i * 8);
    gedhash_lookup(index, key.data(), static_cast<int32_t>(key.size()), buffer, sizeof buffer,
                   &length, &status);
    EXPECT_EQ(present.count(key) == 1, status == 1) << what << " " << key;
  }
}

const PlatformOp kFileOps[] = {PlatformOp::FileOpen, PlatformOp::FileRead, PlatformOp::FileWrite,
                               PlatformOp::FileSeek, PlatformOp::Resize, PlatformOp::Remove};
const std::set<int> kFileErrors = {401, 402, 403, 408, 409, 415, 416};

// Every file operation of a named index's life fails in turn, once and for good: whatever the
// operations answered is what the file holds when it is opened again without faults.
TEST_F(IndexFile, EachFailedFileOperationLeavesWhatTheResultsSaid) {
  const int keys = 60;
  for (PlatformOp op : kFileOps) {
    platform_fail_none();
    gedhash_open(&index_, "idx", 3, 20000);
    churn(&index_, keys);
    gedhash_close(&index_);
    const int count = platform_op_count(op);
    if (op == PlatformOp::FileRead || op == PlatformOp::FileWrite) {
      ASSERT_GT(count, 1);
    }
    for (int n = 1; n <= count; ++n) {
      for (bool persist : {false, true}) {
        const std::string what = std::to_string(static_cast<int>(op)) + "/" + std::to_string(n) +
                                 (persist ? " for good" : " once");
        std::remove("idx");
        clear_reported();
        platform_fail_none();
        platform_fail_nth(op, n, persist);
        gedhash_open(&index_, "idx", 3, 20000);
        std::set<std::string> present = churn(&index_, keys);
        gedhash_close(&index_);
        platform_fail_none();
        for (int number : reported()) EXPECT_EQ(1u, kFileErrors.count(number)) << what << number;
        gedhash_open(&index_, "idx", 3, 20000);
        expect_holds(&index_, present, keys, what);
        gedhash_close(&index_);
      }
    }
  }
}

// The same for a temporary index whose pages live in its cache until their lines are wanted:
// whatever fails, the index answers what its results said, and closing leaves no file.
TEST_F(IndexFile, ATemporaryIndexAnswersWhatItsResultsSaidWhateverFails) {
  // Step 1 over 1999 buckets puts K0, K8, ... K1112 into the buckets of their numbers, whose
  // home pages 1024 apart meet in one cache line.
  const int keys = 140;
  for (PlatformOp op : kFileOps) {
    platform_fail_none();
    gedhash_open(&index_, nullptr, 2000, 100);
    index_.recordEstimate = 2000;
    churn(&index_, keys);
    gedhash_close(&index_);
    const int count = platform_op_count(op);
    if (op == PlatformOp::FileRead || op == PlatformOp::FileWrite) {
      ASSERT_GT(count, 1);
    }
    for (int n = 1; n <= count; ++n) {
      for (bool persist : {false, true}) {
        const std::string what = std::to_string(static_cast<int>(op)) + "/" + std::to_string(n) +
                                 (persist ? " for good" : " once");
        clear_reported();
        platform_fail_none();
        platform_fail_nth(op, n, persist);
        gedhash_open(&index_, nullptr, 2000, 100);
        index_.recordEstimate = 2000;
        std::set<std::string> present = churn(&index_, keys);
        platform_fail_none();
        expect_holds(&index_, present, keys, what);
        gedhash_close(&index_);
        for (int number : reported()) EXPECT_EQ(1u, kFileErrors.count(number)) << what << number;
        if (op != PlatformOp::Remove) {
          EXPECT_TRUE(dir_->files().empty()) << what;
        }
        for (const std::string& name : dir_->files()) std::remove(name.c_str());
      }
    }
  }
}

}  // namespace

namespace {

// 1031 buckets with step 1: every key whose digits read 7 lands in bucket 7, whose home page
// (line 7 of the page cache) shares its cache line with the first page appended to the file,
// at 305 + 1031 * 617. A walk of a temporary index holds its cache line while it works; these
// operations make it meet a second page of that line: the appended page, and a free slot in the
// home page taken by a replacement walking the appended page.
constexpr uint32_t kSharedLineTable = 1031;

struct IndexOp {
  char kind;  // 'i' insert, 'd' delete, 'l' lookup
  std::string key;
  std::string value;
};

std::vector<IndexOp> shared_line_ops() {
  std::vector<IndexOp> ops;
  // 26 slots of 18 bytes and 4 of 19 fill the home page up to 544, four slots of 12 reach 592,
  // and the fifth of them appends the page, in the walk's own line.
  for (int i = 0; i < 30; ++i) ops.push_back({'i', "k" + std::string(1, 'a' + i % 26) +
                                                       std::string(i / 26, 'z') + "7", "posvol7"});
  for (int i = 0; i < 5; ++i) ops.push_back({'i', "m" + std::string(1, 'a' + i) + "7", "v"});
  for (int i = 0; i < 6; ++i) ops.push_back({'i', "n" + std::string(1, 'a' + i) + "7", "w"});
  ops.push_back({'d', "kc7", ""});                         // a free slot of 11 in the home page
  ops.push_back({'i', "nb7", std::string(7, 'N')});        // outgrows its slot: into kc7's
  ops.push_back({'i', "nc7", std::string(40, 'L')});       // no free slot fits: the chain's end
  ops.push_back({'i', "kd7", "x"});                        // in place in the home page
  ops.push_back({'d', "na7", ""});
  ops.push_back({'i', "I1038", "other"});                  // bucket 7 too, by its digits
  for (const char* key : {"kd7", "nb7", "nc7", "na7", "I1038", "kz7"}) ops.push_back({'l', key, ""});
  return ops;
}

// Runs the operations and gives each result: insert and delete results, and for a lookup its
// value or "-" when missing.
std::vector<std::string> run_ops(XrefIndex* index, const std::vector<IndexOp>& ops) {
  std::vector<std::string> results;
  for (const IndexOp& op : ops) {
    const auto keyLength = static_cast<int32_t>(op.key.size());
    if (op.kind == 'i') {
      results.push_back(std::to_string(gedhash_insert(
          index, op.key.data(), keyLength, op.value.data(), static_cast<int32_t>(op.value.size()))));
    } else if (op.kind == 'd') {
      results.push_back(std::to_string(gedhash_delete(index, op.key.data(), keyLength)));
    } else {
      char buffer[64];
      uint16_t length = 0;
      int16_t status = 0;
      gedhash_lookup(index, op.key.data(), keyLength, buffer, sizeof buffer, &length, &status);
      results.push_back(status == 1 ? std::string(buffer, length) : "-");
    }
  }
  return results;
}

// The pages of an index file: everything after the state block.
std::string pages_of(const std::string& file) { return file.size() > 305 ? file.substr(305) : ""; }

// What an index answered to a run of operations and the pages it held when it was closed.
struct RunOnFile {
  std::vector<std::string> results;
  std::string pages;
};

// Runs `ops` on a fresh index of `tableSize` buckets (step 1, so keys go to the buckets of their
// digits): a named one written through at every step, or a temporary one whose pages wait in
// their cache lines; the temporary file is kept past its close to be read, then removed.
RunOnFile run_on_file(XrefIndex* index, const ScratchDir& dir, bool temporary,
                      uint32_t tableSize, const std::vector<IndexOp>& ops) {
  gedhash_open(index, temporary ? nullptr : "idx", tableSize, 100);
  index->recordEstimate = tableSize;
  RunOnFile run;
  run.results = run_ops(index, ops);
  const std::string name = index->fileName;
  index->isTemporary = 0;
  EXPECT_EQ(0, gedhash_close(index));
  run.pages = pages_of(dir.read(name));
  std::remove(name.c_str());
  return run;
}

// A temporary index, whose pages wait in their cache lines, ends with the very pages a named
// index, written through at every step, holds after the same operations.
TEST_F(IndexFile, ATemporaryIndexEndsWithTheNamedIndexPagesWhenPagesShareALine) {
  const std::vector<IndexOp> ops = shared_line_ops();
  const RunOnFile named = run_on_file(&index_, *dir_, false, kSharedLineTable, ops);
  ASSERT_EQ(size_t{1032} * kPage, named.pages.size());  // the home pages and the appended one
  EXPECT_EQ((std::vector<std::string>{"x", std::string(7, 'N'), std::string(40, 'L'), "-",
                                      "other", "posvol7"}),
            std::vector<std::string>(named.results.end() - 6, named.results.end()));
  const RunOnFile temporary = run_on_file(&index_, *dir_, true, kSharedLineTable, ops);
  EXPECT_EQ(named.results, temporary.results);
  EXPECT_TRUE(temporary.pages == named.pages);
  EXPECT_TRUE(reported().empty());
}

// Keys of bucket 7 (their digits read 7) with a fixed seed: the converter's round of a fetched
// record (insert, lookup, delete, nested one inside another), replacements by longer and
// shorter values, lookups and deletes of keys that are not there, over a chain of several pages
// whose free slots are taken again. A temporary index, which remembers the entry it last wrote
// or found, answers and ends exactly as a named one, which walks every time.
std::vector<IndexOp> one_bucket_ops(uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  auto key = [](int i) { return "k" + std::string(1, 'a' + i / 26) + std::string(1, 'a' + i % 26) + "7"; };
  auto value = [&] { return std::string(1 + pick(30), static_cast<char>('A' + pick(26))); };
  std::vector<IndexOp> ops;
  for (int round = 0; round < 600; ++round) {
    const std::string k = key(pick(120));
    switch (pick(6)) {
      case 0:  // a fetched record, with another fetched and released inside it
      case 1: {
        const std::string inner = key(120 + pick(40));
        ops.push_back({'i', k, value()});
        ops.push_back({'i', inner, value()});
        ops.push_back({'l', inner, ""});
        ops.push_back({'d', inner, ""});
        ops.push_back({'l', k, ""});
        ops.push_back({'d', k, ""});
        ops.push_back({'l', k, ""});
        break;
      }
      case 2:  // written, found, given a longer value that may move it, found again
        ops.push_back({'i', k, value()});
        ops.push_back({'l', k, ""});
        ops.push_back({'i', k, value() + value()});
        ops.push_back({'l', k, ""});
        ops.push_back({'d', k, ""});
        break;
      case 3:
        ops.push_back({'l', k, ""});
        ops.push_back({'d', k, ""});
        ops.push_back({'d', k, ""});
        break;
      default:  // entries that stay for a while
        ops.push_back({'i', k, value()});
        ops.push_back({'l', key(pick(120)), ""});
        break;
    }
  }
  return ops;
}

TEST_F(IndexFile, ATemporaryIndexAnswersAndEndsAsANamedOneOverOneBucket) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<IndexOp> ops = one_bucket_ops(seed);
    const RunOnFile named = run_on_file(&index_, *dir_, false, kSharedLineTable, ops);
    ASSERT_GE(named.pages.size(), size_t{kSharedLineTable + 2} * kPage) << seed;  // three pages or more
    const RunOnFile temporary = run_on_file(&index_, *dir_, true, kSharedLineTable, ops);
    EXPECT_EQ(named.results, temporary.results) << seed;
    EXPECT_TRUE(temporary.pages == named.pages) << seed;
  }
  EXPECT_TRUE(reported().empty());
}

// A scan's inserts into its spilled index are gathered and written in bucket order, each new
// key of a bucket going straight to its chain's end where the bucket's last insert left it; the
// index answers and ends with the pages it has when every insert walks its chain from the home
// page (as without the fast paths). Numbered keys over some 61 spread buckets put about 50 keys
// on each chain, so that chains grow past their home pages; the batch is written several
// times, and keys met again after a write with longer values free slots that later keys of
// their bucket take.
TEST_F(IndexFile, AScansGatheredInsertsEndWithThePagesOfWalksFromTheHomePage) {
  std::vector<IndexOp> ops;
  for (int n = 1; n <= 3000; ++n) {
    const std::string key = (n % 3 == 0 ? "F" : "I") + std::to_string(n);
    ops.push_back({'i', key, "p" + std::to_string(n % 97)});
    if (n % 40 == 0) {
      ops.push_back({'i', "I" + std::to_string(n / 12 * 3 + 1), std::string(8, 'L')});
    }
    if (n % 70 == 0) ops.push_back({'i', "F" + std::to_string(n / 3 * 3), "s"});
  }
  std::vector<IndexOp> lookups;
  for (int n = 1; n <= 3000; n += 7) {
    lookups.push_back({'l', (n % 3 == 0 ? "F" : "I") + std::to_string(n), ""});
  }
  auto run = [&](bool fast) {
    ScopedFastPaths paths(fast);
    gedhash_open(&index_, nullptr, 61, 100);
    index_.recordEstimate = 61;
    index_.spread = true;  // as a spilled index of the program's own
    index_.scanning = true;
    RunOnFile run;
    run.results = run_ops(&index_, ops);
    index_.scanning = false;
    EXPECT_TRUE(gedhash_file_end_scan(&index_));
    for (const std::string& found : run_ops(&index_, lookups)) run.results.push_back(found);
    const std::string name = index_.fileName;
    index_.isTemporary = 0;
    EXPECT_EQ(0, gedhash_close(&index_));
    run.pages = pages_of(dir_->read(name));
    std::remove(name.c_str());
    return run;
  };
  const RunOnFile walked = run(false);
  const RunOnFile fast = run(true);
  EXPECT_EQ(walked.results, fast.results);
  EXPECT_EQ("p1", walked.results[walked.results.size() - lookups.size()]);  // I1's value
  EXPECT_GT(walked.pages.size(), size_t{70} * kPage);  // pages appended to the chains
  EXPECT_TRUE(fast.pages == walked.pages);
  EXPECT_TRUE(reported().empty());
}

// What a temporary index remembers of the key it last wrote or found, seen from outside: with
// the key's chain starting at a home page the cache no longer holds, a lookup that goes to the
// remembered slot reads nothing from the file, and one that walks from the home page must read
// it. Bucket 7 (1999 buckets, step 1) has 33 entries of fill keys in its home page, then an
// appended page with three more and "key7"; bucket 1031 shares the home page's cache line, and
// a lookup of a key missing there takes the line away, changing nothing.
constexpr uint32_t kMemoTable = 2000;  // 1999 buckets
std::string fill_key(int i) { return "f" + std::string(1, 'a' + i / 26) + std::string(1, 'a' + i % 26) + "7"; }

struct MemoCase {
  const char* name;
  std::vector<IndexOp> between;  // after the insert of key7
  bool betweenReadFails;         // the first file read in `between` fails
  std::string found;             // what the lookup of key7 gives while every file read fails
  std::vector<int> errors;
};
void PrintTo(const MemoCase& c, std::ostream* out) { *out << c.name; }
class IndexFileMemo : public IndexFile, public testing::WithParamInterface<MemoCase> {};
TEST_P(IndexFileMemo, HoldsOnlyWhileNoPageChanged) {
  gedhash_open(&index_, nullptr, kMemoTable, 100);
  index_.recordEstimate = index_.tableSize;
  std::vector<IndexOp> setup;
  for (int i = 0; i < 36; ++i) setup.push_back({'i', fill_key(i), "posvol"});
  setup.push_back({'i', "x1031", "posvol"});  // sends bucket 7's home page to the file
  setup.push_back({'i', "key7", "posvol"});   // its home page back in the line, unchanged
  ASSERT_EQ(std::vector<std::string>(setup.size(), "1"), run_ops(&index_, setup));
  const std::vector<IndexOp> takeTheLine = {{'l', "y1031", ""}};
  ASSERT_EQ(std::vector<std::string>{"-"}, run_ops(&index_, takeTheLine));
  if (GetParam().betweenReadFails) platform_fail_nth(PlatformOp::FileRead, 1);
  run_ops(&index_, GetParam().between);
  platform_fail_none();
  ASSERT_EQ(std::vector<std::string>{"-"}, run_ops(&index_, takeTheLine));
  platform_fail_nth(PlatformOp::FileRead, 1, true);
  EXPECT_EQ(std::vector<std::string>{GetParam().found}, run_ops(&index_, {{'l', "key7", ""}}));
  platform_fail_none();
  EXPECT_EQ(GetParam().errors, reported());
  EXPECT_EQ(std::vector<std::string>{GetParam().found == "-" ? "posvol" : GetParam().found},
            run_ops(&index_, {{'l', "key7", ""}}));
  gedhash_close(&index_);
}
INSTANTIATE_TEST_SUITE_P(Between, IndexFileMemo, testing::Values(
    MemoCase{"nothing", {}, false, "posvol", {}},
    MemoCase{"keysMissing", {{'l', "zz7", ""}, {'d', "zy7", ""}}, false, "posvol", {}},
    MemoCase{"anotherKeyOnItsPageDeleted", {{'d', fill_key(35), ""}}, false, "-", {402}},
    MemoCase{"anotherKeyOnItsPageReplaced", {{'i', fill_key(34), "other"}}, false, "-", {402}},
    MemoCase{"anotherKeyFound", {{'l', fill_key(35), ""}}, false, "-", {402}},
    MemoCase{"aFailedLookupOfAnother", {{'l', fill_key(35), ""}}, true, "-", {402, 402}},
    // The replacement takes the memo along to the entry's new place.
    MemoCase{"itsLongerValue", {{'i', "key7", "a longer value"}}, false, "a longer value", {}}),
  [](const auto& info) { return std::string(info.param.name); });

// A delete of the remembered key leaves nothing to find; a key given the freed slot is not it.
TEST_F(IndexFile, ATemporaryIndexForgetsADeletedKey) {
  gedhash_open(&index_, nullptr, kMemoTable, 100);
  index_.recordEstimate = index_.tableSize;
  EXPECT_EQ((std::vector<std::string>{"1", "1", "posvol", "1", "-", "0", "1", "-", "other"}),
            run_ops(&index_, {{'i', "a7", "posvol"}, {'i', "b7", "posvol"}, {'l', "b7", ""},
                              {'d', "b7", ""}, {'l', "b7", ""}, {'d', "b7", ""},
                              {'i', "c7", "other"}, {'l', "b7", ""}, {'l', "c7", ""}}));
  gedhash_close(&index_);
  EXPECT_TRUE(reported().empty());
}

// Every read, write and seek of the temporary index fails in turn, once and for good. Whatever
// fails, a key whose operations all succeeded answers as they said once the faults are gone,
// and every other key is either missing or holds a value it was given.
TEST_F(IndexFile, AFailureAmongPagesSharingALineLeavesWhatTheResultsSaid) {
  const std::vector<IndexOp> ops = shared_line_ops();
  for (PlatformOp op : {PlatformOp::FileRead, PlatformOp::FileWrite, PlatformOp::FileSeek}) {
    platform_fail_none();
    gedhash_open(&index_, nullptr, kSharedLineTable, 100);
    index_.recordEstimate = kSharedLineTable;
    const int before = platform_op_count(op);
    run_ops(&index_, ops);
    const int count = platform_op_count(op) - before;
    gedhash_close(&index_);
    ASSERT_GT(count, 0);
    for (int n = 1; n <= count; ++n) {
      for (bool persist : {false, true}) {
        const std::string what = std::to_string(static_cast<int>(op)) + "/" + std::to_string(n) +
                                 (persist ? " for good" : " once");
        platform_fail_none();
        gedhash_open(&index_, nullptr, kSharedLineTable, 100);
        index_.recordEstimate = kSharedLineTable;
        clear_reported();
        platform_fail_nth(op, n, persist);
        const std::vector<std::string> results = run_ops(&index_, ops);
        platform_fail_none();
        std::map<std::string, std::string> held;  // the keys whose every operation succeeded
        std::map<std::string, std::set<std::string>> given;
        std::set<std::string> unsure;
        for (size_t i = 0; i < ops.size(); ++i) {
          const IndexOp& o = ops[i];
          if (o.kind == 'i') given[o.key].insert(o.value);
          if (o.kind == 'l' || unsure.count(o.key) == 1) continue;
          if (results[i] == "0") {
            unsure.insert(o.key);
            held.erase(o.key);
          } else if (o.kind == 'i') {
            held[o.key] = o.value;
          } else {
            held.erase(o.key);
          }
        }
        for (const auto& [key, values] : given) {
          std::string got = run_ops(&index_, {{'l', key, ""}})[0];
          if (unsure.count(key) == 1) {
            EXPECT_TRUE(got == "-" || values.count(got) == 1) << what << " " << key;
          } else {
            EXPECT_EQ(held.count(key) == 1 ? held[key] : "-", got) << what << " " << key;
          }
        }
        gedhash_close(&index_);
        for (int number : reported()) EXPECT_EQ(1u, kFileErrors.count(number)) << what << number;
        EXPECT_TRUE(dir_->files().empty()) << what;
        for (const std::string& name : dir_->files()) std::remove(name.c_str());
      }
    }
  }
}

// A replacement whose value outgrows its slot frees the slot only once the entry has its new
// place: damage met further along the page fails the insert and leaves the old value, for a
// named index whose walks work on a copy and for a temporary one whose walks work in the cache.
// Bucket 3 and bucket 1027 share a cache line; an entry of bucket 1027 sends bucket 3's page to
// the file, where it is damaged behind the walk's back.
class IndexFileDamageAhead : public IndexFile, public testing::WithParamInterface<bool> {};
TEST_P(IndexFileDamageAhead, LeavesTheReplacedValue) {
  const bool temporary = GetParam();
  gedhash_open(&index_, temporary ? nullptr : "idx", kSharedLineTable, 100);
  index_.recordEstimate = kSharedLineTable;
  const std::string name = index_.fileName;
  ASSERT_EQ(1, insert("a3", "posvol"));  // 0-15 of bucket 3's home page
  ASSERT_EQ(1, insert("b3", "posvol"));  // 16-31
  ASSERT_EQ(1, insert("a1027", "posvol"));
  index_.isTemporary = 0;  // the file outlives a failed close below
  {
    std::fstream f(dir_->path() + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(kHome + 3 * kPage + 16 + 2);
    f.write(le16(99).data(), 2);  // b3's value runs past its capacity
  }
  clear_reported();
  EXPECT_EQ(0, insert("a3", "a longer value"));
  EXPECT_EQ(std::vector<int>{403}, reported());
  EXPECT_EQ("posvol", lookup("a3"));
  EXPECT_EQ("posvol", lookup("a1027"));
  gedhash_close(&index_);
  std::remove(name.c_str());
}
INSTANTIATE_TEST_SUITE_P(Files, IndexFileDamageAhead, testing::Bool(),
  [](const auto& info) { return std::string(info.param ? "temporary" : "named"); });

// A temporary index keeps a changed page in its cache line; when another page wants the line
// for a change the changed one is written to the file first, and read back from there when it
// is wanted again. Buckets 3 and 1027 share a cache line.
TEST_F(IndexFile, AChangedCacheLineIsWrittenBackWhenAnotherPageDisplacesIt) {
  gedhash_open(&index_, nullptr, kSharedLineTable, 100);
  index_.recordEstimate = kSharedLineTable;
  const std::string name = index_.fileName;
  auto on_disk = [&](uint32_t bucket, const std::string& key) {
    const std::string file = dir_->read(name);
    const size_t at = kHome + size_t{bucket} * kPage;
    return file.size() >= at + kPage && file.substr(at, kPage).find(key) != std::string::npos;
  };
  ASSERT_EQ(1, insert("a3", "posvol"));
  EXPECT_FALSE(on_disk(3, "a3"));  // changed in its line only
  ASSERT_EQ(1, insert("a1027", "other"));
  EXPECT_TRUE(on_disk(3, "a3"));  // written back as bucket 1027's page took the line
  EXPECT_FALSE(on_disk(1027, "a1027"));
  EXPECT_EQ("posvol", lookup("a3"));  // read beside the cache: the line stays as it is
  EXPECT_FALSE(on_disk(1027, "a1027"));
  ASSERT_EQ(1, insert("b3", "third"));  // bucket 3's page read back, sending 1027's to the file
  EXPECT_TRUE(on_disk(1027, "a1027"));
  EXPECT_FALSE(on_disk(3, "b3"));
  EXPECT_EQ("posvol", lookup("a3"));
  EXPECT_EQ("third", lookup("b3"));
  EXPECT_EQ("other", lookup("a1027"));
  EXPECT_TRUE(reported().empty());
}

}  // namespace

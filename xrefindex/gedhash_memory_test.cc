#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/free_memory.h"
#include "tests/support/library_test.h"
#include "xrefindex/gedhash.h"

namespace {

// True while the first block of `pool` can hand out one more entry of a 4-byte key and a 6-byte
// value without a block of its own.
bool pool_has_room(const MemPool* pool) { return pool->firstBlock->free >= 48; }

// A fresh directory for the index's temporary file, and the index destroyed afterwards.
class MemoryIndex : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    dir_ = std::make_unique<ScratchDir>("mem");
  }
  void TearDown() override {
    gedhash_destroy(&index_);
    dir_.reset();
    LibraryTest::TearDown();
  }
  int insert(const std::string& key, const std::string& value) {
    return gedhash_insert(&index_, key.data(), static_cast<int32_t>(key.size()), value.data(),
                          static_cast<int32_t>(value.size()));
  }
  // The value stored under `key`, or "<missing>".
  std::string lookup(const std::string& key) {
    char buffer[64];
    uint16_t length = 0;
    int16_t status = 0;
    gedhash_lookup(&index_, key.data(), static_cast<int32_t>(key.size()), buffer, sizeof buffer,
                   &length, &status);
    return status == 1 ? std::string(buffer, length) : "<missing>";
  }
  std::unique_ptr<ScratchDir> dir_;
  XrefIndex index_;
};

TEST(TableSize, IsTheLargestPrimeNotAboveTheRequest) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {201, 199}, {199, 199}, {2, 2}, {3, 3}, {4, 3}, {1, 1}, {0, 1}, {400, 397}, {65536, 65521}};
  for (auto [request, size] : cases) EXPECT_EQ(size, gedhash_table_size(request)) << request;
}

struct HashCase {
  const char* name;
  std::string key;
  uint32_t estimate;
  uint32_t bucket;
};
void PrintTo(const HashCase& c, std::ostream* out) { *out << c.name; }
class Hash : public testing::TestWithParam<HashCase> {};
TEST_P(Hash, PutsTheKeyInItsBucketOf199) {
  const HashCase& c = GetParam();
  EXPECT_EQ(c.bucket, gedhash_hash(c.key.data(), static_cast<uint32_t>(c.key.size()), 199,
                                   c.estimate));
}
INSTANTIATE_TEST_SUITE_P(Buckets, Hash, testing::Values(
    HashCase{"AB", "AB", 0, 192},
    HashCase{"I1", "I1", 0, 163},
    HashCase{"highByteWidensWithItsSign", "\xFF\x01", 0, 64},
    HashCase{"numberByStep", "I120", 10000, 2},           // step 50
    HashCase{"quotientEqualToTheSize", "I9999", 10000, 198},
    HashCase{"noDigits", "FAM", 10000, 0},
    HashCase{"digitsAnywhere", "F1x2", 10000, 0},         // 12 / 50
    HashCase{"negativeSixteenBits", "I40000", 10000, 87},
    HashCase{"onlyTheLowSixteenBitsCount", "I105536", 10000, 87},
    HashCase{"estimateBelowTheSize", "I150", 100, 150}),  // step 0 becomes 1
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryIndex, OpeningChargesTheBucketArrayTwice) {
  gedhash_open(&index_, nullptr, 201, 20000);
  EXPECT_EQ(199u, index_.tableSize);
  EXPECT_EQ(20000u, index_.budget);
  EXPECT_EQ(18408, index_.budgetLeft);
  EXPECT_EQ(0, index_.fileHandle);
  EXPECT_EQ(1, index_.isTemporary);
  EXPECT_EQ(0u, index_.recordEstimate);
  EXPECT_TRUE(index_.fileName.empty());
  gedhash_destroy(&index_);

  gedhash_open(&index_, nullptr, 2, 100000);
  EXPECT_EQ(65000u, index_.budget);
  EXPECT_EQ(65000 - 16, index_.budgetLeft);
}

TEST_F(MemoryIndex, EntriesAndReplacementsAreChargedByTheirLengths) {
  gedhash_open(&index_, nullptr, 201, 20000);
  EXPECT_EQ(1, insert("I1", "abcdef"));
  EXPECT_EQ(18408 - 24, index_.budgetLeft);
  EXPECT_EQ(2, insert("I1", "ABCDEF"));
  EXPECT_EQ(18408 - 24 - 6, index_.budgetLeft);
  EXPECT_EQ(2, insert("I1", "longer value"));  // a block of its own
  EXPECT_EQ(2, insert("I1", "xy"));            // back into that block
  EXPECT_EQ(18408 - 24 - 6 - 12 - 2, index_.budgetLeft);
  EXPECT_EQ("xy", lookup("I1"));
  EXPECT_EQ(1u, index_.count);
}

TEST_F(MemoryIndex, KeysDifferingOnlyInLengthAreDifferentKeys) {
  gedhash_open(&index_, nullptr, 201, 20000);
  EXPECT_EQ(1, insert("I1", "one"));
  EXPECT_EQ(1, insert("I12", "twelve"));
  EXPECT_EQ(2u, index_.count);
  EXPECT_EQ("one", lookup("I1"));
  EXPECT_EQ("twelve", lookup("I12"));
  EXPECT_EQ(1, gedhash_delete(&index_, "I12", 3));
  EXPECT_EQ("one", lookup("I1"));
  EXPECT_EQ("<missing>", lookup("I12"));
  EXPECT_EQ(0, gedhash_delete(&index_, "I12", 3));
  EXPECT_EQ(0, gedhash_delete(&index_, "I", 1));
  EXPECT_EQ(1u, index_.count);
}

TEST_F(MemoryIndex, LengthZeroMeansTheTextWithItsNul) {
  gedhash_open(&index_, nullptr, 201, 20000);
  EXPECT_EQ(1, gedhash_insert(&index_, "I1", 0, "abc", 0));
  char buffer[8];
  uint16_t length = 0;
  int16_t status = 0;
  EXPECT_EQ(buffer, gedhash_lookup(&index_, "I1", 0, buffer, sizeof buffer, &length, &status));
  EXPECT_EQ(1, status);
  EXPECT_EQ(4, length);
  EXPECT_STREQ("abc", buffer);
  EXPECT_EQ("<missing>", lookup("I1"));  // two bytes without the NUL: another key
}

TEST_F(MemoryIndex, AMissLeavesTheLengthAloneAndAnUnusableIndexSaysSo) {
  gedhash_open(&index_, nullptr, 201, 20000);
  char buffer[8] = "keep";
  uint16_t length = 77;
  int16_t status = 0;
  EXPECT_EQ(nullptr, gedhash_lookup(&index_, "I9", 2, buffer, sizeof buffer, &length, &status));
  EXPECT_EQ(-1, status);
  EXPECT_EQ(77, length);
  EXPECT_STREQ("keep", buffer);
  EXPECT_EQ(nullptr, gedhash_lookup(nullptr, "I9", 2, buffer, sizeof buffer, &length, &status));
  EXPECT_EQ(-2, status);
  gedhash_destroy(&index_);
  EXPECT_EQ(nullptr, gedhash_lookup(&index_, "I9", 2, buffer, sizeof buffer, &length, &status));
  EXPECT_EQ(-2, status);
  EXPECT_EQ(0, insert("I9", "v"));
}

TEST_F(MemoryIndex, ALookupCopiesNoMoreThanTheBufferHolds) {
  gedhash_open(&index_, nullptr, 201, 20000);
  const uint64_t pointerValue = 0x1122334455667788u;  // the converter stores 8-byte values
  ASSERT_EQ(1, gedhash_insert(&index_, "node", 4, reinterpret_cast<const char*>(&pointerValue),
                              sizeof pointerValue));
  char buffer[6] = {'.', '.', '.', '.', 'g', 'g'};
  uint16_t length = 0;
  int16_t status = 0;
  gedhash_lookup(&index_, "node", 4, buffer, 4, &length, &status);
  EXPECT_EQ(1, status);
  EXPECT_EQ(8, length);  // what is stored, so that the caller sees the cut
  EXPECT_EQ(0, std::memcmp(buffer, &pointerValue, 4));
  EXPECT_EQ('g', buffer[4]);
  uint64_t back = 0;
  gedhash_lookup(&index_, "node", 4, reinterpret_cast<char*>(&back), sizeof back, &length, &status);
  EXPECT_EQ(pointerValue, back);
}

TEST_F(MemoryIndex, IterationGoesBucketByBucketNewestFirst) {
  gedhash_open(&index_, nullptr, 7, 20000);
  index_.recordEstimate = 7;  // step 1: the key's number is its bucket
  for (const char* key : {"I3", "I1", "F3", "I5", "S3"}) ASSERT_EQ(1, insert(key, key));
  std::string order;
  char key[8];
  char value[8];
  uint16_t keyLength = 0;
  uint16_t valueLength = 0;
  gedhash_rewind(&index_);
  while (gedhash_next(&index_, key, sizeof key, &keyLength, value, sizeof value, &valueLength)) {
    order += std::string(key, keyLength) + "=" + std::string(value, valueLength) + " ";
  }
  EXPECT_EQ("I1=I1 S3=S3 F3=F3 I3=I3 I5=I5 ", order);
  EXPECT_EQ(0, gedhash_next(&index_, key, sizeof key, &keyLength, value, sizeof value,
                            &valueLength));
}

TEST_F(MemoryIndex, AnInsertionBeyondTheBudgetMovesEveryEntryIntoTheFile) {
  gedhash_open(&index_, nullptr, 201, 20000);
  // Each entry costs 4 + 6 + 16 = 26: 707 leave 26 of 18408, and the 708th, which would leave
  // nothing, spills.
  std::map<std::string, std::string> stored;
  int n = 0;
  while (index_.fileHandle == 0) {
    std::string key = "I" + std::to_string(100 + n);
    std::string value = "v" + std::to_string(n % 10) + "value";
    ASSERT_EQ(1, insert(key, value.substr(0, 6)));
    stored[key] = value.substr(0, 6);
    ++n;
  }
  EXPECT_EQ(708, n);
  EXPECT_EQ(708u, index_.count);
  EXPECT_EQ(397u, index_.tableSize);       // 707 entries, at most 400, largest prime below
  EXPECT_EQ(199u, index_.recordEstimate);  // the old table size
  EXPECT_EQ(nullptr, index_.pool);
  EXPECT_EQ(0, index_.fileName.rfind("GDH", 0));
  EXPECT_TRUE(dir_->exists(index_.fileName));
  for (const auto& [key, value] : stored) EXPECT_EQ(value, lookup(key)) << key;
  EXPECT_EQ(2, insert("I100", "newval"));
  EXPECT_EQ("newval", lookup("I100"));
  EXPECT_EQ(708u, index_.count);

  struct stat st;
  ASSERT_EQ(0, ::stat(index_.fileName.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  std::string name = index_.fileName;
  EXPECT_EQ(1, gedhash_destroy(&index_));
  EXPECT_FALSE(dir_->exists(name));
}

TEST_F(MemoryIndex, ASpillWithFewEntriesKeepsTheTableSize) {
  gedhash_open(&index_, nullptr, 201, 1000);  // 1000 - 796 left, then nothing
  EXPECT_EQ(1000 - 2 * 796, index_.budgetLeft);
  EXPECT_EQ(0, index_.fileHandle);
  EXPECT_EQ(1, insert("I1", "first!"));
  EXPECT_NE(0, index_.fileHandle);
  EXPECT_EQ(199u, index_.tableSize);
  EXPECT_EQ("first!", lookup("I1"));
}

TEST_F(MemoryIndex, ABucketArrayBeyondTheBudgetGoesToTheFileAtOnce) {
  gedhash_open(&index_, nullptr, 201, 500);
  EXPECT_NE(0, index_.fileHandle);
  EXPECT_EQ(199u, index_.tableSize);
  EXPECT_EQ(500 - 796, index_.budgetLeft);
  EXPECT_EQ(305 + 199 * 617, static_cast<int64_t>(dir_->read(index_.fileName).size()));
  EXPECT_EQ(1, insert("I1", "v"));
  EXPECT_EQ("v", lookup("I1"));
}

TEST_F(MemoryIndex, WithoutItsPoolTheIndexRefusesEverything) {
  platform_set_free_memory(1000);
  gedhash_open(&index_, nullptr, 201, 20000);
  platform_set_free_memory(-1);
  EXPECT_EQ(std::vector<int>{5}, reported());
  EXPECT_EQ(0, insert("I1", "v"));
  EXPECT_EQ(0, gedhash_delete(&index_, "I1", 2));
  int16_t status = 0;
  EXPECT_EQ(nullptr, gedhash_lookup(&index_, "I1", 2, nullptr, 0, nullptr, &status));
  EXPECT_EQ(-2, status);
  EXPECT_EQ(1, gedhash_destroy(&index_));
}

TEST_F(MemoryIndex, AnEntryWhoseBlockCannotBeHadIsNotStored) {
  gedhash_open(&index_, nullptr, 201, 20000);
  // Entries take more memory than the budget charges them (a 64-bit header): the pool's first
  // block is full long before the budget is, and the next entry needs a block of its own.
  int stored = 0;
  while (pool_has_room(index_.pool)) ASSERT_EQ(1, insert("I" + std::to_string(100 + stored++), "posvol"));
  platform_fail_nth(PlatformOp::Alloc, 1);
  EXPECT_EQ(0, insert("I999", "posvol"));
  EXPECT_EQ(std::vector<int>{3}, reported());
  EXPECT_EQ(static_cast<uint32_t>(stored), index_.count);
  EXPECT_EQ("<missing>", lookup("I999"));
  EXPECT_EQ(1, insert("I999", "posvol"));
  EXPECT_EQ("posvol", lookup("I999"));
  EXPECT_EQ(0, index_.fileHandle);
}

TEST_F(MemoryIndex, CloseIsForTheFileAndDestroyEndsEither) {
  gedhash_open(&index_, nullptr, 201, 20000);
  EXPECT_EQ(-1, gedhash_close(&index_));
  EXPECT_EQ(1, gedhash_destroy(&index_));
  EXPECT_EQ(0, insert("I1", "v"));
  gedhash_open(&index_, nullptr, 201, 100);
  std::string name = index_.fileName;
  ASSERT_TRUE(dir_->exists(name));
  EXPECT_EQ(0, gedhash_close(&index_));
  EXPECT_FALSE(dir_->exists(name));
  EXPECT_TRUE(dir_->files().empty());
}

TEST_F(MemoryIndex, AFatalExitLeavesNoTemporaryFile) {
  ChildRun run = run_in_child([this] {
    gedhash_open(&index_, nullptr, 201, 100);
    return dir_->exists(index_.fileName) ? 255 : 1;  // exits without destroying the index
  });
  EXPECT_EQ(255, run.status);
  EXPECT_TRUE(dir_->files().empty());
}

// The program's index for a large input spills into a table sized from its record estimate,
// kSpreadStep records a bucket, and the spread buckets keep every chain in its home page for
// every shape of identifier; only the pages the entries use take disk space.
struct ShapeCase {
  const char* name;
  std::string (*key)(int i);
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }
std::string letters(uint64_t n, int length) {
  std::string s;
  for (int i = 0; i < length; ++i, n /= 26) s += static_cast<char>('A' + n % 26);
  return s;
}
uint64_t mixed(int i) { return (static_cast<uint64_t>(i) + 1) * 0x9E3779B97F4A7C15u; }
class SpreadSpill : public MemoryIndex, public testing::WithParamInterface<ShapeCase> {};
TEST_P(SpreadSpill, KeepsEveryChainInItsHomePage) {
  const int keys = 60000;
  gedhash_open(&index_, nullptr, 201, 20000);
  index_.recordEstimate = 100000;  // about 1.6 records an identifier, as generated files have
  for (int i = 0; i < keys; ++i) ASSERT_EQ(1, insert(GetParam().key(i), "posvol")) << i;
  ASSERT_NE(0, index_.fileHandle);
  EXPECT_EQ(gedhash_table_size(100000 / kSpreadStep), index_.tableSize);
  for (int i = 0; i < keys; ++i) ASSERT_EQ("posvol", lookup(GetParam().key(i))) << i;
  struct stat st;
  ASSERT_EQ(0, ::stat(index_.fileName.c_str(), &st));
  EXPECT_EQ(305 + int64_t{index_.tableSize} * 617, st.st_size);  // no overflow page
  EXPECT_TRUE(reported().empty());
}
INSTANTIATE_TEST_SUITE_P(Shapes, SpreadSpill, testing::Values(
    ShapeCase{"numbered", [](int i) { return "I" + std::to_string(i + 1); }},
    ShapeCase{"zeroPadded", [](int i) {
      char key[16];
      std::snprintf(key, sizeof key, "P%06d", i + 1);
      return std::string(key);
    }},
    ShapeCase{"twoPrefixesSharingNumbers", [](int i) {
      return (i % 2 == 0 ? "I" : "F") + std::to_string(i / 2 + 1);
    }},
    ShapeCase{"withoutDigits", [](int i) { return "ADAM_" + letters(mixed(i), 6); }},
    ShapeCase{"longHexadecimal", [](int i) {  // 11 digits, the longest the scan indexes
      char key[20];
      std::snprintf(key, sizeof key, "%011llX", static_cast<unsigned long long>(mixed(i) >> 20));
      return std::string(key);
    }},
    ShapeCase{"numberInsideWords", [](int i) { return "X" + std::to_string(i) + "_FAM"; }}),
  [](const auto& info) { return std::string(info.param.name); });

// Keys holding a NUL (the converter's addresses of attached records) share bucket 0 of a
// spilled index: its chain grows pages, which its continuations name by number, and every
// entry is found, replaced and deleted along it.
TEST_F(MemoryIndex, ASpilledChainOfManyPagesKeepsEveryEntry) {
  gedhash_open(&index_, nullptr, 201, 20000);
  index_.recordEstimate = 100000;
  auto key = [](int i) { return std::string("\0\x55", 2) + std::to_string(i); };
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(1, insert(key(i), "posvol")) << i;
  ASSERT_NE(0, index_.fileHandle);
  for (int i = 0; i < 1000; i += 2) {
    ASSERT_EQ(1, gedhash_delete(&index_, key(i).data(), static_cast<int32_t>(key(i).size())));
  }
  for (int i = 1; i < 1000; i += 4) ASSERT_EQ(2, insert(key(i), "a longer value")) << i;
  for (int i = 0; i < 1000; ++i) {
    const char* want = i % 2 == 0 ? "<missing>" : i % 4 == 1 ? "a longer value" : "posvol";
    EXPECT_EQ(want, lookup(key(i))) << i;
  }
  const std::string name = index_.fileName;
  const uint32_t tableSize = index_.tableSize;
  index_.isTemporary = 0;  // kept past the close, with every page written
  EXPECT_EQ(0, gedhash_close(&index_));
  struct stat st;
  ASSERT_EQ(0, ::stat(name.c_str(), &st));
  EXPECT_GT(st.st_size, 305 + int64_t{tableSize + 20} * 617);  // pages appended
  std::remove(name.c_str());
  EXPECT_TRUE(reported().empty());
}

// Neighbouring numbers of one prefix take neighbouring buckets, kSpreadStep to a bucket, so the
// records fetched together share pages; a number too long for 64 bits or two runs of digits go
// by the byte hash, which still stays inside the table.
TEST(SpreadBucket, PutsNeighbouringNumbersIntoNeighbouringBuckets) {
  const uint32_t table = 10007;
  const uint32_t first = gedhash_spread_bucket("I0", 2, table);
  for (uint32_t n = 0; n < 200000; n += 97) {
    const std::string key = "I" + std::to_string(n);
    ASSERT_EQ((first + n / kSpreadStep) % table,
              gedhash_spread_bucket(key.data(), static_cast<uint32_t>(key.size()), table)) << key;
  }
  EXPECT_NE(gedhash_spread_bucket("I1", 2, table), gedhash_spread_bucket("F1", 2, table));
  for (const char* key : {"I12F34", "1234567890123456789", "", "@"}) {
    EXPECT_LT(gedhash_spread_bucket(key, static_cast<uint32_t>(std::strlen(key)), table), table);
  }
  EXPECT_EQ(0u, gedhash_spread_bucket("I1", 2, 0));
  EXPECT_EQ(0u, gedhash_spread_bucket("\x10\x7f\0\0", 4, table));  // an address, no identifier
}

// Keys without a number that ends them (no digits, digits among letters, two runs) fill the
// first third of the table, all of it.
TEST(SpreadBucket, PutsKeysWithoutANumberIntoTheFirstThird) {
  const uint32_t table = 10007;
  std::vector<int> used(table);
  for (int n = 0; n < 100000; ++n) {
    std::string key = "I";
    for (int m = n; m > 0; m /= 26) key += static_cast<char>('A' + m % 26);
    for (const std::string& k : {key, key + "7" + key, "X" + std::to_string(n) + "Y"}) {
      const uint32_t bucket = gedhash_spread_bucket(k.data(), static_cast<uint32_t>(k.size()), table);
      ASSERT_LT(bucket, table / kHashedShare) << k;
      ++used[bucket];
    }
  }
  EXPECT_EQ(0, std::count(used.begin(), used.begin() + table / kHashedShare, 0));
}

// However large the request, the table is the largest prime not above it, for a named file
// and for a table in memory (which goes to its file at once, its bucket array being too large).
TEST_F(MemoryIndex, ALargeRequestGivesTheLargestPrimeNotAboveIt) {
  for (const char* name : {"idx", static_cast<const char*>(nullptr)}) {
    gedhash_open(&index_, name, 4000000, 20000);
    EXPECT_EQ(3999971u, index_.tableSize);
    EXPECT_NE(0, index_.fileHandle);
    EXPECT_EQ(1, insert("I1", "posvol"));
    EXPECT_EQ("posvol", lookup("I1"));
    EXPECT_EQ(1, gedhash_destroy(&index_));
  }
  EXPECT_TRUE(reported().empty());
  EXPECT_TRUE(dir_->files().empty());
}

TEST_F(MemoryIndex, ASmallInputsSpillKeepsTheTableOfAtMost397) {
  gedhash_open(&index_, nullptr, 201, 20000);
  index_.recordEstimate = 3000;  // 3000 / 397 is within the step the file keeps
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(1, insert("I" + std::to_string(i), "posvol"));
  EXPECT_EQ(397u, index_.tableSize);
  EXPECT_EQ(3000u, index_.recordEstimate);
}

}  // namespace

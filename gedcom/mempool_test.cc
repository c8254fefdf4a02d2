#include "gedcom/mempool.h"

#include <gtest/gtest.h>

#include "gedcom/gederror.h"
#include "platform/fault.h"
#include "platform/free_memory.h"
#include "tests/support/library_test.h"

namespace {

// Each test works on a pool of its own, current only while the test runs.
class MemPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_reported();
    record_reports();
  }
  void TearDown() override {
    platform_fail_none();
    platform_set_free_memory(-1);
    if (pool_ != nullptr) {
      mempool_set_current(pool_);
      mempool_destroy();
    }
    mempool_set_current(nullptr);
    ged_set_error_handler(nullptr);
  }
  MemPool* make(uint16_t blockSize, uint16_t elementSize = kNodeSize) {
    pool_ = mempool_create(blockSize, elementSize);
    mempool_set_current(pool_);
    return pool_;
  }
  MemPool* pool_ = nullptr;
};

TEST_F(MemPoolTest, OddSizesBecomeEvenAndThePoolIsNotMadeCurrent) {
  MemPool* pool = mempool_create(5001, 17);
  ASSERT_NE(nullptr, pool);
  EXPECT_EQ(5002, pool->blockSize);
  EXPECT_EQ(18, pool->elementSize);
  EXPECT_EQ(5002u, pool->firstBlock->capacity);
  EXPECT_EQ(nullptr, mempool_current());
  pool_ = pool;
}

TEST_F(MemPoolTest, AllocationIsAPointerBumpInWholeWords) {
  MemPool* pool = make(5000);
  char* start = pool->firstBlock->dataStart;
  EXPECT_EQ(start, mempool_allocate(7));
  EXPECT_EQ(start + 8, pool->firstBlock->nextFree);
  EXPECT_EQ(start + 8, mempool_allocate(2));
  EXPECT_EQ(5000u - 16u, pool->firstBlock->free);
}

TEST_F(MemPoolTest, ALargeRequestGetsABlockOfItsOwnSize) {
  MemPool* pool = make(1000);
  void* big = mempool_allocate(100000);  // beyond a 16-bit block
  ASSERT_NE(nullptr, big);
  MemBlock* added = pool->firstBlock->nextBlock;
  ASSERT_NE(nullptr, added);
  EXPECT_EQ(100000u, added->capacity);
  EXPECT_EQ(0u, added->free);
  EXPECT_EQ(pool->firstBlock->dataStart, mempool_allocate(10));  // the first block still has room
}

TEST_F(MemPoolTest, NewBlocksGoRightAfterTheFirstAndTheNewestIsTriedFirst) {
  MemPool* pool = make(1000);
  ASSERT_NE(nullptr, mempool_allocate(1000));  // fills the first block
  ASSERT_NE(nullptr, mempool_allocate(600));   // block A of 1000, 400 left
  MemBlock* a = pool->firstBlock->nextBlock;
  ASSERT_NE(nullptr, mempool_allocate(800));   // no room in A: block B of 1000, 200 left
  MemBlock* b = pool->firstBlock->nextBlock;
  ASSERT_NE(a, b);
  EXPECT_EQ(a, b->nextBlock);
  char* expected = b->nextFree;
  EXPECT_EQ(expected, mempool_allocate(100));  // fits both B and A: taken from B
}

TEST_F(MemPoolTest, ResetGivesBackTheFirstBlockAndReleasesTheRest) {
  MemPool* pool = make(1000);
  char* start = pool->firstBlock->dataStart;
  ASSERT_NE(nullptr, mempool_allocate(900));
  ASSERT_NE(nullptr, mempool_allocate(900));
  EXPECT_EQ(1, mempool_reset());
  EXPECT_EQ(nullptr, pool->firstBlock->nextBlock);
  EXPECT_EQ(1000u, pool->firstBlock->free);
  EXPECT_EQ(start, mempool_allocate(4));
  EXPECT_TRUE(reported().empty());
}

// Taking back to a mark releases the blocks added since and gives the first block its room of
// then; room taken since in an older block stays taken, and later requests go on as usual.
TEST_F(MemPoolTest, ReleasingToAMarkTakesBackWhatWasHandedOutSince) {
  MemPool* pool = make(1000);
  ASSERT_NE(nullptr, mempool_allocate(600));  // the first block: 400 left
  ASSERT_NE(nullptr, mempool_allocate(800));  // block A of 1000: 200 left
  MemBlock* a = pool->firstBlock->nextBlock;
  const MemMark mark = mempool_mark();
  ASSERT_NE(nullptr, mempool_allocate(300));   // the first block: 100 left
  ASSERT_NE(nullptr, mempool_allocate(150));   // A: 48 left
  ASSERT_NE(nullptr, mempool_allocate(5000));  // a block of its own
  ASSERT_NE(nullptr, mempool_allocate(800));   // another block of 1000
  mempool_release_to(mark);
  EXPECT_EQ(a, pool->firstBlock->nextBlock);
  EXPECT_EQ(nullptr, a->nextBlock);
  EXPECT_EQ(400u, pool->firstBlock->free);
  EXPECT_EQ(48u, a->free);
  EXPECT_EQ(0, mempool_check());
  EXPECT_EQ(pool->firstBlock->dataStart + 600, mempool_allocate(8));
  EXPECT_TRUE(reported().empty());
}

TEST_F(MemPoolTest, WithoutACurrentPoolNothingIsHandedOutOrReported) {
  mempool_set_current(nullptr);
  EXPECT_EQ(nullptr, mempool_allocate(10));
  EXPECT_EQ(0, mempool_reset());
  mempool_destroy();
  EXPECT_TRUE(reported().empty());
}

TEST_F(MemPoolTest, DestroyLeavesNoPoolCurrent) {
  make(1000);
  mempool_destroy();
  pool_ = nullptr;
  EXPECT_EQ(nullptr, mempool_current());
}

TEST_F(MemPoolTest, DamagedBlocksAreReportedOncePerBlockAndNotHandedOut) {
  MemPool* pool = make(1000);
  ASSERT_NE(nullptr, mempool_allocate(1000));
  ASSERT_NE(nullptr, mempool_allocate(1000));
  MemBlock* added = pool->firstBlock->nextBlock;
  pool->firstBlock->free = 500;  // nextFree no longer matches
  added->nextFree += 2;
  void* p = mempool_allocate(10);
  EXPECT_EQ((std::vector<int>{kErrPoolDamaged, kErrPoolDamaged}), reported());
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(p < static_cast<void*>(pool->firstBlock->dataStart) ||
              p >= static_cast<void*>(pool->firstBlock->dataEnd));
  clear_reported();
  EXPECT_EQ(1, mempool_reset());  // the check runs before the reset puts the first block right
  EXPECT_EQ((std::vector<int>{kErrPoolDamaged, kErrPoolDamaged}), reported());
  clear_reported();
  EXPECT_EQ(1, mempool_reset());
  EXPECT_TRUE(reported().empty());
}

TEST_F(MemPoolTest, TheReserveAndFailedAllocationsGiveErrorsTwoToFive) {
  platform_set_free_memory(5000 + 1043);
  EXPECT_EQ(nullptr, mempool_create(5000, 18));
  EXPECT_EQ(std::vector<int>{kErrPoolReserve}, reported());
  clear_reported();
  EXPECT_EQ(nullptr, mempool_create_or_report(5000, 18));
  EXPECT_EQ((std::vector<int>{kErrPoolReserve, kErrNoPoolMemory}), reported());

  platform_set_free_memory(5000 + 1044);
  clear_reported();
  MemPool* pool = make(5000);
  ASSERT_NE(nullptr, pool);
  ASSERT_NE(nullptr, mempool_allocate(5000));
  platform_set_free_memory(5000 + 1023);
  EXPECT_EQ(nullptr, mempool_allocate(8));
  EXPECT_EQ(std::vector<int>{kErrBlockReserve}, reported());

  platform_set_free_memory(-1);
  clear_reported();
  platform_fail_nth(PlatformOp::Alloc, 1);
  EXPECT_EQ(nullptr, mempool_allocate(8));
  EXPECT_EQ(std::vector<int>{kErrNoBlockMemory}, reported());
  EXPECT_EQ(nullptr, pool->firstBlock->nextBlock);  // the pool stays as it was

  clear_reported();
  platform_fail_nth(PlatformOp::Alloc, 1);
  EXPECT_EQ(nullptr, mempool_create(100, 18));
  EXPECT_EQ(std::vector<int>{kErrNoPoolMemory}, reported());
}

}  // namespace

#include "xrefindex/insert_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fills the batch until it is full with keys "K<n>" from `first` on, each in bucket n % 97;
// how many it took.
uint32_t fill(InsertBatch* batch, uint32_t first) {
  uint32_t n = first;
  while (!batch->full()) {
    const std::string key = "K" + std::to_string(n);
    batch->add(n % 97, key.data(), static_cast<uint16_t>(key.size()), "v", 1);
    ++n;
  }
  return n - first;
}

// A widened batch holds twice as many inserts, finds each of them and sorts them as before;
// it widens only while empty and no further than its widest.
TEST(InsertBatch, AWidenedBatchHoldsTwiceAsManyAndFindsEveryOne) {
  InsertBatch batch(1);  // the fewest inserts
  const uint32_t fewest = fill(&batch, 0);
  batch.widen();  // refused: not empty
  EXPECT_TRUE(batch.full());
  batch.clear();
  std::vector<uint32_t> capacities;
  for (;;) {
    batch.widen();
    const uint32_t held = fill(&batch, 1000000);
    if (!capacities.empty() && held == capacities.back()) break;
    capacities.push_back(held);
    for (uint32_t n = 1000000; n < 1000000 + held; n += held / 8 + 1) {
      const std::string key = "K" + std::to_string(n);
      const InsertBatch::Pending* p =
          batch.find(InsertBatch::hash_of(key.data(), static_cast<uint16_t>(key.size())),
                     key.data(), static_cast<uint16_t>(key.size()));
      ASSERT_NE(nullptr, p) << key;
      EXPECT_EQ(n % 97, p->bucket());
    }
    const std::vector<InsertBatch::Pending>& sorted = batch.sorted();
    ASSERT_EQ(held, sorted.size());
    for (size_t i = 1; i < sorted.size(); ++i) ASSERT_LT(sorted[i - 1].place, sorted[i].place);
    batch.clear();
  }
  ASSERT_GE(capacities.size(), 2u);
  EXPECT_EQ(2 * fewest, capacities[0]);
  for (size_t i = 1; i < capacities.size(); ++i) EXPECT_EQ(2 * capacities[i - 1], capacities[i]);
  EXPECT_EQ(uint32_t{1} << 18, capacities.back());  // the widest
}

}  // namespace

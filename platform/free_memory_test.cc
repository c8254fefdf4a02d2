#include "platform/free_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/fault.h"

namespace {

// Released pieces are handed out again: every piece must still hold the whole size asked for,
// whatever sizes were released before, and two live pieces never share memory.
TEST(PlatformAlloc, PiecesHoldTheirWholeSizeAcrossReleasesOfOtherSizes) {
  const size_t sizes[] = {2032, 2088, 16, 65536, 65537, 2032, 1, 2088, 0, 4000};
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<unsigned char*, size_t>> live;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      size_t size = sizes[(i + static_cast<size_t>(round)) % std::size(sizes)];
      auto* p = static_cast<unsigned char*>(platform_alloc(size));
      ASSERT_NE(nullptr, p);
      std::memset(p, static_cast<int>(i + 1), size);
      live.emplace_back(p, size);
    }
    for (size_t i = 0; i < live.size(); ++i) {
      for (size_t b = 0; b < live[i].second; ++b) {
        ASSERT_EQ(static_cast<unsigned char>(i + 1), live[i].first[b]) << "piece " << i;
      }
    }
    // Released in an order that differs from one round to the next.
    for (size_t i = 0; i < live.size(); ++i) {
      platform_free(live[(i * 3 + static_cast<size_t>(round)) % live.size()].first);
    }
  }
  platform_free(nullptr);
}

TEST(PlatformAlloc, AFailingAllocationGivesNoneEvenWithAPieceKept) {
  platform_free(platform_alloc(2032));
  platform_fail_nth(PlatformOp::Alloc, 1);
  EXPECT_EQ(nullptr, platform_alloc(2032));
  platform_fail_none();
  void* p = platform_alloc(2032);
  EXPECT_NE(nullptr, p);
  platform_free(p);
}

}  // namespace

// The table of record positions: open addressing with linear probing, filled to at most three
// quarters, so that a key it does not hold meets an empty slot after a few.

#include "xrefindex/position_table.h"

#include <cstdlib>

PositionTable::PositionTable(uint32_t keys) {
  uint64_t slots = 64;
  while (slots < kMostSlots && slots * 3 < uint64_t{keys} * 4) slots *= 2;
  slots_ = static_cast<uint64_t*>(std::calloc(slots, sizeof(uint64_t)));
  if (slots_ == nullptr) return;  // no room: every key is asked of the file
  mask_ = slots - 1;
  room_ = static_cast<uint32_t>(slots / 4 * 3);  // kMostKeys at most
}

PositionTable::~PositionTable() { std::free(slots_); }

bool PositionTable::add(const char* key, uint16_t keyLength, int64_t position) {
  if (room_ == 0 || position < 0 || position > kFarthest) return false;
  const uint64_t h = key_mixed_hash(key, keyLength);
  uint64_t i = h & mask_;
  while (slots_[i] != 0) i = (i + 1) & mask_;
  slots_[i] = (h >> kPositionBits << kPositionBits) | static_cast<uint64_t>(position + 1);
  --room_;
  ++added_;
  return true;
}

// xrefindex/position_table.h
// Where the records of identifiers without a number begin, held in memory once the scan of the
// program's own spilled index is over. Such identifiers are spread over the index file by a
// byte hash, so each lookup of one in the record loop would read a page of its own, far from the
// last; the table answers them from memory instead. It holds for each key only a fingerprint
// and the position of its record, not the key: a position it gives is a candidate, which the
// caller takes only when the line there names the key (gedhash_fetch.cc). A key it does not
// hold, or whose candidates all fail, is looked up in the file as always. Built from the file's
// own entries and used only while the file is unchanged.
#pragma once
#include <cstdint>

#include "xrefindex/key_hash.h"

class PositionTable {
 public:
  static constexpr uint32_t kMostSlots = uint32_t{1} << 21;  // 16 MiB
  static constexpr uint32_t kMostKeys = kMostSlots / 4 * 3;
  static constexpr int64_t kFarthest = (int64_t{1} << 40) - 2;  // positions it can hold

  // A table for up to `keys` keys (at most kMostKeys), its memory taken zeroed from the system.
  explicit PositionTable(uint32_t keys);
  ~PositionTable();
  PositionTable(const PositionTable&) = delete;
  PositionTable& operator=(const PositionTable&) = delete;

  // Notes that the record of `key` begins at `position`; false when the table is full or the
  // position is beyond kFarthest (the key is then asked of the file).
  bool add(const char* key, uint16_t keyLength, int64_t position);
  // The keys noted, and whether it takes no more.
  uint32_t size() const { return added_; }
  bool full() const { return room_ == 0; }

  // The first position noted under the key's fingerprint that `names_key` accepts; -1 when
  // none does.
  template <class NamesKey>
  int64_t find(const char* key, uint16_t keyLength, NamesKey names_key) const {
    if (slots_ == nullptr) return -1;
    const uint64_t h = key_mixed_hash(key, keyLength);
    for (uint64_t i = h & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
      if ((slots_[i] >> kPositionBits) != (h >> kPositionBits)) continue;
      const int64_t position = static_cast<int64_t>(slots_[i] & kPositionMask) - 1;
      if (names_key(position)) return position;
    }
    return -1;
  }

 private:
  // A slot: the key's fingerprint (the top bits of its hash) above the position + 1; 0 empty.
  static constexpr int kPositionBits = 40;
  static constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;

  uint64_t* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint32_t room_ = 0;  // keys it may still take
  uint32_t added_ = 0;
};

// The table of entries kept apart: open addressing, linear probing, at most half full; a removal
// moves the entries after it back, so that no probe meets a gap before its key.

#include "xrefindex/side_table.h"

#include <cstring>
#include <utility>

#include "xrefindex/key_hash.h"

namespace {

constexpr size_t kFirstSize = 64;

}  // namespace

uint64_t SideTable::hash_of(const char* key, uint16_t keyLength) {
  uint64_t h = key_fnv1a(key, keyLength);  // folded; never 0 (an empty slot)
  h ^= h >> 29;
  return h != 0 ? h : 1;
}

SideTable::Slot* SideTable::probe(uint64_t hash, const char* key, uint16_t keyLength) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.hash == 0) return &s;
    if (s.hash == hash && s.entry.key.size() == keyLength &&
        std::memcmp(s.entry.key.data(), key, keyLength) == 0) {
      return &s;
    }
  }
}

SideTable::Entry* SideTable::find(const char* key, uint16_t keyLength) {
  if (used_ == 0) return nullptr;
  Slot* s = probe(hash_of(key, keyLength), key, keyLength);
  return s->hash != 0 ? &s->entry : nullptr;
}

void SideTable::grow() {
  std::vector<Slot> old(slots_.empty() ? kFirstSize : 2 * slots_.size());
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (Slot& s : old) {
    if (s.hash == 0) continue;
    size_t i = s.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = std::move(s);
  }
}

void SideTable::add(const char* key, uint16_t keyLength, const char* value,
                    uint16_t valueLength) {
  if (2 * (size_t{used_} + 1) > slots_.size()) grow();
  const uint64_t hash = hash_of(key, keyLength);
  Slot* s = probe(hash, key, keyLength);
  s->entry.key.assign(key, keyLength);
  s->entry.value.assign(value, valueLength);
  s->hash = hash;  // only once the copies are made: a failed one leaves the slot empty
  ++used_;
}

void SideTable::erase(Entry* entry) {
  const size_t mask = slots_.size() - 1;
  const std::string& key = entry->key;
  const auto keyLength = static_cast<uint16_t>(key.size());
  size_t gap = static_cast<size_t>(probe(hash_of(key.data(), keyLength), key.data(), keyLength) -
                                   slots_.data());
  for (size_t i = (gap + 1) & mask; slots_[i].hash != 0; i = (i + 1) & mask) {
    // The entry at i moves into the gap when its home does not lie after the gap (cyclically,
    // within the run from the gap to i).
    const size_t home = slots_[i].hash & mask;
    if (((i - home) & mask) >= ((i - gap) & mask)) {
      slots_[gap] = std::move(slots_[i]);
      gap = i;
    }
  }
  slots_[gap].hash = 0;
  slots_[gap].entry = Entry{};
  --used_;
}

const SideTable::Entry* SideTable::at_or_after(uint32_t slot, uint32_t* after) const {
  for (size_t i = slot; i < slots_.size(); ++i) {
    if (slots_[i].hash != 0) {
      *after = static_cast<uint32_t>(i + 1);
      return &slots_[i].entry;
    }
  }
  return nullptr;
}

// The scan's batch of inserts: a Bloom filter of four probes, all of a key's in one block of
// 64 bytes chosen by its bucket, so that asking it costs at most one cache miss however large
// it grows, and the pending inserts with an index of open addressing over them, twice their
// capacity, brought up to date only when it is asked.

#include "xrefindex/insert_batch.h"

#include <algorithm>
#include <cstring>

#include "xrefindex/key_hash.h"

namespace {

constexpr uint64_t kFewestBits = uint64_t{1} << 16;
constexpr uint64_t kMostBits = uint64_t{1} << 26;  // 8 MiB
constexpr uint64_t kBitsPerKey = 8;
constexpr int kProbes = 4;
constexpr uint64_t kBlockWords = 8;  // a block of 512 bits, one cache line
constexpr int kProbeBits = 9;        // a bit of the block

// The word and the bit of a probe, from the block's first word.
struct Probe {
  uint64_t word;
  uint64_t bit;
};
Probe probe(uint64_t hash, int i) {
  const uint64_t at = (hash >> (kProbeBits * i)) & ((1u << kProbeBits) - 1);
  return {at / 64, uint64_t{1} << (at % 64)};
}

}  // namespace

InsertBatch::InsertBatch(uint32_t keys) {
  uint64_t bits = kFewestBits;
  while (bits < kMostBits && bits < kBitsPerKey * keys) bits *= 2;
  bits_.assign(bits / 64, 0);
  blockMask_ = bits / 64 / kBlockWords - 1;
  while (capacity_ < kCapacity && capacity_ < keys) capacity_ *= 2;
  pending_.reserve(capacity_);
  slots_.assign(2 * size_t{capacity_}, 0);
}

uint64_t InsertBatch::hash_of(const char* key, uint16_t keyLength) {
  return key_mixed_hash(key, keyLength);
}

void InsertBatch::note(uint64_t hash, uint32_t bucket) {
  uint64_t* block = &bits_[(bucket & blockMask_) * kBlockWords];
  for (int i = 0; i < kProbes; ++i) {
    const Probe p = probe(hash, i);
    block[p.word] |= p.bit;
  }
}

bool InsertBatch::may_hold(uint64_t hash, uint32_t bucket) const {
  const uint64_t* block = &bits_[(bucket & blockMask_) * kBlockWords];
  for (int i = 0; i < kProbes; ++i) {
    const Probe p = probe(hash, i);
    if ((block[p.word] & p.bit) == 0) return false;
  }
  return true;
}

// The index takes the pending inserts it does not hold yet, all at once: asked seldom (only for
// a key the filter may hold), it is brought up to date only then, in a loop whose slots the
// processor can fetch together.
void InsertBatch::index_pending() {
  const size_t mask = slots_.size() - 1;
  // A group's slots are asked for before any is written, so that their cache misses overlap.
  constexpr size_t kGroup = 16;
  size_t homes[kGroup];
  while (indexed_ < pending_.size()) {
    const size_t group = std::min(kGroup, pending_.size() - indexed_);
    for (size_t g = 0; g < group; ++g) {
      const Pending& p = pending_[indexed_ + g];
      homes[g] = hash_of(p.key, p.keyLength) & mask;
      __builtin_prefetch(&slots_[homes[g]], 1);
    }
    for (size_t g = 0; g < group; ++g, ++indexed_) {
      size_t i = homes[g];
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(indexed_ + 1);
    }
  }
}

InsertBatch::Pending* InsertBatch::find(uint64_t hash, const char* key, uint16_t keyLength) {
  index_pending();
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    Pending& p = pending_[slots_[i] - 1];
    if (p.keyLength == keyLength && std::memcmp(p.key, key, keyLength) == 0) return &p;
  }
  return nullptr;
}

void InsertBatch::add(uint32_t bucket, const char* key, uint16_t keyLength, const char* value,
                      uint16_t valueLength) {
  Pending p{};
  p.place = (uint64_t{bucket} << 32) | order_++;
  p.keyLength = static_cast<uint8_t>(keyLength);
  p.valueLength = static_cast<uint8_t>(valueLength);
  std::memcpy(p.key, key, keyLength);
  std::memcpy(p.value, value, valueLength);
  pending_.push_back(p);
}

void InsertBatch::widen() {
  if (!pending_.empty() || capacity_ >= kWidest) return;
  capacity_ *= 2;
  // The old memory goes before the new is taken, so that the peak is the new size alone.
  std::vector<Pending>().swap(pending_);
  pending_.reserve(capacity_);
  std::vector<uint32_t>().swap(slots_);
  slots_.assign(2 * size_t{capacity_}, 0);
  indexed_ = 0;
}

void InsertBatch::forget_index() {
  if (indexed_ > 0) std::fill(slots_.begin(), slots_.end(), 0);
  indexed_ = 0;
}

// Numbered identifiers met in the order of their numbers come in bucket order already: most
// batches of such a file need no sort at all, which the one pass over them tells.
const std::vector<InsertBatch::Pending>& InsertBatch::sorted() {
  auto before = [](const Pending& a, const Pending& b) { return a.place < b.place; };
  if (!std::is_sorted(pending_.begin(), pending_.end(), before)) {
    std::sort(pending_.begin(), pending_.end(), before);
  }
  forget_index();  // the index no longer fits the order
  return pending_;
}

void InsertBatch::clear() {
  pending_.clear();
  order_ = 0;  // the order counts within a batch
  forget_index();
}

// xrefindex/insert_batch.h
// The scan's inserts into the program's own spilled index, gathered: each insert of an
// identifier is answered at once (new, or a duplicate whose value it replaces) and kept in a
// bounded batch, which gedhash_file.cc writes into the file in bucket order, reading and writing
// runs of neighbouring home pages with one system call each, instead of a read and a write of
// a random page per identifier. What answers an insert without reading the file is a filter of
// every key the file holds (a Bloom filter: "no" is certain, "perhaps" is asked of the file)
// and an index of the batch's own keys. Owned by the index (XrefIndex::batch) while the scan
// runs; its memory, about 13 MiB at most (18 MiB once widened for scattered inserts), goes
// with it.
#pragma once
#include <cstdint>
#include <vector>

class InsertBatch {
 public:
  static constexpr uint16_t kLongestKey = 12;   // the scan keeps 12 characters of an identifier
  static constexpr uint16_t kLongestValue = 8;  // a position and a volume

  struct Pending {
    // The bucket in the high half, the inserts counted in the low one, so that one comparison
    // puts the batch in bucket order and a bucket's entries in their order.
    uint64_t place;
    uint32_t bucket() const { return static_cast<uint32_t>(place >> 32); }
    uint8_t keyLength;
    uint8_t valueLength;
    char key[kLongestKey];
    char value[kLongestValue];
  };

  // A filter sized for about `keys` keys (within a few MiB either way), and a batch for as many
  // inserts, at least kFewest and at most kCapacity.
  explicit InsertBatch(uint32_t keys);

  // The hash of a key that every call below takes, made once per key.
  static uint64_t hash_of(const char* key, uint16_t keyLength);

  // The filter: notes a key of `bucket` the file holds or will hold; whether it may hold it.
  // Every key of the batch is noted, so a key the filter has not met is in neither. A bucket's
  // keys share a block of the filter, and neighbouring buckets have neighbouring blocks: the
  // scan, which meets numbered identifiers in the order of their numbers and so of their
  // buckets, asks the filter in the order of its memory.
  void note(uint64_t hash, uint32_t bucket);
  bool may_hold(uint64_t hash, uint32_t bucket) const;

  // The batch: the pending insert of the key, or none; a new one (the batch must not be full,
  // the key must fit and be in no pending insert).
  Pending* find(uint64_t hash, const char* key, uint16_t keyLength);
  void add(uint32_t bucket, const char* key, uint16_t keyLength, const char* value,
           uint16_t valueLength);
  bool full() const { return pending_.size() == capacity_; }
  // Counts a new key the byte hash placed (gedhash_spread_bucket); how many were counted.
  void count_hashed() { ++hashed_; }
  uint32_t hashed() const { return hashed_; }
  // Doubles the capacity of an empty batch, up to kWidest: for inserts scattered over the file,
  // each batch reads and writes most of its pages, so fewer and larger batches read it fewer
  // times. Only such inputs pay the memory.
  void widen();
  bool empty() const { return pending_.empty(); }
  // The pending inserts in bucket order (each bucket's in their order), to be written; clear
  // empties the batch.
  const std::vector<Pending>& sorted();
  void clear();

 private:
  static constexpr uint32_t kCapacity = 1 << 17;  // 4 MiB of pending inserts
  static constexpr uint32_t kWidest = 1 << 18;     // 8 MiB, for scattered inserts
  static constexpr uint32_t kFewest = 1 << 10;

  uint32_t capacity_ = kFewest;  // a power of two

  std::vector<uint64_t> bits_;  // blocks of kBlockWords words
  uint64_t blockMask_ = 0;
  std::vector<Pending> pending_;
  void index_pending();
  void forget_index();

  std::vector<uint32_t> slots_;  // open addressing over pending_: index + 1, 0 for none
  uint32_t indexed_ = 0;  // the pending inserts, from the first, that slots_ holds
  uint32_t order_ = 0;
  uint32_t hashed_ = 0;
};

// The table in memory, and the operations that choose between memory and the file.
//
// Design note.
// 1. fileHandle != 0 means disk mode; otherwise a non-null bucket array means memory mode, and
//    an index with neither (its pool or file could not be had, or it was ended) refuses every
//    operation: insert and delete give 0, a lookup status -2.
// 2. The budget is charged with the figures of the 16-bit layout this format was made for: the
//    bucket array as 4 bytes a bucket (twice), each entry as key + value + 16, a replaced value
//    its new length again. The real blocks are larger on a 64-bit build; the pool grows blocks
//    as needed, and the figures alone decide when the table spills, so the spill point does not
//    depend on the build.
// 3. An entry is one pool block (header, key, value); only a value that grows gets a block of
//    its own. Nothing is freed before the pool is destroyed, so every pointer met in a chain
//    stays valid, also one kept by an iteration.
// 4. A spill builds the whole file before the index changes: if any part fails, the file is
//    removed again and the table stays in memory, whole.
// 5. Once the scan of a temporary index is over, keys holding a NUL byte are kept apart
//    (`keepApart`, the SideTable `apart`): the converter inserts, looks up and deletes one such
//    key, the address of an attached record, around every fetch, up to one per link of a record
//    at once. In the file they would all share one chain, walked from its start by every
//    operation and written by every insert and delete; apart they cost a probe in memory, are
//    not charged to the budget (so they never make the table spill), and the table and the
//    file are never written after the scan by the converter, whose every later insert and
//    delete is of such a key: the record loop only reads the index file, which processes that
//    share it after the scan rely on. A key of the scan that holds a NUL byte (a line of the
//    input can have one inside its identifier) stays where the scan put it, unreachable from
//    then on; no lookup by identifier can name it anyway, as identifiers are looked up as text.

#include <algorithm>
#include <cstring>

#include "gedcom/gederror.h"
#include "platform/file_handle.h"
#include "xrefindex/gedhash.h"
#include "xrefindex/gedhash_file.h"
#include "xrefindex/side_table.h"

struct XrefEntry {
  char* key;  // the key bytes, right after this header
  uint16_t keyLength;
  char* value;  // the value bytes, after the key or in a block of their own
  uint16_t valueLength;
  XrefEntry* next;  // next entry of the same bucket
};

namespace {

constexpr int64_t kBucketCharge = 4;  // bytes a bucket pointer takes in the budget figures
constexpr int64_t kEntryCharge = 16;  // header bytes an entry takes in the budget figures
constexpr uint32_t kSpillEntryCap = 400;

// Resolves a key or value length: 0 means the NUL-terminated text with its NUL. False for a
// missing pointer or a length outside 1..65535.
bool resolve_length(const char* bytes, int32_t length, uint16_t* out) {
  if (bytes == nullptr || length < 0) return false;
  size_t n = length == 0 ? std::strlen(bytes) + 1 : static_cast<size_t>(length);
  if (n > UINT16_MAX) return false;
  *out = static_cast<uint16_t>(n);
  return true;
}

int32_t clamp_budget(int64_t left) {
  return static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}

bool in_memory(const XrefIndex* index) { return index->fileHandle == 0 && index->buckets != nullptr; }
bool usable(const XrefIndex* index) {
  return index != nullptr && (index->fileHandle != 0 || index->buckets != nullptr);
}

// Whether `key` is one kept apart (design note 5).
bool kept_apart(const XrefIndex* index, const char* key, uint16_t keyLength) {
  return index->keepApart && std::memchr(key, 0, keyLength) != nullptr;
}

SideTable* apart_of(XrefIndex* index) {
  if (index->apart == nullptr) index->apart = std::make_shared<SideTable>();
  return index->apart.get();
}

int insert_apart(XrefIndex* index, const char* key, uint16_t keyLength, const char* value,
                 uint16_t valueLength) {
  SideTable* apart = apart_of(index);
  if (SideTable::Entry* e = apart->find(key, keyLength)) {
    e->value.assign(value, valueLength);
    return 2;
  }
  apart->add(key, keyLength, value, valueLength);
  return 1;
}

int delete_apart(XrefIndex* index, const char* key, uint16_t keyLength) {
  SideTable::Entry* e = index->apart != nullptr ? index->apart->find(key, keyLength) : nullptr;
  if (e == nullptr) return 0;
  index->apart->erase(e);
  return 1;
}

XrefEntry* find_entry(XrefIndex* index, const char* key, uint16_t keyLength, XrefEntry*** link) {
  uint32_t bucket = gedhash_hash(key, keyLength, index->tableSize, index->recordEstimate);
  XrefEntry** at = &index->buckets[bucket];
  for (; *at != nullptr; at = &(*at)->next) {
    XrefEntry* e = *at;
    if (e->keyLength == keyLength && std::memcmp(e->key, key, keyLength) == 0) {
      if (link != nullptr) *link = at;
      return e;
    }
  }
  return nullptr;
}

void destroy_pool(MemPool* pool) {
  if (pool == nullptr) return;
  MemPool* previous = mempool_current();
  mempool_set_current(pool);
  mempool_destroy();
  mempool_set_current(previous == pool ? nullptr : previous);
}

// The table size of the file a spill makes. The format's own rule (the larger of the old size
// and the entry count, at most 400) suits only a small input; the program's own index is sized
// from the record estimate instead, kSpreadStep records a bucket, so that with the spread
// buckets a chain stays within one page (a page holds about 25 entries of an identifier and
// its position). Only this program's own temporary index spills, so no other reader depends
// on the size.
uint32_t spill_table_size(uint32_t oldSize, uint32_t count, uint32_t estimate) {
  const uint32_t formatSize = std::max(oldSize, std::min(count, kSpillEntryCap));
  return gedhash_table_size(std::max(formatSize, estimate / kSpreadStep));
}

// Moves the whole table into a new temporary file (design note 4).
bool spill(XrefIndex* index) {
  XrefIndex next = *index;
  next.recordEstimate = std::max(index->tableSize, index->recordEstimate);
  next.tableSize = spill_table_size(index->tableSize, index->count, next.recordEstimate);
  next.count = 0;
  next.pool = nullptr;
  next.buckets = nullptr;
  next.fileName.clear();
  next.fileHandle = 0;
  next.iterBucket = 0;
  next.iterEntry = nullptr;
  next.iterPosition = 0;
  next.iterPlace = 0;
  next.spread = true;
  if (!gedhash_file_make(&next)) return false;
  for (uint32_t b = 0; b < index->tableSize; ++b) {
    for (XrefEntry* e = index->buckets[b]; e != nullptr; e = e->next) {
      int result = gedhash_file_insert(&next, e->key, e->keyLength, e->value, e->valueLength);
      if (result == 0) {
        gedhash_file_close(&next);
        return false;
      }
      if (result == 1) ++next.count;
    }
  }
  MemPool* old = index->pool;
  *index = next;
  destroy_pool(old);
  return true;
}

int insert_in_memory(XrefIndex* index, const char* key, uint16_t keyLength, const char* value,
                     uint16_t valueLength) {
  const int64_t need = int64_t{keyLength} + valueLength + kEntryCharge;
  XrefEntry* e = find_entry(index, key, keyLength, nullptr);
  if (e != nullptr) {
    if (valueLength > e->valueLength) {
      auto* block = static_cast<char*>(mempool_allocate(valueLength));
      if (block == nullptr) return 0;
      e->value = block;
    }
    std::memcpy(e->value, value, valueLength);
    e->valueLength = valueLength;
    index->budgetLeft = clamp_budget(int64_t{index->budgetLeft} - valueLength);
    return 2;
  }
  auto* block = static_cast<char*>(mempool_allocate(
      static_cast<uint32_t>(sizeof(XrefEntry)) + keyLength + valueLength));
  if (block == nullptr) return 0;
  e = reinterpret_cast<XrefEntry*>(block);
  e->key = block + sizeof(XrefEntry);
  e->keyLength = keyLength;
  e->value = e->key + keyLength;
  e->valueLength = valueLength;
  std::memcpy(e->key, key, keyLength);
  std::memcpy(e->value, value, valueLength);
  uint32_t bucket = gedhash_hash(key, keyLength, index->tableSize, index->recordEstimate);
  e->next = index->buckets[bucket];
  index->buckets[bucket] = e;
  index->budgetLeft = clamp_budget(int64_t{index->budgetLeft} - need);
  return 1;
}

}  // namespace

XrefIndex* gedhash_open(XrefIndex* index, const char* fileName, uint32_t tableSize,
                        uint32_t budget) {
  if (index == nullptr) return nullptr;
  *index = XrefIndex{};
  index->tableSize = gedhash_table_size(tableSize);
  index->budget = std::min(budget, kMaxBudget);
  index->budgetLeft = static_cast<int32_t>(index->budget);
  if (fileName != nullptr && fileName[0] != '\0') {
    index->fileName = fileName;
    index->isTemporary = 0;
    gedhash_file_open(index);
    return index;
  }
  const int64_t charge = kBucketCharge * index->tableSize;
  int64_t left = int64_t{index->budgetLeft} - charge;
  index->budgetLeft = clamp_budget(left);
  if (left < 1) {
    gedhash_file_make(index);
    return index;
  }
  MemPool* pool = mempool_create(static_cast<uint16_t>(index->budget), 0);
  if (pool == nullptr) return index;  // 5 or 2 reported; the index refuses its operations
  MemPool* previous = mempool_current();
  mempool_set_current(pool);
  size_t arrayBytes = sizeof(XrefEntry*) * index->tableSize;
  auto* buckets = static_cast<XrefEntry**>(mempool_allocate(static_cast<uint32_t>(arrayBytes)));
  mempool_set_current(previous);
  if (buckets == nullptr) {
    destroy_pool(pool);
    return index;
  }
  std::memset(buckets, 0, arrayBytes);
  index->pool = pool;
  index->buckets = buckets;
  index->iterEntry = buckets[0];
  index->budgetLeft = clamp_budget(left - charge);
  return index;
}

int gedhash_insert(XrefIndex* index, const char* key, int32_t keyLength, const char* value,
                   int32_t valueLength) {
  uint16_t kl = 0;
  uint16_t vl = 0;
  if (!usable(index) || !resolve_length(key, keyLength, &kl) ||
      !resolve_length(value, valueLength, &vl)) {
    return 0;
  }
  int result = 0;
  if (kept_apart(index, key, kl)) {
    result = insert_apart(index, key, kl, value, vl);
  } else if (in_memory(index)) {
    const int64_t need = int64_t{kl} + vl + kEntryCharge;
    if (int64_t{index->budgetLeft} - need < 1) {
      if (!spill(index)) return 0;
      result = gedhash_file_insert(index, key, kl, value, vl);
    } else {
      MemPool* previous = mempool_current();
      mempool_set_current(index->pool);
      result = insert_in_memory(index, key, kl, value, vl);
      mempool_set_current(previous);
    }
  } else {
    result = gedhash_file_insert(index, key, kl, value, vl);
  }
  if (result == 1) ++index->count;
  return result;
}

char* gedhash_lookup(XrefIndex* index, const char* key, int32_t keyLength, char* buffer,
                     int32_t bufferSize, uint16_t* valueLength, int16_t* status) {
  int16_t ignored = 0;
  if (status == nullptr) status = &ignored;
  *status = 0;
  if (!usable(index)) {
    *status = -2;
    return nullptr;
  }
  uint16_t kl = 0;
  uint16_t length = 0;
  if (valueLength == nullptr) valueLength = &length;
  if (buffer == nullptr) bufferSize = 0;
  if (!resolve_length(key, keyLength, &kl)) {
    *status = -1;
    return nullptr;
  }
  if (kept_apart(index, key, kl)) {
    const SideTable::Entry* e = index->apart != nullptr ? index->apart->find(key, kl) : nullptr;
    if (e != nullptr) {
      if (bufferSize > 0) {
        std::memcpy(buffer, e->value.data(),
                    std::min<size_t>(e->value.size(), static_cast<size_t>(bufferSize)));
      }
      *valueLength = static_cast<uint16_t>(e->value.size());
      *status = 1;
      return buffer;
    }
    // Not found, as the table or the file says it.
    *status = -1;
    if (in_memory(index)) return nullptr;
    if (bufferSize > 0) buffer[0] = 0;
    *valueLength = 0;
    return buffer;
  }
  if (!in_memory(index)) {
    return gedhash_file_lookup(index, key, kl, buffer, bufferSize, valueLength, status);
  }
  XrefEntry* e = find_entry(index, key, kl, nullptr);
  if (e == nullptr) {
    *status = -1;
    return nullptr;
  }
  if (bufferSize > 0) {
    std::memcpy(buffer, e->value, std::min<size_t>(e->valueLength, static_cast<size_t>(bufferSize)));
  }
  *valueLength = e->valueLength;
  *status = 1;
  return buffer;
}

int gedhash_delete(XrefIndex* index, const char* key, int32_t keyLength) {
  uint16_t kl = 0;
  if (!usable(index) || !resolve_length(key, keyLength, &kl)) return 0;
  if (kept_apart(index, key, kl)) {
    int result = delete_apart(index, key, kl);
    if (result == 1 && index->count > 0) --index->count;
    return result;
  }
  if (!in_memory(index)) {
    int result = gedhash_file_delete(index, key, kl);
    if (result == 1 && index->count > 0) --index->count;
    return result;
  }
  XrefEntry** link = nullptr;
  XrefEntry* e = find_entry(index, key, kl, &link);
  if (e == nullptr) return 0;
  *link = e->next;
  if (index->count > 0) --index->count;
  return 1;
}

void gedhash_rewind(XrefIndex* index) {
  if (index == nullptr) return;
  index->iterBucket = 0;
  index->iterPosition = 0;
  index->iterPlace = 0;
  index->iterEntry = in_memory(index) ? index->buckets[0] : nullptr;
  index->iterApart = 0;
}

int gedhash_next(XrefIndex* index, char* keyBuffer, int32_t keySize, uint16_t* keyLength,
                 char* valueBuffer, int32_t valueSize, uint16_t* valueLength) {
  if (!usable(index)) return 0;
  uint16_t ignoredKey = 0;
  uint16_t ignoredValue = 0;
  if (keyLength == nullptr) keyLength = &ignoredKey;
  if (valueLength == nullptr) valueLength = &ignoredValue;
  if (keyBuffer == nullptr) keySize = 0;
  if (valueBuffer == nullptr) valueSize = 0;
  if (!in_memory(index)) {
    if (gedhash_file_next(index, keyBuffer, keySize, keyLength, valueBuffer, valueSize,
                          valueLength) == 1) {
      return 1;
    }
  } else {
    while (index->iterBucket < index->tableSize) {
      XrefEntry* e = index->iterEntry;
      if (e != nullptr) {
        if (keySize > 0) std::memcpy(keyBuffer, e->key, std::min<size_t>(e->keyLength, keySize));
        if (valueSize > 0) {
          std::memcpy(valueBuffer, e->value, std::min<size_t>(e->valueLength, valueSize));
        }
        *keyLength = e->keyLength;
        *valueLength = e->valueLength;
        index->iterEntry = e->next;
        return 1;
      }
      ++index->iterBucket;
      if (index->iterBucket < index->tableSize) {
        index->iterEntry = index->buckets[index->iterBucket];
      }
    }
  }
  // The entries kept apart come last.
  const SideTable::Entry* e =
      index->apart != nullptr ? index->apart->at_or_after(index->iterApart, &index->iterApart)
                              : nullptr;
  if (e == nullptr) return 0;
  if (keySize > 0) std::memcpy(keyBuffer, e->key.data(), std::min<size_t>(e->key.size(), keySize));
  if (valueSize > 0) {
    std::memcpy(valueBuffer, e->value.data(), std::min<size_t>(e->value.size(), valueSize));
  }
  *keyLength = static_cast<uint16_t>(e->key.size());
  *valueLength = static_cast<uint16_t>(e->value.size());
  return 1;
}

int gedhash_close(XrefIndex* index) {
  if (index == nullptr || index->fileHandle == 0) return -1;
  return gedhash_file_close(index);
}

int gedhash_destroy(XrefIndex* index) {
  if (index == nullptr) return 0;
  int result = 1;
  if (index->fileHandle != 0) {
    if (gedhash_file_close(index) != 0) result = 0;
    if (index->isTemporary == 0 && file_remove(index->fileName.c_str()) != 0) {
      ged_report_error(kErrIndexDelete, nullptr);
      result = 0;
    }
  } else {
    destroy_pool(index->pool);
  }
  index->pool = nullptr;
  index->buckets = nullptr;
  index->iterEntry = nullptr;
  if (index->input != nullptr) {
    stream_close(index->input);
    index->input = nullptr;
  }
  return result;
}

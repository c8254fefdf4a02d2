// Table arithmetic: the table size a request gives and the bucket of a key, for the table in
// memory, a named file and the program's own spilled file.

#include <algorithm>
#include <cstring>

#include "xrefindex/gedhash.h"
#include "xrefindex/key_hash.h"

namespace {

bool is_prime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t i = 2; static_cast<uint64_t>(i) * i <= n; ++i) {
    if (n % i == 0) return false;
  }
  return true;
}

// FNV-1a over the bytes, 64 bits, folded so that its high bits count in a remainder too.
uint64_t byte_hash(const unsigned char* bytes, uint32_t length, uint64_t h = kKeyHashStart) {
  h = key_fnv1a(reinterpret_cast<const char*>(bytes), length, h);
  return h ^ (h >> 29);
}

}  // namespace

uint32_t gedhash_table_size(uint32_t request) {
  if (request < 2) return 1;
  for (uint32_t n = request;; --n) {
    if (is_prime(n)) return n;
  }
}

uint32_t gedhash_spread_bucket(const char* key, uint32_t keyLength, uint32_t tableSize) {
  if (tableSize == 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  // A key holding a NUL is no identifier but a memory address (the converter's keys of attached
  // records, which the index keeps apart once the scan is over): they all share bucket 0, so
  // that where the memory lies changes nothing in the file.
  if (std::memchr(bytes, 0, keyLength) != nullptr) return 0;
  constexpr uint32_t kLongestNumber = 18;  // digits whose number fits 64 bits
  uint32_t first = keyLength;  // the digit run
  uint32_t end = keyLength;
  for (uint32_t i = 0; i < keyLength; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') continue;
    if (first == keyLength) {
      first = i;
      end = i;
      while (end < keyLength && bytes[end] >= '0' && bytes[end] <= '9') ++end;
      i = end;
    } else {
      first = keyLength;  // a second run: no number
      break;
    }
  }
  // Only a number that ends the key numbers it (I123, P000123): digits among letters after
  // them are part of a code, whose neighbours are not fetched together.
  if (first == keyLength || end != keyLength || end - first > kLongestNumber) {
    // The table is sized for kSpreadStep numbers a bucket, which leaves a page mostly empty;
    // keys without a number take only the first part of it, so that their pages are fewer and
    // fuller (a chain stays within its home page all the same: some 10 entries a bucket at
    // about 1.6 records an identifier).
    const uint32_t share = std::max<uint32_t>(1, tableSize / kHashedShare);
    return static_cast<uint32_t>(byte_hash(bytes, keyLength) % share);
  }
  uint64_t number = 0;
  for (uint32_t i = first; i < end; ++i) number = number * 10 + (bytes[i] - '0');
  // The bytes around the number choose where its run of buckets starts.
  const uint64_t start = byte_hash(bytes + end, keyLength - end, byte_hash(bytes, first));
  return static_cast<uint32_t>((number / kSpreadStep % tableSize + start % tableSize) % tableSize);
}

uint32_t gedhash_bucket(const XrefIndex* index, const char* key, uint32_t keyLength) {
  return index->spread ? gedhash_spread_bucket(key, keyLength, index->tableSize)
                       : gedhash_hash(key, keyLength, index->tableSize, index->recordEstimate);
}

uint32_t gedhash_hash(const char* key, uint32_t keyLength, uint32_t tableSize,
                      uint32_t recordEstimate) {
  if (tableSize == 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  if (recordEstimate == 0) {
    uint16_t h = 0;
    for (uint32_t i = 0; i < keyLength; ++i) {
      auto widened = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(bytes[i])));
      h = static_cast<uint16_t>(static_cast<uint16_t>(h << 1) ^ widened);
    }
    return h % tableSize;
  }
  uint32_t step = recordEstimate / tableSize;
  if (step == 0) step = 1;
  // Only the number modulo 65536 counts, so it is reduced digit by digit and cannot overflow.
  uint32_t number = 0;
  for (uint32_t i = 0; i < keyLength; ++i) {
    if (bytes[i] >= '0' && bytes[i] <= '9') number = (number * 10 + (bytes[i] - '0')) & 0xFFFFu;
  }
  auto widened = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(number)));
  // A large spilled table has step 1 (spill_table_size): no division for it.
  uint32_t q = step == 1 ? widened : widened / step;
  if (q > tableSize) q %= tableSize;
  if (q == tableSize) q = tableSize - 1;
  return q;
}

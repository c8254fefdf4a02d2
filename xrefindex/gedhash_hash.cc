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

namespace {

// How gedhash_spread_bucket sees a key: where the run of digits that ends it starts, and one
// pass over the bytes before it.
struct KeyShape {
  uint32_t first;     // the start of the run of digits that ends the key (the length: none)
  bool digitBefore;   // a digit before that run
  bool nul;           // a NUL byte before it
  uint64_t hash;      // FNV-1a, as key_fnv1a, over the bytes before the run
};

KeyShape shape_of(const unsigned char* bytes, uint32_t keyLength) {
  auto is_digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  KeyShape k{keyLength, false, false, kKeyHashStart};
  while (k.first > 0 && is_digit(bytes[k.first - 1])) --k.first;
  for (uint32_t i = 0; i < k.first; ++i) {
    const unsigned char c = bytes[i];
    k.digitBefore = k.digitBefore || is_digit(c);
    k.nul = k.nul || c == 0;
    k.hash = (k.hash ^ c) * 1099511628211u;
  }
  return k;
}

// Only a number that ends the key numbers it (I123, P000123): digits among letters before it
// make it part of a code, whose neighbours are not fetched together.
constexpr uint32_t kLongestNumber = 18;  // digits whose number fits 64 bits
bool numbered(const KeyShape& k, uint32_t keyLength) {
  return k.first < keyLength && keyLength - k.first <= kLongestNumber && !k.digitBefore;
}

}  // namespace

bool gedhash_spread_hashed(const char* key, uint32_t keyLength) {
  const KeyShape k = shape_of(reinterpret_cast<const unsigned char*>(key), keyLength);
  return !k.nul && !numbered(k, keyLength);
}

uint32_t gedhash_spread_bucket(const char* key, uint32_t keyLength, uint32_t tableSize,
                               bool* hashed) {
  if (hashed != nullptr) *hashed = false;
  if (tableSize == 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  const KeyShape k = shape_of(bytes, keyLength);
  // A key holding a NUL is no identifier but a memory address (the converter's keys of attached
  // records, which the index keeps apart once the scan is over): they all share bucket 0, so
  // that where the memory lies changes nothing in the file.
  if (k.nul) return 0;
  if (!numbered(k, keyLength)) {
    if (hashed != nullptr) *hashed = true;
    // The table is sized for kSpreadStep numbers a bucket, which leaves a page mostly empty;
    // keys without a number take only the first part of it, so that their pages are fewer and
    // fuller (a chain stays within its home page all the same: some 10 entries a bucket at
    // about 1.6 records an identifier).
    const uint32_t share = std::max<uint32_t>(1, tableSize / kHashedShare);
    return static_cast<uint32_t>(byte_hash(bytes + k.first, keyLength - k.first, k.hash) % share);
  }
  uint64_t number = 0;
  for (uint32_t i = k.first; i < keyLength; ++i) number = number * 10 + (bytes[i] - '0');
  // The bytes before the number choose where its run of buckets starts: their hash, folded,
  // and folded once more as for the bytes after a number, which such a key has none of.
  const uint64_t folded = k.hash ^ (k.hash >> 29);
  const uint64_t start = folded ^ (folded >> 29);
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

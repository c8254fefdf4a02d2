// xrefindex/key_hash.h
// FNV-1a over a key's bytes, 64 bits: the one byte hash of the index's own tables (the spread
// buckets, the page store's memo of found values, the scan's gathered inserts, the table kept
// apart, the positions of records), each of which folds or mixes it as its table needs.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint64_t kKeyHashStart = 14695981039346656037u;

// The hash of `length` bytes from `key`, going on from `h` (a fresh start by default).
inline uint64_t key_fnv1a(const char* key, size_t length, uint64_t h = kKeyHashStart) {
  for (size_t i = 0; i < length; ++i) {
    h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211u;
  }
  return h;
}

// key_fnv1a mixed (the finalizer of MurmurHash3), so that every bit of the key moves both halves:
// for tables that take a slot from the low bits and a fingerprint or a probe from the high ones.
inline uint64_t key_mixed_hash(const char* key, size_t length) {
  uint64_t h = key_fnv1a(key, length);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  return h;
}

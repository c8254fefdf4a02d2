// xrefindex/index_page.h
// The index file's byte format: a hash file of 617-byte pages, one home page per bucket,
// overflow pages chained behind. All integers little-endian.
//
//   bytes            content
//   0-14             "GED_HASH_TAB 1" and a line feed; no NUL
//   15-304           the state block, below
//   305 + b * 617    home page of bucket b, for b < tableSize; zero-filled when made
//   after those      overflow pages, appended at the end of the file as chains need them
//
// State block (written field by field; members holding addresses are written as 0):
//   offset width  member            offset width  member
//   0      4      tableSize         152    2      isTemporary
//   4      4      pool (0)          154    2      fileHandle (not read back)
//   8      4      buckets (0)       156    120    inputPath, NUL-terminated, cut to fit
//   12     4      iterBucket        276    4      recordEstimate
//   16     4      iterEntry (0)     280    4      input (0)
//   20     4      iterPosition      284    2      volume, signed
//   24     4      budget            286    4      count
//   28     4      budgetLeft, signed
//   32     120    fileName, NUL-terminated, cut to fit
//
// Slot, from byte 0 of a page, the next at place + 8 + capacity:
//   0-1 key length   2-3 value length   4-5 capacity (data bytes after the header)   6-7 zero
//   8 ...  key bytes, value bytes, spare bytes up to the capacity
// Key length 0 makes a marker, by its value length: 0 end of chain, 1 free (capacity kept),
// 2 continuation (bytes 4-7: position of the chain's next page). Nothing after an end or a
// continuation counts.
//
// The program's own spilled index (XrefIndex::spread) keeps this layout with two changes of its
// own, as no one else reads its file: buckets by gedhash_spread_bucket, and a continuation holds
// the number of the next page counted from the first home page, so that a file of any size is
// addressed.
//
//
// Everything here works on bytes and positions only: the constants, the page geometry, the
// one slot decoder and the writing of slots. The page store (cache, write-back) and the walks
// are in gedhash_file.cc.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

#include "xrefindex/gedhash.h"

namespace index_page {

constexpr uint32_t kPageSize = 617;
constexpr uint32_t kSignatureSize = 15;
constexpr uint32_t kStateOffset = 15;
constexpr uint32_t kStateSize = 290;
constexpr uint32_t kHomeStart = kStateOffset + kStateSize;  // 305
constexpr uint32_t kSlotHeader = 8;
constexpr uint32_t kNameField = 120;
constexpr char kSignature[] = "GED_HASH_TAB 1\n";
constexpr uint32_t kSignatureCompared = 14;
constexpr uint16_t kMarkerEnd = 0;
constexpr uint16_t kMarkerFree = 1;
constexpr uint16_t kMarkerContinue = 2;
// An insertion writes at the end marker only when its place + need + 23 stays below the page.
constexpr uint32_t kEndRoom = 23;
constexpr int64_t kMaxField = UINT32_MAX;  // continuations hold 32 bits
using Page = std::array<unsigned char, kPageSize>;

// A page copied sixteen bytes at a time. A plain copy becomes a string move (rep movs), whose
// bytes the loads after it cannot take before it has been written out; the walks read the slot
// headers right after a copy.
inline void copy_page(Page* to, const Page& from) {
  size_t i = 0;
  for (; i + 16 <= kPageSize; i += 16) std::memcpy(to->data() + i, from.data() + i, 16);
  std::memcpy(to->data() + kPageSize - 16, from.data() + kPageSize - 16, 16);
}

inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFFu);
  put16(p + 2, v >> 16);
}
inline void put_text(unsigned char* p, const std::string& text) {
  std::memset(p, 0, kNameField);
  std::memcpy(p, text.data(), std::min<size_t>(text.size(), kNameField - 1));
}

inline int64_t home_page(uint32_t bucket) { return kHomeStart + int64_t{bucket} * kPageSize; }

// The page a continuation's field names, and the field that names a page.
inline int64_t continuation_target(const XrefIndex* index, uint32_t field) {
  return index->spread ? kHomeStart + int64_t{field} * kPageSize : int64_t{field};
}
inline uint32_t continuation_field(const XrefIndex* index, int64_t position) {
  return static_cast<uint32_t>(index->spread ? (position - kHomeStart) / kPageSize : position);
}
// Whether a continuation can name a page at `position`.
inline bool addressable(const XrefIndex* index, int64_t position) {
  return index->spread ? (position - kHomeStart) / kPageSize <= kMaxField
                       : position <= kMaxField;
}
inline int64_t home_end(const XrefIndex* index) {
  return kHomeStart + int64_t{index->tableSize} * kPageSize;
}

// A continuation from the page at `from` to `next` is followed only forward, past the home
// pages, to the start of a page and to a page wholly inside a file of `length` bytes (design
// note 2).
inline bool sound_continuation(const XrefIndex* index, int64_t from, int64_t next, int64_t length) {
  return next > from && next >= home_end(index) && (next - kHomeStart) % kPageSize == 0 &&
         next + kPageSize <= length;
}

// Where a page appended to a file of `length` bytes goes: the first start of a page at or after
// the end (design note 2).
inline int64_t append_position(const XrefIndex* index, int64_t length) {
  const int64_t past = std::max<int64_t>(length, home_end(index)) - kHomeStart;
  return kHomeStart + (past + kPageSize - 1) / kPageSize * kPageSize;
}

// A slot header whole: key length, value length and capacity in its low 48 bits.
inline uint64_t get64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

enum class SlotKind { Entry, Free, End, Continuation, Damaged };

// A slot as decode_slot found it.
struct Slot {
  SlotKind kind = SlotKind::Damaged;
  uint32_t keyLength = 0;
  uint32_t valueLength = 0;
  uint32_t capacity = 0;
  uint32_t after = 0;  // where the next slot starts
  int64_t next = 0;    // a continuation's page
};

// The one reading of a slot: the slot at `place` of the page at `pagePosition`, in a file of
// `fileLength` bytes, checked as design notes 1 and 2 say before anything of it is used.
inline Slot decode_slot(const XrefIndex* index, const unsigned char* page, int64_t pagePosition,
                        uint32_t place, int64_t fileLength) {
  Slot s;
  if (place > kPageSize - kSlotHeader) return s;
  const uint64_t h = get64(page + place);
  s.keyLength = static_cast<uint32_t>(h & 0xFFFFu);
  s.valueLength = static_cast<uint32_t>((h >> 16) & 0xFFFFu);
  s.capacity = static_cast<uint32_t>((h >> 32) & 0xFFFFu);
  s.after = place + kSlotHeader + s.capacity;
  if (s.keyLength != 0) {
    if (s.after <= kPageSize && s.keyLength + s.valueLength <= s.capacity) {
      s.kind = SlotKind::Entry;
    }
  } else if (s.valueLength == kMarkerFree) {
    if (s.after <= kPageSize) s.kind = SlotKind::Free;
  } else if (s.valueLength == kMarkerEnd) {
    s.kind = SlotKind::End;
  } else if (s.valueLength == kMarkerContinue) {
    s.next = continuation_target(index, get32(page + place + 4));
    if (sound_continuation(index, pagePosition, s.next, fileLength)) {
      s.kind = SlotKind::Continuation;
    }
  }
  return s;
}


// Keys and values are mostly a few bytes long (identifiers up to 11, the attachment keys 8):
// those are compared and copied with two loads that may overlap, never beyond their length.
inline bool same_bytes(const unsigned char* stored, const char* key, uint32_t length) {
  if (length >= 8) {
    if (length > 16) return std::memcmp(stored, key, length) == 0;
    uint64_t a, b, c, d;
    std::memcpy(&a, stored + length - 8, 8);
    std::memcpy(&b, key + length - 8, 8);
    std::memcpy(&c, stored, 8);
    std::memcpy(&d, key, 8);
    return ((a ^ b) | (c ^ d)) == 0;
  }
  if (length >= 4) {
    uint32_t a, b, c, d;
    std::memcpy(&a, stored + length - 4, 4);
    std::memcpy(&b, key + length - 4, 4);
    std::memcpy(&c, stored, 4);
    std::memcpy(&d, key, 4);
    return ((a ^ b) | (c ^ d)) == 0;
  }
  const auto* k = reinterpret_cast<const unsigned char*>(key);
  return length == 0 ||
         ((stored[0] ^ k[0]) | (stored[length / 2] ^ k[length / 2]) |
          (stored[length - 1] ^ k[length - 1])) == 0;
}

inline void copy_bytes(void* to, const void* from, size_t length) {
  auto* t = static_cast<unsigned char*>(to);
  const auto* f = static_cast<const unsigned char*>(from);
  if (length >= 8) {
    if (length > 16) {
      std::memcpy(t, f, length);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, f, 8);
    std::memcpy(&b, f + length - 8, 8);
    std::memcpy(t, &a, 8);
    std::memcpy(t + length - 8, &b, 8);
  } else if (length >= 4) {
    uint32_t a, b;
    std::memcpy(&a, f, 4);
    std::memcpy(&b, f + length - 4, 4);
    std::memcpy(t, &a, 4);
    std::memcpy(t + length - 4, &b, 4);
  } else if (length > 0) {
    t[0] = f[0];
    t[length / 2] = f[length / 2];
    t[length - 1] = f[length - 1];
  }
}

// Writes an entry into a slot whose capacity holds it; a capacity of 0 keeps the slot's own.
inline void put_entry(unsigned char* page, uint32_t place, const char* key, uint16_t keyLength,
               const char* value, uint16_t valueLength, uint32_t capacity) {
  unsigned char* h = page + place;
  // The slot holds the entry and lies inside the page (design note 1).
  [[maybe_unused]] const uint32_t room = capacity != 0 ? capacity : get16(h + 4);
  assert(place + kSlotHeader + room <= kPageSize && uint32_t{keyLength} + valueLength <= room);
  put16(h, keyLength);
  put16(h + 2, valueLength);
  if (capacity != 0) put16(h + 4, capacity);
  put16(h + 6, 0);
  copy_bytes(h + kSlotHeader, key, keyLength);
  copy_bytes(h + kSlotHeader + keyLength, value, valueLength);
}

inline void put_marker(unsigned char* page, uint32_t place, uint16_t marker) {
  assert(place + kSlotHeader <= kPageSize);  // a marker's header lies inside the page
  unsigned char* h = page + place;
  put16(h, 0);
  put16(h + 2, marker);
  if (marker == kMarkerEnd) put32(h + 4, 0);
}

}  // namespace index_page

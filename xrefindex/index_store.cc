// The index file's page store: reading and writing pages through the cache, and the memo.

#include "xrefindex/index_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gedcom/gederror.h"
#include "platform/fault.h"
#include "xrefindex/key_hash.h"

namespace index_store {

using namespace index_page;  // the format's names

namespace {

// The pages from the first home page on that bytes [position, position + size) touch: the
// first and one past the last, by number; none below the first home page.
std::pair<uint64_t, uint64_t> pages_of(int64_t position, size_t size) {
  const int64_t end = position + static_cast<int64_t>(size);
  if (end <= kHomeStart) return {0, 0};
  const int64_t from = std::max<int64_t>(position, kHomeStart) - kHomeStart;
  return {static_cast<uint64_t>(from / kPageSize),
          static_cast<uint64_t>((end - kHomeStart + kPageSize - 1) / kPageSize)};
}

// Marks the pages a write is about to touch, before it is made: a write that fails part way
// leaves its pages marked, never zeros that are not.
void mark_written(XrefIndex* index, int64_t position, size_t size) {
  IndexPageStore* f = index->store.get();
  if (f == nullptr || !f->laidOut) return;
  const auto [first, last] = pages_of(position, size);
  if (last > f->written.size() * 64) f->written.resize((last + 63) / 64 + f->written.size(), 0);
  for (uint64_t page = first; page < last; ++page) {
    f->written[page / 64] |= uint64_t{1} << (page % 64);
  }
}

// Whether no write has touched the `pages` pages from `position` on of a file this store laid
// out: they are zeros.
bool never_written(const IndexPageStore* f, int64_t position, uint32_t pages) {
  if (!f->laidOut) return false;
  const auto [first, last] = pages_of(position, size_t{pages} * kPageSize);
  for (uint64_t page = first; page < last; ++page) {
    if (page / 64 < f->written.size() && (f->written[page / 64] >> (page % 64) & 1) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool write_at(XrefIndex* index, int64_t position, const void* bytes, size_t size) {
  mark_written(index, position, size);
  if (file_seek(index->fileHandle, position) < 0) {
    ged_report_error(kErrIndexSeek, nullptr);
    return false;
  }
  if (file_write(index->fileHandle, bytes, size) != static_cast<int64_t>(size)) {
    ged_report_error(kErrIndexWrite, nullptr);
    return false;
  }
  return true;
}

namespace {

// Whether a lookup's read of the page at `position` goes through the mapping: when it lies near
// the page of one of the last kRecentReads lookups that read the file (within the 64 KiB the
// kernel maps around a fault, so that the mapping then holds its neighbours too, as lookups in
// the order of identifiers' numbers want them). A lookup far from all of them is one of reads
// scattered over the file, for which a fault that maps 64 KiB costs more than a system call.
bool read_mapped(IndexPageStore* f, int64_t position) {
  constexpr int64_t kNear = 64 << 10;
  bool near = false;
  for (int64_t at : f->recentReads) {
    near = near || (at != 0 && position > at - kNear && position < at + kNear);
  }
  f->recentReads[f->nextRecent] = position;
  f->nextRecent = (f->nextRecent + 1) % kRecentReads;
  return near;
}

}  // namespace

// Reads the page at `position` from the file itself; false after reporting 401 or 402. An
// insert's or a delete's page is about to be written and is read with a system call; a
// lookup's (`mapped`) may come from the file's mapping (read_mapped).
bool read_at(XrefIndex* index, int64_t position, unsigned char* page, bool mapped) {
  if (mapped) mapped = read_mapped(file_state(index), position);
  if (file_seek(index->fileHandle, position) < 0) {
    ged_report_error(kErrIndexSeek, nullptr);
    return false;
  }
  const int64_t got = mapped ? file_read_mapped(index->fileHandle, page, kPageSize)
                             : file_read(index->fileHandle, page, kPageSize);
  if (got != kPageSize) {
    ged_report_error(kErrIndexRead, nullptr);
    return false;
  }
  return true;
}

// A copy of the page at `position`, from the cache when it holds the page.
bool read_page(XrefIndex* index, int64_t position, Page* page, bool mapped) {
  IndexPageStore* f = file_state(index);
  if (f == nullptr) return false;
  size_t line = cache_line(position);
  if (f->cachedAt[line] == position) {
    copy_page(page, f->cached[line]);
    return true;
  }
  if (!read_at(index, position, page->data(), mapped)) return false;
  if (!f->changed[line]) {
    f->cachedAt[line] = position;
    copy_page(&f->cached[line], *page);
  }
  return true;
}

bool write_page(XrefIndex* index, int64_t position, const Page& page) {
  IndexPageStore* f = file_state(index);
  if (f == nullptr) return false;
  page_changed(f);
  size_t line = cache_line(position);
  bool through = !f->writeBack;
  if (!through && f->cachedAt[line] != position && f->changed[line]) {
    if (write_at(index, f->cachedAt[line], f->cached[line].data(), kPageSize)) {
      f->changed[line] = false;
    } else {
      through = true;  // the line keeps its page
    }
  }
  if (through && f->changed[line]) {
    if (!write_at(index, position, page.data(), kPageSize)) return false;
  } else if (through) {
    if (f->cachedAt[line] == position) f->cachedAt[line] = 0;
    if (!write_at(index, position, page.data(), kPageSize)) return false;
    f->cachedAt[line] = position;
    copy_page(&f->cached[line], page);
  } else {
    f->cachedAt[line] = position;
    copy_page(&f->cached[line], page);
    f->changed[line] = true;
  }
  f->length = std::max<int64_t>(f->length, position + kPageSize);
  return true;
}

// Writes every changed page of the cache; false when one could not be written (reported).
bool flush_pages(XrefIndex* index) {
  IndexPageStore* f = file_state(index);
  if (f == nullptr) return false;
  bool all = true;
  memo_forget(f);
  for (size_t line = 0; line < kCachePages; ++line) {
    if (!f->changed[line]) continue;
    page_changed(f);
    if (write_at(index, f->cachedAt[line], f->cached[line].data(), kPageSize)) {
      f->changed[line] = false;
    } else {
      all = false;
    }
  }
  return all;
}

bool load_run(XrefIndex* index, int64_t position, uint32_t pages) {
  IndexPageStore* f = file_state(index);
  const size_t first = cache_line(position);
  if (f == nullptr || pages == 0 || first + pages > kCachePages) return false;
  // Every changed line of the run is written back first, its own page's too, so that the one
  // read below may fill every line.
  for (size_t line = first; line < first + pages; ++line) {
    if (!f->changed[line]) continue;
    page_changed(f);
    if (!write_at(index, f->cachedAt[line], f->cached[line].data(), kPageSize)) return false;
    f->changed[line] = false;
  }
  for (size_t line = first; line < first + pages; ++line) f->cachedAt[line] = 0;
  const size_t size = size_t{pages} * kPageSize;
  if (!platform_faults_possible() && never_written(f, position, pages)) {
    std::memset(f->cached[first].data(), 0, size);  // design note 11
  } else {
    if (file_seek(index->fileHandle, position) < 0) {
      ged_report_error(kErrIndexSeek, nullptr);
      return false;
    }
    if (file_read(index->fileHandle, f->cached[first].data(), size) != static_cast<int64_t>(size)) {
      ged_report_error(kErrIndexRead, nullptr);
      return false;
    }
  }
  for (uint32_t i = 0; i < pages; ++i) f->cachedAt[first + i] = position + int64_t{i} * kPageSize;
  return true;
}

bool store_run(XrefIndex* index, int64_t position, uint32_t pages) {
  IndexPageStore* f = file_state(index);
  const size_t first = cache_line(position);
  if (f == nullptr || first + pages > kCachePages) return false;
  bool all = true;
  auto held = [&](uint32_t i) { return f->cachedAt[first + i] == position + int64_t{i} * kPageSize; };
  for (uint32_t from = 0; from < pages;) {
    if (!held(from)) {
      ++from;
      continue;
    }
    uint32_t end = from;
    bool changed = false;
    for (; end < pages && held(end); ++end) changed = changed || f->changed[first + end];
    if (changed) {
      page_changed(f);
      if (write_at(index, position + int64_t{from} * kPageSize, f->cached[first + from].data(),
                   size_t{end - from} * kPageSize)) {
        for (uint32_t i = from; i < end; ++i) f->changed[first + i] = false;
      } else {
        all = false;
      }
    }
    from = end;
  }
  return all;
}

// Remembers that the page at `position` holds the key's entry at `place`, now.
void memo_take(IndexPageStore* f, const XrefIndex* index, const char* key, uint16_t keyLength,
               int64_t position, uint32_t place) {
  Memo& m = f->memo;
  m.valid = f->writeBack && keyLength != 0 && keyLength <= kMemoKey;
  if (!m.valid) return;
  m.taken = f->pageChanges;
  m.tableSize = index->tableSize;
  m.recordEstimate = index->recordEstimate;
  m.position = position;
  m.place = place;
  m.keyLength = keyLength;
  copy_bytes(m.key.data(), key, keyLength);
}

// The memo when it is of exactly this key, in the same bucket, and no page has changed since.
const Memo* memo_of(const IndexPageStore* f, const XrefIndex* index, const char* key,
                    uint16_t keyLength) {
  if (f == nullptr) return nullptr;
  const Memo& m = f->memo;
  if (!m.valid || m.keyLength != keyLength || m.taken != f->pageChanges ||
      m.tableSize != index->tableSize || m.recordEstimate != index->recordEstimate ||
      !same_bytes(reinterpret_cast<const unsigned char*>(m.key.data()), key, keyLength)) {
    return nullptr;
  }
  return &m;
}

namespace {

size_t found_slot(const char* key, uint16_t keyLength) {
  const uint64_t h = key_fnv1a(key, keyLength);
  return static_cast<size_t>((h ^ (h >> 32)) % kFoundKeys);
}

}  // namespace

void found_take(IndexPageStore* f, const char* key, uint16_t keyLength, const unsigned char* value,
                uint16_t valueLength) {
  if (!f->writeBack || keyLength == 0 || keyLength > kMemoKey || valueLength > kFoundValue) return;
  if (f->found.empty()) f->found.resize(kFoundKeys);
  FoundKey& k = f->found[found_slot(key, keyLength)];
  k.taken = f->pageChanges + 1;
  k.keyLength = keyLength;
  k.valueLength = valueLength;
  copy_bytes(k.key.data(), key, keyLength);
  copy_bytes(k.value.data(), value, valueLength);
}

const FoundKey* found_of(const IndexPageStore* f, const char* key, uint16_t keyLength) {
  if (f == nullptr || f->found.empty() || keyLength == 0 || keyLength > kMemoKey) return nullptr;
  const FoundKey& k = f->found[found_slot(key, keyLength)];
  if (k.taken != f->pageChanges + 1 || k.keyLength != keyLength ||
      !same_bytes(reinterpret_cast<const unsigned char*>(k.key.data()), key, keyLength)) {
    return nullptr;
  }
  return &k;
}

}  // namespace index_store

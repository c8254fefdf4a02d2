// xrefindex/index_store.h
// The index file's page store, for gedhash_file.cc: the pages of the open file kept in memory
// (a cache of kCachePages lines, each page in the line of its number), written back for a
// temporary file and written through for a named one, and the one entry a temporary file
// remembers (the memo). The store is a member of the index (XrefIndex::store). The rules the
// walks keep with it are design notes 4 to 7 of gedhash_file.cc.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_handle.h"
#include "xrefindex/gedhash.h"
#include "xrefindex/index_page.h"

namespace index_store {

using index_page::Page;
using index_page::kPageSize;

constexpr size_t kCachePages = 1024;  // 617 KiB a file

constexpr uint32_t kRunPages = 64;  // the most pages read or written as one run (load_run)
constexpr int kRecentReads = 8;  // lookups' file reads remembered to choose how to read (read_at)
constexpr uint32_t kMemoKey = 16;  // longer keys are not remembered (design note 7)

// Where a temporary file holds the entry of one key, as the last insert that wrote it or the
// last lookup that found it left it (design note 7).
struct Memo {
  bool valid = false;
  uint64_t taken = 0;  // the file's page changes when it was taken
  uint32_t tableSize = 0;  // with the record estimate, the key's bucket when it was taken
  uint32_t recordEstimate = 0;
  int64_t position = 0;  // the page
  uint32_t place = 0;    // the slot
  uint16_t keyLength = 0;
  std::array<char, kMemoKey> key{};
};

// A key a lookup found in a temporary file and its value, as long as no page has changed since
// (design note 9).
constexpr size_t kFoundKeys = 4096;  // 160 KiB
constexpr uint32_t kFoundValue = 8;
struct FoundKey {
  uint64_t taken = 0;  // the file's page changes when it was found, + 1; 0 for none
  uint16_t keyLength = 0;
  uint16_t valueLength = 0;
  std::array<char, kMemoKey> key{};
  std::array<char, kFoundValue> value{};
};

}  // namespace index_store

// The page store: what the index keeps in memory about its open file (design note 4). It is a
// member of the index (XrefIndex::store), which a spill moves along with the rest of the state.
struct IndexPageStore {
  int64_t length = 0;  // the file's length, as the pages written so far make it
  bool writeBack = false;  // a temporary file (design note 4)
  // Page position of each cache line (0 for none), and whether the line was written to and not
  // yet to the file.
  std::array<int64_t, index_store::kCachePages> cachedAt{};
  std::array<bool, index_store::kCachePages> changed{};
  // The lines' pages, left as the allocator gives them: a line is read only once cachedAt holds
  // its page, so a small file's store touches the memory of the lines it uses alone.
  std::unique_ptr<index_page::Page[]> cached =
      std::unique_ptr<index_page::Page[]>(new index_page::Page[index_store::kCachePages]);
  uint64_t pageChanges = 0;  // bumped wherever a page is changed or written (design note 7)
  index_store::Memo memo;
  std::array<int64_t, index_store::kRecentReads> recentReads{};  // pages lookups read, newest
  int nextRecent = 0;                                            // at nextRecent - 1
  std::vector<index_store::FoundKey> found;  // kFoundKeys of them once a lookup found one
  // Whether this store laid the file out (made it zeros past its home pages' start), and then a
  // bit for each page from the first home page on that a write has touched since (design note
  // 11 of gedhash_file.cc); a file opened as it was has laidOut false and no bits.
  bool laidOut = false;
  std::vector<uint64_t> written;
};

namespace index_store {

// The page store of the index's open file, made on its first use; asked for at every page.
inline IndexPageStore* file_state(XrefIndex* index) {
  if (index->fileHandle <= 0) return nullptr;
  if (index->store == nullptr) {
    index->store = std::make_shared<IndexPageStore>();
    index->store->length = std::max<int64_t>(0, file_length(index->fileHandle));
  }
  return index->store.get();
}

inline void forget_file(XrefIndex* index) { index->store.reset(); }

// Every change or write of a page, in the cache or in the file, passes here.
inline void page_changed(IndexPageStore* f) { ++f->pageChanges; }

inline void memo_forget(IndexPageStore* f) {
  if (f != nullptr) f->memo.valid = false;
}

inline size_t cache_line(int64_t position) {
  return static_cast<size_t>((position / kPageSize) % static_cast<int64_t>(kCachePages));
}

// Writes bytes at `position` of the file itself; false after reporting 401 or 408.
bool write_at(XrefIndex* index, int64_t position, const void* bytes, size_t size);
// Reads the page at `position` from the file itself; false after reporting 401 or 402. A
// lookup's read (`mapped`) comes from the file's mapping when it lies near the lookups' last
// reads, else from a system call, as changes' reads always do.
bool read_at(XrefIndex* index, int64_t position, unsigned char* page, bool mapped = false);
// A copy of the page at `position`, from the cache when it holds the page.
bool read_page(XrefIndex* index, int64_t position, Page* page, bool mapped = false);
// Writes a page through the cache: into its line for a temporary file (the line's changed page
// written back first), to the file and the line for a named one; false after reporting.
bool write_page(XrefIndex* index, int64_t position, const Page& page);
// Writes every changed page of the cache; false when one could not be written (reported).
bool flush_pages(XrefIndex* index);
// Reads the `pages` pages from `position` on into their cache lines, which follow each other
// (cache_line(position) + pages <= kCachePages), with one read straight into them; changed
// lines among them are written back first. false after reporting what failed.
bool load_run(XrefIndex* index, int64_t position, uint32_t pages);
// Writes those of the `pages` pages from `position` on that the cache still holds, each stretch
// of them that holds a changed one with one write straight from its lines, and marks them
// written; false after reporting a write that failed (its pages stay changed in their lines).
bool store_run(XrefIndex* index, int64_t position, uint32_t pages);
// Remembers that the page at `position` holds the key's entry at `place`, now.
void memo_take(IndexPageStore* f, const XrefIndex* index, const char* key, uint16_t keyLength,
               int64_t position, uint32_t place);
// The memo when it is of exactly this key, in the same bucket, and no page has changed since.
const Memo* memo_of(const IndexPageStore* f, const XrefIndex* index, const char* key,
                    uint16_t keyLength);
// Remembers the value a lookup found for the key (a temporary file's, short keys and values).
void found_take(IndexPageStore* f, const char* key, uint16_t keyLength, const unsigned char* value,
                uint16_t valueLength);
// The key's remembered value when no page has changed since it was found; none otherwise.
const FoundKey* found_of(const IndexPageStore* f, const char* key, uint16_t keyLength);

}  // namespace index_store

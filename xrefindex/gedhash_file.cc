// The index file's operations: the page store (a cache per open file, written back or through)
// and the walks along a bucket's chain that insert, look up and delete, and opening, restoring
// and saving a file. The byte format is in index_page.h.
//
// Design note.
// 1. Every slot is checked before it is used: its header and its capacity lie inside the page,
//    key and value inside its capacity, a marker's value length is at most 2. A slot that fails
//    is a damaged page: 403, and the operation fails (insert and delete give 0, a lookup finds
//    nothing); no byte outside the page buffer is read or written.
// 2. Overflow pages are only ever appended, so in a sound chain each page lies after the one
//    pointing to it, and every overflow page after the home pages. A continuation that does not
//    point forward, or whose page would not lie wholly inside the file, is damage (1): a walk
//    can neither leave the file nor come back into its own chain, and ends. Every page starts
//    a whole number of pages after the first home page: a page is appended at the first such
//    place at or after the file's end (which is the end itself unless stray bytes follow the
//    last page), and a continuation to any other place is damage. So no two pages overlap,
//    also when a continuation that pointed past the end becomes sound as the file grows.
// 3. A named file is trusted only after its saved table size is at least 1 and its home pages
//    lie inside the file. One with the signature that fails is damaged (403), not foreign: it
//    is kept as it is, entries and all, and the index refuses its operations. A file without
//    the signature, or shorter than it, is made afresh.
// 4. Pages are read through a small cache per open file. A named file's pages are written to
//    the file at once and into the cache (write-through), so the file holds every byte the
//    algorithms wrote at any moment; its walks work on a copy of each page. A temporary file,
//    which no one else reads and which is deleted when it is closed, keeps its written pages in
//    the cache (write-back) until the line is wanted for another page or the file is closed,
//    which writes every changed page before the state. Its walks work on the cache line
//    itself: a page the cache holds is used where it lies, and a page it does not hold is read
//    into its line, once an insert or a delete has written back the changed page the line held
//    (a lookup reads beside the cache rather than write). The cache always holds the newest
//    bytes of a page it holds; a page whose write-back fails stays changed in its line, and the
//    page that wanted the line is read beside the cache and written through instead. While a
//    walk holds a line, a second page of that line (the free slot a replacement takes, a page
//    appended to the chain) is read from and written to the file directly.
// 5. A page appended to a chain is written before the page whose continuation points at it, so
//    a failed write never leaves a continuation to a page that is not there.
// 6. A walk changes the page it holds only when nothing that can fail comes between the change
//    and the page's write (in the cache, its being marked changed), so an insert that fails
//    while it holds the page (damage further along, a failed write of another page) leaves the
//    page as it was, in the cache as in the file. The old slot of a replaced entry is marked
//    free only when the walk leaves its page or writes the entry, not when it is found.
// 7. A temporary file remembers one entry: the key an insert wrote or a lookup found, with the
//    page and the slot that hold it. The converter inserts a fetched record's key, looks it up
//    and deletes it right after, in a chain that all its keys share; a lookup or a delete of
//    exactly that key, in the bucket it had, goes to that slot instead of walking the chain
//    from the home page. The memo holds only while no page of the file has changed: every
//    change or write of a page bumps the file's count of page changes, and a memo taken at
//    another count is not used. A walk from the home page then meets the slots it met before
//    and finds the key first in that very slot, so the memo gives the walk's result, value and
//    bytes. Its page is still taken through the cache and its slot checked as any (1); a slot
//    that does not hold the key sends the operation back to the home page. An insert always
//    walks the whole chain, as it must meet the key's entry. A failed operation, a damage
//    report, a new layout and a close drop the memo too; a key missing from a sound chain
//    keeps it, as nothing changed.
// 8. While the scan fills the program's own spilled index, its identifiers are gathered (an
//    InsertBatch) rather than walked one by one: in a table spread over a file far larger than the
//    cache, each would read and write a random page. Each insert is answered when it is made, as
//    the walk would answer it: a key the batch's filter has not met is in neither the batch nor the
//    file, so new (1); one it may have met is sought in the batch, where it is replaced (2), then
//    in the file, where it is replaced at once (2); one in neither is new too. A new key waits in
//    the batch. When the batch is full, and before any other operation, the batch goes into the
//    file in bucket order: a run of neighbouring home pages is read into the cache with one read,
//    each insert walks its chain as any does (overflow pages and failures as always), and the run
//    is written back with one write. The order of a bucket's inserts is kept, so every chain gets
//    the entries the inserts one by one would give it, in their order. A chain that is its home
//    page alone, with no free slot, takes its bucket's next key where the last insert ended it
//    (ChainEnd): a walk from the home page would pass only entries of other keys (every key of a
//    batch is new to the file, and the batch's keys differ), so it is not made. A full batch whose
//    inserts were scattered over the file (identifiers without a number) widens for the next ones.
//    The scan ends by writing the batch and every changed page (gedhash_file_end_scan): from then
//    on the file holds the whole index and the converter's lookups only read it (its other
//    operations keep their keys apart, gedhash_memory.cc, design note 5), so processes that share
//    the file after the scan may read it all at once.
// 9. A temporary file also remembers the values its lookups found, kFoundKeys of them, each in
//    a slot chosen by a hash of its key: the converter looks up the same identifiers again and
//    again (siblings name one family, a family its partners), mostly after other lookups have
//    taken the page out of the cache. A remembered value holds only while no page of the file
//    has changed since it was found (the count of page changes, as the memo of note 7), and it
//    is exactly what the walk would find then.
// 10. When the scan of a temporary file of one input file is over, the positions of the records
//    of identifiers without a number are taken into a table in memory (XrefIndex::positions,
//    position_table.h), as the walks would find them: spread by a byte hash, each lookup of
//    such an identifier would read a page far from the last one's. The table gives a fetch a
//    candidate position, taken only when the input's line there is "<digit> @KEY@" for the
//    very key (gedhash_locate): the scan indexed that line under that key and no other, and the
//    file holds one entry a key, so the candidate is the file's answer. Any insert or delete in
//    the file, and its close, drops the table. Once it is taken, the file's handle keeps fewer
//    mapped pages (kMappedBesidePositions) until it closes, so that the two together stay about
//    20 MiB.
// 11. A file this run laid out is zeros wherever no write has reached: the store marks every
//    page a write touches (IndexPageStore::written), and a run of pages of such a file that no
//    write has touched is not read, its cache lines are zeros. The scan's batches of numbered
//    identifiers fall mostly on such pages, whose reads the kernel answers by making page cache
//    for holes. The pages are read as before while a fault of the platform layer can be
//    injected, so every fault test sees the reads it expects.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "gedcom/gederror.h"
#include "platform/fault.h"
#include "platform/file_handle.h"
#include "platform/temp_name.h"
#include "xrefindex/gedhash_file.h"
#include "xrefindex/index_page.h"
#include "xrefindex/index_store.h"
#include "xrefindex/insert_batch.h"
#include "xrefindex/position_table.h"

namespace {

using namespace index_page;   // the format's names are this file's vocabulary
using namespace index_store;  // and so are the page store's

constexpr uint32_t kNoPlace = UINT32_MAX;

// One walk along a bucket's chain: the page it holds, its position, whether it changed, and
// the current slot's place. In a temporary file the page is mostly its cache line itself
// (design note 4); otherwise it is `own`, a copy, which is not cleared: a page is read into
// it first.
struct Walk {
  Walk(XrefIndex* walked, IndexPageStore* of, bool mayChange)
      : index(walked), file(of), changes(mayChange), mapped(!mayChange) {}
  XrefIndex* index;
  IndexPageStore* file;
  bool changes;  // an insert or a delete: the walk may write its page
  bool mapped;   // a lookup's reads may come from the file's mapping (index_store::read_at)
  unsigned char* page = nullptr;  // the line's bytes or own's
  int64_t position = 0;
  size_t line = 0;      // the cache line of `position`
  bool inLine = false;  // `page` is that line
  bool through = false;  // the line's write-back failed: the page goes to the file directly
  bool changed = false;
  uint32_t place = 0;
  // A replaced entry's old slot in this page, marked free only when the walk writes its page:
  // an operation that fails before that leaves the slot as it was.
  uint32_t freeAt = kNoPlace;
  bool metFree = false;  // the walk has passed or stopped at a free slot
  Page own;
};

// Takes the page at `position` into the walk; false after reporting the failed read.
bool load_page(Walk* w, int64_t position) {
  w->position = position;
  w->place = 0;
  w->changed = false;
  w->freeAt = kNoPlace;
  w->through = false;
  IndexPageStore* f = w->file;
  if (!f->writeBack) {
    w->inLine = false;
    w->page = w->own.data();
    return read_page(w->index, position, &w->own, w->mapped);
  }
  const size_t line = cache_line(position);
  w->line = line;
  if (f->cachedAt[line] != position) {
    // A walk that may change its page writes the line's changed page back to take the line;
    // a lookup, or a walk whose write-back failed, reads beside the cache instead.
    if (f->changed[line] && w->changes) page_changed(f);
    if (f->changed[line] &&
        (!w->changes ||
         !write_at(w->index, f->cachedAt[line], f->cached[line].data(), kPageSize))) {
      w->inLine = false;
      w->through = w->changes;
      w->page = w->own.data();
      return read_at(w->index, position, w->page, w->mapped);
    }
    f->changed[line] = false;
    f->cachedAt[line] = 0;  // a read that fails leaves the line holding nothing
    if (!read_at(w->index, position, f->cached[line].data(), w->mapped)) return false;
    f->cachedAt[line] = position;
  }
  w->inLine = true;
  w->page = f->cached[line].data();
  return true;
}

// Gives the walk's page back, written when it changed; false when a write failed (reported).
bool store_page(Walk* w) {
  if (w->freeAt != kNoPlace) {
    put_marker(w->page, w->freeAt, kMarkerFree);
    w->freeAt = kNoPlace;
    w->changed = true;
  }
  if (!w->changed) return true;
  w->changed = false;
  page_changed(w->file);
  if (w->inLine) {
    w->file->changed[w->line] = true;
    return true;
  }
  if (w->through) return write_at(w->index, w->position, w->page, kPageSize);
  return write_page(w->index, w->position, w->own);
}

// Writes a page other than the walk's own during the walk: through to the file when the walk
// holds the page's cache line, else as any page is written.
bool write_beside(Walk* w, int64_t position, const Page& page) {
  if (!w->inLine || cache_line(position) != w->line) return write_page(w->index, position, page);
  page_changed(w->file);
  if (!write_at(w->index, position, page.data(), kPageSize)) return false;
  w->file->length = std::max<int64_t>(w->file->length, position + kPageSize);
  return true;
}

// Reads such a page: the walk's line holds the walk's page, so the file holds the other's.
bool read_beside(Walk* w, int64_t position, Page* page) {
  if (!w->inLine || cache_line(position) != w->line) return read_page(w->index, position, page);
  return read_at(w->index, position, page->data());
}

// Takes the home page of `bucket` into the walk.
bool start_walk_at(Walk* w, uint32_t bucket) {
  if (w->index->tableSize == 0 || w->file == nullptr) return false;
  return load_page(w, home_page(bucket));
}

bool start_walk(Walk* w, const char* key, uint16_t keyLength) {
  return start_walk_at(w, gedhash_bucket(w->index, key, keyLength));
}

bool follow(Walk* w, int64_t next) { return store_page(w) && load_page(w, next); }

bool finish(Walk* w) { return store_page(w); }

// Moves the walk along its page, past the entries of other keys and past free slots of less
// capacity than `roomy`, to the slot that settles the next step: the key's entry (Entry), a
// roomy free slot, the end, a continuation (its page in *next), or damage. *capacity gets the
// capacity of a key's entry or of a free slot.
inline SlotKind scan(Walk* w, const char* key, uint16_t keyLength, uint32_t roomy,
                     uint32_t* capacity, int64_t* next) {
  const unsigned char* page = w->page;
  uint32_t place = w->place;
  for (;;) {
    const Slot s = decode_slot(w->index, page, w->position, place, w->file->length);
    switch (s.kind) {
      case SlotKind::Entry:
        if (s.keyLength == keyLength && same_bytes(page + place + kSlotHeader, key, keyLength)) {
          w->place = place;
          *capacity = s.capacity;
          return SlotKind::Entry;
        }
        break;
      case SlotKind::Free:
        w->metFree = true;
        if (s.capacity >= roomy) {
          w->place = place;
          *capacity = s.capacity;
          return SlotKind::Free;
        }
        break;
      case SlotKind::Continuation:
        *next = s.next;
        [[fallthrough]];
      case SlotKind::End:
      case SlotKind::Damaged:
        w->place = place;
        return s.kind;
    }
    place = s.after;
  }
}

// Lookups and deletes pass every free slot: no capacity reaches this.
constexpr uint32_t kPassFree = 0x10000;

// Whether the slot at `place` of the walk's page is a sound entry of exactly this key: the
// check a walk makes of a slot, made of the slot a memo names before it is used.
bool holds_key(const Walk* w, uint32_t place, const char* key, uint16_t keyLength) {
  const Slot s = decode_slot(w->index, w->page, w->position, place, w->file->length);
  return s.kind == SlotKind::Entry && s.keyLength == keyLength &&
         same_bytes(w->page + place + kSlotHeader, key, keyLength);
}

// Takes the page a memo names into the walk, at the memo's slot. false when the page could not
// be read (reported) or the slot does not hold the key, which leaves the walk to start afresh.
bool start_at_memo(Walk* w, const Memo& m, const char* key, uint16_t keyLength, bool* readFailed) {
  if (!load_page(w, m.position)) {
    *readFailed = true;
    return false;
  }
  w->place = m.place;
  return holds_key(w, m.place, key, keyLength);
}

struct FreeSlot {
  bool known = false;
  int64_t position = 0;
  uint32_t place = 0;
  uint32_t capacity = 0;
};

// Where an insert wrote its entry.
struct Written {
  int64_t position = 0;
  uint32_t place = 0;
};

// Writes the entry into the remembered free slot (its capacity stays).
int into_free_slot(Walk* w, const FreeSlot& slot, const char* key, uint16_t keyLength,
                   const char* value, uint16_t valueLength, int result, Written* at) {
  *at = Written{slot.position, slot.place};
  if (slot.position == w->position) {
    put_entry(w->page, slot.place, key, keyLength, value, valueLength, 0);
    w->changed = true;
  } else {
    Page other;
    if (!read_beside(w, slot.position, &other)) return 0;
    put_entry(other.data(), slot.place, key, keyLength, value, valueLength, 0);
    if (!write_beside(w, slot.position, other)) return 0;
  }
  return finish(w) ? result : 0;
}

bool lay_out(XrefIndex* index) {
  IndexPageStore* f = file_state(index);
  if (f == nullptr) return false;
  f->cachedAt.fill(0);
  f->changed.fill(false);
  page_changed(f);
  memo_forget(f);
  // A named file made afresh may hold other bytes where the home pages go: cut it first.
  if (file_length(index->fileHandle) > 0 && file_resize(index->fileHandle, 0) != 0) {
    ged_report_error(kErrIndexWrite, nullptr);
    return false;
  }
  unsigned char zeros[kHomeStart] = {};
  if (!write_at(index, 0, zeros, sizeof zeros)) return false;
  if (file_resize(index->fileHandle, home_end(index)) != 0) {
    ged_report_error(kErrIndexWrite, nullptr);
    return false;
  }
  f->length = home_end(index);
  f->written.clear();
  f->laidOut = true;
  if (!write_at(index, 0, kSignature, kSignatureSize)) return false;
  return gedhash_file_save_state(index);
}

void drop_file(XrefIndex* index) {
  forget_file(index);
  file_close(index->fileHandle);
  index->fileHandle = 0;
}

// Restores the table from a file that begins with the signature; false after reporting what
// failed: the seek (401), the read (402), or a saved state that cannot be trusted (403, design
// note 3).
bool restore(XrefIndex* index) {
  unsigned char block[kStateSize];
  if (file_seek(index->fileHandle, kStateOffset) < 0) {
    ged_report_error(kErrIndexSeek, nullptr);
    return false;
  }
  if (file_read(index->fileHandle, block, kStateSize) <= 0) {
    ged_report_error(kErrIndexRead, nullptr);
    return false;
  }
  uint32_t tableSize = get32(block + 0);
  int64_t length = file_length(index->fileHandle);
  if (tableSize < 1 || kHomeStart + int64_t{tableSize} * kPageSize > length) {
    ged_report_error(kErrIndexDamaged, nullptr);
    return false;
  }
  index->tableSize = tableSize;
  index->iterBucket = get32(block + 12);
  index->iterPosition = get32(block + 20);
  index->iterPlace = 0;
  if (index->inputPath.empty()) {
    const auto* path = reinterpret_cast<const char*>(block + 156);
    index->inputPath.assign(path, strnlen(path, kNameField));
  }
  index->recordEstimate = get32(block + 276);
  index->volume = static_cast<int16_t>(get16(block + 284));
  index->count = get32(block + 286);
  file_state(index)->length = length;
  return true;
}

}  // namespace

bool gedhash_file_save_state(XrefIndex* index) {
  unsigned char block[kStateSize] = {};
  put32(block + 0, index->tableSize);
  put32(block + 12, index->iterBucket);
  put32(block + 20, index->iterPosition);
  put32(block + 24, index->budget);
  put32(block + 28, static_cast<uint32_t>(index->budgetLeft));
  put_text(block + 32, index->fileName);
  put16(block + 152, static_cast<uint16_t>(index->isTemporary));
  put16(block + 154, static_cast<uint16_t>(index->fileHandle));
  put_text(block + 156, index->inputPath);
  put32(block + 276, index->recordEstimate);
  put16(block + 284, static_cast<uint16_t>(index->volume));
  put32(block + 286, index->count);
  return write_at(index, kStateOffset, block, kStateSize);
}

bool gedhash_file_make(XrefIndex* index) {
  if (index->fileName.empty()) {
    char name[] = "GDHXXXXXX";
    int handle = file_create_unique(name);
    if (handle == 0) {
      ged_report_error(kErrIndexOpen, nullptr);
      return false;
    }
    index->fileName = name;
    index->fileHandle = handle;
    file_state(index)->writeBack = true;
    if (!lay_out(index)) {
      drop_file(index);
      file_remove(name);
      index->fileName.clear();
      return false;
    }
    return true;
  }
  if (index->fileHandle == 0) {
    index->fileHandle = file_open_rw(index->fileName.c_str());
    if (index->fileHandle == 0) {
      ged_report_error(kErrIndexOpen, nullptr);
      return false;
    }
  }
  if (!lay_out(index)) {
    drop_file(index);
    return false;
  }
  return true;
}

bool gedhash_file_open(XrefIndex* index) {
  index->fileHandle = file_open_rw(index->fileName.c_str());
  if (index->fileHandle == 0) {
    ged_report_error(kErrIndexOpen, nullptr);
    return false;
  }
  if (file_length(index->fileHandle) < kHomeStart) return gedhash_file_make(index);
  char signature[kSignatureSize];
  if (file_seek(index->fileHandle, 0) < 0) {
    ged_report_error(kErrIndexSeek, nullptr);
    drop_file(index);
    return false;
  }
  if (file_read(index->fileHandle, signature, kSignatureSize) <= 0) {
    ged_report_error(kErrIndexRead, nullptr);
    drop_file(index);
    return false;
  }
  if (std::memcmp(signature, kSignature, kSignatureCompared) != 0) {
    return gedhash_file_make(index);
  }
  if (restore(index)) return true;
  drop_file(index);  // the file is kept as it is
  return false;
}

namespace {

// Where the chain of a bucket ends while a batch is written into it (design note 8): a chain
// that is its home page alone, holds no free slot and no entry of the batch's next keys, which
// are new to the file and differ from each other. A walk from the home page would pass every
// entry and stop at the end marker at `place`; the next key of the bucket goes there directly.
struct ChainEnd {
  bool known = false;
  uint32_t bucket = 0;
  uint32_t place = 0;
};

// Puts a new entry and the end marker after it at the walk's place, the end of its page; false
// when the page has no room for them.
bool put_at_end(Walk* w, const char* key, uint16_t keyLength, const char* value,
                uint16_t valueLength, Written* at) {
  const uint32_t need = uint32_t{keyLength} + valueLength;
  if (w->place + need + kEndRoom >= kPageSize) return false;
  put_entry(w->page, w->place, key, keyLength, value, valueLength, need);
  put_marker(w->page, w->place + kSlotHeader + need, kMarkerEnd);
  w->changed = true;
  *at = Written{w->position, w->place};
  return true;
}

// An insert's walk along the chain of the key's bucket: the result, and in *at where the entry
// went when it is not 0. With `end`, it tells where the chain now ends when the walk leaves a
// chain a ChainEnd can stand for.
int insert_walk(XrefIndex* index, IndexPageStore* f, uint32_t bucket, const char* key,
                uint16_t keyLength, const char* value, uint16_t valueLength, Written* at,
                ChainEnd* end = nullptr) {
  const uint32_t need = uint32_t{keyLength} + valueLength;
  if (end != nullptr) end->known = false;
  Walk w(index, f, true);
  if (!start_walk_at(&w, bucket)) return 0;
  int result = 1;
  bool oldSlotGone = false;
  FreeSlot remembered;
  for (;;) {
    uint32_t capacity = 0;
    int64_t next = 0;
    // Free slots too small for the entry are passed like other keys' entries.
    switch (scan(&w, key, keyLength, need, &capacity, &next)) {
      case SlotKind::Damaged:
        ged_report_error(kErrIndexDamaged, nullptr);
        return 0;
      case SlotKind::Entry:
        result = 2;
        if (capacity >= need) {
          put_entry(w.page, w.place, key, keyLength, value, valueLength, 0);
          w.changed = true;
          *at = Written{w.position, w.place};
          return finish(&w) ? result : 0;
        }
        w.freeAt = w.place;
        oldSlotGone = true;
        if (remembered.known) {
          return into_free_slot(&w, remembered, key, keyLength, value, valueLength, result, at);
        }
        w.place += kSlotHeader + capacity;
        break;
      case SlotKind::Free:
        if (oldSlotGone) {
          put_entry(w.page, w.place, key, keyLength, value, valueLength, 0);
          w.changed = true;
          *at = Written{w.position, w.place};
          return finish(&w) ? result : 0;
        }
        if (!remembered.known || capacity < remembered.capacity) {
          remembered = FreeSlot{true, w.position, w.place, capacity};
        }
        w.place += kSlotHeader + capacity;
        break;
      case SlotKind::Continuation:
        if (!follow(&w, next)) return 0;
        break;
      case SlotKind::End:
        if (remembered.known) {
          return into_free_slot(&w, remembered, key, keyLength, value, valueLength, result, at);
        }
        if (put_at_end(&w, key, keyLength, value, valueLength, at)) {
          if (!finish(&w)) return 0;
          if (end != nullptr && result == 1 && !w.metFree && w.position == home_page(bucket)) {
            *end = ChainEnd{true, bucket, at->place + kSlotHeader + need};
          }
          return result;
        }
        {
          // A new page at the end of the file, written before the continuation that points
          // at it (design note 5).
          const int64_t added = append_position(index, f->length);
          Page fresh{};
          put_entry(fresh.data(), 0, key, keyLength, value, valueLength, need);
          put_marker(fresh.data(), kSlotHeader + need, kMarkerEnd);
          if (!write_beside(&w, added, fresh)) return 0;
          unsigned char* h = w.page + w.place;
          put16(h, 0);
          put16(h + 2, kMarkerContinue);
          put32(h + 4, continuation_field(index, added));
          w.changed = true;
          *at = Written{added, 0};
          return finish(&w) ? result : 0;
        }
    }
  }
}

// Whether an insert of `need` bytes under `key` would append a page to the chain: it meets
// neither the key's entry with room for it, nor a free slot with room, nor room at the end.
// A chain that cannot be walked says no; the insert's own walk reports what failed.
bool needs_page(XrefIndex* index, IndexPageStore* f, const char* key, uint16_t keyLength,
                uint32_t need) {
  Walk w(index, f, false);
  if (!start_walk(&w, key, keyLength)) return false;
  for (;;) {
    uint32_t capacity = 0;
    int64_t next = 0;
    switch (scan(&w, key, keyLength, need, &capacity, &next)) {
      case SlotKind::Entry:
        if (capacity >= need) return false;
        w.place += kSlotHeader + capacity;  // its slot, once freed, is too small as well
        break;
      case SlotKind::Free:
      case SlotKind::Damaged:
        return false;
      case SlotKind::Continuation:
        if (!follow(&w, next)) return false;
        break;
      case SlotKind::End:
        return w.place + need + kEndRoom >= kPageSize;
    }
  }
}

// A lookup's walk from the home page: true with the walk at the key's slot; false at the end
// of the chain (*clean) or after a failure, reported.
bool find_walk(Walk* w, const char* key, uint16_t keyLength, bool* clean) {
  if (!start_walk(w, key, keyLength)) return false;
  for (;;) {
    uint32_t capacity = 0;
    int64_t next = 0;
    switch (scan(w, key, keyLength, kPassFree, &capacity, &next)) {
      case SlotKind::Entry:
        return true;
      case SlotKind::Continuation:
        if (!follow(w, next)) return false;
        break;
      case SlotKind::Damaged:
        ged_report_error(kErrIndexDamaged, nullptr);
        return false;
      case SlotKind::End:
      case SlotKind::Free:  // not met: every free slot is passed
        *clean = true;
        return false;
    }
  }
}

// The walk to the key's entry for a lookup or a delete: straight to the remembered slot where
// the memo holds (design note 7), else along the chain from the home page. Whether it was found;
// *clean tells that a chain walked without finding it was sound throughout.
bool find_entry(Walk* w, IndexPageStore* f, XrefIndex* index, const char* key,
                uint16_t keyLength, bool* clean) {
  bool readFailed = false;
  if (const Memo* m = memo_of(f, index, key, keyLength)) {
    if (start_at_memo(w, *m, key, keyLength, &readFailed)) return true;
  }
  return !readFailed && find_walk(w, key, keyLength, clean);
}

}  // namespace

namespace {

// The insert of a batch's key where the last insert of its bucket left the chain's end (the
// walk from the home page would come there and find nothing else first): 1, 0 after a
// failure, or -1 when the page has no room there, which leaves the insert to walk.
int insert_at_end(XrefIndex* index, IndexPageStore* f, ChainEnd* end, const char* key,
                  uint16_t keyLength, const char* value, uint16_t valueLength, Written* at) {
  const ChainEnd was = *end;
  end->known = false;
  Walk w(index, f, true);
  if (!start_walk_at(&w, was.bucket)) return 0;
  w.place = was.place;
  uint32_t capacity = 0;
  int64_t next = 0;
  const uint32_t need = uint32_t{keyLength} + valueLength;
  if (scan(&w, key, keyLength, need, &capacity, &next) != SlotKind::End ||
      !put_at_end(&w, key, keyLength, value, valueLength, at)) {
    return -1;
  }
  if (!finish(&w)) return 0;
  *end = ChainEnd{true, was.bucket, at->place + kSlotHeader + need};
  return 1;
}

// An insert into the file now: the walk along the chain of the key's bucket, or straight to
// its end when `end` knows it (a batch being written).
int insert_now(XrefIndex* index, IndexPageStore* f, uint32_t bucket, const char* key,
               uint16_t keyLength, const char* value, uint16_t valueLength,
               ChainEnd* end = nullptr) {
  const uint32_t need = uint32_t{keyLength} + valueLength;
  // An insert that needs a page where no continuation can point is refused before anything
  // changes, so that a replacement cannot lose its old slot for want of that page. (A page
  // goes less than a page past the end, so only a file near the limit needs the walk.)
  if (!addressable(index, f->length + kPageSize) &&
      !addressable(index, append_position(index, f->length)) &&
      needs_page(index, f, key, keyLength, need)) {
    memo_forget(f);
    ged_report_error(kErrIndexFull, nullptr);
    return 0;
  }
  // An insert walks the whole chain whatever the memo remembers: it must meet the key's entry.
  // Only a batch's key, which has none, may go straight to the end its bucket's last one left.
  Written at;
  int result = -1;
  if (end != nullptr && end->known && end->bucket == bucket && platform_fast_paths()) {
    result = insert_at_end(index, f, end, key, keyLength, value, valueLength, &at);
  }
  if (result < 0) {
    result = insert_walk(index, f, bucket, key, keyLength, value, valueLength, &at, end);
  }
  if (result == 0) {
    memo_forget(f);
  } else {
    memo_take(f, index, key, keyLength, at.position, at.place);
  }
  return result;
}

// Writes the gathered inserts into the file in bucket order, a run of neighbouring home pages
// at a time (design note 8). An insert that fails there is told as the scan tells one that
// fails at once: 406 after the failure's own number, and it leaves the count.
void write_batch(XrefIndex* index, IndexPageStore* f) {
  InsertBatch* batch = index->batch.get();
  if (batch == nullptr || batch->empty()) return;
  constexpr uint32_t kRunGap = 8;  // home pages without an insert that a run still reads
  const std::vector<InsertBatch::Pending>& all = batch->sorted();
  uint32_t failed = 0;
  size_t pagesRead = 0;
  for (size_t i = 0; i < all.size();) {
    size_t end = i + 1;
    // A run's pages lie in cache lines that follow each other (a home page's line is its
    // bucket modulo the number of lines).
    const uint32_t room = std::min<uint32_t>(
        kRunPages, static_cast<uint32_t>(kCachePages - cache_line(home_page(all[i].bucket()))));
    while (end < all.size() && all[end].bucket() - all[end - 1].bucket() <= kRunGap &&
           all[end].bucket() - all[i].bucket() < room) {
      ++end;
    }
    const int64_t first = home_page(all[i].bucket());
    const uint32_t pages = all[end - 1].bucket() - all[i].bucket() + 1;
    // A run that cannot be read leaves its inserts out; the walks' own reads would fail alike.
    const bool loaded = load_run(index, first, pages);
    pagesRead += pages;
    ChainEnd chainEnd;
    for (size_t k = i; k < end; ++k) {
      const InsertBatch::Pending& p = all[k];
      if (!loaded || insert_now(index, f, p.bucket(), p.key, p.keyLength, p.value,
                                p.valueLength, &chainEnd) == 0) {
        ++failed;
      }
    }
    if (loaded) store_run(index, first, pages);
    i = end;
  }
  // A full batch of numbered identifiers puts some eight inserts on each page it reads; one of
  // fewer than four a page is scattered over most of the file, which a larger batch reads
  // fewer times.
  const bool scattered = batch->full() && 4 * pagesRead > all.size();
  batch->clear();
  if (scattered) batch->widen();
  memo_forget(f);
  for (uint32_t n = 0; n < failed; ++n) ged_report_error(kErrXrefNotNew, nullptr);
  index->count -= std::min(index->count, failed);
}

// Whether the file itself holds the key (a lookup's walk, which changes nothing). These are
// the few keys the filter cannot clear, scattered over the file: read with system calls, as a
// mapped read would hold its neighbours in memory for nothing.
bool file_holds(XrefIndex* index, IndexPageStore* f, const char* key, uint16_t keyLength) {
  Walk w(index, f, false);
  w.mapped = false;
  bool clean = false;
  return find_entry(&w, f, index, key, keyLength, &clean);
}

// An insert of the scan into a spilled index (design note 8): answered now, written later.
int insert_gathered(XrefIndex* index, IndexPageStore* f, const char* key, uint16_t keyLength,
                    const char* value, uint16_t valueLength) {
  if (index->batch == nullptr) index->batch = std::make_shared<InsertBatch>(index->recordEstimate);
  InsertBatch* batch = index->batch.get();
  const uint64_t hash = InsertBatch::hash_of(key, keyLength);
  bool hashed = false;
  const uint32_t bucket = gedhash_spread_bucket(key, keyLength, index->tableSize, &hashed);
  if (batch->may_hold(hash, bucket)) {
    if (InsertBatch::Pending* p = batch->find(hash, key, keyLength)) {
      std::memcpy(p->value, value, valueLength);
      p->valueLength = static_cast<uint8_t>(valueLength);
      return 2;
    }
    if (file_holds(index, f, key, keyLength)) {
      return insert_now(index, f, bucket, key, keyLength, value, valueLength);
    }
  }
  if (batch->full()) write_batch(index, f);
  batch->note(hash, bucket);
  batch->add(bucket, key, keyLength, value, valueLength);
  if (hashed) batch->count_hashed();
  return 1;
}

// Before any other operation, the gathered inserts go into the file.
void settle(XrefIndex* index, IndexPageStore* f) {
  if (f != nullptr && index->batch != nullptr) write_batch(index, f);
}

}  // namespace

int gedhash_file_insert(XrefIndex* index, const char* key, uint16_t keyLength, const char* value,
                        uint16_t valueLength) {
  const uint32_t need = uint32_t{keyLength} + valueLength;
  // The entry and the end marker after it must fit one page, else a page made for it would end
  // without a marker; no error is reported for an entry too large.
  if (need + 2 * kSlotHeader > kPageSize) return 0;
  IndexPageStore* f = file_state(index);
  if (f == nullptr) return 0;
  index->positions.reset();  // the file changes (design note 10)
  if (index->scanning && index->spread && keyLength <= InsertBatch::kLongestKey &&
      valueLength <= InsertBatch::kLongestValue) {
    return insert_gathered(index, f, key, keyLength, value, valueLength);
  }
  const int result =
      insert_now(index, f, gedhash_bucket(index, key, keyLength), key, keyLength, value, valueLength);
  if (result != 0 && index->batch != nullptr) {
    index->batch->note(InsertBatch::hash_of(key, keyLength), gedhash_bucket(index, key, keyLength));
  }
  return result;
}

namespace {

// Fewer identifiers without a number than this are left to the page store, and so are more than
// twice as many as the table holds: each lookup it cannot answer costs a search of its memory,
// which the lookups it answers no longer pay for (measured at 4,000,000 individuals).
constexpr uint32_t kFewestPositions = 1 << 14;
constexpr uint32_t kMostPositions = 2 * PositionTable::kMostKeys;
constexpr size_t kMappedBesidePositions = 4u << 20;

// Calls `take(key, keyLength, position)` for every entry of an identifier without a number that
// a lookup's walk would find, in the order of the walks, until it says no more: chain by chain
// from the home pages of the share of the table such keys have, a run of pages at a time, each
// entry taken only on the chain of its own bucket and only up to the end of its chain or a slot
// that fails its check. false when a page could not be read (nothing is reported: no operation
// asked for it).
template <class Take>
bool each_hashed_entry(XrefIndex* index, IndexPageStore* f, Take take) {
  const uint32_t share = std::max<uint32_t>(1, index->tableSize / kHashedShare);
  std::vector<unsigned char> run(size_t{kRunPages} * kPageSize);
  Page overflow;
  for (uint32_t first = 0; first < share; first += kRunPages) {
    const uint32_t pages = std::min(kRunPages, share - first);
    const auto size = static_cast<int64_t>(size_t{pages} * kPageSize);
    if (file_seek(index->fileHandle, home_page(first)) < 0 ||
        file_read(index->fileHandle, run.data(), static_cast<size_t>(size)) != size) {
      return false;
    }
    for (uint32_t k = 0; k < pages; ++k) {
      const uint32_t bucket = first + k;
      const unsigned char* page = run.data() + size_t{k} * kPageSize;
      int64_t at = home_page(bucket);
      for (;;) {
        uint32_t place = 0;
        Slot s = decode_slot(index, page, at, place, f->length);
        for (; s.kind == SlotKind::Entry || s.kind == SlotKind::Free;
             place = s.after, s = decode_slot(index, page, at, place, f->length)) {
          if (s.kind == SlotKind::Free) continue;
          const auto* key = reinterpret_cast<const char*>(page + place + kSlotHeader);
          int64_t position = 0;
          int16_t volume = 0;
          bool hashed = false;
          if (gedhash_spread_bucket(key, s.keyLength, index->tableSize, &hashed) == bucket &&
              hashed &&
              gedhash_value_position(page + place + kSlotHeader + s.keyLength,
                                     static_cast<uint16_t>(s.valueLength), &position, &volume) &&
              volume == -1) {
            if (!take(key, static_cast<uint16_t>(s.keyLength), position)) return true;
          }
        }
        if (s.kind != SlotKind::Continuation) break;
        if (file_seek(index->fileHandle, s.next) < 0 ||
            file_read(index->fileHandle, overflow.data(), kPageSize) != kPageSize) {
          return false;
        }
        page = overflow.data();
        at = s.next;
      }
    }
  }
  return true;
}

// The table of positions of a scan just written (design note 10): for an input in one file,
// when enough of its identifiers have no number, and never while a test may make a read fail
// (a table would take a lookup's read of the file away from where the test expects it).
void take_positions(XrefIndex* index, IndexPageStore* f, uint32_t hashedKeys) {
  if (!index->spread || index->isTemporary != 1 || index->trailerVolume != -1 ||
      hashedKeys < kFewestPositions || hashedKeys > kMostPositions ||
      platform_faults_possible()) {
    return;
  }
  auto table = std::make_shared<PositionTable>(hashedKeys);
  // A full table holds those met first; the others are asked of the file.
  if (each_hashed_entry(index, f,
                        [&](const char* key, uint16_t keyLength, int64_t position) {
                          return table->add(key, keyLength, position) || !table->full();
                        }) &&
      table->size() >= kFewestPositions) {
    index->positions = std::move(table);
    // The table takes up to 16 MiB; the mapped pages of the lookups it leaves to the file get
    // a smaller share from now on, so that the index holds about 20 MiB at most.
    file_set_mapped_limit(index->fileHandle, kMappedBesidePositions);
  }
}

}  // namespace

bool gedhash_file_end_scan(XrefIndex* index) {
  IndexPageStore* f = file_state(index);
  if (f == nullptr) return true;
  write_batch(index, f);
  // The new keys the byte hash placed, as the scan counted them: a bound on those of the file.
  const uint32_t hashedKeys = index->batch != nullptr ? index->batch->hashed() : 0;
  index->batch.reset();
  if (!flush_pages(index)) return false;
  take_positions(index, f, hashedKeys);
  return true;
}

char* gedhash_file_lookup(XrefIndex* index, const char* key, uint16_t keyLength, char* buffer,
                          int32_t bufferSize, uint16_t* valueLength, int16_t* status) {
  IndexPageStore* f = file_state(index);
  settle(index, f);
  if (const FoundKey* k = found_of(f, key, keyLength)) {
    if (bufferSize > 0) {
      copy_bytes(buffer, k->value.data(),
                 std::min<size_t>(k->valueLength, static_cast<size_t>(bufferSize)));
    }
    *valueLength = k->valueLength;
    *status = 1;
    return buffer;
  }
  Walk w(index, f, false);
  bool clean = false;
  const bool found = find_entry(&w, f, index, key, keyLength, &clean);
  if (found) {
    const unsigned char* h = w.page + w.place;
    const uint16_t length = get16(h + 2);
    if (bufferSize > 0) {
      copy_bytes(buffer, h + kSlotHeader + keyLength,
                 std::min<size_t>(length, static_cast<size_t>(bufferSize)));
    }
    memo_take(f, index, key, keyLength, w.position, w.place);
    found_take(f, key, keyLength, h + kSlotHeader + keyLength, length);
    *valueLength = length;
    *status = 1;
    return buffer;
  }
  // A key missing from a sound chain changes nothing; whatever failed, nothing is kept.
  if (!clean) memo_forget(f);
  if (bufferSize > 0) buffer[0] = 0;
  *valueLength = 0;
  *status = -1;
  return buffer;
}

int gedhash_file_delete(XrefIndex* index, const char* key, uint16_t keyLength) {
  IndexPageStore* f = file_state(index);
  index->positions.reset();  // the file changes (design note 10)
  settle(index, f);
  Walk w(index, f, true);
  bool clean = false;
  const bool found = find_entry(&w, f, index, key, keyLength, &clean);
  if (!found) {
    if (!clean) memo_forget(f);
    return 0;
  }
  // The page's change bumps the count: the memo, of this key or another, holds no longer.
  put_marker(w.page, w.place, kMarkerFree);
  w.changed = true;
  if (finish(&w)) return 1;
  memo_forget(f);
  return 0;
}

// Iteration walks bucket by bucket: iterPosition is the page being walked (0 before the home
// page of iterBucket) and iterPlace the next slot in it.
int gedhash_file_next(XrefIndex* index, char* keyBuffer, int32_t keySize, uint16_t* keyLength,
                      char* valueBuffer, int32_t valueSize, uint16_t* valueLength) {
  IndexPageStore* f = file_state(index);
  if (f == nullptr) return 0;
  settle(index, f);
  Page page;
  int64_t loaded = 0;
  while (index->iterBucket < index->tableSize) {
    int64_t position = index->iterPosition != 0 ? index->iterPosition
                                                : home_page(index->iterBucket);
    bool readable = position >= kHomeStart && position + kPageSize <= f->length;
    if (!readable) ged_report_error(kErrIndexDamaged, nullptr);
    if (!readable || (loaded != position && !read_page(index, position, &page))) {
      ++index->iterBucket;
      index->iterPosition = 0;
      index->iterPlace = 0;
      loaded = 0;
      continue;
    }
    loaded = position;
    const Slot s = decode_slot(index, page.data(), position, index->iterPlace, f->length);
    switch (s.kind) {
      case SlotKind::Damaged:
        ged_report_error(kErrIndexDamaged, nullptr);
        [[fallthrough]];
      case SlotKind::End:
        ++index->iterBucket;
        index->iterPosition = 0;
        index->iterPlace = 0;
        break;
      case SlotKind::Continuation:
        index->iterPosition = s.next;
        index->iterPlace = 0;
        break;
      case SlotKind::Free:
        index->iterPosition = position;
        index->iterPlace += kSlotHeader + s.capacity;
        break;
      case SlotKind::Entry: {
        const unsigned char* k = page.data() + index->iterPlace + kSlotHeader;
        if (keySize > 0) std::memcpy(keyBuffer, k, std::min<size_t>(s.keyLength, keySize));
        if (valueSize > 0) {
          std::memcpy(valueBuffer, k + s.keyLength, std::min<size_t>(s.valueLength, valueSize));
        }
        *keyLength = static_cast<uint16_t>(s.keyLength);
        *valueLength = static_cast<uint16_t>(s.valueLength);
        index->iterPosition = position;
        index->iterPlace += kSlotHeader + s.capacity;
        return 1;
      }
    }
  }
  return 0;
}

int gedhash_flush(XrefIndex* index) {
  return index == nullptr || index->fileHandle <= 0 || flush_pages(index) ? 1 : 0;
}

int gedhash_file_close(XrefIndex* index) {
  int result = 0;
  index->positions.reset();
  settle(index, file_state(index));
  index->batch.reset();
  if (!flush_pages(index)) result = 1;
  if (!gedhash_file_save_state(index)) result = 1;
  forget_file(index);
  if (file_close(index->fileHandle) != 0) {
    ged_report_error(kErrIndexClose, nullptr);
    result = 1;
  }
  index->fileHandle = 0;
  if (index->isTemporary == 1 && file_remove(index->fileName.c_str()) != 0) {
    ged_report_error(kErrIndexDelete, nullptr);
    result = 1;
  }
  return result;
}

// Design note.
// 1. A pool is one piece of memory: the MemPool members, the first block's header, and
//    blockSize data bytes. Every further block is one piece: its header and its data.
// 2. Blocks added later go directly after the first block: first, newest, ..., oldest.
// 3. Every block holds dataEnd = dataStart + capacity, nextFree = dataEnd - free, and dataStart
//    directly after its own header; mempool_check reports 1 for each block that does not, and
//    such a block is neither handed out from nor cleared: its figures may point anywhere.
// 4. Sizes handed out are multiples of 8, so that every node and header cut from a pool is
//    aligned for the pointers it holds (a 7-byte request advances nextFree by 8).
// 5. Clearing before a release covers the bytes that were handed out, the only ones the pool
//    ever wrote to: a further block's up to its nextFree (it is never emptied, only released),
//    the first block's up to the furthest it has reached since the pool was made (firstUsed,
//    raised whenever the first block is emptied or taken back to a mark). A pool of a fetched
//    record uses a small part of its first block; clearing all of it was most of its cost.
// 6. Since blocks are added directly after the first one, the blocks added after a mark are
//    those in front of the block that was newest at the mark: taking back to a mark releases
//    just those and needs no record of them.

#include "gedcom/mempool.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "gedcom/gederror.h"
#include "platform/free_memory.h"

namespace {

MemPool* g_current = nullptr;

constexpr uint32_t kAlign = 8;

uint32_t round_up(uint32_t size) { return (size + kAlign - 1) & ~(kAlign - 1); }

void init_block(MemBlock* block, uint32_t capacity) {
  block->capacity = capacity;
  block->free = capacity;
  block->dataStart = reinterpret_cast<char*>(block + 1);
  block->nextFree = block->dataStart;
  block->dataEnd = block->dataStart + capacity;
  block->nextBlock = nullptr;
}

bool block_ok(const MemBlock* b) {
  return b->free <= b->capacity && b->dataEnd == b->dataStart + b->capacity &&
         b->nextFree == b->dataStart + (b->capacity - b->free) &&
         b->dataStart == reinterpret_cast<const char*>(b + 1);
}

// Clears and releases the blocks of the chain from `b` up to `end` (not included); `end`.
MemBlock* release_blocks(MemBlock* b, MemBlock* end) {
  while (b != nullptr && b != end) {
    MemBlock* next = b->nextBlock;
    if (block_ok(b)) std::memset(b, 0, sizeof(MemBlock) + (b->capacity - b->free));
    platform_free(b);
    b = next;
  }
  return b;
}

// Raises the pool's firstUsed to what its first block hands out now, before it is emptied.
void note_first_used(MemPool* pool) {
  const MemBlock* first = pool->firstBlock;
  if (!block_ok(first)) return;
  const uint32_t used = first->capacity - first->free;
  if (used > pool->firstUsed) pool->firstUsed = used;
}

}  // namespace

MemPool* mempool_create(uint16_t blockSize, uint16_t elementSize) {
  uint32_t b = blockSize + (blockSize & 1u);
  uint32_t e = elementSize + (elementSize & 1u);
  if (platform_free_memory() < static_cast<int64_t>(b) + kPoolOverhead) {
    ged_report_error(kErrPoolReserve, nullptr);
    return nullptr;
  }
  void* piece = platform_alloc(sizeof(MemPool) + sizeof(MemBlock) + b);
  if (piece == nullptr) {
    ged_report_error(kErrNoPoolMemory, nullptr);
    return nullptr;
  }
  auto* pool = static_cast<MemPool*>(piece);
  pool->allocate = mempool_allocate;
  pool->reset = mempool_reset;
  pool->destroy = mempool_destroy;
  // 65535 is odd and becomes 65536, which no longer fits 16 bits; the block keeps the truth.
  pool->blockSize = static_cast<uint16_t>(b > 0xFFFE ? 0xFFFE : b);
  pool->elementSize = static_cast<uint16_t>(e > 0xFFFE ? 0xFFFE : e);
  pool->firstBlock = reinterpret_cast<MemBlock*>(pool + 1);
  pool->firstUsed = 0;
  init_block(pool->firstBlock, b);
  return pool;
}

MemPool* mempool_create_or_report(uint16_t blockSize, uint16_t elementSize) {
  MemPool* pool = mempool_create(blockSize, elementSize);
  if (pool == nullptr) ged_report_error(kErrNoPoolMemory, nullptr);
  return pool;
}

MemPool* mempool_current() { return g_current; }

MemPool* mempool_set_current(MemPool* pool) {
  g_current = pool;
  return pool;
}

int mempool_check() {
  if (g_current == nullptr) return 0;
  int bad = 0;
  for (MemBlock* b = g_current->firstBlock; b != nullptr; b = b->nextBlock) {
    if (!block_ok(b)) {
      ++bad;
      ged_report_error(kErrPoolDamaged, nullptr);
    }
  }
  return bad;
}

void* mempool_allocate(uint32_t size) {
  MemPool* pool = g_current;
  if (pool == nullptr) return nullptr;
  mempool_check();
  if (size > UINT32_MAX - kAlign) return nullptr;
  size = round_up(size);
  // A block that fails the check is passed over: its figures cannot be trusted to stay inside it.
  MemBlock* block = pool->firstBlock;
  while ((block->free < size || !block_ok(block)) && block->nextBlock != nullptr) {
    block = block->nextBlock;
  }
  if (block->free < size || !block_ok(block)) {
    uint32_t n = pool->firstBlock->capacity > size ? pool->firstBlock->capacity : size;
    if (platform_free_memory() < static_cast<int64_t>(n) + kBlockOverhead) {
      ged_report_error(kErrBlockReserve, nullptr);
      return nullptr;
    }
    void* piece = platform_alloc(sizeof(MemBlock) + n);
    if (piece == nullptr) {
      ged_report_error(kErrNoBlockMemory, nullptr);
      return nullptr;
    }
    block = static_cast<MemBlock*>(piece);
    init_block(block, n);
    block->nextBlock = pool->firstBlock->nextBlock;
    pool->firstBlock->nextBlock = block;
  }
  char* p = block->nextFree;
  block->nextFree += size;
  block->free -= size;
  assert(block_ok(block));  // notes 3 and 4: the piece lies inside a sound block, aligned
  assert(size % kAlign == 0 && reinterpret_cast<uintptr_t>(p) % kAlign == 0);
  return p;
}

MemMark mempool_mark() {
  if (g_current == nullptr) return {nullptr, 0};
  return {g_current->firstBlock->nextBlock, g_current->firstBlock->free};
}

void mempool_release_to(MemMark mark) {
  MemPool* pool = g_current;
  if (pool == nullptr) return;
  MemBlock* first = pool->firstBlock;
  note_first_used(pool);
  first->nextBlock = release_blocks(first->nextBlock, mark.newest);
  if (block_ok(first) && mark.firstFree >= first->free && mark.firstFree <= first->capacity) {
    first->free = mark.firstFree;
    first->nextFree = first->dataEnd - first->free;
  }
}

int mempool_reset() {
  MemPool* pool = g_current;
  if (pool == nullptr) return 0;
  mempool_check();
  MemBlock* first = pool->firstBlock;
  note_first_used(pool);
  first->nextFree = first->dataStart;
  first->nextBlock = release_blocks(first->nextBlock, nullptr);
  first->free = first->capacity;
  return 1;
}

void mempool_destroy() {
  MemPool* pool = g_current;
  if (pool == nullptr) return;
  mempool_reset();
  MemBlock* first = pool->firstBlock;
  if (block_ok(first) && pool->firstUsed <= first->capacity) {
    std::memset(pool, 0, sizeof(MemPool) + sizeof(MemBlock) + pool->firstUsed);
  }
  platform_free(pool);
  g_current = nullptr;
}

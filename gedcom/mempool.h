// gedcom/mempool.h
// Arenas of large blocks. Exactly one pool is current at a time (or none); every allocation of
// the library goes to it, and a pool is emptied (reset) or released (destroyed) whole, never
// item by item. Code that wants its own arena remembers mempool_current(), makes its pool
// current, works, and makes the remembered pool current again.
#pragma once
#include <cstdint>

struct MemBlock {
  uint32_t capacity;    // bytes of the data area
  uint32_t free;        // bytes of the data area not yet handed out
  char* dataStart;      // first data byte, directly after this header
  char* nextFree;       // next byte to hand out
  char* dataEnd;        // dataStart + capacity
  MemBlock* nextBlock;  // the next block of the chain, or none
};

struct MemPool {
  void* (*allocate)(uint32_t size);  // all three act on the current pool
  int (*reset)();
  void (*destroy)();
  uint16_t blockSize;    // data size of a block, even
  uint16_t elementSize;  // size of one fixed-size element (a tree node), even
  MemBlock* firstBlock;  // the block built into the pool's own memory
  uint32_t firstUsed;    // bytes of the first block's data area that have ever been handed out
};

// A pool never takes memory that would leave less than this free.
inline constexpr int64_t kMemoryReserve = 1000;
// What must be free to create a pool of block size B (B + kPoolOverhead) or to add a block of
// N data bytes (N + kBlockOverhead): the reserve plus the header sizes the figures were set with.
inline constexpr int64_t kPoolOverhead = 1044;
inline constexpr int64_t kBlockOverhead = 1024;

// Making and choosing pools
// A new pool (not made current) with both sizes made even; none after reporting 5 (the reserve
// would be broken) or 2 (no memory).
MemPool* mempool_create(uint16_t blockSize, uint16_t elementSize);
// As mempool_create, and reports 2 once more when it fails.
MemPool* mempool_create_or_report(uint16_t blockSize, uint16_t elementSize);
MemPool* mempool_current();
// Makes `pool` (or none) current and returns it.
MemPool* mempool_set_current(MemPool* pool);

// Working on the current pool
// At least `size` bytes, not cleared, aligned for any pointer; none with no current pool
// (nothing reported) or after reporting 4 or 3. A request larger than the block size gets a
// block of its own size, also beyond 16 bits.
void* mempool_allocate(uint32_t size);
// Empties the current pool: 1, or 0 with no current pool. The first block's data is kept,
// further blocks are released.
int mempool_reset();
// Releases the current pool; no pool is current afterwards.
void mempool_destroy();
// What the current pool had handed out at one moment: its newest block and the first block's
// room then.
struct MemMark {
  MemBlock* newest;
  uint32_t firstFree;
};
MemMark mempool_mark();
// Takes back what the current pool handed out since `mark`, for a caller that abandons all of
// it (the growing reader's attempt that did not fit): the blocks added since are released and
// the first block has its room of then again. Room taken since in an older block stays taken;
// those blocks had it to spare at the mark. Nothing with no current pool.
void mempool_release_to(MemMark mark);
// Tests every block of the current pool and reports 1 once per block that fails; the number of
// bad blocks.
int mempool_check();

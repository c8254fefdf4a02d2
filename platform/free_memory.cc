#include "platform/free_memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/fault.h"

// Design note.
// 1. A piece carries its size in a header of its own in front of it. A released piece of at
//    most kKeptLargest bytes is kept (up to kKept of them, the newest first) and handed out
//    again for the next request of exactly its size: the family actions make and destroy a
//    pool of the same two sizes for every record they fetch, and the heap's own bins cost more
//    than the work the pools do with them.
// 2. Under AddressSanitizer nothing is kept, so that every use of a released piece is still
//    seen.
// 3. Kept pieces stay reachable to the end of the process; nothing releases them at exit, so
//    that a pool destroyed by an exit handler still finds the list whole.

namespace {
// The heap of a 64-bit process is bounded by the machine, not by an address space the pools
// could exhaust; the figure stands for "enough" and only a test lowers it.
constexpr int64_t kAmple = int64_t{1} << 40;
int64_t g_freeMemory = -1;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepReleased = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepReleased = false;
#else
constexpr bool kKeepReleased = true;
#endif
#else
constexpr bool kKeepReleased = true;
#endif

constexpr size_t kHeader = 16;  // keeps the malloc alignment of the piece behind it
constexpr size_t kKeptLargest = 65536;
constexpr int kKept = 16;

struct Kept {
  unsigned char* piece[kKept];
  size_t size[kKept];
  int count = 0;
};
Kept g_kept;

size_t size_of(const unsigned char* piece) {
  size_t size;
  std::memcpy(&size, piece, sizeof size);
  return size;
}
}  // namespace

bool platform_faults_possible() {
  return g_platformCounting || !g_platformFastPaths || g_freeMemory >= 0;
}

int64_t platform_free_memory() { return g_freeMemory < 0 ? kAmple : g_freeMemory; }

void platform_set_free_memory(int64_t bytes) { g_freeMemory = bytes; }

void* platform_alloc(size_t size) {
  if (platform_fault(PlatformOp::Alloc)) return nullptr;
  if (!kKeepReleased) return std::malloc(size);
  for (int i = g_kept.count - 1; i >= 0; --i) {
    if (g_kept.size[i] != size) continue;
    unsigned char* piece = g_kept.piece[i];
    --g_kept.count;
    g_kept.piece[i] = g_kept.piece[g_kept.count];
    g_kept.size[i] = g_kept.size[g_kept.count];
    return piece + kHeader;
  }
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* piece = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (piece == nullptr) return nullptr;
  std::memcpy(piece, &size, sizeof size);
  return piece + kHeader;
}

void platform_free(void* p) {
  if (!kKeepReleased || p == nullptr) {
    std::free(p);
    return;
  }
  unsigned char* piece = static_cast<unsigned char*>(p) - kHeader;
  size_t size = size_of(piece);
  if (size > kKeptLargest) {
    std::free(piece);
    return;
  }
  if (g_kept.count == kKept) {
    std::free(g_kept.piece[0]);
    std::memmove(g_kept.piece, g_kept.piece + 1, (kKept - 1) * sizeof g_kept.piece[0]);
    std::memmove(g_kept.size, g_kept.size + 1, (kKept - 1) * sizeof g_kept.size[0]);
    --g_kept.count;
  }
  g_kept.piece[g_kept.count] = piece;
  g_kept.size[g_kept.count] = size;
  ++g_kept.count;
}

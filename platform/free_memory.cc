#include "platform/free_memory.h"

#include <cstdlib>

#include "platform/fault.h"

namespace {
// The heap of a 64-bit process is bounded by the machine, not by an address space the pools
// could exhaust; the figure stands for "enough" and only a test lowers it.
constexpr int64_t kAmple = int64_t{1} << 40;
int64_t g_freeMemory = -1;
}  // namespace

int64_t platform_free_memory() { return g_freeMemory < 0 ? kAmple : g_freeMemory; }

void platform_set_free_memory(int64_t bytes) { g_freeMemory = bytes; }

void* platform_alloc(size_t size) {
  if (platform_fault(PlatformOp::Alloc)) return nullptr;
  return std::malloc(size);
}

void platform_free(void* p) { std::free(p); }

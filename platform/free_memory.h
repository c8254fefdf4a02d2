// platform/free_memory.h
// The heap as the pools see it: the free memory they ask about before they take a block, and
// the allocation itself. Tests lower the figure to meet the pools' reserve rule, or make an
// allocation fail (PlatformOp::Alloc), to provoke each memory error.
#pragma once
#include <cstddef>
#include <cstdint>

// Free memory of the heap in bytes: ample (far above any pool's needs) unless a test set a
// figure with platform_set_free_memory.
int64_t platform_free_memory();
// Sets the figure that platform_free_memory gives; -1 gives back the ample default.
void platform_set_free_memory(int64_t bytes);

// Memory for a pool or a block; nullptr on failure.
void* platform_alloc(size_t size);
void platform_free(void* p);

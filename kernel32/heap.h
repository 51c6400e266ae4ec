// kernel32's module heap: a bump allocator over a fixed 1 MiB region of the
// image. Nothing is ever given back, so every block is zero when handed out.
#pragma once

#include <stdint.h>

// A macro as well, for the assembly that reserves the region.
#define KERNEL32_HEAP_SIZE (1 << 20)
inline constexpr uint64_t heapSize = KERNEL32_HEAP_SIZE;

// Sets the offset back to the region start; the entry does this first.
void heapReset();

// The next `bytes` bytes of the region, 8-byte aligned. A request that does
// not fit ends the process; it never returns null.
void* heapTake(uint64_t bytes);

// The native arena: 65,536 zero-filled bytes inside ntdll's image, handed
// out by a bump rule during initialisation and never given back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "native/kernel_calls/statuses.h"

#define NATIVE_ARENA_SIZE 65536

namespace native {

inline constexpr uint32_t arenaSize = NATIVE_ARENA_SIZE;

// Exit code when a request cannot be met (the Win32 "no memory" status).
inline constexpr uint32_t arenaExhaustedExitCode = vantu::statusNoMemory;

// Zeroes the arena and its high-water counter.
void clearArena();

// A zeroed block of at least `bytes` bytes, 8-byte aligned relative to the
// arena's start. Ends the process when the arena cannot hold it.
void* arenaAllocate(size_t bytes);

} // namespace native

// Defined in assembly (arena.cpp): the counter sits directly after the
// 65,536 bytes, in the same section.
extern "C" uint8_t nativeArena[native::arenaSize];
extern "C" uint64_t nativeArenaHighWater;

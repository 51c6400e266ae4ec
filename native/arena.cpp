// The arena lives in its own uninitialised section, so it takes no room in
// the file; the loader maps it as zeros and the start-up clears it again.
#include "native/arena.h"

#include "frame/memory.h"
#include "native/arch.h"
#include "native/process_exit.h"

#define NATIVE_STRING(x) #x
#define NATIVE_STRING_OF(x) NATIVE_STRING(x)

__asm__(".section .arena,\"bw\"\n"
        ".p2align 4\n" // blocks are 8-aligned relative to a 16-aligned start
        ".globl " ARCH_SYMBOL(nativeArena) "\n" ARCH_SYMBOL(
            nativeArena) ":\n"
                         "    .zero " NATIVE_STRING_OF(
                             NATIVE_ARENA_SIZE) "\n"
                                                ".globl " ARCH_SYMBOL(nativeArenaHighWater) "\n" ARCH_SYMBOL(
                                                    nativeArenaHighWater) ":\n"
                                                                          "    .zero 8\n");

namespace native {

void clearArena()
{
    fillBytes(nativeArena, 0, arenaSize);
    nativeArenaHighWater = 0;
}

// Each request takes its size rounded up to 16 (at least 16) plus an
// 8-byte gap ahead of the block, and is met only while the counter stays
// below the arena's size.
void* arenaAllocate(size_t bytes)
{
    // Anything this large fails the rule anyway; refusing it first keeps
    // the rounding below from wrapping.
    if (bytes >= arenaSize)
        endProcess(arenaExhaustedExitCode);
    uint64_t rounded = bytes == 0 ? 16 : (uint64_t{bytes} + 15) & ~uint64_t{15};
    nativeArenaHighWater += 8;
    nativeArenaHighWater += rounded;
    if (nativeArenaHighWater >= arenaSize)
        endProcess(arenaExhaustedExitCode);
    return nativeArena + static_cast<uintptr_t>(nativeArenaHighWater - rounded);
}

} // namespace native

// The module heap and its four exports. An allocation is a bounds check, an
// add and a round-up on one 64-bit offset: no search, no lock, no kernel call.
#include "kernel32/heap.h"

#include "frame/ntdll_imports.h"
#include "native/kernel_calls/statuses.h"

// Defined in heap_region.cpp; the asm label keeps the name undecorated on
// i386 as well.
extern "C" uint8_t heapRegion[heapSize] __asm__("kernel32HeapRegion");

namespace {

// Bytes of the region handed out so far, always a multiple of 8. It is 64
// bits on both builds so that the bounds check below sees the true sum of a
// request (on i386 the add carries into the upper half).
uint64_t heapOffset;

const char16_t heapExhaustedLine[] = u"kernel32 heap exhausted: request of %u bytes";

// The callers use every block at once and cannot cope with null, and no
// byte past the region may be handed out: say why in the log and end the
// process.
[[noreturn]] __attribute__((noinline, cold)) void heapExhausted(uint64_t bytes)
{
    vantuDebugLog(heapExhaustedLine, bytes, 0);
    vantuExitProcess(vantu::statusNoMemory);
    for (;;)
        __asm__ volatile("");
}

} // namespace

void heapReset() { heapOffset = 0; }

void* heapTake(uint64_t bytes)
{
    uint64_t start = heapOffset;
    uint64_t end = start + bytes;
    if (end < start || end > heapSize) [[unlikely]]
        heapExhausted(bytes);
    // Round the new offset, not the address: the offset starts at 0 and stays
    // a multiple of 8, so every block starts 8-byte aligned.
    heapOffset = (end + 7) & ~uint64_t{7};
    return heapRegion + static_cast<uintptr_t>(start);
}

// The heap handle and the flags name nothing: there is one heap, and every
// block is fixed at its address and already zero.
extern "C" void* WINAPI HeapAlloc(HANDLE, DWORD, SIZE_T bytes) { return heapTake(bytes); }
extern "C" void* WINAPI LocalAlloc(UINT, SIZE_T bytes) { return heapTake(bytes); }
extern "C" void* WINAPI GlobalAlloc(UINT, SIZE_T bytes) { return heapTake(bytes); }

// Exported as free: nothing is given back, and any pointer is accepted.
extern "C" void CDECL heapFree(void*) { }

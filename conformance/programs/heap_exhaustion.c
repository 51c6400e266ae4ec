/* Takes 64 KiB blocks of the module heap until it is exhausted: HeapAlloc
 * then logs its line and ends the process with 0xC0000017. Each block's
 * first bytes are checked to be zero, as HeapAlloc promises. */
#include <stddef.h>
#include <stdint.h>

__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, uint32_t flags, size_t size);

uint32_t __stdcall programEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    for (uint32_t taken = 0;; ++taken) {
        volatile uint32_t* block = HeapAlloc(0, 0, 64u << 10);
        if (!block || block[0] != 0)
            return 1000 + taken; /* a heap that fails otherwise than it must */
        block[0] = taken;
    }
}

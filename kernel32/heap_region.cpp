// The heap region itself: 1 MiB of zero-fill data in a section of its own,
// so that it takes no room in the file and the loader maps it as zeros. It
// is defined in assembly because a C++ array with a section attribute would
// be emitted as initialised data and fill the file. The symbol carries no
// C decoration on either build (see the asm label in heap.cpp).
#include "kernel32/heap.h"

#define KERNEL32_STRING(x) #x
#define KERNEL32_STRING_OF(x) KERNEL32_STRING(x)

__asm__(".section .heap,\"bw\"\n"
        ".p2align 4\n"
        ".globl kernel32HeapRegion\n"
        "kernel32HeapRegion:\n"
        ".zero " KERNEL32_STRING_OF(KERNEL32_HEAP_SIZE) "\n"
                                                        ".text\n");

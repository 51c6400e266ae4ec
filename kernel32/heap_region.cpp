// The heap region itself: 1 MiB of zero-fill data in a section of its own,
// so that it takes no room in the file and the loader maps it as zeros. It
// is defined in assembly because a C++ array with a section attribute would
// be emitted as initialised data and fill the file. The symbol carries no
// C decoration on either build (see the asm label in heap.cpp).
__asm__(".section .heap,\"bw\"\n"
        ".p2align 4\n"
        ".globl kernel32HeapRegion\n"
        "kernel32HeapRegion:\n"
        ".zero 1048576\n"
        ".text\n");

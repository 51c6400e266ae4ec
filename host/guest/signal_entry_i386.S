// Where every host signal handler of the i386 guest begins. The program
// may have left any gs behind (a null selector), and glibc reaches its TLS
// and its system-call entry through gs: so the host's own selector is
// loaded before anything else runs. The kernel puts the program's gs back
// from the signal frame on return.

// SIGNAL_ENTRY name, handler
.macro SIGNAL_ENTRY name, handler
    .globl \name
    .type \name, @function
\name:
    movw vantuHostGs, %ax
    movw %ax, %gs
    jmp \handler
.endm

    .text
    SIGNAL_ENTRY vantuSystemCallEntry, vantuOnSystemCall
    SIGNAL_ENTRY vantuFaultEntry, vantuOnFault

    .data
    .globl vantuHostGs
vantuHostGs: .word 0

    .section .note.GNU-stack, "", @progbits

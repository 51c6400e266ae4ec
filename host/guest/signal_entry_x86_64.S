// Where every host signal handler of the x86-64 guest begins. The program
// may have left any fs base behind (wrfsbase, or a null selector), and the
// host's C++ reaches its TLS through fs: so the host's own base is put back
// before anything else runs, then the handler proper is entered with its
// three arguments untouched. The program's fs is not the program's to
// keep across a kernel call: Win64 code does not use it.

// SIGNAL_ENTRY name, handler
.macro SIGNAL_ENTRY name, handler
    .globl \name
    .type \name, @function
\name:
    cmpb $0, vantuHostHasFsgsbase(%rip)
    je 1f
    movq vantuHostFsBase(%rip), %rax
    wrfsbase %rax
    jmp \handler
1:  pushq %rdi
    pushq %rsi
    pushq %rdx
    movl $158, %eax              // arch_prctl
    movl $0x1002, %edi           // ARCH_SET_FS
    movq vantuHostFsBase(%rip), %rsi
    syscall
    popq %rdx
    popq %rsi
    popq %rdi
    jmp \handler
.endm

    .text
    SIGNAL_ENTRY vantuSystemCallEntry, vantuOnSystemCall
    SIGNAL_ENTRY vantuFaultEntry, vantuOnFault

    .data
    .globl vantuHostFsBase
    .globl vantuHostHasFsgsbase
vantuHostFsBase: .quad 0
vantuHostHasFsgsbase: .byte 0

    .section .note.GNU-stack, "", @progbits

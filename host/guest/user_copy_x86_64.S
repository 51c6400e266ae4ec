// The fault-safe copy of user_copy.h for x86-64 (System V convention:
// rdi to, rsi from, rdx size). rep movsb is the only instruction that
// touches the memory; when it faults, rcx still holds the bytes it had
// left, and the fault handler resumes at the fix-up that returns them.
// (The direction flag is clear on entry to every function and handler.)

    .text
    .globl vantuCopyGuestMemory
    .type vantuCopyGuestMemory, @function
vantuCopyGuestMemory:
    movq %rdx, %rcx
    .globl vantuCopyGuestMemoryAccess
vantuCopyGuestMemoryAccess:
    rep movsb
    .globl vantuCopyGuestMemoryFixup
vantuCopyGuestMemoryFixup:
    movq %rcx, %rax
    ret
    .size vantuCopyGuestMemory, . - vantuCopyGuestMemory

    .section .note.GNU-stack, "", @progbits

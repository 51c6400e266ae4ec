// The fault-safe copy of user_copy.h for i386 (cdecl: to, from, size on
// the stack). rep movsb is the only instruction that touches the memory;
// when it faults, ecx still holds the bytes it had left, and the fault
// handler resumes at the fix-up that returns them and restores esi, edi.
// (The direction flag is clear on entry to every function and handler.)

    .text
    .globl vantuCopyGuestMemory
    .type vantuCopyGuestMemory, @function
vantuCopyGuestMemory:
    pushl %esi
    pushl %edi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    .globl vantuCopyGuestMemoryAccess
vantuCopyGuestMemoryAccess:
    rep movsb
    .globl vantuCopyGuestMemoryFixup
vantuCopyGuestMemoryFixup:
    movl %ecx, %eax
    popl %edi
    popl %esi
    ret
    .size vantuCopyGuestMemory, . - vantuCopyGuestMemory

    .section .note.GNU-stack, "", @progbits

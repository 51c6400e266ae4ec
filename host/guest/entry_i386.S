// The host's few instructions that C++ cannot express on i386: the jump
// into the guest and the host's own signal-return path.

    .text
// vantuEnterGuest(entry, startupRecord, stackTop)
    .globl vantuEnterGuest
    .type vantuEnterGuest, @function
vantuEnterGuest:
    movl 4(%esp), %eax
    movl 8(%esp), %ecx
    movl 12(%esp), %esp
    xorl %ebp, %ebp
    jmp *%eax

// Where a signal handler returns to: rt_sigreturn from the host's own
// code, independent of the vDSO.
    .globl vantuSignalReturn
    .type vantuSignalReturn, @function
vantuSignalReturn:
    movl $173, %eax
    int $0x80

    .section .note.GNU-stack, "", @progbits

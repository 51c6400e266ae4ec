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

// Where a signal handler returns to: rt_sigreturn, by the way
// vantuSignalReturnBy names (signal_return_i386.cpp chooses it). The
// stack pointer stays where the kernel left it: rt_sigreturn finds its
// frame there.
    .globl vantuSignalReturn
    .type vantuSignalReturn, @function
vantuSignalReturn:
    movl $173, %eax              // rt_sigreturn
    cmpb $2, vantuSignalReturnBy
    je 1f
    ja 2f
    int $0x80                    // 1: the interrupt gate
1:  syscall                      // 2: the fast entry (reads the word at esp, a frame's)
2:  jmp *vantuVdsoSigreturn      // 3: the vDSO's own, itself an int 0x80 on Linux today

    .data
    .globl vantuSignalReturnBy
    .globl vantuVdsoSigreturn
vantuSignalReturnBy: .byte 1
vantuVdsoSigreturn: .long 0

    .section .note.GNU-stack, "", @progbits

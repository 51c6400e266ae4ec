// The host's few instructions that C++ cannot express on i386: the jump
// into the guest, and the host's own system-call and signal-return paths.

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

// The host's own system calls on i386. glibc reaches the kernel through
// the thread's sysinfo word (gs:0x10), normally the vDSO's entry; pointing
// it here keeps every host system call inside the host's own code, so the
// filter can refuse the vDSO too and with it a guest's raw sysenter.
    .globl vantuHostSystemCall
    .type vantuHostSystemCall, @function
vantuHostSystemCall:
    int $0x80
    ret

// Where a signal handler returns to: rt_sigreturn from the host's own
// code, since the vDSO's return path is refused once the filter is in.
    .globl vantuSignalReturn
    .type vantuSignalReturn, @function
vantuSignalReturn:
    movl $173, %eax
    int $0x80

    .section .note.GNU-stack, "", @progbits

// The host's jump into the guest on x86-64, which C++ cannot express.

    .text
// vantuEnterGuest(entry = rdi, startupRecord = rsi, stackTop = rdx)
    .globl vantuEnterGuest
    .type vantuEnterGuest, @function
vantuEnterGuest:
    movq %rdx, %rsp
    movq %rsi, %rcx
    xorq %rbp, %rbp
    jmp *%rdi

    .section .note.GNU-stack, "", @progbits

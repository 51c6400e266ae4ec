// i386 call thunk: pushes the frame's words (the first word at the lowest
// address, as a C caller would), loads canaries into the callee-saved
// registers, calls the target, and records eax:edx, the stack pointer
// before and after, and whether a callee-saved register changed.
#include "host/guest/testing/call_frame.h"

#define CANARY_EBX 0x5eb05eb0
#define CANARY_ESI 0x51515151
#define CANARY_EDI 0xd1d1d1d1
#define CANARY_EBP 0xbbbb0000

    .text
    .globl vantuCallGuest
    .type vantuCallGuest, @function
vantuCallGuest:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, vantuCallFrame + CALL_FRAME_SAVED_SP
    movl vantuCallFrame + CALL_FRAME_COUNT, %ecx
1:  testl %ecx, %ecx
    jz 2f
    pushl vantuCallFrame + CALL_FRAME_WORDS - 4(, %ecx, 4)
    decl %ecx
    jmp 1b
2:  movl %esp, vantuCallFrame + CALL_FRAME_SP_BEFORE
    movl $CANARY_EBX, %ebx
    movl $CANARY_ESI, %esi
    movl $CANARY_EDI, %edi
    movl $CANARY_EBP, %ebp
    call *vantuCallFrame + CALL_FRAME_TARGET
    movl %esp, vantuCallFrame + CALL_FRAME_SP_AFTER
    movl %eax, vantuCallFrame + CALL_FRAME_RESULT
    movl %edx, vantuCallFrame + CALL_FRAME_RESULT_HIGH
    xorl %ecx, %ecx
    cmpl $CANARY_EBX, %ebx
    setne %cl
    orl %ecx, vantuCallFrame + CALL_FRAME_BROKEN
    cmpl $CANARY_ESI, %esi
    setne %cl
    orl %ecx, vantuCallFrame + CALL_FRAME_BROKEN
    cmpl $CANARY_EDI, %edi
    setne %cl
    orl %ecx, vantuCallFrame + CALL_FRAME_BROKEN
    cmpl $CANARY_EBP, %ebp
    setne %cl
    orl %ecx, vantuCallFrame + CALL_FRAME_BROKEN
    testl $2, vantuCallFrame + CALL_FRAME_FLAGS
    jz 3f
    fstpl vantuCallFrame + CALL_FRAME_FLOAT
3:  movl vantuCallFrame + CALL_FRAME_SAVED_SP, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .section .note.GNU-stack, "", @progbits

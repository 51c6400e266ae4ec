// x86-64 call thunk: passes the frame's first four arguments in rcx, rdx,
// r8 and r9 and the rest on the stack above the 32-byte home area, as the
// Win64 convention wants, with canaries in every register the callee must
// keep (rbx, rbp, rsi, rdi, r12 to r15, the low halves of xmm6 to xmm15);
// records rax, xmm0 and whether a callee-saved register changed.
#include "host/guest/testing/call_frame.h"

#define CANARY 0x5eb05eb05eb05eb0

    .text
    .globl vantuCallGuest
    .type vantuCallGuest, @function
vantuCallGuest:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    leaq vantuCallFrame(%rip), %r11
    movq %rsp, CALL_FRAME_SAVED_SP(%r11)
    // Room for the home area and the stack arguments, 16-byte aligned.
    movq CALL_FRAME_COUNT(%r11), %rcx
    movq %rcx, %rax
    subq $4, %rax
    jge 1f
    xorq %rax, %rax
1:  leaq 32(, %rax, 8), %rax
    subq %rax, %rsp
    andq $-16, %rsp
    // Arguments 5 and up go to 32(%rsp) onwards.
    movq $4, %r10
2:  cmpq %rcx, %r10
    jge 3f
    movq CALL_FRAME_WORDS(%r11, %r10, 8), %rax
    movq %rax, (32 - 32)(%rsp, %r10, 8)
    incq %r10
    jmp 2b
3:  movq CALL_FRAME_WORDS + 0(%r11), %rcx
    movq CALL_FRAME_WORDS + 8(%r11), %rdx
    movq CALL_FRAME_WORDS + 16(%r11), %r8
    movq CALL_FRAME_WORDS + 24(%r11), %r9
    movq %rsp, CALL_FRAME_SP_BEFORE(%r11)
    movq CALL_FRAME_TARGET(%r11), %rax
    movq $CANARY, %rbx
    .irp reg, rbp, rsi, rdi, r12, r13, r14, r15
    movq %rbx, %\reg
    .endr
    // xmm6 to xmm15 are callee-saved too in the Win64 convention.
    .irp reg, xmm6, xmm7, xmm8, xmm9, xmm10, xmm11, xmm12, xmm13, xmm14, xmm15
    movq %rbx, %\reg
    .endr
    call *%rax
    leaq vantuCallFrame(%rip), %r11
    movq %rsp, CALL_FRAME_SP_AFTER(%r11)
    movq %rax, CALL_FRAME_RESULT(%r11)
    movsd %xmm0, CALL_FRAME_FLOAT(%r11)
    // Any register that no longer holds the canary marks the call broken.
    movq $CANARY, %rax
    xorq %rcx, %rcx
    .irp reg, rbx, rbp, rsi, rdi, r12, r13, r14, r15
    cmpq %rax, %\reg
    setne %cl
    orq %rcx, CALL_FRAME_BROKEN(%r11)
    .endr
    .irp reg, xmm6, xmm7, xmm8, xmm9, xmm10, xmm11, xmm12, xmm13, xmm14, xmm15
    movq %\reg, %rdx
    cmpq %rax, %rdx
    setne %cl
    orq %rcx, CALL_FRAME_BROKEN(%r11)
    .endr
    movq CALL_FRAME_SAVED_SP(%r11), %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret

    .section .note.GNU-stack, "", @progbits

// The block through which the guest's call thunk (call_i386.S /
// call_x86_64.S) takes a call's target and arguments and leaves its result.
// Offsets are fixed for the assembly and pinned below.
#pragma once

#define CALL_FRAME_TARGET 0
#define CALL_FRAME_FLAGS 8
#define CALL_FRAME_COUNT 16
#define CALL_FRAME_RESULT 24
#define CALL_FRAME_RESULT_HIGH 32
#define CALL_FRAME_FLOAT 40
#define CALL_FRAME_SP_BEFORE 48
#define CALL_FRAME_SP_AFTER 56
#define CALL_FRAME_BROKEN 64
#define CALL_FRAME_SAVED_SP 72
#define CALL_FRAME_WORDS 80
#define CALL_FRAME_MAX_WORDS 64

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

namespace vantu::guest {

// Every field is 8 bytes wide so one layout serves both architectures; on
// i386 only the low half of a field is used, and a word is 4 bytes.
struct CallFrame {
    uint64_t target;
    uint64_t flags;      // bit 1: pop st(0) into floatValue (i386)
    uint64_t count;      // i386: 4-byte stack words; x86-64: 8-byte arguments
    uint64_t result;     // eax / rax
    uint64_t resultHigh; // edx on i386
    double floatValue;   // st(0) / xmm0
    uint64_t spBefore;   // stack pointer at the call, arguments pushed
    uint64_t spAfter;    // stack pointer after the return
    uint64_t broken;     // non-zero: a callee-saved register changed
    uint64_t savedSp;
    uint64_t words[CALL_FRAME_MAX_WORDS]; // i386: uint32 words packed
};
static_assert(offsetof(CallFrame, flags) == CALL_FRAME_FLAGS);
static_assert(offsetof(CallFrame, count) == CALL_FRAME_COUNT);
static_assert(offsetof(CallFrame, result) == CALL_FRAME_RESULT);
static_assert(offsetof(CallFrame, resultHigh) == CALL_FRAME_RESULT_HIGH);
static_assert(offsetof(CallFrame, floatValue) == CALL_FRAME_FLOAT);
static_assert(offsetof(CallFrame, spBefore) == CALL_FRAME_SP_BEFORE);
static_assert(offsetof(CallFrame, spAfter) == CALL_FRAME_SP_AFTER);
static_assert(offsetof(CallFrame, broken) == CALL_FRAME_BROKEN);
static_assert(offsetof(CallFrame, savedSp) == CALL_FRAME_SAVED_SP);
static_assert(offsetof(CallFrame, words) == CALL_FRAME_WORDS);

extern "C" CallFrame vantuCallFrame;
// Calls vantuCallFrame.target as a Win32 caller would and fills the frame.
extern "C" void vantuCallGuest();

} // namespace vantu::guest
#endif

// The x86-64 guest: registers in a signal context, the Win32 callback
// convention, and the thread block reached through gs.
#pragma once

#include <asm/prctl.h>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "host/common/protocol.h"

// Host functions the guest calls back use the Win64 convention.
#define GUEST_CALLBACK __attribute__((ms_abi))

namespace vantu::guest::arch {

inline constexpr const char* name = "x86_64";
inline constexpr unsigned pointerSize = 8;

inline uint64_t callNumber(const ucontext_t* uc) { return static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_RCX]); }
inline uint64_t callArgument(const ucontext_t* uc) { return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RDX]); }
inline uint64_t instructionPointer(const ucontext_t* uc)
{
    return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
}
inline void setInstructionPointer(ucontext_t* uc, uint64_t ip)
{
    uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(ip);
}
inline uint64_t stackPointer(const ucontext_t* uc) { return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]); }
inline uint32_t ecx(const ucontext_t* uc) { return static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_RCX]); }
inline bool faultWasWrite(const ucontext_t* uc) { return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0; }

// The kernel's result goes to rax. The caller-saved registers come back
// with junk, so a module that wrongly relies on them fails in the tests.
inline void setCallResult(ucontext_t* uc, uint64_t result)
{
    constexpr greg_t junk = static_cast<greg_t>(0xDEADBEEFDEADBEEFull);
    uc->uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(result);
    for (int reg : {REG_RCX, REG_RDX, REG_R8, REG_R9, REG_R10, REG_R11})
        uc->uc_mcontext.gregs[reg] = junk;
}

extern "C" uint64_t vantuHostFsBase;
extern "C" uint8_t vantuHostHasFsgsbase;

// The host's fs base (glibc's TLS), for the signal entries to restore, and
// whether they can do so without the kernel.
inline void recordHostTls()
{
    unsigned long base = 0;
    syscall(SYS_arch_prctl, ARCH_GET_FS, &base);
    vantuHostFsBase = base;
    constexpr unsigned long hwcap2Fsgsbase = 1ul << 1;
    vantuHostHasFsgsbase = (getauxval(AT_HWCAP2) & hwcap2Fsgsbase) != 0;
}

// The handlers return through glibc's restorer, a syscall instruction:
// there is no other way to choose.
inline void chooseSignalReturn() { }
inline bool useSignalReturn(protocol::SignalReturn way) { return way == protocol::SignalReturn::Chosen; }

// Installs a handler that runs on the alternate stack; a nested one may
// be entered again while it runs (the fault handlers: see user_copy.h).
inline bool installSignalHandler(int sig, void (*handler)(int, siginfo_t*, void*), bool nested = false)
{
    struct sigaction action { };
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | (nested ? SA_NODEFER : 0);
    sigemptyset(&action.sa_mask);
    return sigaction(sig, &action, nullptr) == 0;
}

// Thread block offsets that compilers' start-up code reads through gs.
inline constexpr unsigned tebExceptionList = 0x00;
inline constexpr unsigned tebStackBase = 0x08;
inline constexpr unsigned tebStackLimit = 0x10;
inline constexpr unsigned tebSelf = 0x30;
inline constexpr unsigned tebProcessId = 0x40;
inline constexpr unsigned tebThreadId = 0x48;
inline constexpr unsigned tebPeb = 0x60;
inline constexpr uint64_t noExceptionHandler = 0;

inline bool installThreadBlock(uint64_t teb)
{
    return syscall(SYS_arch_prctl, ARCH_SET_GS, static_cast<unsigned long>(teb)) == 0;
}

// The exit guard (exit_guard.cpp): calls the C runtime's exit function,
// then stops at int3 with the exit code at hand for the report.
// x86-64: called with rsp = 8 mod 16 and the code in rcx.
inline constexpr uint8_t exitGuardCode[] = {
    0x48, 0x83, 0xEC, 0x28,                      // sub rsp, 0x28         home area; rsp 16-aligned for the call
    0x48, 0x89, 0x4C, 0x24, 0x20,                // mov [rsp+0x20], rcx   keep the code
    0x48, 0xB8, 0,    0,    0,    0, 0, 0, 0, 0, // mov rax, target
    0xFF, 0xD0,                                  // call rax
    0x48, 0x8B, 0x4C, 0x24, 0x20,                // mov rcx, [rsp+0x20]   the code, for the report
    0xCC,                                        // int3                  the stop
};
inline constexpr size_t exitGuardTargetOffset = 11;

// Call thunks (call_trace.cpp). Each traced import has an entry thunk
// that reports the call and sends it on to the export with the return
// address swapped for the one return thunk, which reports the result and
// returns to the caller. Both keep every register, the flags aside, and
// the x87/SSE state (fxsave: xmm0 to xmm3 carry arguments, xmm0 the
// result), and use only the stack below the caller's rsp, so the home
// area and the stack arguments reach the export untouched. The reporting
// functions use the Win64 convention (GUEST_CALLBACK), called with rsp
// 16-byte aligned and a home area of their own.
inline constexpr uint8_t callTraceEntryCode[] = {
    0x55,                                              // push rbp
    0x48, 0x89, 0xE5,                                  // mov rbp, rsp          the frame
    0x50, 0x51, 0x52,                                  // push rax; push rcx; push rdx
    0x41, 0x50, 0x41, 0x51,                            // push r8; push r9
    0x41, 0x52, 0x41, 0x53,                            // push r10; push r11
    0x48, 0x81, 0xEC, 0x00, 0x02, 0x00, 0x00,          // sub rsp, 0x200
    0x48, 0x83, 0xE4, 0xF0,                            // and rsp, -16
    0x0F, 0xAE, 0x04, 0x24,                            // fxsave [rsp]
    0xB9, 0,    0,    0,    0,                         // mov ecx, index
    0x48, 0x89, 0xEA,                                  // mov rdx, rbp          frame
    0x48, 0x83, 0xEC, 0x20,                            // sub rsp, 32           home area
    0x48, 0xB8, 0,    0,    0,    0,    0,    0, 0, 0, // mov rax, entered
    0xFF, 0xD0,                                        // call rax              entered(index, frame)
    0x48, 0x83, 0xC4, 0x20,                            // add rsp, 32
    0x0F, 0xAE, 0x0C, 0x24,                            // fxrstor [rsp]
    0x48, 0x8D, 0x65, 0xC8,                            // lea rsp, [rbp-56]
    0x41, 0x5B, 0x41, 0x5A,                            // pop r11; pop r10
    0x41, 0x59, 0x41, 0x58,                            // pop r9; pop r8
    0x5A, 0x59, 0x58,                                  // pop rdx; pop rcx; pop rax
    0x5D,                                              // pop rbp
    0xFF, 0x25, 0x00, 0x00, 0x00, 0x00,                // jmp [rip+0]
    0,    0,    0,    0,    0,    0,    0,    0,       // the export
};
inline constexpr size_t callTraceEntryIndexOffset = 31;
inline constexpr size_t callTraceEntryFunctionOffset = 44;
inline constexpr size_t callTraceEntryTargetOffset = 84; // absolute
inline constexpr bool callTraceTargetIsRelative = false;
static_assert(callTraceEntryCode[callTraceEntryIndexOffset - 1] == 0xB9);
static_assert(callTraceEntryCode[callTraceEntryFunctionOffset - 1] == 0xB8);
static_assert(callTraceEntryCode[callTraceEntryTargetOffset - 5] == 0x25);
static_assert(sizeof callTraceEntryCode == callTraceEntryTargetOffset + 8);

inline constexpr uint8_t callTraceReturnCode[] = {
    0x48, 0x83, 0xEC, 0x08,                            // sub rsp, 8            room for the caller's return address
    0x55,                                              // push rbp
    0x48, 0x89, 0xE5,                                  // mov rbp, rsp          the frame
    0x50, 0x52,                                        // push rax; push rdx
    0x48, 0x81, 0xEC, 0x00, 0x02, 0x00, 0x00,          // sub rsp, 0x200
    0x48, 0x83, 0xE4, 0xF0,                            // and rsp, -16
    0x0F, 0xAE, 0x04, 0x24,                            // fxsave [rsp]
    0x48, 0x89, 0xE9,                                  // mov rcx, rbp          frame
    0x48, 0x83, 0xEC, 0x20,                            // sub rsp, 32           home area
    0x48, 0xB8, 0,    0,    0,    0,    0,    0, 0, 0, // mov rax, returned
    0xFF, 0xD0,                                        // call rax              returned(frame) fills the room
    0x48, 0x83, 0xC4, 0x20,                            // add rsp, 32
    0x0F, 0xAE, 0x0C, 0x24,                            // fxrstor [rsp]
    0x48, 0x8D, 0x65, 0xF0,                            // lea rsp, [rbp-16]
    0x5A, 0x58,                                        // pop rdx; pop rax      rax: the export's result
    0x5D,                                              // pop rbp
    0xC3,                                              // ret                   to the caller
};
inline constexpr size_t callTraceReturnFunctionOffset = 34;
static_assert(callTraceReturnCode[callTraceReturnFunctionOffset - 1] == 0xB8);

// Where the frames the thunks hand over keep things (offsets from the frame).
inline constexpr unsigned callTraceReturnSlot = 8;          // both: the return address (or the room for it)
inline constexpr unsigned callTraceFirstStackArgument = 48; // entry: the fifth argument, above the home area
inline constexpr int callTraceRegisterArguments[] = {-16, -24, -32, -40}; // entry: rcx, rdx, r8, r9
inline constexpr unsigned callTraceRegisterArgumentCount = 4;
inline constexpr int callTraceResult = -8;                // return: rax
inline constexpr unsigned callTraceStackAfterReturn = 16; // return: rsp as the export left it

} // namespace vantu::guest::arch

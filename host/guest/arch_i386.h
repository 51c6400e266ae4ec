// The i386 guest: registers in a signal context, the Win32 callback
// convention, and the thread block reached through fs.
#pragma once

#include <asm/ldt.h>
#include <csignal>
#include <cstdint>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "host/common/protocol.h"

// Host functions the guest calls back: stdcall, as Win32 callbacks are.
#define GUEST_CALLBACK __attribute__((stdcall))

namespace vantu::guest::arch {

inline constexpr const char* name = "i386";
inline constexpr unsigned pointerSize = 4;

inline uint64_t callNumber(const ucontext_t* uc) { return static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_ECX]); }
inline uint32_t ecx(const ucontext_t* uc) { return static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_ECX]); }
inline uint64_t callArgument(const ucontext_t* uc) { return static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EDX]); }
inline uint64_t instructionPointer(const ucontext_t* uc)
{
    return static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
}
inline void setInstructionPointer(ucontext_t* uc, uint64_t ip)
{
    uc->uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(static_cast<uint32_t>(ip));
}
inline uint64_t stackPointer(const ucontext_t* uc) { return static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_ESP]); }
inline bool faultWasWrite(const ucontext_t* uc) { return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0; }

// The kernel's result goes to eax. The caller-saved registers come back
// with junk, so a module that wrongly relies on them fails in the tests.
inline void setCallResult(ucontext_t* uc, uint64_t result)
{
    uc->uc_mcontext.gregs[REG_EAX] = static_cast<greg_t>(static_cast<uint32_t>(result));
    uc->uc_mcontext.gregs[REG_ECX] = static_cast<greg_t>(0xDEADBEEF);
    uc->uc_mcontext.gregs[REG_EDX] = static_cast<greg_t>(0xDEADBEEF);
}

extern "C" void vantuSignalReturn();

// Chooses the handlers' way back to the kernel (signal_return_i386.cpp),
// before the process is sealed.
void chooseSignalReturn();
// Makes the handlers return that way from now on (Chosen: the chosen
// one); false when this machine has no such way.
bool useSignalReturn(protocol::SignalReturn way);
extern "C" uint16_t vantuHostGs;

// The host's gs selector (glibc's TLS), for the signal entries to restore.
inline void recordHostTls()
{
    uint16_t selector;
    __asm__ volatile("movw %%gs, %0" : "=r"(selector));
    vantuHostGs = selector;
}

// Installs a handler that runs on the alternate stack, returning through
// the host's own restorer; a nested one may be entered again while it runs
// (the fault handlers: see user_copy.h).
inline bool installSignalHandler(int sig, void (*handler)(int, siginfo_t*, void*), bool nested = false)
{
    unsigned long flags = SA_SIGINFO | SA_ONSTACK | 0x04000000 /* SA_RESTORER */ | (nested ? SA_NODEFER : 0);
    struct {
        void (*handler)(int, siginfo_t*, void*);
        unsigned long flags;
        void (*restorer)();
        uint32_t mask[2];
    } action{handler, flags, vantuSignalReturn, {0, 0}};
    return syscall(SYS_rt_sigaction, sig, &action, nullptr, 8) == 0;
}

// Thread block offsets that compilers' start-up code reads through fs.
inline constexpr unsigned tebExceptionList = 0x00;
inline constexpr unsigned tebStackBase = 0x04;
inline constexpr unsigned tebStackLimit = 0x08;
inline constexpr unsigned tebSelf = 0x18;
inline constexpr unsigned tebProcessId = 0x20;
inline constexpr unsigned tebThreadId = 0x24;
inline constexpr unsigned tebPeb = 0x30;
inline constexpr uint64_t noExceptionHandler = 0xFFFFFFFF;

// Points fs at the thread block through an LDT entry.
inline bool installThreadBlock(uint64_t teb)
{
    user_desc desc{};
    desc.entry_number = 0;
    desc.base_addr = static_cast<uint32_t>(teb);
    desc.limit = 0xFFF;
    desc.seg_32bit = 1;
    desc.contents = 0;
    desc.read_exec_only = 0;
    desc.limit_in_pages = 0;
    desc.seg_not_present = 0;
    desc.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &desc, sizeof desc) != 0)
        return false;
    uint16_t selector = (0 << 3) | 4 | 3; // LDT entry 0, ring 3
    __asm__ volatile("movw %0, %%fs" ::"r"(selector));
    return true;
}

// The exit guard (exit_guard.cpp): calls the C runtime's exit function,
// then stops at int3 with the exit code at hand for the report.
// i386, C convention: the code at [esp+4].
inline constexpr uint8_t exitGuardCode[] = {
    0xFF, 0x74, 0x24, 0x04,    // push dword [esp+4]   the code, as the argument again
    0xB8, 0,    0,    0,    0, // mov eax, target
    0xFF, 0xD0,                // call eax
    0x59,                      // pop ecx              the code, for the report
    0xCC,                      // int3                 the stop
};
inline constexpr size_t exitGuardTargetOffset = 5;

// Call thunks (call_trace.cpp). Each traced import has an entry thunk
// that reports the call and sends it on to the export with the return
// address swapped for the one return thunk, which reports the result and
// returns to the caller. Both keep every register, the flags aside, and
// the x87/SSE state (fxsave), so the export and its caller see the call
// as if made directly; the export removes its own argument bytes.
// The reporting functions are stdcall, called with esp 16-byte aligned.
inline constexpr uint8_t callTraceEntryCode[] = {
    0x60,                               // pushad                 frame: edi..eax, then the return address
    0x89, 0xE5,                         // mov ebp, esp           the frame (popad restores ebp)
    0x81, 0xEC, 0x00, 0x02, 0x00, 0x00, // sub esp, 0x200
    0x83, 0xE4, 0xF0,                   // and esp, -16
    0x0F, 0xAE, 0x04, 0x24,             // fxsave [esp]
    0x83, 0xEC, 0x08,                   // sub esp, 8             aligned at the call
    0x55,                               // push ebp               frame
    0x68, 0,    0,    0,    0,          // push index
    0xB8, 0,    0,    0,    0,          // mov eax, entered
    0xFF, 0xD0,                         // call eax               entered(index, frame)
    0x83, 0xC4, 0x08,                   // add esp, 8
    0x0F, 0xAE, 0x0C, 0x24,             // fxrstor [esp]
    0x89, 0xEC,                         // mov esp, ebp
    0x61,                               // popad
    0xE9, 0,    0,    0,    0,          // jmp export             rel32
};
inline constexpr size_t callTraceEntryIndexOffset = 21;
inline constexpr size_t callTraceEntryFunctionOffset = 26;
inline constexpr size_t callTraceEntryTargetOffset = 43; // rel32 from the thunk's end
inline constexpr bool callTraceTargetIsRelative = true;
static_assert(callTraceEntryCode[callTraceEntryIndexOffset - 1] == 0x68);
static_assert(callTraceEntryCode[callTraceEntryFunctionOffset - 1] == 0xB8);
static_assert(callTraceEntryCode[callTraceEntryTargetOffset - 1] == 0xE9);
static_assert(sizeof callTraceEntryCode == callTraceEntryTargetOffset + 4);

inline constexpr uint8_t callTraceReturnCode[] = {
    0x83, 0xEC, 0x04,                   // sub esp, 4             room for the caller's return address
    0x60,                               // pushad                 frame: edi..eax, then the room
    0x89, 0xE5,                         // mov ebp, esp
    0x81, 0xEC, 0x00, 0x02, 0x00, 0x00, // sub esp, 0x200
    0x83, 0xE4, 0xF0,                   // and esp, -16
    0x0F, 0xAE, 0x04, 0x24,             // fxsave [esp]
    0x83, 0xEC, 0x0C,                   // sub esp, 12            aligned at the call
    0x55,                               // push ebp               frame
    0xB8, 0,    0,    0,    0,          // mov eax, returned
    0xFF, 0xD0,                         // call eax               returned(frame) fills the room
    0x83, 0xC4, 0x0C,                   // add esp, 12
    0x0F, 0xAE, 0x0C, 0x24,             // fxrstor [esp]
    0x89, 0xEC,                         // mov esp, ebp
    0x61,                               // popad                  eax and edx: the export's result
    0xC3,                               // ret                    to the caller
};
inline constexpr size_t callTraceReturnFunctionOffset = 24;
static_assert(callTraceReturnCode[callTraceReturnFunctionOffset - 1] == 0xB8);

// Where the frames the thunks hand over keep things (offsets from the frame).
inline constexpr unsigned callTraceReturnSlot = 32;         // both: the return address (or the room for it)
inline constexpr unsigned callTraceFirstStackArgument = 36; // entry: the first argument
inline constexpr int callTraceRegisterArguments[] = {0};    // entry: none on i386 (the list is unused)
inline constexpr unsigned callTraceRegisterArgumentCount = 0;
inline constexpr int callTraceResult = 28;                // return: eax
inline constexpr unsigned callTraceStackAfterReturn = 36; // return: esp as the export left it

} // namespace vantu::guest::arch

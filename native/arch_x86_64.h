// The x86-64 build's half of ntdll's architecture split: symbol names, the
// gate call, the .head bytes and the calls into other modules. The i386
// build defines the same names in arch_i386.h.
#pragma once

#include <stdint.h>

// A C name as the assembler sees it: x86-64 COFF adds no decoration.
#define ARCH_SYMBOL(name) #name

// The .head section, 19 bytes: the kernel gate at offset 0 and the image
// entry point at offset 3. The kernel starts the thread with rsp a multiple
// of 16; the four pushes keep it so, the call makes it the ordinary 8 mod 16
// of a function entry, and the zeros are the callee's 32-byte home area.
// rcx, the StartupRecord address, stays the routine's first argument.
#define ARCH_HEAD_SECTION                                                        \
    ".section .head,\"xr\"\n"                                                    \
    ".globl vantuGate\n"                                                         \
    "vantuGate:\n"                                                               \
    "    int $0x80\n" /* cd 80        enter the kernel            */             \
    "    retq\n"      /* c3           back to the gate's caller   */             \
    ".globl vantuEntry\n"                                                        \
    "vantuEntry:\n"                                                              \
    "    pushq $0\n"              /* 6a 00        four 8-byte zeros ...       */ \
    "    pushq $0\n"              /* 6a 00                                    */ \
    "    pushq $0\n"              /* 6a 00                                    */ \
    "    pushq $0\n"              /* 6a 00        ... the home area           */ \
    "    movq %rsp, %rbp\n"       /* 48 89 e5     frame register              */ \
    "    callq vantuInitialise\n" /* e8 rel32     never returns               */

namespace arch {

// Enters the kernel: ecx = call number, rdx = argument, result in rax. The
// kernel keeps only rbx, rbp, rsi, rdi, r12 to r15, xmm6 to xmm15 and rsp,
// so everything else the x64 convention lets a callee change counts as
// clobbered.
inline uintptr_t enterGate(uintptr_t number, uintptr_t argument)
{
    uintptr_t result;
    __asm__ volatile("callq vantuGate"
                     : "=a"(result), "+c"(number), "+d"(argument)
                     :
                     : "r8", "r9", "r10", "r11", "memory", "cc", "dirflag", "fpsr", "xmm0", "xmm1", "xmm2", "xmm3",
                       "xmm4", "xmm5", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    return result;
}

// Calls a module entry as Win32 does: rcx = 0, rdx = 1 (process attach),
// r8 = 0. The compiler provides the home area.
inline void callModuleEntry(uintptr_t entry)
{
    using ModuleEntry = uint32_t (*)(void* module, uint32_t reason, void* reserved);
    reinterpret_cast<ModuleEntry>(entry)(nullptr, 1, nullptr);
}

// Calls the program entry with rcx = rdx = r8 = r9 = 0 and returns its
// 32-bit result.
inline uint32_t callProgramEntry(uintptr_t entry)
{
    using ProgramEntry = uint32_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    return reinterpret_cast<ProgramEntry>(entry)(0, 0, 0, 0);
}

} // namespace arch

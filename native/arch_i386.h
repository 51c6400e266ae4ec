// The i386 build's half of ntdll's architecture split: symbol decoration,
// the gate call, the .head bytes and the calls into other modules. The
// x86-64 build defines the same names in arch_x86_64.h.
#pragma once

#include <stdint.h>

// A C name as the assembler sees it: i386 COFF prefixes an underscore.
#define ARCH_SYMBOL(name) "_" #name

// The .head section, 27 bytes: the kernel gate at offset 0 and the image
// entry point at offset 3. The trampoline leaves ecx (the StartupRecord
// address) alone, so the __fastcall initialisation routine receives it as
// its first argument.
#define ARCH_HEAD_SECTION                                                             \
    ".section .head,\"xr\"\n"                                                         \
    ".globl _vantuGate\n"                                                             \
    "_vantuGate:\n"                                                                   \
    "    int $0x80\n" /* cd 80        enter the kernel          */                    \
    "    retl\n"      /* c3           back to the gate's caller */                    \
    ".globl _vantuEntry\n"                                                            \
    "_vantuEntry:\n"                                                                  \
    "    pushl $0\n"                     /* 6a 00        eight 4-byte zeros ...    */ \
    "    pushl $0\n"                     /* 6a 00                                  */ \
    "    pushl $0\n"                     /* 6a 00                                  */ \
    "    pushl $0\n"                     /* 6a 00                                  */ \
    "    pushl $0\n"                     /* 6a 00                                  */ \
    "    pushl $0\n"                     /* 6a 00                                  */ \
    "    pushl $0\n"                     /* 6a 00                                  */ \
    "    pushl $0\n"                     /* 6a 00        ... 32 bytes in all       */ \
    "    pushl %ebp\n"                   /* 55           the incoming ebp          */ \
    "    movl %esp, %ebp\n"              /* 89 e5        frame register            */ \
    "    calll \"@vantuInitialise@4\"\n" /* e8 rel32    never returns             */

namespace arch {

// Enters the kernel: ecx = call number, edx = argument, result in eax. The
// kernel keeps only esi, edi, ebx, ebp and esp, so everything else the
// i386 convention lets a callee change counts as clobbered.
inline uintptr_t enterGate(uintptr_t number, uintptr_t argument)
{
    uintptr_t result;
    __asm__ volatile("calll _vantuGate"
                     : "=a"(result), "+c"(number), "+d"(argument)
                     :
                     : "memory", "cc", "dirflag", "fpsr", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
                       "xmm7", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    return result;
}

// Calls a module entry as Win32 does: stdcall with (0, 1, 0). esp is kept
// in esi across the call and restored from it, so an entry that removes
// the wrong number of bytes cannot disturb the start-up's own stack.
inline void callModuleEntry(uintptr_t entry)
{
    __asm__ volatile("movl %%esp, %%esi\n"
                     "pushl $0\n" // reserved
                     "pushl $1\n" // reason: process attach
                     "pushl $0\n" // module handle
                     "calll *%[entry]\n"
                     "movl %%esi, %%esp\n"
                     :
                     : [entry] "r"(entry)
                     : "eax", "ecx", "edx", "esi", "memory", "cc", "dirflag", "fpsr", "xmm0", "xmm1", "xmm2", "xmm3",
                       "xmm4", "xmm5", "xmm6", "xmm7", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
                       "st(7)");
}

// Calls the program entry with four zero arguments, stdcall, and returns
// its 32-bit result. As above, esp is restored whatever the entry removed:
// compiled start-up code of real programs often takes no arguments and
// removes none.
inline uint32_t callProgramEntry(uintptr_t entry)
{
    uint32_t result;
    __asm__ volatile("movl %%esp, %%esi\n"
                     "pushl $0\n"
                     "pushl $0\n"
                     "pushl $0\n"
                     "pushl $0\n"
                     "calll *%[entry]\n"
                     "movl %%esi, %%esp\n"
                     : "=a"(result)
                     : [entry] "r"(entry)
                     : "ecx", "edx", "esi", "memory", "cc", "dirflag", "fpsr", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
                       "xmm5", "xmm6", "xmm7", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    return result;
}

} // namespace arch

// Ending the process from inside ntdll, for the start-up and for the arena
// when it runs out.
#pragma once

#include "native/kernel_gate.h"

namespace native {

// The volatile asm is a side effect, so the compiler may not drop the loop.
[[noreturn]] inline void spinForever()
{
    for (;;)
        __asm__ volatile("pause");
}

// The exit-process call with the code zero-extended; a kernel that returns from it
// leaves the thread nothing to do but spin.
[[noreturn]] inline void endProcess(uint32_t exitCode)
{
    kernelCall<vantu::callExitProcess>(uintptr_t{exitCode});
    spinForever();
}

} // namespace native

// The host kernel's call numbers. A module enters the kernel only through
// ntdll's gate with one of these in ecx and one argument in edx/rdx.
#pragma once

#include <stdint.h>

namespace vantu {

enum KernelCall : uint32_t {
    callDebugLog = 123000,
    callCreateWindow = 123001,
    callShowWindow = 123002,
    callGetMessage = 123003,
    callPostMessage = 123004,
    callGetOrCreateWindowFramebuffer = 123005,
    callSwapWindowFramebuffer = 123006,
    callExitProcess = 123007,
};

} // namespace vantu

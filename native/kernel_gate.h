// Typed calls into the kernel through the gate at the start of .head.
#pragma once

#include <stdint.h>

#include "native/arch.h"
#include "native/kernel_calls/calls.h"

namespace native {

// Records keep every address in a 64-bit slot; on i386 it is zero-extended.
inline uint64_t addressSlot(const void* address) { return reinterpret_cast<uintptr_t>(address); }

inline uintptr_t kernelCall(vantu::KernelCall number, uintptr_t argument)
{
    return arch::enterGate(number, argument);
}

// The record is read by the kernel during the call; the gate's memory
// clobber makes sure every byte of it has been stored before.
inline uintptr_t kernelCall(vantu::KernelCall number, const void* record)
{
    return arch::enterGate(number, reinterpret_cast<uintptr_t>(record));
}

} // namespace native

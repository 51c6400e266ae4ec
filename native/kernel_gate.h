// Typed calls into the kernel through the gate at the start of .head: each
// takes the record type that the kernel-call table gives its number, or
// for a call that passes its value, that value.
#pragma once

#include <stdint.h>

#include "native/arch.h"
#include "native/kernel_calls/calls.h"

namespace native {

// Records keep every address in a 64-bit slot; on i386 it is zero-extended.
inline uint64_t addressSlot(const void* address) { return reinterpret_cast<uintptr_t>(address); }

template <vantu::KernelCallNumber number> inline uintptr_t kernelCall(uintptr_t value)
{
    return arch::enterGate(number, value);
}

// The record is read by the kernel during the call; the gate's memory
// clobber makes sure every byte of it has been stored before.
template <vantu::KernelCallNumber number>
inline uintptr_t kernelCall(const typename vantu::KernelCallRecord<number>::Type* record)
{
    return arch::enterGate(number, reinterpret_cast<uintptr_t>(record));
}

} // namespace native

// The kernel-call table (call_table.h) expanded for C++: the call numbers
// as an enum, each call's row with its record layout, and the record type
// each call takes.
#pragma once

#include "native/kernel_calls/call_table.h"
#include "native/kernel_calls/records.h"

namespace vantu {

enum KernelCallNumber : uint32_t {
#define VANTU_KERNEL_CALL_NUMBER(number, Name, Record, passing, ...) call##Name = number,
    VANTU_KERNEL_CALLS(VANTU_KERNEL_CALL_NUMBER)
#undef VANTU_KERNEL_CALL_NUMBER
};

enum class ArgumentPassing : uint8_t { byAddress, byValue };

struct KernelCallInfo {
    uint32_t number;
    const char* name; // "DebugLog"
    const RecordLayout* record;
    ArgumentPassing passing;
};

inline constexpr KernelCallInfo kernelCalls[] = {
#define VANTU_KERNEL_CALL_INFO(number, Name, Record, passing, ...) \
    {number, #Name, &RecordTraits<Record>::layout, ArgumentPassing::passing},
    VANTU_KERNEL_CALLS(VANTU_KERNEL_CALL_INFO)
#undef VANTU_KERNEL_CALL_INFO
};

// The call's row, or nullptr for a number the kernel does not have.
constexpr const KernelCallInfo* findKernelCall(uint32_t number)
{
    for (const KernelCallInfo& call : kernelCalls)
        if (call.number == number)
            return &call;
    return nullptr;
}

// The record type of each call, so that a wrapper passing the wrong record
// does not compile.
template <KernelCallNumber number> struct KernelCallRecord;
#define VANTU_KERNEL_CALL_RECORD(number, Name, Record, passing, ...) \
    template <> struct KernelCallRecord<call##Name> {           \
        using Type = Record;                                    \
    };
VANTU_KERNEL_CALLS(VANTU_KERNEL_CALL_RECORD)
#undef VANTU_KERNEL_CALL_RECORD

} // namespace vantu

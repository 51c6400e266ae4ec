// The host kernel's interface: every call a module can make. A module
// enters the kernel only through ntdll's gate, with the call's number in
// ecx and one argument in edx/rdx: the address of the call's record, or for
// a call that passes its value the value itself. This table is the one
// statement of the interface; ntdll's wrappers, the kernel's dispatch, the
// trace and the tests all expand it.
//
//   C(number, Name, Record, passing)
//     number   the published call number
//     Name     callName is the number's name; the kernel answers the call in
//              onName; traces name it in lower camel case ("debugLog")
//     Record   the record type (records.h) the argument points at or holds
//     passing  byAddress: the argument is the record's address
//              byValue:   the argument is the value itself
//
// Adding a call is one row here and its handler in the kernel.
#pragma once

#include "native/kernel_calls/records.h"

#define VANTU_KERNEL_CALLS(C)                                                                              \
    C(123000, DebugLog, DebugLogRecord, byAddress)                                                         \
    C(123001, CreateWindow, CreateWindowRecord, byAddress)                                                 \
    C(123002, ShowWindow, ShowWindowRecord, byAddress)                                                     \
    C(123003, GetMessage, GetMessageRecord, byAddress)                                                     \
    C(123004, PostMessage, PostMessageRecord, byAddress)                                                   \
    C(123005, GetOrCreateWindowFramebuffer, WindowFramebufferRecord, byAddress)                            \
    C(123006, SwapWindowFramebuffer, WindowFramebufferRecord, byAddress)                                   \
    C(123007, ExitProcess, ExitCodeArgument, byValue)

namespace vantu {

enum KernelCallNumber : uint32_t {
#define VANTU_KERNEL_CALL_NUMBER(number, Name, Record, passing) call##Name = number,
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
#define VANTU_KERNEL_CALL_INFO(number, Name, Record, passing)                                              \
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
#define VANTU_KERNEL_CALL_RECORD(number, Name, Record, passing)                                            \
    template <> struct KernelCallRecord<call##Name> {                                                      \
        using Type = Record;                                                                               \
    };
VANTU_KERNEL_CALLS(VANTU_KERNEL_CALL_RECORD)
#undef VANTU_KERNEL_CALL_RECORD

} // namespace vantu

// The host kernel's interface: every call a module can make. A module
// enters the kernel only through ntdll's gate, with the call's number in
// ecx and one argument in edx/rdx: the address of the call's record, or for
// a call that passes its value the value itself. This table is the one
// statement of the interface; ntdll's wrappers, the kernel's dispatch, the
// trace and the tests all expand it (calls.h for C++). It is plain
// preprocessor text, so that C test programs can expand it too.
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

#define VANTU_KERNEL_CALLS(C)                                                   \
    C(123000, DebugLog, DebugLogRecord, byAddress)                              \
    C(123001, CreateWindow, CreateWindowRecord, byAddress)                      \
    C(123002, ShowWindow, ShowWindowRecord, byAddress)                          \
    C(123003, GetMessage, GetMessageRecord, byAddress)                          \
    C(123004, PostMessage, PostMessageRecord, byAddress)                        \
    C(123005, GetOrCreateWindowFramebuffer, WindowFramebufferRecord, byAddress) \
    C(123006, SwapWindowFramebuffer, WindowFramebufferRecord, byAddress)        \
    C(123007, ExitProcess, ExitCodeArgument, byValue)

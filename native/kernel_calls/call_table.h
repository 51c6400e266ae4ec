// The host kernel's interface: every call a module can make. A module
// enters the kernel only through ntdll's gate, with the call's number in
// ecx and one argument in edx/rdx: the address of the call's record, or for
// a call that passes its value the value itself. This table is the one
// statement of the interface; ntdll's wrappers, the kernel's dispatch, the
// trace and the tests all expand it (calls.h for C++). It is plain
// preprocessor text, so that C test programs can expand it too.
//
//   C(number, Name, Record, passing, Export, Result, Parameters)
//     number      the published call number
//     Name        callName is the number's name; the kernel answers the call
//                 in onName; traces name it in lower camel case ("debugLog")
//     Record      the record type (records.h) the argument points at or holds
//     passing     byAddress: the argument is the record's address
//                 byValue:   the argument is the value itself
//     Export      ntdll's export that makes the call (the other modules
//                 import it; its surface row is checked against this one)
//     Result, Parameters  the export's prototype (stdcall on i386)
//
// Adding a call is one row here, its handler in the kernel and the body of
// its export in ntdll (native/kernel_exports.cpp). A macro that needs only
// the first columns ends its parameters with "...".
#pragma once

#define VANTU_KERNEL_CALLS(C)                                                                                         \
    C(123000, DebugLog, DebugLogRecord, byAddress, vantuDebugLog, uintptr_t,                                          \
      (const char16_t* text, uint64_t value1, uint64_t value2))                                                       \
    C(123001, CreateWindow, CreateWindowRecord, byAddress, vantuCreateWindowEx, uint64_t, (void* createWindowRecord)) \
    C(123002, ShowWindow, ShowWindowRecord, byAddress, vantuShowWindow, uintptr_t,                                    \
      (uint64_t windowId, int32_t command))                                                                           \
    C(123003, GetMessage, GetMessageRecord, byAddress, vantuGetMessage, uintptr_t, (void* getMessageRecord))          \
    C(123004, PostMessage, PostMessageRecord, byAddress, vantuPostMessage, uintptr_t, (void* postMessageRecord))      \
    C(123005, GetOrCreateWindowFramebuffer, WindowFramebufferRecord, byAddress, peldoGetOrCreateWindowFramebuffer,    \
      uintptr_t, (uint64_t windowId, void* framebufferInfo))                                                          \
    C(123006, SwapWindowFramebuffer, WindowFramebufferRecord, byAddress, peldoSwapWindowFramebuffer, uintptr_t,       \
      (uint64_t windowId, void* framebufferInfo))                                                                     \
    C(123007, ExitProcess, ExitCodeArgument, byValue, vantuExitProcess, void, (uint32_t exitCode))

// The Windows status codes that the system and the kernel hand out: as a
// kernel call's result when it cannot be honoured, or as the exit code of
// a process that cannot go on.
//
//   S(name, value, WindowsName, meaning)
#pragma once

#include <stdint.h>

#define VANTU_STATUSES(S)                                                                                              \
    S(statusAccessViolation, 0xC0000005, STATUS_ACCESS_VIOLATION, "a record the kernel cannot read or write")          \
    S(statusInvalidHandle, 0xC0000008, STATUS_INVALID_HANDLE, "a window id the kernel does not know")                  \
    S(statusNoMemory, 0xC0000017, STATUS_NO_MEMORY, "the module heap or ntdll's arena is exhausted")                   \
    S(statusInvalidSystemService, 0xC000001C, STATUS_INVALID_SYSTEM_SERVICE, "a call number the kernel does not have") \
    S(statusInvalidImageFormat, 0xC000007B, STATUS_INVALID_IMAGE_FORMAT, "the process has no program entry")

namespace vantu {

#define VANTU_STATUS_CONSTANT(name, value, windowsName, meaning) inline constexpr uint32_t name = value;
VANTU_STATUSES(VANTU_STATUS_CONSTANT)
#undef VANTU_STATUS_CONSTANT

} // namespace vantu

// The Windows status codes that the system and the kernel hand out: as a
// kernel call's result when it cannot be honoured, or as the exit code of
// a process that cannot go on.
#pragma once

#include <stdint.h>

namespace vantu {

inline constexpr uint32_t statusAccessViolation = 0xC0000005;      // a record the kernel cannot read or write
inline constexpr uint32_t statusInvalidHandle = 0xC0000008;        // a window id the kernel does not know
inline constexpr uint32_t statusNoMemory = 0xC0000017;             // the module heap or ntdll's arena is exhausted
inline constexpr uint32_t statusInvalidSystemService = 0xC000001C; // a call number the kernel does not have
inline constexpr uint32_t statusInvalidImageFormat = 0xC000007B;   // the process has no program entry

} // namespace vantu

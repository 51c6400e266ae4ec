// Host functions that the system's code calls back as if they were the
// program's: window procedures, module entries and program entries that
// report each call to the driver with its arguments.
#pragma once

#include <cstdint>

namespace vantu::guest {

uintptr_t windowProcedureAddress(uint32_t n);
void setWindowProcedureResult(uint32_t n, uint64_t result);
// Recording module entry n, returning `result` when called.
uintptr_t moduleEntryRecorder(uint32_t n, uint32_t result);
// A program entry that serves the driver's commands until Finish, and
// one that returns `result` at once.
uintptr_t commandLoopProgramEntry();
uintptr_t returningProgramEntry(uint32_t result);

} // namespace vantu::guest

// Starts the process as the kernel does: the StartupRecord and its
// module-entry table, the stack, the thread block, the gate trap, and a
// jump to ntdll's entry.
#pragma once

#include "host/common/protocol.h"

namespace vantu::guest {

// Builds the StartupRecord a Start command describes. Never returns: the
// process ends through the kernel's exit call or a fault.
[[noreturn]] void startProcess(const protocol::command::Start& start);

} // namespace vantu::guest

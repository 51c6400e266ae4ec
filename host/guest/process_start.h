// Starts the process as the kernel does: the StartupRecord and its
// module-entry table, the stack, the thread block, the gate trap, and a
// jump to ntdll's entry.
#pragma once

#include "host/guest/startup_plan.h"

namespace vantu::guest {

// Builds the StartupRecord the plan describes. Never returns: the process
// ends through the kernel's exit call or a fault.
[[noreturn]] void startProcess(const StartupPlan& plan);

} // namespace vantu::guest

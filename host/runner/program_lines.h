// Which debug-log lines are the program's own (`vantu run --log program`):
// those its image made (vantuDebugLog), and what a stock C runtime wrote to
// standard output and error, which reaches the log through the
// compatibility module. The system's lines, and those of the compatibility
// module's own stubs, are not.
#pragma once

#include "host/common/protocol.h"

namespace vantu::runner {

bool isProgramLine(const protocol::event::KernelCall& call);

} // namespace vantu::runner

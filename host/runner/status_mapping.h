// How what the guest reported becomes the runner's exit status and line.
#pragma once

#include <cstdint>
#include <string>

#include "host/common/protocol.h"
#include "host/pe/parser.h"

namespace vantu::runner {

// How a run ended: the exit status and the one line that says why (empty
// for a program that exited by itself with a code that fits).
struct RunEnd {
    int status = 0;
    std::string line;
};

int statusForLoadError(protocol::ErrorKind kind);
// A program file the runner itself refuses: not PE, another processor, or malformed.
int statusForParseError(pe::ErrorKind kind);
int statusForFault(protocol::FaultKind kind);
// The program's own exit: its code, or 119 with the code in full.
RunEnd programExit(uint32_t code);

} // namespace vantu::runner

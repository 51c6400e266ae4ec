// Turns a guest's crash into one report line and ends only that guest.
#pragma once

#include <cstdint>

namespace vantu::guest {

// Runs the fault handlers on their own stack, so that a guest that broke
// its stack is still reported.
bool installFaultHandlers();
// The guest stack's guard region: a fault there is a stack overflow.
void setStackGuard(uint64_t begin, uint64_t end);

} // namespace vantu::guest

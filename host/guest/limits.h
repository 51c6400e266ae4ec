// The guest's resource limits, and how reaching the memory limit is
// reported: one line naming what was being allocated, never a crash.
#pragma once

#include <cstdint>
#include <string>

namespace vantu::guest {

// Sets the limits of a sealed guest: address space `memoryBytes`, no file
// writes, no new processes or threads, no descriptors beyond the channel
// and the Load's files, no core dumps, no locked memory or message queues.
bool setGuestLimits(uint64_t memoryBytes, std::string& error);
// Ends the guest reporting that its memory limit was reached while
// allocating `what`.
[[noreturn]] void endAtMemoryLimit(const std::string& what);
// Makes a failed allocation of the host's own data end the guest at the
// memory limit instead of aborting it.
void reportAllocationFailures();

} // namespace vantu::guest

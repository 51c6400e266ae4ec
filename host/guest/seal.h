// Seals the guest process once it has mapped its images, just before the
// program's first instruction: after this it can reach nothing but its
// channel. The layers, each of which holds on its own:
//   - namespaces (made by the driver at start): an empty, read-only root
//     replaces the file system, so no path leads anywhere;
//   - resource limits (limits.h);
//   - every descriptor but the channel closed, no capabilities, no new
//     privileges;
//   - the system-call allowlist the driver compiled (guest_policy.cpp),
//     beside the gate's trap (gate_trap.h).
#pragma once

#include <cstdint>
#include <string>

namespace vantu::guest {

struct SealSettings {
    uint64_t memoryBytes = 0;
    bool namespaces = true;
    bool allowlist = true;
};

void configureSeal(const SealSettings& settings);
// Applies every layer; false with the error when one cannot be applied
// (then unavailable is true when the machine cannot give it).
bool sealProcess(uint64_t gateAddress, std::string& error, bool& unavailable);

} // namespace vantu::guest

// Seals the guest process in two steps (README, "Isolation"):
//   - at start-up, before a byte of any program is read: an empty,
//     read-only root replaces the file system (the namespaces were made by
//     the driver; in a batch's prepared root the driver made the root too), the resource limits (limits.h), every descriptor but
//     the channel closed, no capabilities, no new privileges, and the
//     loading filter (guest_policy.h): after this the guest can reach its
//     channel and the files the driver hands over with the Load, nothing
//     else;
//   - just before the program's first instruction: the gate's trap
//     (gate_trap.h) with the running filter behind it, in one filter
//     stacked on the loading one.
#pragma once

#include <cstdint>
#include <string>

namespace vantu::guest {

struct SealSettings {
    uint64_t memoryBytes = 0;
    bool namespaces = true;
    bool inPreparedRoot = false; // the namespaces it joined have the empty root already
    bool allowlist = true;
};

// Empties the capability bounding set (it needs CAP_SETPCAP); false with
// errno when it cannot. A batch's zygote empties its own once, so that the
// guests it forks find theirs empty.
bool emptyBoundingSet();

// The first step; false with the error when a layer cannot be applied
// (then unavailable is true when the machine cannot give it). It reads the
// two policies from the policy descriptor and closes it.
bool sealForLoading(const SealSettings& settings, std::string& error, bool& unavailable);
// The second step.
bool sealForProgram(uint64_t gateAddress, std::string& error, bool& unavailable);

} // namespace vantu::guest

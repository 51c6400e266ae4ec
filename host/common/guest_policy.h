// The system calls a guest process may make, as one table with a reason
// per entry (guest_policy.cpp), compiled by libseccomp into raw BPF for the
// guest's architecture. There are two phases, each a filter:
//   - loading: from sealing at start-up until the program's first
//     instruction: what mapping the images needs (reading the descriptors
//     the Load brought, code mapped and protected, the later filters);
//   - running: stacked on the loading filter at start, today's allowlist:
//     the channel and memory without new code.
// Everything a filter does not allow traps (SIGSYS); the guest's handler
// answers the trap only when it came from ntdll's gate.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "host/common/arch.h"

namespace vantu {

enum class PolicyPhase { Loading, Running };

struct PolicySettings {
    Arch arch = Arch::x86_64;
    pid_t guestPid = 1; // the guest's process id as the guest sees it
    // The benchmark's floor (SIGUSR2 raised on the process's only thread):
    // set by the benchmark harness alone; a run of the runner cannot.
    bool benchmarkSignal = false;
};

// The phase's filter as raw BPF instructions.
bool compileGuestPolicy(const PolicySettings& settings, PolicyPhase phase, std::vector<uint8_t>& bpf,
                        std::string& error);

} // namespace vantu

// The system calls a running guest process may make, as a table with a
// reason per entry (guest_policy.cpp), compiled by libseccomp into raw BPF
// for the guest's architecture. The guest installs it after it has mapped
// its images; everything the table does not allow traps (SIGSYS), and the
// guest's handler answers the trap only when it came from ntdll's gate.
#pragma once

#include <string>
#include <sys/types.h>

#include "host/common/guest_process.h"

namespace vantu {

// Writes the policy for a guest of `arch` whose process id (as the guest
// sees it) is `guestPid` to fd as raw BPF.
bool writeGuestPolicy(Arch arch, pid_t guestPid, int fd, std::string& error);

} // namespace vantu

// Catches the gate's int 0x80 with a seccomp filter on its address and
// answers it with the stand-in kernel. Every other system call made from
// outside the host's own code is refused and ends the guest.
#pragma once

#include <cstdint>
#include <string>

namespace vantu::guest {

// gateAddress: the first byte of ntdll's .head section.
bool installGateTrap(uint64_t gateAddress, std::string& error);

} // namespace vantu::guest

// Catches the gate's int 0x80 and answers it with the stand-in kernel.
// Every system call the guest's policy does not allow traps (SIGSYS); the
// handler answers a trap at the gate as a kernel call and ends the guest
// with a report for any other.
#pragma once

#include <cstdint>
#include <linux/filter.h>
#include <vector>

namespace vantu::guest {

// The SIGSYS handler, installed at start-up before sealing: until the gate
// is known every trapped call is refused with a report.
bool installSystemCallHandler();
// gateAddress: the first byte of ntdll's .head section. The filter to
// install for the program: it traps every system call made at the gate,
// whatever its number (on i386 the gate's eax is whatever its caller left,
// and it must never pass for an allowed host system call), and answers
// every other as `allowlist` does (allows it when that is empty). One
// filter rather than two stacked: each installed filter costs the kernel a
// compile, and runs on every later system call.
std::vector<sock_filter> gateTrapBefore(uint64_t gateAddress, const std::vector<sock_filter>& allowlist);

// The gate's first byte, once installed.
uint64_t gateAddress();
// While set, a trap at the gate is answered with 0 at once, the stand-in
// kernel never entered: the benchmarks' floor of the gate.
extern volatile bool answerGateAtOnce;

} // namespace vantu::guest

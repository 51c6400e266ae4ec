#include "host/guest/gate_trap.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>

#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/kernel.h"
#include "host/guest/signal_entry.h"
#include "host/guest/symbols.h"

namespace vantu::guest {

namespace {

uint64_t gateReturn = 0; // the address after the gate's int 0x80

constexpr int trappedBySeccomp = 1; // si_code trappedBySeccomp, which glibc's headers do not name

constexpr uint32_t ipLow = offsetof(seccomp_data, instruction_pointer);
constexpr uint32_t ipHigh = ipLow + 4;

} // namespace

volatile bool answerGateAtOnce = false;

uint64_t gateAddress() { return gateReturn - 2; }

// Entered through vantuSystemCallEntry, with the host's TLS back in place.
extern "C" void vantuOnSystemCall(int, siginfo_t* info, void* context)
{
    auto* uc = static_cast<ucontext_t*>(context);
    uint64_t ip = arch::instructionPointer(uc);
    if (answerGateAtOnce && info->si_code == trappedBySeccomp && ip == gateReturn) {
        arch::setCallResult(uc, 0);
        return;
    }
    if (info->si_code == trappedBySeccomp && ip == gateReturn) {
        uint64_t result = kernelCall(static_cast<uint32_t>(arch::callNumber(uc)), arch::callArgument(uc), uc);
        arch::setCallResult(uc, result);
        return;
    }
    if (info->si_code != trappedBySeccomp)
        endWithFault(protocol::FaultKind::Crash, "signal SIGSYS raised at " + describeAddress(ip));
    uint64_t at = reinterpret_cast<uintptr_t>(info->si_call_addr);
    endWithFault(protocol::FaultKind::StraySystemCall, "system call " + std::to_string(info->si_syscall) +
                                                           " made outside the gate at " + describeAddress(at) +
                                                           " was refused");
}

bool installSystemCallHandler() { return arch::installSignalHandler(SIGSYS, vantuSystemCallEntry); }

std::vector<sock_filter> gateTrapBefore(uint64_t gateAddress, const std::vector<sock_filter>& allowlist)
{
    gateReturn = gateAddress + 2; // int 0x80 is two bytes
    // Traps at the gate's address; anywhere else it goes on to the
    // allowlist's first instruction, which loads what it tests itself.
    // Each jump is counted from the instruction after it, so the offsets
    // come from the named positions rather than by hand.
    enum : uint8_t { loadHigh, testHigh, loadLow, testLow, trap, rest };
    auto skipTo = [](uint8_t from, uint8_t to) { return static_cast<uint8_t>(to - from - 1); };
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ipHigh),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(gateReturn >> 32), 0, skipTo(testHigh, rest)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ipLow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(gateReturn), 0, skipTo(testLow, rest)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    if (allowlist.empty())
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    else
        code.insert(code.end(), allowlist.begin(), allowlist.end());
    return code;
}

} // namespace vantu::guest

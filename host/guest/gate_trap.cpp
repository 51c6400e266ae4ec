#include "host/guest/gate_trap.h"

#include <cstddef>
#include <cstring>
#include <elf.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <vector>

#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/kernel.h"
#include "host/guest/symbols.h"

extern "C" char __executable_start[];
extern "C" char etext[];

namespace vantu::guest {

namespace {

uint64_t gateReturn = 0; // the address after the gate's int 0x80

struct CodeRange {
    uint64_t begin;
    uint64_t end;
};

// The vDSO's extent from its program headers: on x86-64 its fallbacks make
// system calls.
CodeRange vdsoRange()
{
    uintptr_t base = getauxval(AT_SYSINFO_EHDR);
    if (!base)
        return {0, 0};
#if defined(__x86_64__)
    using Ehdr = Elf64_Ehdr;
    using Phdr = Elf64_Phdr;
#else
    using Ehdr = Elf32_Ehdr;
    using Phdr = Elf32_Phdr;
#endif
    const auto* eh = reinterpret_cast<const Ehdr*>(base);
    uint64_t end = 0;
    for (int i = 0; i < eh->e_phnum; ++i) {
        const auto* ph = reinterpret_cast<const Phdr*>(base + eh->e_phoff + i * eh->e_phentsize);
        if (ph->p_type == PT_LOAD && ph->p_vaddr + ph->p_memsz > end)
            end = ph->p_vaddr + ph->p_memsz;
    }
    return {base, base + ((end + 4095) & ~uint64_t{4095})};
}

void onSystemCall(int, siginfo_t* info, void* context)
{
    auto* uc = static_cast<ucontext_t*>(context);
    uint64_t ip = arch::instructionPointer(uc);
    if (ip == gateReturn) {
        uint64_t result = kernelCall(static_cast<uint32_t>(arch::callNumber(uc)), arch::callArgument(uc));
        arch::setCallResult(uc, result);
        return;
    }
    uint64_t at = reinterpret_cast<uintptr_t>(info->si_call_addr);
    endWithFault(protocol::FaultKind::StraySystemCall,
                 "system call " + std::to_string(info->si_syscall) + " made outside the gate at " +
                     describeAddress(at) + " was refused");
}

struct FilterBuilder {
    std::vector<sock_filter> code;
    void load(uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void jump(uint16_t op, uint32_t k, uint8_t jt, uint8_t jf) { code.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, k, jt, jf)); }
    void ret(uint32_t action) { code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
};

constexpr uint32_t ipLow = offsetof(seccomp_data, instruction_pointer);
constexpr uint32_t ipHigh = ipLow + 4;

#if defined(__i386__)
extern "C" void vantuHostSystemCall();
constexpr bool allowVdso = false;

void routeHostSystemCallsThroughHostCode()
{
    uintptr_t stub = reinterpret_cast<uintptr_t>(&vantuHostSystemCall);
    __asm__ volatile("movl %0, %%gs:0x10" ::"r"(stub));
}
#else
constexpr bool allowVdso = true;
void routeHostSystemCallsThroughHostCode() {}
#endif

} // namespace

bool installGateTrap(uint64_t gateAddress, std::string& error)
{
    gateReturn = gateAddress + 2; // int 0x80 is two bytes

    if (!arch::installSignalHandler(SIGSYS, onSystemCall)) {
        error = "cannot install the SIGSYS handler";
        return false;
    }

    FilterBuilder f;
    // The gate: trap, so the handler answers as the kernel.
    f.load(ipHigh);
    f.jump(BPF_JEQ, static_cast<uint32_t>(gateReturn >> 32), 0, 3);
    f.load(ipLow);
    f.jump(BPF_JEQ, static_cast<uint32_t>(gateReturn), 0, 1);
    f.ret(SECCOMP_RET_TRAP);
    // The host's own code and the vDSO: allowed.
    routeHostSystemCallsThroughHostCode();
    CodeRange ranges[] = {{reinterpret_cast<uintptr_t>(__executable_start), reinterpret_cast<uintptr_t>(etext)},
                          allowVdso ? vdsoRange() : CodeRange{0, 0}};
    for (const CodeRange& r : ranges) {
        if (r.begin == r.end || (r.begin >> 32) != ((r.end - 1) >> 32))
            continue;
        f.load(ipHigh);
        f.jump(BPF_JEQ, static_cast<uint32_t>(r.begin >> 32), 0, 4);
        f.load(ipLow);
        f.jump(BPF_JGE, static_cast<uint32_t>(r.begin), 0, 2);
        f.jump(BPF_JGE, static_cast<uint32_t>(r.end), 1, 0);
        f.ret(SECCOMP_RET_ALLOW);
    }
    // Anything else came from guest code: trap, and the handler refuses it.
    f.ret(SECCOMP_RET_TRAP);

    sock_fprog program{static_cast<unsigned short>(f.code.size()), f.code.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        error = std::string("cannot install the seccomp filter: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace vantu::guest

#include "host/common/guest_policy.h"

#include <asm/prctl.h>
#include <csignal>
#include <cstring>
#include <linux/futex.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <vector>

#include "host/common/guest_fds.h"

namespace vantu {

namespace {

enum class On { both, i386, x86_64 };

struct PolicyRow {
    const char* name;                // the system call, by name (resolved per architecture)
    On on;                           // the architectures the row is for
    std::vector<scmp_arg_cmp> where; // argument conditions, all of which must hold
    const char* why;
};

scmp_arg_cmp argIs(unsigned arg, scmp_datum_t value) { return {arg, SCMP_CMP_EQ, value, 0}; }
scmp_arg_cmp argLacks(unsigned arg, scmp_datum_t bits) { return {arg, SCMP_CMP_MASKED_EQ, bits, 0}; }

// Everything a sealed guest may ask of Linux. The program's own requests
// reach the stand-in kernel through the gate's trap, never through here.
std::vector<PolicyRow> policyRows(pid_t guestPid)
{
    auto self = static_cast<scmp_datum_t>(guestPid);
    return {
        {"read", On::both, {argIs(0, guestFds::commands)}, "the driver's commands, and nothing else"},
        {"write",
         On::both,
         {argIs(0, guestFds::events)},
         "the doorbell of the event ring (a byte when the driver sleeps and must act), and nowhere else"},
        {"futex",
         On::both,
         {argIs(1, FUTEX_WAIT), argIs(3, 0)},
         "waits (never wakes, never with a timeout) until the driver takes events out of a full ring"},
        {"mmap",
         On::x86_64,
         {argLacks(2, PROT_EXEC)},
         "framebuffers (in the memory shared with the driver) and the host's heap; never new code"},
        {"mmap2",
         On::i386,
         {argLacks(2, PROT_EXEC)},
         "the same on i386 (whose old mmap, with its arguments in memory, stays refused)"},
        {"mprotect", On::both, {argLacks(2, PROT_EXEC)}, "the host's heap may change access, never to code"},
        {"munmap", On::both, {}, "the host's heap gives memory back"},
        {"mremap", On::both, {}, "the host's heap grows a large block (keeps its access)"},
        {"brk", On::both, {}, "the host's heap"},
        {"rt_sigreturn", On::both, {}, "the end of the gate's and the fault handlers' signal handlers"},
        {"tgkill",
         On::both,
         {argIs(0, self), argIs(1, self), argIs(2, SIGUSR2)},
         "the benchmark's floor: SIGUSR2 raised on the process's only thread"},
        {"clock_gettime", On::both, {}, "the benchmark's timer, when the vDSO falls back to the kernel"},
        {"clock_gettime64", On::i386, {}, "the same on i386"},
        {"arch_prctl",
         On::x86_64,
         {argIs(0, ARCH_SET_FS)},
         "the signal handlers restore the host's TLS base where the processor has no wrfsbase"},
        {"exit_group", On::both, {}, "the end of the process"},
        {"exit", On::both, {}, "the end of the process"},
    };
}

} // namespace

bool writeGuestPolicy(Arch arch, pid_t guestPid, int fd, std::string& error)
{
    uint32_t scmpArch = arch == Arch::i386 ? SCMP_ARCH_X86 : SCMP_ARCH_X86_64;
    // Whatever the table does not allow traps, and so does every entry of
    // another ABI (i386 int 0x80 and x32 in the x86-64 process, the 64-bit
    // entry in the i386 one): the gate is one of those, and the handler
    // tells it apart by its address.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_TRAP);
    if (!ctx) {
        error = "cannot build the system-call policy";
        return false;
    }
    bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP) == 0 &&
              seccomp_arch_remove(ctx, SCMP_ARCH_NATIVE) == 0 && seccomp_arch_add(ctx, scmpArch) == 0;
    for (const PolicyRow& row : policyRows(guestPid)) {
        if (!ok)
            break;
        if (row.on != On::both && (row.on == On::i386) != (arch == Arch::i386))
            continue;
        if (seccomp_syscall_resolve_name_arch(scmpArch, row.name) < 0) {
            error = std::string("the guest's architecture has no system call ") + row.name;
            ok = false;
            break;
        }
        // libseccomp takes this machine's number (or its pseudo number for a
        // call it lacks) and translates it by name for the filter's arch.
        int number = seccomp_syscall_resolve_name(row.name);
        int rc = seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, number, static_cast<unsigned>(row.where.size()),
                                        row.where.data());
        if (rc != 0) {
            error = std::string("cannot add ") + row.name + " to the system-call policy: " + std::strerror(-rc);
            ok = false;
        }
    }
    if (ok && seccomp_export_bpf(ctx, fd) != 0) {
        error = "cannot write the system-call policy";
        ok = false;
    }
    if (!ok && error.empty())
        error = "cannot build the system-call policy";
    seccomp_release(ctx);
    return ok;
}

} // namespace vantu

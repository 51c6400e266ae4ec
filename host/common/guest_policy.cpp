#include "host/common/guest_policy.h"

#include <asm/ldt.h>
#include <asm/prctl.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/common/guest_fds.h"

namespace vantu {

namespace {

enum class On { both, i386, x86_64 };
// The phases a row holds in. A Running row must hold while loading too:
// the running filter is stacked on the loading one, and a call passes
// only what both allow.
enum class In { both, loading, running };

struct PolicyRow {
    const char* name;                // the system call, by name (resolved per architecture)
    On on;                           // the architectures the row is for
    In in;                           // the phases the row is for
    std::vector<scmp_arg_cmp> where; // argument conditions, all of which must hold
    const char* why;
};

scmp_arg_cmp argIs(unsigned arg, scmp_datum_t value) { return {arg, SCMP_CMP_EQ, value, 0}; }
scmp_arg_cmp argAtLeast(unsigned arg, scmp_datum_t value) { return {arg, SCMP_CMP_GE, value, 0}; }
scmp_arg_cmp argAtMost(unsigned arg, scmp_datum_t value) { return {arg, SCMP_CMP_LE, value, 0}; }
scmp_arg_cmp argLacks(unsigned arg, scmp_datum_t bits) { return {arg, SCMP_CMP_MASKED_EQ, bits, 0}; }

// Everything a sealed guest may ask of Linux. The program's own requests
// reach the stand-in kernel through the gate's trap, never through here.
std::vector<PolicyRow> policyRows(const PolicySettings& settings)
{
    auto self = static_cast<scmp_datum_t>(settings.guestPid);
    std::vector<PolicyRow> rows{
        {"read", On::both, In::both, {argIs(0, guestFds::commands)}, "the driver's commands, and nothing else"},
        // On i386 libseccomp adds socketcall(SYS_RECVMSG) beside the direct
        // call, on any descriptor (its arguments lie in memory): the guest
        // holds no socket but the channel, and the Load's files are none.
        {"recvmsg",
         On::both,
         In::loading,
         {argIs(0, guestFds::commands)},
         "the driver's commands until the Load, which brings the files' descriptors"},
        {"write",
         On::both,
         In::both,
         {argIs(0, guestFds::events)},
         "the doorbell of the event ring (a byte when the driver sleeps and must act), and nowhere else"},
        {"futex",
         On::both,
         In::both,
         {argIs(1, FUTEX_WAIT), argIs(3, 0)},
         "waits (never wakes, never with a timeout) until the driver takes events out of a full ring"},
        {"mmap", On::x86_64, In::loading, {}, "the images, their code, the stacks and the host's heap"},
        {"mmap2",
         On::i386,
         In::loading,
         {},
         "the same on i386 (whose old mmap, with its arguments in memory, stays refused)"},
        {"mprotect", On::both, In::loading, {}, "the images' sections get their access, code included"},
        {"mmap",
         On::x86_64,
         In::running,
         {argLacks(2, PROT_EXEC)},
         "framebuffers (in the memory shared with the driver) and the host's heap; never new code"},
        {"mmap2", On::i386, In::running, {argLacks(2, PROT_EXEC)}, "the same on i386"},
        {"mprotect",
         On::both,
         In::running,
         {argLacks(2, PROT_EXEC)},
         "the host's heap may change access, never to code"},
        {"munmap", On::both, In::both, {}, "the host's heap gives memory back"},
        {"madvise",
         On::both,
         In::both,
         {argIs(2, MADV_REMOVE)},
         "a guest that ends gives its framebuffers' pages back (they are its own in the shared memory)"},
        {"mremap", On::both, In::both, {}, "the host's heap grows a large block (keeps its access)"},
        {"brk", On::both, In::both, {}, "the host's heap"},
        {"rt_sigreturn", On::both, In::both, {}, "the end of the gate's and the fault handlers' signal handlers"},
        {"clock_gettime", On::both, In::both, {}, "the kernel's clock, when the vDSO falls back to the kernel"},
        {"clock_gettime64", On::i386, In::both, {}, "the same on i386"},
        {"arch_prctl",
         On::x86_64,
         In::both,
         {argIs(0, ARCH_SET_FS)},
         "the signal handlers restore the host's TLS base where the processor has no wrfsbase"},
        {"arch_prctl", On::x86_64, In::loading, {argIs(0, ARCH_SET_GS)}, "the program's thread block, once at start"},
        {"modify_ldt", On::i386, In::loading, {argIs(0, 1)}, "the program's thread block (fs), once at start"},
        {"prctl",
         On::both,
         In::loading,
         {argIs(0, PR_SET_SECCOMP), argIs(1, SECCOMP_MODE_FILTER)},
         "the gate's trap and the running filter, stacked at start"},
        {"exit_group", On::both, In::both, {}, "the end of the process"},
        {"exit", On::both, In::both, {}, "the end of the process"},
    };
    // The Load's files arrive as the lowest free descriptors: 0 to 2, then
    // from firstFile on; never the channel's 3 to 5.
    struct FileCall {
        const char* name;
        On on;
        const char* why;
    };
    const FileCall fileCalls[] = {
        {"pread64", On::both, "the Load's files, read where their headers say"},
        {"lseek", On::x86_64, "a Load file's size"},
        {"_llseek", On::i386, "a Load file's size"},
        {"close", On::both, "each Load file once it is read"},
    };
    for (const FileCall& c : fileCalls) {
        rows.push_back({c.name, c.on, In::loading, {argAtMost(0, guestFds::commands - 1)}, c.why});
        rows.push_back({c.name, c.on, In::loading, {argAtLeast(0, guestFds::firstFile)}, c.why});
    }
    if (settings.benchmarkSignal)
        rows.push_back({"tgkill",
                        On::both,
                        In::both,
                        {argIs(0, self), argIs(1, self), argIs(2, SIGUSR2)},
                        "the benchmark's floor: SIGUSR2 raised on the process's only thread"});
    return rows;
}

// The filter libseccomp wrote, read back from a memory file.
bool exportBpf(scmp_filter_ctx ctx, std::vector<uint8_t>& bpf, std::string& error)
{
    int fd = memfd_create("vantu-policy", MFD_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot make room for the system-call policy: ") + std::strerror(errno);
        return false;
    }
    bool ok = seccomp_export_bpf(ctx, fd) == 0;
    off_t size = ok ? lseek(fd, 0, SEEK_END) : -1;
    ok = size >= 0;
    if (ok) {
        bpf.resize(static_cast<size_t>(size));
        ok = pread(fd, bpf.data(), bpf.size(), 0) == size;
    }
    close(fd);
    if (!ok)
        error = "cannot write the system-call policy";
    return ok;
}

} // namespace

bool compileGuestPolicy(const PolicySettings& settings, PolicyPhase phase, std::vector<uint8_t>& bpf,
                        std::string& error)
{
    Arch arch = settings.arch;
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
              seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0 &&
              seccomp_arch_remove(ctx, SCMP_ARCH_NATIVE) == 0 && seccomp_arch_add(ctx, scmpArch) == 0;
    In excluded = phase == PolicyPhase::Loading ? In::running : In::loading;
    for (const PolicyRow& row : policyRows(settings)) {
        if (!ok)
            break;
        if (row.in == excluded || (row.on != On::both && (row.on == On::i386) != (arch == Arch::i386)))
            continue;
        // A negative number other than the error is a pseudo number: a call
        // libseccomp multiplexes on that architecture (socketcall).
        if (seccomp_syscall_resolve_name_arch(scmpArch, row.name) == __NR_SCMP_ERROR) {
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
    if (ok && !exportBpf(ctx, bpf, error))
        ok = false;
    if (!ok && error.empty())
        error = "cannot build the system-call policy";
    seccomp_release(ctx);
    return ok;
}

} // namespace vantu

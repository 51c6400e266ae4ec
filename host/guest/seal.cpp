#include "host/guest/seal.h"

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "host/common/empty_root.h"
#include "host/common/guest_fds.h"
#include "host/guest/gate_trap.h"
#include "host/guest/limits.h"

namespace vantu::guest {

namespace {

// Set once this process has emptied its bounding set, and inherited by the
// processes it forks (a zygote's guests).
bool boundingSetEmptied = false;

bool allowlistOn = true;
std::vector<sock_filter> runningFilter;

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool readExactly(int fd, void* into, size_t size)
{
    auto* p = static_cast<uint8_t*>(into);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One filter as the driver wrote it: a u32 byte count, then raw BPF.
bool readFilter(std::vector<sock_filter>& out, std::string& error)
{
    uint32_t size = 0;
    if (!readExactly(guestFds::policy, &size, sizeof size)) {
        error = failure("cannot read the system-call policy");
        return false;
    }
    if (size % sizeof(sock_filter) != 0 || size / sizeof(sock_filter) > BPF_MAXINSNS) {
        error = "the system-call policy is not a BPF program";
        return false;
    }
    out.resize(size / sizeof(sock_filter));
    if (!readExactly(guestFds::policy, out.data(), size)) {
        error = failure("cannot read the system-call policy");
        return false;
    }
    return true;
}

bool install(std::vector<sock_filter>& filter, const char* what, std::string& error)
{
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        error = failure(what);
        return false;
    }
    return true;
}

// Whether the root is a read-only tmpfs, as the empty root is: a joined
// root that is anything else was not prepared.
bool inEmptyRoot()
{
    struct statfs root { };
    return statfs("/", &root) == 0 && root.f_type == TMPFS_MAGIC && (root.f_flags & ST_RDONLY);
}

// Every capability, the bounding set's too where the guest may drop them
// (in its namespace; without one it holds none and may not).
bool dropCapabilities(std::string& error)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, held) != 0) {
        error = failure("cannot read the guest's capabilities");
        return false;
    }
    if ((held[0].effective & (1u << CAP_SETPCAP)) && !emptyBoundingSet()) {
        error = failure("cannot drop the guest's capability bounding set");
        return false;
    }
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
        error = failure("cannot drop the guest's capabilities");
        return false;
    }
    return true;
}

// All but the channel and the report (closed last, once sealed).
bool closeInheritedDescriptors(std::string& error)
{
    static_assert(guestFds::commands == 3 && guestFds::events == 4 && guestFds::shared == 5 && guestFds::policy == 6 &&
                      guestFds::report == 7,
                  "the channel sits right above standard error, the policy and the report right above it");
    if (close_range(0, guestFds::commands - 1, 0) != 0 || close_range(guestFds::policy, guestFds::policy, 0) != 0 ||
        close_range(guestFds::report + 1, ~0u, 0) != 0) {
        error = failure("cannot close the guest's inherited descriptors");
        return false;
    }
    return true;
}

} // namespace

bool emptyBoundingSet()
{
    // The set only ever shrinks, but for a user namespace entered since,
    // which fills it again: its first capability would show that.
    if (boundingSetEmptied && prctl(PR_CAPBSET_READ, 0) == 0)
        return true;
    // One call a capability, and only for those still in the set: each
    // drop is a new set of credentials. The first number past the
    // kernel's last is refused with EINVAL.
    for (int cap = 0;; ++cap) {
        int held = prctl(PR_CAPBSET_READ, cap);
        if (held < 0) {
            boundingSetEmptied = errno == EINVAL && cap > CAP_SETPCAP;
            return boundingSetEmptied;
        }
        if (held == 1 && prctl(PR_CAPBSET_DROP, cap) != 0)
            return false;
    }
}

bool sealForLoading(const SealSettings& settings, std::string& error, bool& unavailable)
{
    unavailable = false;
    allowlistOn = settings.allowlist;
    std::vector<sock_filter> loadingFilter;
    if (!readFilter(loadingFilter, error) || !readFilter(runningFilter, error))
        return false;
    if (settings.allowlist && (loadingFilter.empty() || runningFilter.empty())) {
        error = "the guest was given no system-call policy";
        return false;
    }
    // In a prepared root (a batch's guests) the driver made it already;
    // the guest still makes sure that what it joined is an empty root.
    if (settings.namespaces && settings.inPreparedRoot && !inEmptyRoot()) {
        error = "the guest's prepared root is not the empty one";
        return false;
    }
    if (settings.namespaces && !settings.inPreparedRoot)
        if (const char* failed = enterEmptyRoot()) {
            error = failure(failed) + emptyRootAdvice;
            unavailable = true;
            return false;
        }
    if (!setGuestLimits(settings.memoryBytes, error) || !closeInheritedDescriptors(error) || !dropCapabilities(error))
        return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = failure("cannot forbid new privileges");
        return false;
    }
    reportAllocationFailures();
    if (settings.allowlist && !install(loadingFilter, "cannot install the loading system-call filter", error)) {
        unavailable = true;
        return false;
    }
    return true;
}

bool sealForProgram(uint64_t gateAddress, std::string& error, bool& unavailable)
{
    unavailable = false;
    std::vector<sock_filter> filter = gateTrapBefore(gateAddress,
                                                     allowlistOn ? runningFilter : std::vector<sock_filter>{});
    if (filter.size() > BPF_MAXINSNS) {
        error = "the system-call policy is too long to trap the gate before it";
        return false;
    }
    if (!install(filter, allowlistOn ? "cannot install the system-call allowlist" : "cannot install the gate's trap",
                 error)) {
        unavailable = allowlistOn;
        return false;
    }
    return true;
}

} // namespace vantu::guest

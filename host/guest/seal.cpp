#include "host/guest/seal.h"

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "host/common/guest_fds.h"
#include "host/guest/gate_trap.h"
#include "host/guest/limits.h"

namespace vantu::guest {

namespace {

SealSettings settings;

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The allowlist as the driver wrote it: raw BPF instructions.
bool readPolicy(std::vector<sock_filter>& out, std::string& error)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(guestFds::policy, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = failure("cannot read the system-call policy");
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (bytes.size() % sizeof(sock_filter) != 0 || bytes.size() / sizeof(sock_filter) > BPF_MAXINSNS) {
        error = "the system-call policy is not a BPF program";
        return false;
    }
    out.resize(bytes.size() / sizeof(sock_filter));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

// Replaces the file system by an empty, read-only tmpfs (the images are
// mapped and their files closed by now): no path leads anywhere, not even
// to /proc. The namespaces themselves were made by the driver at start.
bool enterEmptyRoot(std::string& error)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = failure("cannot make the guest's mounts private");
        return false;
    }
    const char* at = nullptr;
    for (const char* place : {"/tmp", "/mnt", "/dev", "/proc"})
        if (mount("vantu-empty", place, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0555") ==
            0) {
            at = place;
            break;
        }
    if (!at) {
        error = failure("cannot mount the guest's empty root");
        return false;
    }
    // pivot_root(".", ".") stacks the old root on the new one; detaching
    // it leaves the empty tmpfs alone as the root.
    if (chdir(at) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0 || chdir("/") != 0) {
        error = failure("cannot enter the guest's empty root");
        return false;
    }
    return true;
}

bool dropCapabilities(std::string& error)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
        error = failure("cannot drop the guest's capabilities");
        return false;
    }
    return true;
}

bool closeInheritedDescriptors(std::string& error)
{
    static_assert(guestFds::commands == 3 && guestFds::events == 4 && guestFds::shared == 5 && guestFds::policy == 6,
                  "the channel sits right above standard error, the policy right above it");
    if (close_range(0, guestFds::commands - 1, 0) != 0 || close_range(guestFds::policy, ~0u, 0) != 0) {
        error = failure("cannot close the guest's inherited descriptors");
        return false;
    }
    return true;
}

} // namespace

void configureSeal(const SealSettings& s) { settings = s; }

bool sealProcess(uint64_t gateAddress, std::string& error, bool& unavailable)
{
    unavailable = false;
    std::vector<sock_filter> allowlist;
    if (!readPolicy(allowlist, error))
        return false;
    if (allowlist.empty() && settings.allowlist) {
        error = "the guest was given no system-call policy";
        return false;
    }
    if (settings.namespaces && !enterEmptyRoot(error)) {
        error += " (this machine does not let a user namespace mount: run with --no-namespaces)";
        unavailable = true;
        return false;
    }
    if (!setGuestLimits(settings.memoryBytes, error) || !closeInheritedDescriptors(error))
        return false;
    if (!dropCapabilities(error))
        return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = failure("cannot forbid new privileges");
        return false;
    }
    reportAllocationFailures();
    if (!installGateTrap(gateAddress, error))
        return false;
    if (settings.allowlist) {
        sock_fprog program{static_cast<unsigned short>(allowlist.size()), allowlist.data()};
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            error = failure("cannot install the system-call allowlist");
            unavailable = true;
            return false;
        }
    }
    return true;
}

} // namespace vantu::guest

#include "host/common/prepared_root.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/common/empty_root.h"
#include "host/common/guest_identity.h"

namespace vantu {

namespace {

// What the maker child is given and leaves behind, in the memory it shares
// with the driver.
struct MakerPlan {
    Identity identity;
    const char* uidMap;
    const char* gidMap;
    int mapped; // NobodyInside: readable once the driver has written the maps
    int userNamespace = -1;
    int mountNamespace = -1;
    const char* failed = nullptr; // the step that failed, with its errno and what a user can do
    int failedErrno = 0;
    const char* advice = "";
};

int makeInChild(void* p)
{
    auto& plan = *static_cast<MakerPlan*>(p);
    // Before a wait for the driver that could otherwise outlive it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto fail = [&](const char* what, const char* advice) {
        plan.failed = what;
        plan.failedErrno = errno;
        plan.advice = advice;
        return 1;
    };
    if (const char* failed = takeIdsInNewNamespace(plan.identity, plan.uidMap, plan.gidMap, plan.mapped))
        return fail(failed, enableNamespaces);
    // Opened while /proc is still in reach; with CLONE_FILES they are the
    // driver's descriptors, and keep the namespaces once this child ends.
    plan.userNamespace = open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC);
    plan.mountNamespace = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (plan.userNamespace < 0 || plan.mountNamespace < 0)
        return fail("cannot hold the guests' namespaces", "");
    if (const char* failed = enterEmptyRoot())
        return fail(failed, emptyRootAdvice);
    return 0;
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

PreparedRoot::~PreparedRoot()
{
    closeIfOpen(userNamespace_);
    closeIfOpen(mountNamespace_);
}

bool PreparedRoot::make(std::string& error)
{
    unavailable_ = false;
    Identity identity = guestIdentity(true);
    OwnIdMaps maps = ownIdMaps();
    int mapped[2];
    ChildStack stack;
    if (!stack.base || pipe2(mapped, O_CLOEXEC) != 0) {
        error = std::string("cannot start the guest: ") + std::strerror(errno);
        return false;
    }
    MakerPlan plan{identity, maps.uid.c_str(), maps.gid.c_str(), mapped[0]};
    // The child shares this process's memory (no page tables copied, as
    // for a guest) and its descriptor table (so that what it opens stays).
    int flags = SIGCHLD | CLONE_VM | CLONE_FILES | CLONE_NEWUSER | CLONE_NEWNS;
    pid_t pid = clone(makeInChild, stack.top(), flags, &plan);
    if (pid < 0) {
        int e = errno;
        close(mapped[0]);
        close(mapped[1]);
        unavailable_ = e == EPERM || e == EINVAL || e == ENOSPC || e == EUSERS;
        error = unavailable_ ? std::string("cannot create the guest's namespaces (") + std::strerror(e) +
                                   "): " + enableNamespaces
                             : std::string("cannot start the guest: ") + std::strerror(e);
        return false;
    }
    bool mappedByDriver = true;
    std::string mapError;
    if (identity == Identity::NobodyInside) {
        char go = 1;
        mappedByDriver = mapToNobody(pid, mapError) && write(mapped[1], &go, 1) == 1;
        if (!mappedByDriver)
            kill(pid, SIGKILL);
    }
    // Shared with the child: closed for both at once.
    close(mapped[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    close(mapped[0]);
    if (mappedByDriver && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !plan.failed) {
        userNamespace_ = plan.userNamespace;
        mountNamespace_ = plan.mountNamespace;
        return true;
    }
    closeIfOpen(plan.userNamespace);
    closeIfOpen(plan.mountNamespace);
    unavailable_ = true;
    if (!mappedByDriver)
        error = mapError;
    else if (!plan.failed)
        error = "the guests' namespaces could not be made: their maker ended with status " + std::to_string(status);
    else
        // As a guest's own start words them.
        error = std::string(plan.failed) + ": " + std::strerror(plan.failedErrno) +
                (plan.advice == enableNamespaces ? ": " : "") + plan.advice;
    return false;
}

} // namespace vantu

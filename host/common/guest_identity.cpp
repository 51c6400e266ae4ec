#include "host/common/guest_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantu {

const char* const enableNamespaces =
    "user namespaces are disabled on this machine: enable them (sysctl kernel.unprivileged_userns_clone=1 and "
    "user.max_user_namespaces above 0; on Ubuntu also kernel.apparmor_restrict_unprivileged_userns=0) or run "
    "with --no-namespaces";

namespace {

bool writeFile(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    close(fd);
    return ok;
}

// Whether this process is root with nobody to become: in a user namespace
// of its own that maps only root (unshare --map-root-user) it is someone
// else outside already, and nobody does not exist there.
bool readRootWithNobody()
{
    if (geteuid() != 0)
        return false;
    FILE* map = std::fopen("/proc/self/uid_map", "re");
    if (!map)
        return false;
    bool found = false;
    unsigned long inside = 0, outside = 0, count = 0;
    while (!found && std::fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3)
        found = guestOutsideIdWhenRoot >= inside && guestOutsideIdWhenRoot - inside < count;
    std::fclose(map);
    return found;
}

} // namespace

Identity guestIdentity(bool namespaces)
{
    // Asked once: the answer does not change while the driver runs.
    static const bool rootWithNobody = readRootWithNobody();
    return !rootWithNobody ? Identity::Caller : namespaces ? Identity::NobodyInside : Identity::Nobody;
}

OwnIdMaps ownIdMaps() { return {"0 " + std::to_string(geteuid()) + " 1", "0 " + std::to_string(getegid()) + " 1"}; }

// By system call: glibc's wrappers would ask threads that exist only in
// the parent to change theirs too, and wait for them forever.
bool takeIds(unsigned id)
{
    return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, id, id, id) == 0 &&
           syscall(SYS_setresuid, id, id, id) == 0;
}

const char* takeIdsInNewNamespace(Identity identity, const char* uidMap, const char* gidMap, int mapped)
{
    if (identity == Identity::NobodyInside) {
        char byte;
        if (read(mapped, &byte, 1) != 1)
            return "the driver stopped the guest's start"; // and reports why itself
        return takeIdsInJoinedNamespace(identity);
    }
    // The child shares the driver's memory, whose non-dumpable flag makes
    // /proc/self root's: the maps could not be written by a user. The flag
    // is the driver's too, so it is lifted for these three writes alone,
    // not for the driver's whole run.
    prctl(PR_SET_DUMPABLE, 1);
    bool written = writeFile("/proc/self/setgroups", "deny") && writeFile("/proc/self/uid_map", uidMap) &&
                   writeFile("/proc/self/gid_map", gidMap);
    int error = errno;
    prctl(PR_SET_DUMPABLE, 0);
    errno = error;
    return written ? nullptr : "cannot map the guest's user namespace";
}

const char* takeIdsInJoinedNamespace(Identity identity)
{
    // Root inside is nobody outside: taking it on leaves root's own ids.
    if (identity == Identity::NobodyInside && !takeIds(0))
        return "cannot become the root of the guest's user namespace";
    return nullptr;
}

bool mapToNobody(pid_t pid, std::string& error)
{
    std::string map = "0 " + std::to_string(guestOutsideIdWhenRoot) + " 1";
    std::string proc = "/proc/" + std::to_string(pid);
    if (writeFile((proc + "/uid_map").c_str(), map.c_str()) && writeFile((proc + "/gid_map").c_str(), map.c_str()))
        return true;
    error = std::string("cannot map the guest's user namespace: ") + std::strerror(errno);
    return false;
}

} // namespace vantu

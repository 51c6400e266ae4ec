#include "host/common/empty_root.h"

#include <initializer_list>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantu {

const char* enterEmptyRoot()
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make the guest's mounts private";
    const char* at = nullptr;
    for (const char* place : {"/tmp", "/mnt", "/dev", "/proc"})
        if (mount("vantu-empty", place, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0555") ==
            0) {
            at = place;
            break;
        }
    if (!at)
        return "cannot mount the guest's empty root";
    // pivot_root(".", ".") stacks the old root on the new one; detaching
    // it leaves the empty tmpfs alone as the root.
    if (chdir(at) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0 || chdir("/") != 0)
        return "cannot enter the guest's empty root";
    return nullptr;
}

} // namespace vantu

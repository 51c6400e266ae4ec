/*
 * Caps the process's resources with setrlimit and turns running out of memory into a reported end
 * of the guest. A caller's own failed reservation and a failed operator new both arrive at
 * endAtMemoryLimit. The block reportAllocationFailures sets aside is freed before the message is
 * built, so the strings have heap to use.
 */
#include "host/guest/limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/resource.h>

#include "host/common/guest_fds.h"
#include "host/guest/channel.h"

namespace vantu::guest {

namespace {

uint64_t memoryLimit = 0;
// Freed when the heap is exhausted, so that the report itself can still
// allocate its line.
void* reserve = nullptr;
constexpr size_t reserveSize = 256u << 10;

void onAllocationFailure()
{
    std::free(reserve);
    reserve = nullptr;
    // With no handler left, a second failure during the report throws bad_alloc instead of
    // entering here again.
    std::set_new_handler(nullptr);
    endAtMemoryLimit("the host's own data");
}

} // namespace

bool setGuestLimits(uint64_t memoryBytes, std::string& error)
{
    struct Limit {
        int resource;
        rlim_t value;
        const char* name;
    };
    const Limit limits[] = {
        {RLIMIT_AS, static_cast<rlim_t>(memoryBytes), "address space"},
        {RLIMIT_FSIZE, 0, "file size"},
        {RLIMIT_NPROC, 0, "processes"},
        {RLIMIT_NOFILE, static_cast<rlim_t>(guestFds::fileLimit), "descriptors"},
        {RLIMIT_CORE, 0, "core dumps"},
        {RLIMIT_MEMLOCK, 0, "locked memory"},
        {RLIMIT_MSGQUEUE, 0, "message queues"},
    };
    for (const Limit& l : limits) {
        // Soft and hard limits are equal, so an unprivileged process cannot raise them again.
        rlimit value{l.value, l.value};
        if (setrlimit(l.resource, &value) != 0) {
            error = std::string("cannot limit the guest's ") + l.name + ": " + std::strerror(errno);
            return false;
        }
    }
    memoryLimit = memoryBytes;
    return true;
}

void endAtMemoryLimit(const std::string& what)
{
    std::free(reserve);
    reserve = nullptr;
    // Shown in MiB: 268435456 bytes read as 256; while no limit is recorded the size is left out.
    std::string limit = memoryLimit ? " of " + std::to_string(memoryLimit >> 20) + " MiB" : "";
    endWithFault(protocol::FaultKind::MemoryLimit,
                 "the guest's memory limit" + limit + " was reached while allocating " + what);
}

void reportAllocationFailures()
{
    if (!reserve)
        reserve = std::malloc(reserveSize);
    std::set_new_handler(onAllocationFailure);
}

} // namespace vantu::guest

#include "host/common/shared_area_pool.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vantu {

namespace {

// Whether the process behind a pidfd has ended (its memory and descriptors
// are released by then); false while it runs or cannot be told.
bool hasEnded(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

} // namespace

SharedAreaPool::~SharedAreaPool()
{
    for (Returned& r : returned_)
        close(r.guestPidfd);
}

std::unique_ptr<SharedArea> SharedAreaPool::takeEnded(uint64_t memoryBytes, int& ending)
{
    std::lock_guard guard(lock_);
    ending = -1;
    for (auto r = returned_.begin(); r != returned_.end(); ++r) {
        if (r->area->size() != shared::areaSize(memoryBytes))
            continue;
        if (hasEnded(r->guestPidfd)) {
            std::unique_ptr<SharedArea> area = std::move(r->area);
            close(r->guestPidfd);
            returned_.erase(r);
            return area;
        }
        // Its own copy: the entry may be dropped while the caller waits.
        if (ending < 0)
            ending = fcntl(r->guestPidfd, F_DUPFD_CLOEXEC, 0);
    }
    return nullptr;
}

std::unique_ptr<SharedArea> SharedAreaPool::take(uint64_t memoryBytes, std::string& error)
{
    int ending = -1;
    std::unique_ptr<SharedArea> area = takeEnded(memoryBytes, ending);
    if (!area && ending >= 0) {
        pollfd p{ending, POLLIN, 0};
        while (poll(&p, 1, endingWaitMilliseconds_) < 0 && errno == EINTR) { }
        close(ending);
        area = takeEnded(memoryBytes, ending);
    }
    if (ending >= 0)
        close(ending);
    if (area && area->clearForNextGuest(error))
        return area;
    area = std::make_unique<SharedArea>();
    if (!area->create(memoryBytes, error, false))
        return nullptr;
    return area;
}

void SharedAreaPool::giveBack(std::unique_ptr<SharedArea> area, int guestPidfd)
{
    if (!area || guestPidfd < 0) {
        if (guestPidfd >= 0)
            close(guestPidfd);
        return;
    }
    std::unique_ptr<SharedArea> dropped;
    std::lock_guard guard(lock_);
    if (returned_.size() == kept) {
        // The oldest goes: its guest has most likely ended, but nothing
        // here waits for it to.
        dropped = std::move(returned_.front().area);
        close(returned_.front().guestPidfd);
        returned_.erase(returned_.begin());
    }
    returned_.push_back({std::move(area), guestPidfd});
}

} // namespace vantu

// Shared areas kept for a driver's next guests (a batch worker starts one
// guest after another): an area's memfd, its mappings and the pages of its
// first framebuffer are made once and serve guest after guest, instead of
// being made and freed for every program.
//
// An area comes back with the guest that used it and is handed out again
// only once that guest has gone, so no guest can still see it, and only
// cleared: every byte a guest may have written is zero again before the
// next guest receives the area. A guest is one process alone (it may make
// no other: RLIMIT_NPROC is 0, and with namespaces it is the init of its
// own PID namespace), so its end is the end of every mapping of the area
// but the driver's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/common/shared_ring.h"

namespace vantu {

class SharedAreaPool {
public:
    // How long a take waits for a returned area's guest to end when none
    // has yet. An area comes back once its guest's session is over, the
    // guest ending (it reported its exit, or was killed), so its end is a
    // fraction of a millisecond away: waiting for it spares making another
    // area and allocating its framebuffer's pages, where a worker would
    // otherwise make a third area for the guest it prepares while the last
    // one ends.
    explicit SharedAreaPool(int endingWaitMilliseconds = 10) : endingWaitMilliseconds_(endingWaitMilliseconds) { }
    ~SharedAreaPool();
    SharedAreaPool(const SharedAreaPool&) = delete;
    SharedAreaPool& operator=(const SharedAreaPool&) = delete;

    // A cleared area from a guest that has gone (waiting briefly for one
    // still ending when none has), or a fresh one (nullptr with the reason
    // when none can be made).
    std::unique_ptr<SharedArea> take(uint64_t memoryBytes, std::string& error);
    // The area of a guest that may still run, with a pidfd of that guest
    // (taken over, and closed once the area is handed out again or
    // dropped). Without a pidfd the area is dropped: nothing would say
    // when the guest has gone.
    void giveBack(std::unique_ptr<SharedArea> area, int guestPidfd);

    // Areas waiting at most: enough for a running guest, the one prepared
    // beside it and the one whose end is still under way.
    static constexpr size_t kept = 4;

private:
    // An area of that size whose guest has gone; else nullptr, with
    // `ending` a copy of the pidfd of the oldest such area's guest (-1
    // when there is none).
    std::unique_ptr<SharedArea> takeEnded(uint64_t memoryBytes, int& ending);

    struct Returned {
        std::unique_ptr<SharedArea> area;
        int guestPidfd;
    };
    int endingWaitMilliseconds_;
    std::mutex lock_;
    std::vector<Returned> returned_;
};

} // namespace vantu

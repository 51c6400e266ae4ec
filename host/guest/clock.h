// The time stamps of the guest's reports: CLOCK_MONOTONIC, which the
// runner reads too, so it can put them on its own time line.
#pragma once

#include <cstdint>
#include <ctime>

namespace vantu::guest {

inline uint64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace vantu::guest

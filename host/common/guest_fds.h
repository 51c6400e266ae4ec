// The descriptors a guest process is started with. The driver places them,
// the guest reads them, and the guest's system-call policy allows reading
// and writing only these.
#pragma once

namespace vantu::guestFds {

inline constexpr int commands = 3; // driver -> guest
inline constexpr int events = 4;   // guest -> driver: the doorbell of the shared ring
inline constexpr int shared = 5;   // the shared area (host/common/shared_area.h): ring and framebuffers
inline constexpr int policy = 6;   // the system-call policy as raw BPF, read once and closed

} // namespace vantu::guestFds

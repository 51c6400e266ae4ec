// The descriptors a guest process is started with. The driver places them,
// the guest reads them, and the guest's system-call policy allows reading
// and writing only these.
#pragma once

namespace vantu::guestFds {

inline constexpr int commands = 3; // driver -> guest
inline constexpr int events = 4;   // guest -> driver
inline constexpr int policy = 5;   // the system-call policy as raw BPF, read once and closed

} // namespace vantu::guestFds

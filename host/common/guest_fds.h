// The descriptors a guest process is started with. The driver places them,
// the guest reads them, and the guest's system-call policies allow reading
// and writing only these and the files the driver hands over with the Load.
#pragma once

#include <cstdint>

#include "host/common/protocol.h"

namespace vantu::guestFds {

inline constexpr int commands = 3; // driver -> guest: a unix socket, so that the Load can bring descriptors
inline constexpr int events = 4;   // guest -> driver: the doorbell of the shared ring
inline constexpr int shared = 5;   // the shared area (host/common/shared_area.h): ring and framebuffers
inline constexpr int policy = 6;   // the two system-call policies as raw BPF, read once and closed
inline constexpr int report = 7;   // guest -> driver: why sealing failed, or nothing; closed once sealed
// A report's first byte: why the guest could not be sealed.
inline constexpr char reportLayerMissing = 'S'; // the machine cannot give a layer of the sandbox
inline constexpr char reportOtherFailure = 'E';
// Once sealed the guest holds only 3 to 5, so the Load's descriptors
// arrive as the lowest free numbers: 0 to 2, then from firstFile on.
inline constexpr int firstFile = 6;
inline constexpr uint64_t fileLimit = firstFile + protocol::maxLoadFiles; // RLIMIT_NOFILE while loading

} // namespace vantu::guestFds

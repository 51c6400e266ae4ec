// How a driver asks a guest zygote (host/guest/zygote.h) for a guest: one
// message on the zygote's socket (a SOCK_SEQPACKET pair), the guest's
// arguments as NUL-terminated texts, with the guest's descriptors
// (SCM_RIGHTS) in the order of guestFds::commands to guestFds::report. The
// zygote answers each with one int32: the new guest's process id in the
// driver's PID namespace, or a negative errno.
#pragma once

#include <cstddef>

#include "host/common/guest_fds.h"

namespace vantu::zygote {

// The zygote's socket, in the slot where a guest has its commands.
inline constexpr int socketFd = guestFds::commands;
inline constexpr int descriptorCount = guestFds::report - guestFds::commands + 1;
inline constexpr size_t maxArgumentBytes = 4096;
// The argument that makes a guest binary a zygote, and what a guest it
// forks writes over it in its command line (the same length).
inline constexpr const char argument[] = "--zygote";
inline constexpr const char forkedMark[] = "--forked";
static_assert(sizeof argument == sizeof forkedMark);

} // namespace vantu::zygote

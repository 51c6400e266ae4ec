// A guest zygote: the guest binary started once in a batch worker's
// prepared root, before any program, that makes the worker's guests by
// forking. A fork skips the exec and the C library's start, which on a
// virtual machine is mostly processor queries, each a trap to the
// hypervisor. The zygote reads nothing but its driver's requests
// (host/common/zygote_request.h); each child takes the descriptors of its
// request, a session and a PID namespace of its own, is the driver's child,
// and then starts and seals itself exactly as an exec'd guest does.
#pragma once

#include <string>
#include <vector>

namespace vantu::guest {

// Serves requests until the driver closes the socket (then ends the
// process). Returns only in a child, with that guest's arguments (its
// descriptors in place).
std::vector<std::string> serveAsZygote();

} // namespace vantu::guest

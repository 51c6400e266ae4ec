// The driver's commands that only the tests and the benchmarks send: guest
// memory read, written and allocated, an inaccessible address, a queued
// message, a recorder's result, and calls and measurements from inside the
// command-loop program entry. A real run never sends them.
#pragma once

#include "host/common/protocol.h"

namespace vantu::guest {

// Answers one of those commands; false when `command` is none of them.
// `started`: the command comes from inside the program entry.
bool serveTestCommand(protocol::Command command, protocol::Reader& r, bool started);

} // namespace vantu::guest

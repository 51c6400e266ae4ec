// The driver's commands that only the tests and the benchmarks send: guest
// memory read, written and allocated, an inaccessible address, a queued
// message, a recorder's result, and calls and measurements from inside the
// command-loop program entry. A real run never sends them.
#pragma once

#include "host/common/protocol.h"

namespace vantu::guest {

// Each answers its command. `started`: the command comes from inside the
// program entry.
void serveTestCommand(const protocol::command::Read& c, bool started);
void serveTestCommand(const protocol::command::Write& c, bool started);
void serveTestCommand(const protocol::command::Allocate& c, bool started);
void serveTestCommand(const protocol::command::Unmapped& c, bool started);
void serveTestCommand(const protocol::command::QueueMessage& c, bool started);
void serveTestCommand(const protocol::command::SetRecorderResult& c, bool started);
void serveTestCommand(const protocol::command::Call& c, bool started);
void serveTestCommand(const protocol::command::Measure& c, bool started);

} // namespace vantu::guest

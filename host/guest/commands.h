// Serves the driver's commands: before start-up from main, and afterwards
// from inside the program entry that the tests use.
#pragma once

#include <cstdint>

namespace vantu::guest {

// Serves commands until the driver's Finish (returns its exit code) or the
// end of the channel (ends the process).
uint32_t serveCommands(bool started);

} // namespace vantu::guest

// SIGINT, SIGTERM and SIGHUP end a run as any other end does: the guest is
// ended at once, the runner reads what it had already sent, prints the
// debug log, writes the trace's end record and exits with 128 + the signal,
// as shells report a command a signal ended.
#pragma once

#include <sys/types.h>

#include "host/runner/status_mapping.h"

namespace vantu::runner {

// From here on the three signals are caught (for the whole process).
void catchStopSignals();
// The guest process a stop signal ends (0: none). When a signal came
// before the guest was named, naming it ends it at once.
void watchGuest(pid_t pid);
// The stop signal received, or 0.
int stopSignal();

// The run's end for a stop signal, and the signal a status stands for
// ("SIGTERM" for 143), or nullptr for any other status.
RunEnd stoppedBy(int signal);
const char* stopSignalOfStatus(int status);

} // namespace vantu::runner

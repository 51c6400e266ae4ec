// What --summary prints once a run has ended: the calls the program made
// per export, the messages each window received, the frames each window
// presented, and how the run ended.
#pragma once

#include <ostream>

#include "host/runner/status_mapping.h"
#include "host/runner/trace_output.h"

namespace vantu::runner {

void printSummary(std::ostream& out, const RunCounts& counts, const RunEnd& end);

} // namespace vantu::runner

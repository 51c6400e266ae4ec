// Calls into the guest for the driver: one call as a Win32 caller makes
// it, or many in a row, timed, for the benchmarks.
#pragma once

#include "host/common/protocol.h"

namespace vantu::guest {

// A Call command: the result, the stack bytes removed and whether the
// callee-saved registers were kept go back as CallDone.
void callForDriver(const protocol::CallTarget& target);
// A Measure command: nanoseconds for all repetitions go back as Value.
void measureForDriver(const protocol::command::Measure& measure);
// Installs what the measurements need before the process is sealed.
void prepareMeasurements();

} // namespace vantu::guest

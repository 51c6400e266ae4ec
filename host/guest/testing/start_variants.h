// Start-ups only the test driver asks for: a program entry that serves
// its commands or returns at once, recording module entries, and tables
// that are null, custom, or misstated.
#pragma once

#include "host/common/protocol.h"
#include "host/guest/startup_plan.h"

namespace vantu::guest {

StartupPlan startupPlanFor(const protocol::command::Start& start);

} // namespace vantu::guest

// What a program's run asks of its session, from the run's options: the
// same for `vantu run` and for each program of `vantu batch`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/runner/command_line.h"
#include "host/runner/session.h"

namespace vantu::runner {

// The kernel's input script: the --events file's rules, and closing each
// window after --close-after frames (by default after its first frame,
// unless an events file or live windows decide). origins: what each rule
// is, for the trace's queued records.
std::optional<RunEnd> inputRules(const RunOptions& options, SessionSettings& settings,
                                 std::vector<std::string>& origins);

// The Load's flags for the run's options.
uint32_t loadFlags(const RunOptions& options);

} // namespace vantu::runner

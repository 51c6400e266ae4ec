// The kernel calls a run reports: the debug log on standard output, one
// line per call, and with --trace every call as a JSON line. Both count
// against the run's output limits.
#pragma once

#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "host/common/protocol.h"
#include "host/runner/output_limits.h"
#include "host/runner/status_mapping.h"

namespace vantu::runner {

class LogOutput {
public:
    LogOutput(std::ostream& log, bool quiet, OutputBudget& budget) : log_(log), quiet_(quiet), budget_(budget) {}

    // Opens the trace file before the program starts; false with the reason.
    bool openTrace(const std::string& path, std::string& error);

    // An end for the run when a limit is reached or the trace cannot be written.
    std::optional<RunEnd> kernelCall(const protocol::event::KernelCall& call);
    // Flushes what is written; an end for the run when the trace fails.
    std::optional<RunEnd> finish();

private:
    RunEnd traceFailed() const;

    std::ostream& log_;
    bool quiet_;
    OutputBudget& budget_;
    std::string tracePath_;
    std::ofstream trace_;
};

} // namespace vantu::runner

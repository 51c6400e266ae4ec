// The debug log a run prints on standard output, one line per call,
// counted against the run's output limits.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "host/common/protocol.h"
#include "host/runner/output_limits.h"
#include "host/runner/status_mapping.h"

namespace vantu::runner {

class LogOutput {
public:
    // programOnly: only the program's own lines (program_lines.h).
    LogOutput(std::ostream& log, bool quiet, OutputBudget& budget, bool programOnly = false)
        : log_(log), quiet_(quiet), programOnly_(programOnly), budget_(budget)
    { }

    // line: the call's debug-log text, made valid UTF-8. An end for the run
    // when the log's limit is reached or the log cannot be written.
    std::optional<RunEnd> kernelCall(const protocol::event::KernelCall& call, const std::string& line);
    // One of the guest's notes on `notes` (standard error), after the log
    // so far: counted in the same limit, since the guest may send any number.
    std::optional<RunEnd> note(std::ostream& notes, std::string_view text);
    // Flushes what is written; an end for the run when that fails.
    std::optional<RunEnd> finish();

private:
    std::optional<RunEnd> written() const;

    std::ostream& log_;
    bool quiet_;
    bool programOnly_;
    OutputBudget& budget_;
};

} // namespace vantu::runner

/*
 * Prints debug-log lines and the guest's notes under one shared byte limit. Each text is measured
 * as it will be printed and counted before it is written, and one that does not fit is left out
 * whole and ends the run.
 */
#include "host/runner/log_output.h"

#include <cerrno>
#include <cstring>

#include "host/runner/exit_status.h"
#include "host/runner/program_lines.h"
#include "host/runner/text_repair.h"
#include "native/kernel_calls/calls.h"

namespace vantu::runner {

std::optional<RunEnd> LogOutput::kernelCall(const protocol::event::KernelCall& call, const std::string& text)
{
    // Calls filtered out here cost nothing against the limit.
    if (call.number != callDebugLog || quiet_ || (programOnly_ && !isProgramLine(call)))
        return std::nullopt;
    std::string_view line = text;
    // Drops one newline, since the print below adds its own.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    // The trace keeps the text as it is; the terminal gets it escaped.
    std::string shown = oneLine(line);
    // The 1 is the newline: with 4 bytes left, a three-letter line still fits.
    if (!budget_.logFits(shown.size() + 1))
        return budget_.logReached();
    budget_.logBytes += shown.size() + 1;
    log_ << shown << "\n";
    return written();
}

std::optional<RunEnd> LogOutput::note(std::ostream& notes, std::string_view text)
{
    std::string line = "vantu: " + oneLine(text) + "\n";
    if (!budget_.logFits(line.size()))
        return budget_.logReached();
    budget_.logBytes += line.size();
    // Flushes the log first, so that the note appears after the lines that came before it.
    if (auto failed = finish())
        return failed;
    notes << line;
    return std::nullopt;
}

std::optional<RunEnd> LogOutput::finish()
{
    log_.flush();
    return written();
}

// The stream keeps no reason, so it is the last system call's.
std::optional<RunEnd> LogOutput::written() const
{
    if (log_)
        return std::nullopt;
    return RunEnd{outputFailed, std::string("cannot write the debug log to standard output: ") + std::strerror(errno)};
}

} // namespace vantu::runner

#include "host/runner/log_output.h"

#include "native/kernel_calls/calls.h"

namespace vantu::runner {

std::optional<RunEnd> LogOutput::kernelCall(const protocol::event::KernelCall& call, const std::string& text)
{
    if (call.number != callDebugLog || quiet_)
        return std::nullopt;
    std::string_view line = text;
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!budget_.logFits(line.size() + 1))
        return budget_.logReached();
    budget_.logBytes += line.size() + 1;
    log_ << line << "\n";
    return std::nullopt;
}

std::optional<RunEnd> LogOutput::finish()
{
    log_.flush();
    return std::nullopt;
}

} // namespace vantu::runner

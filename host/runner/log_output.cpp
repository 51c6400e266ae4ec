#include "host/runner/log_output.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/runner/exit_status.h"
#include "host/runner/text_repair.h"
#include "host/runner/trace_json.h"
#include "native/kernel_calls/calls.h"

namespace vantu::runner {

bool LogOutput::openTrace(const std::string& path, std::string& error)
{
    trace_.open(path, std::ios::out | std::ios::trunc);
    if (!trace_) {
        error = std::strerror(errno);
        return false;
    }
    tracePath_ = path;
    return true;
}

std::optional<RunEnd> LogOutput::kernelCall(const protocol::event::KernelCall& call)
{
    std::string text = repairUtf8(call.text);
    if (call.number == callDebugLog && !quiet_) {
        std::string_view line = text;
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        if (!budget_.logFits(line.size() + 1))
            return budget_.logReached();
        budget_.logBytes += line.size() + 1;
        log_ << line << "\n";
    }
    if (!tracePath_.empty()) {
        std::vector<uint8_t> record(call.record.begin(), call.record.end());
        std::string line = kernelCallJson(call.number, call.argument, call.result, record, text) + "\n";
        if (!budget_.bytesFit(line.size()))
            return budget_.bytesReached();
        budget_.bytes += line.size();
        trace_ << line;
        if (!trace_)
            return traceFailed();
    }
    return std::nullopt;
}

std::optional<RunEnd> LogOutput::finish()
{
    log_.flush();
    if (tracePath_.empty())
        return std::nullopt;
    trace_.flush();
    if (!trace_)
        return traceFailed();
    return std::nullopt;
}

RunEnd LogOutput::traceFailed() const
{
    return {outputFailed, "cannot write the trace file " + tracePath_ + ": " + std::strerror(errno)};
}

} // namespace vantu::runner

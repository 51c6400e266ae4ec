#include "host/runner/batch_report.h"

#include <nlohmann/json.hpp>

namespace vantu::runner {

std::string batchRecordLine(const BatchRecord& r)
{
    nlohmann::ordered_json line;
    line["index"] = r.index;
    line["program"] = r.program;
    line["arch"] = r.arch.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.arch);
    line["status"] = r.status;
    line["passed"] = r.status == 0;
    line["exitCode"] = r.exitCode ? nlohmann::ordered_json(*r.exitCode) : nlohmann::ordered_json();
    line["outcome"] = r.outcome;
    line["frames"] = r.frames;
    line["framesPresented"] = r.framesPresented;
    line["kernelCalls"] = r.kernelCalls;
    line["wallMs"] = static_cast<double>(static_cast<int64_t>(r.wallMs * 1000)) / 1000;
    // Text from a program (its file name, a guest's report in the outcome)
    // may not be UTF-8: what is not becomes U+FFFD.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool BatchReport::writeLine(const std::string& line)
{
    std::lock_guard lock(mutex_);
    if (!out_ || failed_)
        return !failed_;
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    out_->flush();
    failed_ = !*out_;
    return !failed_;
}

} // namespace vantu::runner

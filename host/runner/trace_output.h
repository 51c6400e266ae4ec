// The run's trace (--trace FILE, or - for standard output): one JSON line
// per record, each with its time in microseconds since the run began
// ("us") and what it is ("event"):
//   kernel    a kernel call with its record, raw and decoded
//   queued    a message the input script queued (its rule named), or the
//             live window's input
//   frame     a presented frame
//   created   the kernel made a window: its number, id, handle, class and
//             name, the position and size asked for and given, its style
//   shown, hidden  the program showed or hid a window, with the command
//   destroyed a window is gone (its process ended)
//   call      a call the program made into a module (--calls), with its
//             result when nothing happened in between; otherwise its
//   return    comes later, after what the call did
//   end       how the run ended: the exit status, the program's exit
//             code or the runner's line
// Windows are named by their number in the session's window table. It
// also counts what a summary (--summary) reports.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/common/protocol.h"
#include "host/runner/output_limits.h"
#include "host/runner/status_mapping.h"
#include "host/runner/trace_json.h"

namespace vantu::runner {

// What a run did, counted for its summary.
struct RunCounts {
    std::map<std::string, uint64_t> callsPerExport;                           // "user32.dll!GetMessageW"
    std::map<std::string, std::map<std::string, uint64_t>> messagesPerWindow; // delivered, by name
    std::map<std::string, uint64_t> framesPerWindow;
};

class TraceOutput {
public:
    explicit TraceOutput(OutputBudget& budget);

    // Opens the trace before the program starts ("-": standard output);
    // false with the reason. Without it, records are only counted.
    bool open(const std::string& path, std::ostream& standardOutput, std::string& error);
    bool writing() const { return out_ != nullptr; }
    // What each of the Load command's rules is, for queued records.
    void setRuleOrigins(std::vector<std::string> origins) { ruleOrigins_ = std::move(origins); }

    // Each is an end for the run when a limit is reached or the trace
    // cannot be written.
    std::optional<RunEnd> loaded(const protocol::event::Loaded& loaded);
    std::optional<RunEnd> kernelCall(const protocol::event::KernelCall& call, const std::string& line,
                                     const WindowTable& windows);
    std::optional<RunEnd> queued(const protocol::event::MessageQueued& queued, const WindowTable& windows);
    std::optional<RunEnd> frame(const protocol::event::Frame& frame);
    std::optional<RunEnd> windowCreated(const protocol::event::WindowCreated& created);
    std::optional<RunEnd> windowShown(const protocol::event::WindowShown& shown);
    std::optional<RunEnd> windowDestroyed(const protocol::event::WindowDestroyed& destroyed);
    std::optional<RunEnd> apiCall(const protocol::event::ApiCall& call);
    std::optional<RunEnd> apiReturn(const protocol::event::ApiReturn& done);
    // The final record; an end for the run when the trace fails.
    std::optional<RunEnd> finish(const RunEnd& end, std::optional<uint32_t> exitCode);

    const RunCounts& counts() const { return counts_; }

private:
    int64_t sinceStart(uint64_t guestTime); // microseconds; notes the latest
    int64_t now() const;
    std::string exportName(uint32_t import) const;
    std::optional<RunEnd> write(TraceRecord record);
    std::optional<RunEnd> flushPendingCall();
    std::optional<RunEnd> put(const TraceRecord& record);
    RunEnd failed() const;

    OutputBudget& budget_;
    uint64_t start_; // CLOCK_MONOTONIC, nanoseconds
    int64_t lastGuestTime_ = 0;
    std::string path_;
    std::ofstream file_;
    std::ostream* out_ = nullptr;
    std::vector<std::string> ruleOrigins_;
    std::vector<std::string> imports_;       // "user32.dll!GetMessageW" by traced import
    std::optional<TraceRecord> pendingCall_; // a call not yet written: its return may follow at once
    uint32_t pendingImport_ = 0;
    RunCounts counts_;
};

} // namespace vantu::runner

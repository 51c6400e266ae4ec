// One run of a program in a guest process: the Load and Start commands,
// then every event until the program's end, each decoded by the protocol's
// codec as hostile data. The session ends the run in one of the exit
// statuses, whatever the guest sends or fails to send.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/common/message_stream.h"
#include "host/common/protocol.h"
#include "host/runner/frame_output.h"
#include "host/runner/live_input.h"
#include "host/runner/log_output.h"
#include "host/runner/status_mapping.h"
#include "host/runner/trace_output.h"

namespace vantu::runner {

// What the session needs of a guest: its channel, the frames it presents
// and its end.
class GuestConnection {
public:
    virtual ~GuestConnection() = default;
    virtual bool send(uint32_t kind, wire::Encoded payload, protocol::Deadline deadline) = 0;
    virtual protocol::Received receive(protocol::Message& out, protocol::Deadline deadline) = 0;
    virtual std::string receiveError() const = 0;
    // A presented frame's pixels, or nullopt when the frame does not lie
    // where the guest may put frames. They may change while they are read.
    virtual std::optional<std::span<const uint8_t>> framePixels(const protocol::event::Frame& frame) const = 0;
    virtual void kill() = 0;
    // Waits for the guest to end (ending it if it does not) and returns its wait status.
    virtual int finish() = 0;
    // The guest has reported its end: it is ended and not waited for.
    virtual void release()
    {
        kill();
        finish();
    }
    // For a debugger beside the guest (--gdb): the program is mapped and
    // about to start; the run ends with this status; how long the program
    // was held stopped (not counted against --timeout); why the guest
    // ended when the debugger ended it.
    virtual void loaded(const protocol::event::Loaded&) { }
    // Whether the program may start only once Loaded has been seen here (a
    // debugger's breakpoints go in then); else the Start follows the Load
    // at once and the guest finds it waiting.
    virtual bool startsAfterLoaded() const { return false; }
    virtual void ending(int /*status*/) { }
    virtual protocol::Clock::duration timeStopped() const { return {}; }
    virtual std::string endReason() const { return {}; }
    // The stop signal (SIGINT, SIGTERM, SIGHUP) that ended the guest, or 0.
    virtual int stopSignal() const { return 0; }
};

// A script rule that names a window, for the report of windows never made.
struct RuleWindowRecord {
    int line = 0;
    uint32_t window = 0;
};

struct SessionSettings {
    protocol::command::Load load;
    double timeoutSeconds = 0; // 0: no limit
    std::string eventsPath;    // the script the rules below come from
    std::vector<RuleWindowRecord> ruleWindows;
};

struct SessionOutput {
    LogOutput& log;
    FrameOutput& frames;
    std::ostream& notes;          // the runner's own lines about files written, and the guest's notes
    bool quiet = false;           // only what goes wrong reaches `notes`
    LiveInput* live = nullptr;    // the desktop's windows (--window), or none
    TraceOutput* trace = nullptr; // --trace and --summary, or none
    bool summary = false;         // --summary, printed to `notes` once the run has ended
};

// The trace's final record is written, and the summary printed, before it
// returns (or before the runner exits, when the live windows' display goes
// away in the middle of the run).
RunEnd runSession(GuestConnection& guest, const SessionSettings& settings, SessionOutput& output);

// Prints the run's last line, after everything the program printed, and
// gives the status the runner exits with.
int reportEnd(const RunEnd& end);

} // namespace vantu::runner

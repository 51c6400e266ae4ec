// The debugger's thread: gdb's connection, the traced guest and the
// runner's requests, served in one poll() loop. Only this thread makes
// ptrace requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/debugger/debugger.h"
#include "host/debugger/packet_stream.h"
#include "host/debugger/tracee.h"
#include "host/debugger/watchpoints.h"

namespace vantu::debugger {

// A span of the guest's address space that holds an image: a fault there
// is the program's own.
struct ImageSpanRecord {
    uint64_t begin = 0;
    uint64_t end = 0;
};

class DebugSession {
public:
    explicit DebugSession(DebuggerSettings settings) : settings_(std::move(settings)) { }
    ~DebugSession();

    std::string listen(std::string& error);
    bool attach(pid_t guest, std::string& error);
    // Runs f on the debugger's thread and waits for it.
    void call(const std::function<void()>& f);
    void finish();
    protocol::Clock::duration timeStopped() const;
    std::string endReason() const;

    // On the debugger's thread:
    void onLoaded(const protocol::event::Loaded& loaded);
    void onEnding(int status);

private:
    // Why the guest stopped, as the tracer sees it.
    struct StopRecord {
        enum class Kind {
            Interrupt,
            Breakpoint,
            Watchpoint,
            StepDone,
            StaleStep,
            Fault,
            PassOn,
            Ended
        } kind = Kind::PassOn;
        int signal = 0;
        uint64_t address = 0; // a breakpoint's or watchpoint's
        WatchKind watch = WatchKind::Write;
    };
    struct BreakpointRecord {
        uint8_t original = 0;
        bool gdb = false;        // gdb's Z0
        bool entry = false;      // the program's entry, until it is reached
        bool stepReturn = false; // where a step resumes after a signal passed on
    };

    void serve();
    void serveRequests();
    void acceptClient();
    void readClient();
    void closeClient();
    void send(const std::string& data);
    void handlePacket(const std::string& packet);
    std::string answer(const std::string& packet);
    std::string answerQuery(const std::string& packet);
    std::string answerResume(const std::string& packet);
    std::string transfer(const std::string& object, const std::string& annex, const std::string& range);

    // The guest.
    StopRecord classify(const TraceStopRecord& stop);
    void onStop(const TraceStopRecord& stop);
    void stopForGdb(int signal, const std::string& extra);
    void resume(bool step, int signal);
    void resumeUnseen(int signal);
    bool holdStill(); // stops a running guest; false when it has ended
    void detachGuest();
    void killGuest();
    bool insertBreakpoint(uint64_t address, bool BreakpointRecord::*flag);
    void removeBreakpoint(uint64_t address, bool BreakpointRecord::*flag);
    void removeAllBreakpoints();
    std::string readGuest(uint64_t address, size_t size);
    bool writeGuest(uint64_t address, const std::string& bytes);
    bool inImage(uint64_t address) const;
    void markStopped(bool stopped);

    DebuggerSettings settings_;
    std::string announce_;
    int listenFd_ = -1;
    std::string boundPath_; // a unix socket this server made
    int clientFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    PacketReader reader_;
    bool noAck_ = false;

    // Requests from the runner's thread.
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> requests_;
    uint64_t requestsServed_ = 0;
    uint64_t requestsPosted_ = 0;
    bool quit_ = false;
    protocol::Clock::duration stoppedTotal_{};
    std::optional<protocol::Clock::time_point> stoppedSince_;
    std::string endReason_;

    // The guest, on the debugger's thread only.
    Tracee tracee_;
    bool tracing_ = false;  // seized and not yet detached or ended
    bool running_ = true;   // resumed, as far as the tracer knows
    bool stepping_ = false; // gdb's last resume was a step
    bool interruptPending_ = false;
    bool waitingForEntry_ = false; // set at the entry, not reached yet
    bool replyOnStop_ = false;     // gdb waits for a stop reply
    uint64_t stepReturn_ = 0;      // where a step that passed on a signal ends, or 0
    int passOn_ = 0;               // the guest's own signal, delivered on the next resume
    int faultSignal_ = 0;          // the program's fault gdb was shown, delivered on detach
    std::string stopReply_ = "S05";
    std::optional<int> endStatus_;
    std::map<uint64_t, BreakpointRecord> breakpoints_;
    DebugRegisters debugRegisters_;
    std::vector<ImageSpanRecord> images_;
    std::string libraries_;
    bool announcedFault_ = false;
};

} // namespace vantu::debugger

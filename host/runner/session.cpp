#include "host/runner/session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/runner/exit_status.h"
#include "host/runner/run_summary.h"
#include "host/runner/stop_signals.h"
#include "host/runner/text_repair.h"
#include "native/kernel_calls/calls.h"

namespace vantu::runner {

namespace {

namespace command = protocol::command;
namespace event = protocol::event;

RunEnd brokeProtocol(const std::string& what) { return {protocolBroken, "the guest broke the host protocol: " + what}; }

// The events only a loaded program sends, by the name a protocol break
// gives them: one of them before Loaded breaks the protocol.
template <class E> constexpr const char* onlyOnceLoaded = nullptr;
template <> constexpr const char* onlyOnceLoaded<event::KernelCall> = "a kernel call";
template <> constexpr const char* onlyOnceLoaded<event::WindowCreated> = "a window";
template <> constexpr const char* onlyOnceLoaded<event::MessageQueued> = "a queued message";
template <> constexpr const char* onlyOnceLoaded<event::ApiCall> = "a traced call";
template <> constexpr const char* onlyOnceLoaded<event::ApiReturn> = "a traced return";
template <> constexpr const char* onlyOnceLoaded<event::Frame> = "a frame";
template <> constexpr const char* onlyOnceLoaded<event::WaitingForInput> = "a wait for input";

class Session {
public:
    Session(GuestConnection& guest, const SessionSettings& settings, SessionOutput& output)
        : guest_(guest), settings_(settings), output_(output)
    {
        if (settings.timeoutSeconds > 0)
            deadline_ = protocol::Clock::now() + std::chrono::duration_cast<protocol::Clock::duration>(
                                                     std::chrono::duration<double>(settings.timeoutSeconds));
        if (output_.live)
            output_.live->onDisplayLost([this](const std::string& why) { displayGone(why); });
    }

    ~Session()
    {
        if (output_.live)
            output_.live->onDisplayLost(nullptr);
    }

    RunEnd run()
    {
        if (!send(settings_.load))
            return lost();
        // When the guest can no longer take it (it refused the Load and
        // ended), its events say why.
        if (!guest_.startsAfterLoaded())
            sendStart();
        for (;;) {
            protocol::Message message;
            switch (guest_.receive(message, deadline())) {
            case protocol::Received::TimedOut:
                if (deadline() && protocol::Clock::now() < *deadline())
                    continue; // the program was held in the debugger meanwhile
                return timedOut();
            case protocol::Received::Ended: return lost();
            case protocol::Received::Broken:
                // A guest a stop signal ended may have been cut off inside a message.
                if (int signal = guest_.stopSignal())
                    return stopped(signal);
                return end(brokeProtocol(guest_.receiveError()));
            case protocol::Received::Message: break;
            }
            std::optional<RunEnd> ended;
            std::string error;
            bool decoded = protocol::decodeEvent(
                message.kind, message.payload(), [&](const auto& e) { ended = accept(e); }, error);
            if (!decoded)
                return end(brokeProtocol(error));
            if (ended)
                return end(*ended);
            if (output_.live)
                output_.live->pump();
        }
    }

    std::optional<uint32_t> exitCode() const { return exitCode_; }

    // What follows every run's end: the trace's final record and the summary.
    RunEnd complete(RunEnd end)
    {
        if (output_.trace)
            if (auto failed = output_.trace->finish(end, exitCode_); failed && end.line.empty())
                end = *failed;
        if (output_.summary && output_.trace)
            printSummary(output_.notes, output_.trace->counts(), end);
        return end;
    }

private:
    template <class M> bool send(const M& c)
    {
        return guest_.send(protocol::Kind<M>::number, wire::encode(c), deadline());
    }

    // --timeout counts the time the program runs, not the time a debugger
    // holds it stopped.
    protocol::Deadline deadline() const
    {
        if (!deadline_)
            return std::nullopt;
        return *deadline_ + guest_.timeStopped();
    }

    // Ends the guest and the run; output written so far is flushed first.
    RunEnd end(RunEnd result)
    {
        guest_.ending(result.status);
        // A guest that reported its exit has nothing more to say: nobody
        // waits for it to go.
        if (exitCode_) {
            guest_.release();
        } else {
            guest_.kill();
            guest_.finish();
        }
        reportWindowsNeverMade();
        if (auto failed = output_.log.finish(); failed && result.line.empty())
            return *failed;
        return result;
    }

    // The guest is ended; the lines it logged before are still in the
    // channel and are printed before the run's last line.
    void drainLog()
    {
        guest_.kill();
        auto until = protocol::Clock::now() + std::chrono::seconds(1);
        for (bool more = true; more;) {
            protocol::Message message;
            if (guest_.receive(message, until) != protocol::Received::Message)
                return;
            std::string error;
            more = protocol::decodeEvent(
                       message.kind, message.payload(),
                       [&](const auto& e) {
                           using E = std::decay_t<decltype(e)>;
                           if constexpr (onlyOnceLoaded<E> != nullptr)
                               if (!loaded_) {
                                   more = false;
                                   return;
                               }
                           if constexpr (std::is_same_v<E, event::Loaded>)
                               loaded_ = true;
                           if constexpr (std::is_same_v<E, event::WindowCreated>)
                               more = !windows_.created(e);
                           if constexpr (std::is_same_v<E, event::KernelCall>) {
                               std::string line = repairUtf8(e.logLine);
                               more = !output_.log.kernelCall(e, line) &&
                                      !(output_.trace && output_.trace->kernelCall(e, line, windows_));
                           }
                       },
                       error) &&
                   more;
        }
    }

    // One line for all the script's rules that named a window the program
    // never made: they never fired.
    void reportWindowsNeverMade()
    {
        if (std::exchange(reportedWindows_, true))
            return;
        std::string rules;
        for (const RuleWindowRecord& r : settings_.ruleWindows)
            if (r.window > windows_.count())
                rules += std::string(rules.empty() ? "" : ", ") + "line " + std::to_string(r.line) + " (window " +
                         std::to_string(r.window) + ")";
        if (rules.empty())
            return;
        output_.log.finish();
        uint32_t made = windows_.count();
        output_.notes << "vantu: " << settings_.eventsPath << ": rules for windows the program never made "
                      << (made == 1 ? "(it made 1)" : "(it made " + std::to_string(made) + ")")
                      << " never fired: " << rules << "\n";
    }

    // The live windows' display went away in the middle of a call into the
    // desktop, which cannot go on: the run ends from there, as any run ends.
    [[noreturn]] void displayGone(const std::string& why)
    {
        std::exit(reportEnd(complete(end({displayLost, oneLine(why) + "; the program was ended"}))));
    }

    RunEnd timedOut()
    {
        drainLog();
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", settings_.timeoutSeconds);
        return end({timeLimit, std::string("the time limit of ") + limit + " s passed; the program was ended"});
    }

    RunEnd stopped(int signal)
    {
        drainLog();
        return end(stoppedBy(signal));
    }

    RunEnd lost()
    {
        if (int signal = guest_.stopSignal())
            return stopped(signal);
        if (deadline_ && protocol::Clock::now() >= *deadline())
            return timedOut();
        reportWindowsNeverMade();
        output_.log.finish();
        guest_.ending(guestLost);
        int status = guest_.finish();
        if (std::string why = guest_.endReason(); !why.empty())
            return {guestLost, why};
        return {guestLost, "the guest process ended without a report (wait status " + std::to_string(status) + ")"};
    }

    template <class E> std::optional<RunEnd> accept(const E& e)
    {
        if constexpr (onlyOnceLoaded<E> != nullptr)
            if (!loaded_)
                return brokeProtocol(std::string(onlyOnceLoaded<E>) + " before the program was loaded");
        return handle(e);
    }

    std::optional<RunEnd> handle(const event::Loaded& loaded)
    {
        if (loaded_)
            return brokeProtocol("a second Loaded event");
        loaded_ = true;
        if (output_.trace)
            output_.trace->loaded(loaded);
        guest_.loaded(loaded);
        if (!startSent_ && !sendStart())
            return lost();
        return std::nullopt;
    }

    bool sendStart()
    {
        command::Start start;
        start.processId = 1;
        start.program = protocol::ProgramKind::ImageEntry;
        start.table = protocol::TableKind::Modules;
        startSent_ = send(start);
        return startSent_;
    }

    std::optional<RunEnd> handle(const event::Error& e)
    {
        int status = statusForLoadError(e.kind);
        std::string why = status == internalError ? "internal error: the guest cannot do what the runner asked: " : "";
        return RunEnd{status, why + oneLine(e.message)};
    }

    std::optional<RunEnd> handle(const event::KernelCall& call)
    {
        std::string line = repairUtf8(call.logLine);
        if (auto ended = output_.log.kernelCall(call, line))
            return ended;
        return output_.trace ? output_.trace->kernelCall(call, line, windows_) : std::nullopt;
    }

    std::optional<RunEnd> handle(const event::WindowCreated& created)
    {
        if (const char* broken = windows_.created(created))
            return brokeProtocol(broken);
        return windowChanged(created.window, output_.trace ? output_.trace->windowCreated(created) : std::nullopt);
    }

    std::optional<RunEnd> handle(const event::WindowShown& shown)
    {
        if (const char* broken = windows_.shown(shown))
            return brokeProtocol(broken);
        return windowChanged(shown.window, output_.trace ? output_.trace->windowShown(shown) : std::nullopt);
    }

    std::optional<RunEnd> handle(const event::WindowDestroyed& destroyed)
    {
        if (const char* broken = windows_.destroyed(destroyed))
            return brokeProtocol(broken);
        return windowChanged(destroyed.window,
                             output_.trace ? output_.trace->windowDestroyed(destroyed) : std::nullopt);
    }

    std::optional<RunEnd> windowChanged(uint32_t number, std::optional<RunEnd> traced)
    {
        if (output_.live)
            output_.live->window(*windows_.byNumber(number));
        return traced;
    }

    std::optional<RunEnd> handle(const event::MessageQueued& queued)
    {
        return output_.trace ? output_.trace->queued(queued, windows_) : std::nullopt;
    }

    std::optional<RunEnd> handle(const event::ApiCall& call)
    {
        return output_.trace ? output_.trace->apiCall(call) : std::nullopt;
    }

    std::optional<RunEnd> handle(const event::ApiReturn& done)
    {
        return output_.trace ? output_.trace->apiReturn(done) : std::nullopt;
    }

    std::optional<RunEnd> handle(const event::Frame& frame)
    {
        std::optional<std::span<const uint8_t>> pixels = guest_.framePixels(frame);
        if (!pixels)
            return brokeProtocol("a frame whose pixels lie outside the shared memory");
        if (const char* broken = windows_.frame(frame))
            return brokeProtocol(broken);
        // The program waits until the frame is taken: its pixels are copied
        // out first (as the rows its file holds, and for the live window),
        // and it draws on while the copy is written and shown.
        if (output_.live) {
            snapshot_.assign(pixels->begin(), pixels->end());
            pixels = std::span<const uint8_t>(snapshot_);
        }
        if (auto ended = output_.frames.take(frame, *pixels))
            return ended;
        if ((settings_.load.flags & protocol::loadFramesTaken) &&
            !send(command::FrameTaken{output_.frames.writesFiles() || output_.live}))
            return lost();
        std::string note;
        if (auto ended = output_.frames.write(frame, note))
            return ended;
        if (!note.empty() && !output_.quiet)
            output_.notes << "vantu: " << note << "\n";
        if (output_.live)
            output_.live->frame(*windows_.byNumber(frame.window), *pixels);
        return output_.trace ? output_.trace->frame(frame) : std::nullopt;
    }

    // The program waits with nothing in its queue: it gets the user's
    // input, or an empty answer when its script's next timed rule falls
    // due, or the end of input when neither can come.
    std::optional<RunEnd> handle(const event::WaitingForInput& waiting)
    {
        protocol::Deadline wake;
        if (waiting.wakeAfterMs != protocol::noWake)
            wake = protocol::Clock::now() + std::chrono::milliseconds(waiting.wakeAfterMs);
        protocol::Deadline until = wake;
        if (deadline_ && (!until || *deadline() < *until))
            until = deadline();
        command::Input input;
        bool noWindows = true;
        if (output_.live)
            input.messages = waitForUser(until, noWindows);
        if (input.messages.empty() && noWindows) {
            if (wake)
                sleepUntil(*until);
            else
                input.ended = true;
        }
        if (int signal = guest_.stopSignal())
            return stopped(signal);
        if (deadline_ && protocol::Clock::now() >= *deadline())
            return timedOut();
        if (!send(input))
            return lost();
        return std::nullopt;
    }

    // Waits a slice at a time, so that a stop signal is seen within one.
    static constexpr auto waitSlice = std::chrono::milliseconds(100);
    protocol::Clock::time_point nextSlice(protocol::Deadline until) const
    {
        auto slice = protocol::Clock::now() + waitSlice;
        return until && *until < slice ? *until : slice;
    }

    std::vector<protocol::InputMessage> waitForUser(protocol::Deadline until, bool& noWindows)
    {
        for (;;) {
            std::vector<protocol::InputMessage> messages = output_.live->wait(nextSlice(until), noWindows);
            if (!messages.empty() || noWindows || guest_.stopSignal() || (until && protocol::Clock::now() >= *until))
                return messages;
        }
    }

    void sleepUntil(protocol::Clock::time_point until)
    {
        while (!guest_.stopSignal() && protocol::Clock::now() < until)
            std::this_thread::sleep_until(nextSlice(until));
    }

    std::optional<RunEnd> handle(const event::Exit& exit)
    {
        exitCode_ = exit.exitCode;
        return programExit(exit.exitCode);
    }

    // The guest's notes say how a program ended by itself (a C runtime's
    // exit that returned): nothing went wrong, so --quiet leaves them out.
    std::optional<RunEnd> handle(const event::Note& note)
    {
        if (output_.quiet)
            return std::nullopt;
        return output_.log.note(output_.notes, note.line);
    }

    std::optional<RunEnd> handle(const event::Fault& fault)
    {
        return RunEnd{statusForFault(fault.kind), printableLines(fault.message)};
    }

    // Answers to commands the runner never sends.
    template <class E> std::optional<RunEnd> handle(const E&)
    {
        return brokeProtocol(std::string("a ") + protocol::Kind<E>::name + " event, which the runner never asks for");
    }

    GuestConnection& guest_;
    const SessionSettings& settings_;
    SessionOutput& output_;
    protocol::Deadline deadline_;
    bool loaded_ = false;
    bool startSent_ = false;
    WindowTable windows_;
    std::vector<uint8_t> snapshot_; // the last frame's pixels as presented, for the live window
    bool reportedWindows_ = false;
    std::optional<uint32_t> exitCode_;
};

} // namespace

RunEnd runSession(GuestConnection& guest, const SessionSettings& settings, SessionOutput& output)
{
    Session session(guest, settings, output);
    return session.complete(session.run());
}

int reportEnd(const RunEnd& end)
{
    std::cout.flush();
    if (!end.line.empty())
        std::cerr << "vantu: " << end.line << "\n";
    return end.status;
}

} // namespace vantu::runner

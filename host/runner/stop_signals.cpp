#include "host/runner/stop_signals.h"

#include <atomic>
#include <csignal>

#include "host/runner/exit_status.h"

namespace vantu::runner {

namespace {

static_assert(hangUp == 128 + SIGHUP && interrupted == 128 + SIGINT && terminated == 128 + SIGTERM,
              "a signal's status is 128 + its number, as shells give it");

struct StopSignalRecord {
    int signal;
    int status;
    const char* name;
};
constexpr StopSignalRecord stopSignals[] = {
    {SIGHUP, hangUp, "SIGHUP"},
    {SIGINT, interrupted, "SIGINT"},
    {SIGTERM, terminated, "SIGTERM"},
};

volatile std::sig_atomic_t received = 0;
std::atomic<pid_t> watched{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

// Only what a handler may do: note the first signal and end the guest.
// The run's end is the main line's to write once the guest's channel
// closes.
void onStopSignal(int signal)
{
    if (received == 0)
        received = signal;
    if (pid_t pid = watched.load(); pid > 0)
        ::kill(pid, SIGKILL);
}

} // namespace

void catchStopSignals()
{
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const StopSignalRecord& s : stopSignals)
        sigaddset(&action.sa_mask, s.signal);
    // Interrupted writes of the log and the trace carry on; waits (poll,
    // sleeps) return early, and the runner's own waits look again.
    action.sa_flags = SA_RESTART;
    // A signal the runner was started ignoring (nohup's SIGHUP, a
    // background job's SIGINT) stays ignored.
    for (const StopSignalRecord& s : stopSignals) {
        struct sigaction before { };
        if (sigaction(s.signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(s.signal, &action, nullptr);
    }
}

void watchGuest(pid_t pid)
{
    watched.store(pid);
    if (pid > 0 && received != 0)
        ::kill(pid, SIGKILL);
}

int stopSignal() { return received; }

RunEnd stoppedBy(int signal)
{
    for (const StopSignalRecord& s : stopSignals)
        if (s.signal == signal)
            return {s.status, std::string("stopped by ") + s.name + ": the program was ended"};
    return {internalError, "ended by signal " + std::to_string(signal)};
}

const char* stopSignalOfStatus(int status)
{
    for (const StopSignalRecord& s : stopSignals)
        if (s.status == status)
            return s.name;
    return nullptr;
}

} // namespace vantu::runner

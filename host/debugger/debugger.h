// `vantu run --gdb`: a gdb remote-protocol server for the guest, run by
// the runner on a thread of its own. It traces the guest from outside with
// ptrace, so the guest's own policy is the one of a normal run and nothing
// of the debugger is within the guest's reach. Signals that are the
// guest's own business (every kernel call is a SIGSYS; the guest's traps
// and its fault recovery) pass on unseen; gdb sees breakpoints, steps,
// interrupts and the program's own faults, before the crash report.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "host/common/arch.h"
#include "host/common/message_stream.h"
#include "host/common/protocol.h"
#include "host/debugger/listen_address.h"

namespace vantu::debugger {

struct DebuggerSettings {
    ListenAddressRecord address;
    bool waitAtEntry = true; // stop at the program's entry until gdb attaches
    Arch arch = Arch::x86_64;
    std::string program;    // for the gdb command line it suggests
    std::string modulesDir; // where gdb finds the modules' files
};

class DebugSession;

class Debugger {
public:
    explicit Debugger(DebuggerSettings settings);
    ~Debugger();
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    // Binds the address; the line saying where gdb connects, or "" with
    // error set.
    std::string listen(std::string& error);
    // Traces the guest the runner started; false with error set.
    bool attach(pid_t guest, std::string& error);
    // The program and modules are mapped: the entry's breakpoint is set
    // before this returns, so the program's first instruction is not run
    // before gdb attaches.
    void loaded(const protocol::event::Loaded& loaded);
    // The run ends with this status: gdb hears the program exited.
    void ending(int status);
    // Stops debugging: detaches from a guest that still runs, ends gdb's
    // connection and the server's thread.
    void finish();
    // How long the program was held stopped in the debugger (so far).
    protocol::Clock::duration timeStopped() const;
    // Why the guest ended, when the debugger ended it; "" otherwise.
    std::string endReason() const;

private:
    std::unique_ptr<DebugSession> session_;
};

} // namespace vantu::debugger

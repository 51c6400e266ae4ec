// The session's guest under gdb (--gdb): the guest process with the
// debugger beside it, which hears of the program's images and of the
// run's end, and is done with the guest before it is reaped.
#pragma once

#include "host/debugger/debugger.h"
#include "host/runner/guest_connection.h"

namespace vantu::runner {

class DebuggedConnection : public ProcessConnection {
public:
    DebuggedConnection(GuestProcess& process, LoadFiles& files, debugger::Debugger& debugger)
        : ProcessConnection(process, files), debugger_(debugger)
    { }
    void loaded(const protocol::event::Loaded& loaded) override { debugger_.loaded(loaded); }
    bool startsAfterLoaded() const override { return true; }
    void ending(int status) override { debugger_.ending(status); }
    protocol::Clock::duration timeStopped() const override { return debugger_.timeStopped(); }
    std::string endReason() const override { return debugger_.endReason(); }
    int finish() override
    {
        debugger_.finish();
        return ProcessConnection::finish();
    }
    void release() override
    {
        ProcessConnection::kill();
        debugger_.finish();
        ProcessConnection::release();
    }

private:
    debugger::Debugger& debugger_;
};

} // namespace vantu::runner

#include "host/debugger/debugger.h"

#include "host/debugger/debug_session.h"

namespace vantu::debugger {

Debugger::Debugger(DebuggerSettings settings) : session_(std::make_unique<DebugSession>(std::move(settings))) { }

Debugger::~Debugger() = default;

std::string Debugger::listen(std::string& error) { return session_->listen(error); }

bool Debugger::attach(pid_t guest, std::string& error) { return session_->attach(guest, error); }

void Debugger::loaded(const protocol::event::Loaded& loaded)
{
    session_->call([&] { session_->onLoaded(loaded); });
}

void Debugger::ending(int status)
{
    session_->call([&] { session_->onEnding(status); });
}

void Debugger::finish() { session_->finish(); }

protocol::Clock::duration Debugger::timeStopped() const { return session_->timeStopped(); }

std::string Debugger::endReason() const { return session_->endReason(); }

} // namespace vantu::debugger

#include "host/guest/channel.h"

#include <unistd.h>

namespace vantu::guest {

namespace {
int commands = -1;
int events = -1;
} // namespace

void openChannel(int commandFd, int eventFd)
{
    commands = commandFd;
    events = eventFd;
}

int commandFd() { return commands; }

void sendEvent(protocol::Event type, const protocol::Writer& payload)
{
    // A driver that went away cannot be told anything more: end quietly.
    if (!protocol::send(events, static_cast<uint32_t>(type), payload))
        _exit(0);
}

void sendError(protocol::ErrorKind kind, const std::string& message)
{
    protocol::Writer w;
    w.u32(static_cast<uint32_t>(kind));
    w.string(message);
    sendEvent(protocol::Event::Error, w);
}

void sendValue(uint64_t value)
{
    protocol::Writer w;
    w.u64(value);
    sendEvent(protocol::Event::Value, w);
}

void sendNote(const std::string& line)
{
    protocol::Writer w;
    w.string(line);
    sendEvent(protocol::Event::Note, w);
}

void endWithExit(uint32_t exitCode)
{
    protocol::Writer w;
    w.u32(exitCode);
    sendEvent(protocol::Event::Exit, w);
    _exit(0);
}

void endWithFault(protocol::FaultKind kind, const std::string& message)
{
    protocol::Writer w;
    w.u32(static_cast<uint32_t>(kind));
    w.string(message);
    sendEvent(protocol::Event::Fault, w);
    _exit(0);
}

} // namespace vantu::guest

#include "host/guest/channel.h"

#include <optional>
#include <unistd.h>

namespace vantu::guest {

namespace {
int events = -1;
std::optional<protocol::MessageReader> commands;

// Reports are cut to what the protocol carries.
std::string bounded(const std::string& text) { return text.substr(0, protocol::maxReport); }
} // namespace

void openChannel(int commandFd, int eventFd)
{
    commands.emplace(commandFd, protocol::commandSizeLimit);
    events = eventFd;
}

protocol::Message nextCommand()
{
    protocol::Message message;
    if (commands->next(message, std::nullopt) != protocol::Received::Message)
        _exit(0);
    return message;
}

void sendEncoded(uint32_t kind, wire::Encoded payload)
{
    // A driver that went away cannot be told anything more: end quietly.
    if (!protocol::sendMessage(events, kind, std::move(payload)))
        _exit(0);
}

void sendError(protocol::ErrorKind kind, const std::string& message)
{
    sendEvent(protocol::event::Error{kind, bounded(message)});
}

void sendValue(uint64_t value) { sendEvent(protocol::event::Value{value}); }

void sendNote(const std::string& line) { sendEvent(protocol::event::Note{bounded(line)}); }

void endWithExit(uint32_t exitCode)
{
    sendEvent(protocol::event::Exit{exitCode});
    _exit(0);
}

void endWithFault(protocol::FaultKind kind, const std::string& message)
{
    sendEvent(protocol::event::Fault{kind, bounded(message)});
    _exit(0);
}

} // namespace vantu::guest
